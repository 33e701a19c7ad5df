// How a thrown value reads when it is shown or carried on as a refusal.

/** The message of a thrown value: an error's message, else its text form. */
export function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** An error as the user sees it: a page error as "Name: message", a host's error text unchanged. */
export function errorDisplayText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}
