// Switch for the shortcuts of the replay that skip work whose result is already known (namings
// reused from the step before, rings kept from one boolean to the next, placements decided without
// booleans): off, everything is computed plainly, which the shortcuts must equal.

let on = true;

/** True unless running inside `withoutShortcuts`. */
export function shortcutsOn(): boolean {
  return on;
}

/** Runs `run` with every shortcut off (the plain computation). */
export function withoutShortcuts<T>(run: () => T): T {
  const was = on;
  on = false;
  try {
    return run();
  } finally {
    on = was;
  }
}
