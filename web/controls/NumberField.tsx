// The numeric input of every panel: 3-decimal display, clamped commits on leaving (or on every edit when live).
import { useEffect, useState } from "react";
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

/**
 * A labelled number input. Shows the value rounded to 3 decimals and resets to it whenever the value
 * changes; commits the clamped number on leaving (Enter leaves) or, when live, on every edit that
 * reads as a number. Its key presses never reach the window's shortcuts.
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
  useEffect(() => {
    setText(formatFieldNumber(value));
  }, [value]);

  return (
    <label className="number-field">
      <span className="number-label">{label}</span>
      <span className="number-box">
        <input
          type="number"
          step="any"
          aria-label={label}
          min={min}
          max={max}
          value={text}
          onChange={(e) => {
            const next = e.currentTarget.value;
            setText(next);
            if (live) {
              const n = liveCommit(next, min, max);
              if (n !== undefined) onCommit(n);
            }
          }}
          onBlur={() => {
            const r = leaveField(text, value, min, max);
            setText(r.text);
            if (r.commit !== undefined) onCommit(r.commit);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
        <small>{unit}</small>
      </span>
    </label>
  );
}
