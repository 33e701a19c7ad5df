// A panel's state with a ref to the latest state and props (a hook: user interface only).
import { useCallback, useRef, useState } from "react";

/**
 * `state` as `useState` gives it; `live` always holds the latest state and props, so handlers made
 * once read the present; `set` (the same function on every render) merges a patch, or one made
 * from the latest state, and updates `live` at once, so a handler called twice before a render
 * reads its own change.
 */
export function useLiveState<S extends object, P>(empty: S, props: P) {
  const [state, setState] = useState<S>(empty);
  const live = useRef({ state, props });
  live.current = { state, props };
  const set = useCallback(
    (patch: Partial<S> | ((s: S) => Partial<S>)) =>
      setState((s) => {
        const next = { ...s, ...(typeof patch === "function" ? patch(s) : patch) };
        live.current.state = next;
        return next;
      }),
    [],
  );
  return { state, set, live };
}
