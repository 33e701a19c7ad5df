// A bare numeric input for the panels and dialogs that keep their own layout: typed text read as
// plain decimals, and a note under it for any text it does not take.
import { useEffect, useRef, useState, type InputHTMLAttributes } from "react";
import { useFieldReset } from "./fieldGeneration";
import { NOT_A_NUMBER, readTypedNumber, unfinishedNumber } from "./numberText";

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "onChange">;

export interface DecimalInputProps extends InputProps {
  /** The number the field stands for; null shows it empty. */
  value: number | null;
  /** A typed number the field takes: on every edit, or with `onLeave` when the field is left (Enter leaves). */
  onValue(n: number): void;
  /** The field emptied; without it, leaving an empty field shows the value again. */
  onEmpty?(): void;
  /** Takes the number on leaving (and Enter) only. */
  onLeave?: boolean;
  /** Why a number that reads fine is still not taken (out of the field's bounds), else undefined. */
  refuse?(n: number): string | undefined;
}

const show = (v: number | null) => (v === null || !Number.isFinite(v) ? "" : String(v));

/**
 * A text box for a number (a number input hands the page "15" for "1,5" and "" for "1e400"): what
 * reads as a number is passed on, and a text that does not ("1,5", "1e400", "Infinity") or a number
 * `refuse` names is not, with the reason under the field until the next edit, and the field goes
 * back to its value from before the typing. Leaving a field so refused shows that number; leaving
 * one whose number its owner did not take shows the number the owner holds. A load drops notes and
 * typed text.
 */
export function DecimalInput({
  value,
  onValue,
  onEmpty,
  onLeave = false,
  refuse,
  onBlur,
  onFocus,
  onKeyDown,
  ...rest
}: DecimalInputProps) {
  const [text, setText] = useState(() => show(value));
  const [note, setNote] = useState<string | undefined>(undefined);
  // The value when the typing began: what a live field goes back to when its text is refused.
  const before = useRef(value);
  // The values this field passed on since it took the focus: their return keeps the text typed, so
  // an answer arriving a key late never overwrites the keys after it.
  const passed = useRef(new Set<number | null>());
  // Bumped on leaving with a number: once the owner answered, a number it did not take gives way.
  const [left, setLeft] = useState(0);
  const synced = useRef(left);
  const textRef = useRef(text);
  textRef.current = text;
  useEffect(() => {
    const wasLeft = synced.current;
    synced.current = left;
    if (left !== wasLeft) {
      if (readTypedNumber(textRef.current).n !== value) setText(show(value));
    } else if (!passed.current.has(value)) setText(show(value));
  }, [value, left]);
  useFieldReset(() => {
    passed.current = new Set();
    setText(show(value));
    setNote(undefined);
  });

  /** The number of a text, or the note saying why there is none; neither for an empty or unfinished text. */
  const read = (t: string): { n?: number; note?: string } => {
    const r = readTypedNumber(t);
    if (r.n !== undefined) {
      const why = refuse?.(r.n);
      return why === undefined ? r : { note: why };
    }
    return r.note !== undefined && !unfinishedNumber(t) ? { note: r.note } : {};
  };
  const pass = (n: number | null) => {
    passed.current.add(n);
    if (n === null) onEmpty?.();
    else onValue(n);
  };

  return (
    <>
      <input
        {...rest}
        type="text"
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        value={text}
        onFocus={(e) => {
          before.current = value;
          passed.current = new Set([value]);
          onFocus?.(e);
        }}
        onChange={(e) => {
          const t = e.currentTarget.value;
          setText(t);
          if (onLeave) {
            setNote(undefined);
            return;
          }
          const r = read(t);
          setNote(r.note);
          if (r.n !== undefined) pass(r.n);
          else if (t.trim() === "" && onEmpty) pass(null);
          // Keys on the way ("1e40" before "1e400") may have passed numbers on: take them back.
          else if (r.note !== undefined && before.current !== value) pass(before.current);
        }}
        onBlur={(e) => {
          const r = read(text);
          const empty = text.trim() === "";
          if (onLeave && r.n !== undefined) onValue(r.n);
          else if (onLeave && empty) onEmpty?.();
          passed.current = new Set();
          if (r.n === undefined && !(empty && onEmpty)) {
            // A text not taken gives way to the number the field still stands for; its reason stays
            // (an unfinished "-" or "1e" is no number either).
            setText(show(value));
            setNote(empty ? undefined : (r.note ?? NOT_A_NUMBER));
          } else {
            setNote(undefined);
            if (r.n !== undefined) setLeft((n) => n + 1);
          }
          onBlur?.(e);
        }}
        onKeyDown={(e) => {
          // Enter leaves, as in every number field, and so shows what the field took.
          if (e.key === "Enter") e.currentTarget.blur();
          onKeyDown?.(e);
        }}
      />
      {note && (
        <small className="number-note" role="status">
          {note}
        </small>
      )}
    </>
  );
}
