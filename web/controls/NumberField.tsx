// The numeric input of every panel: 3-decimal display, clamped commits on leaving (or on every edit when live).
import { useEffect, useRef, useState } from "react";
import { useFieldReset } from "./fieldGeneration";
import { FIELD_MAX, FIELD_MIN, formatFieldNumber, leaveField, liveCommit } from "./numberText";

export interface NumberFieldProps {
  label: string;
  value: number;
  onCommit: (value: number) => void;
  min?: number;
  max?: number;
  unit?: string;
  live?: boolean;
}

/** The note of a clamped or refused text and the value the field holds for it. */
interface Note {
  text: string;
  value: number;
}

/**
 * A labelled number input. Shows the value rounded to 3 decimals and resets to it whenever the value
 * changes, unless to a number its own typing committed; commits the clamped number on leaving (Enter leaves) or, when live, on every edit that
 * reads as a number. A number outside the range is committed as the nearest limit, and a note under
 * the field says so until the next edit or another value; a text that is no number ("1e400", "1,5")
 * is not taken, the note says why, and a live field goes back to its value from before the typing.
 * Once left, the field shows the value its owner holds after the commit: an edit the project
 * refuses leaves the held value shown, never the number typed. A load drops notes and typed text.
 * The input is a text box: a number input hands the page "15" for "1,5" and "" for "1e400", so the
 * page could neither refuse the one nor explain the other. Its key presses never reach the window's
 * shortcuts.
 */
export function NumberField({
  label,
  value,
  onCommit,
  min = FIELD_MIN,
  max = FIELD_MAX,
  unit = "mm",
  live = false,
}: NumberFieldProps) {
  const [text, setText] = useState(() => formatFieldNumber(value));
  const [note, setNote] = useState<Note | null>(null);
  // A live field's value when the typing began: what a refused text leaves it at.
  const before = useRef(value);
  // The values this field committed while typing: their return keeps the text typed, so an answer
  // arriving a key late never overwrites the keys after it.
  const typed = useRef(new Set<number>());
  // Bumped on leaving: the render that follows the commit shows what the owner then holds.
  const [left, setLeft] = useState(0);
  const synced = useRef(left);
  useEffect(() => {
    const wasLeft = synced.current;
    synced.current = left;
    if (left !== wasLeft || !typed.current.has(value)) setText(formatFieldNumber(value));
    // The note outlives the commit it explains, not a value that came from elsewhere or a refusal.
    setNote((n) => (n && Math.abs(n.value - value) > 1e-6 * Math.max(1, Math.abs(value)) ? null : n));
  }, [value, left]);
  useFieldReset(() => {
    typed.current = new Set();
    setText(formatFieldNumber(value));
    setNote(null);
  });

  /** Commits `n` when given; shows `noteText` for the value `shown` now holds, or clears the note. */
  const settle = (n: number | undefined, noteText: string | undefined, shown: number) => {
    setNote(noteText !== undefined ? { text: noteText, value: shown } : null);
    if (n !== undefined) onCommit(n);
  };

  return (
    <label className="number-field">
      <span className="number-label">{label}</span>
      <span className="number-box">
        <input
          type="text"
          inputMode="decimal"
          autoComplete="off"
          spellCheck={false}
          aria-label={label}
          min={min}
          max={max}
          value={text}
          onFocus={() => {
            before.current = value;
            typed.current = new Set();
          }}
          onChange={(e) => {
            const next = e.currentTarget.value;
            setText(next);
            if (!live) {
              setNote(null);
              return;
            }
            const r = liveCommit(next, min, max, unit);
            if (r.refused) {
              // Take back what keys on the way ("1e40" before "1e400") committed; the text stays.
              const back = before.current;
              typed.current.add(back);
              settle(Math.abs(back - value) > 1e-8 ? back : undefined, r.note, back);
            } else {
              // A clamped number shows as the limit it became; any other commit keeps the text typed.
              if (r.commit !== undefined && r.note === undefined) typed.current.add(r.commit);
              settle(r.commit, r.note, r.commit ?? value);
            }
          }}
          onBlur={() => {
            typed.current = new Set();
            const r = leaveField(text, value, min, max, unit);
            setText(r.text);
            setLeft((n) => n + 1);
            // Leaving a live field whose text is what it took keeps the note explaining that value.
            if (r.commit !== undefined || r.note !== undefined) settle(r.commit, r.note, r.commit ?? value);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
        <small>{unit}</small>
      </span>
      {note && (
        <small className="number-note" role="status">
          {note.text}
        </small>
      )}
    </label>
  );
}
