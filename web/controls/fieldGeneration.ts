// The project the fields stand for: a new number on every load, so that no note and no text typed
// for the project that went stays under the fields of the one that came.
import { createContext, useContext, useEffect, useRef } from "react";

export const FieldGeneration = createContext(0);

/** Calls `reset` after each render in which the fields' project was replaced by a load. */
export function useFieldReset(reset: () => void): void {
  const generation = useContext(FieldGeneration);
  const seen = useRef(generation);
  const latest = useRef(reset);
  latest.current = reset;
  useEffect(() => {
    if (seen.current === generation) return;
    seen.current = generation;
    latest.current();
  }, [generation]);
}
