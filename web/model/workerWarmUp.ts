// A job worker started ahead of its job is sent this once: it runs its kernel on a sample and
// answers nothing, so the job that takes it finds the code already compiled instead of paying for
// that inside the job (a cold kernel ran several times slower than a warm one).

export const WARM_UP = { warmUp: true } as const;

export function isWarmUp(data: unknown): boolean {
  return typeof data === "object" && data !== null && (data as { warmUp?: unknown }).warmUp === true;
}
