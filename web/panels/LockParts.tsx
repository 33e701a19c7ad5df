// What the placement and spatial-constraint panels share: a row of their lists, the record's name
// field, and the fieldset that chooses a sheet and an entity on it, by list or by picking in a view.
import type { ReactNode } from "react";
import { MAX_NAME_LENGTH } from "../model/limits";
import type { Sheet } from "../model/types";
import { ActionButton } from "../controls/ActionButton";

export interface LockRowProps {
  /** Accessible name of the switch. */
  switchLabel: string;
  enabled: boolean;
  disabled: boolean;
  onEnabled(enabled: boolean): void;
  /** The text of the button that opens the record in the editor. */
  text: string;
  open: boolean;
  onOpen(): void;
  /** Controls after the open button. */
  children: ReactNode;
}

/** A row of a lock list: the switch, the button that opens the record, then the row's other controls. */
export function LockRow({ switchLabel, enabled, disabled, onEnabled, text, open, onOpen, children }: LockRowProps) {
  return (
    <div className="lock-row">
      <input
        type="checkbox"
        aria-label={switchLabel}
        checked={enabled}
        disabled={disabled}
        onChange={(e) => onEnabled(e.currentTarget.checked)}
      />
      <ActionButton className={open ? "lock-open active" : "lock-open"} disabled={disabled} onClick={onOpen}>
        {text}
      </ActionButton>
      {children}
    </div>
  );
}

/** The name field of the edited record; `label` is its text and accessible name. */
export function NameField({
  label,
  value,
  disabled,
  onName,
}: {
  label: string;
  value: string;
  disabled: boolean;
  onName(name: string): void;
}) {
  return (
    <label className="text-field">
      <span>{label}</span>
      <input
        aria-label={label}
        maxLength={MAX_NAME_LENGTH}
        value={value}
        disabled={disabled}
        onChange={(e) => onName(e.currentTarget.value)}
      />
    </label>
  );
}

export interface EntityFieldsetProps {
  title: string;
  disabled: boolean;
  sheets: readonly Sheet[];
  sheetId: string;
  /** `sheetId` names no sheet: a first option says so. */
  sheetLost?: boolean;
  onSheet(sheetId: string): void;
  /** The label of the entity choice. */
  entityLabel: string;
  /** The labels of the entities to choose from. */
  choices: readonly string[];
  /** The chosen entity's index, or -1. */
  index: number;
  /** The first option while nothing is chosen (`always`: shown, disabled, even then). */
  none: { value: string; text: string; always?: boolean };
  onChoice(index: number): void;
  /** The pick and locate buttons. */
  children: ReactNode;
}

/** A fieldset choosing a sheet and one of its entities; its title names both choices. */
export function EntityFieldset(p: EntityFieldsetProps) {
  return (
    <fieldset className="anchor-editor" disabled={p.disabled}>
      <legend>{p.title}</legend>
      <label className="select-field">
        <span>图形</span>
        <select aria-label={`${p.title} 图形`} value={p.sheetId} onChange={(e) => p.onSheet(e.currentTarget.value)}>
          {p.sheetLost && <option value={p.sheetId}>引用已失效，请重新选择</option>}
          {p.sheets.map((x) => (
            <option key={x.id} value={x.id}>
              {x.name}
            </option>
          ))}
        </select>
      </label>
      <label className="select-field">
        <span>{p.entityLabel}</span>
        <select
          aria-label={`${p.title} ${p.entityLabel}`}
          value={p.index < 0 ? p.none.value : String(p.index)}
          onChange={(e) => {
            const i = Number(e.currentTarget.value);
            if (Number.isInteger(i) && i >= 0 && i < p.choices.length) p.onChoice(i);
          }}
        >
          {p.none.always ? (
            <option value={p.none.value} disabled>
              {p.none.text}
            </option>
          ) : (
            p.index < 0 && <option value={p.none.value}>{p.none.text}</option>
          )}
          {p.choices.map((label, i) => (
            <option key={i} value={String(i)}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <div className="pick-buttons">{p.children}</div>
    </fieldset>
  );
}
