// A list of records with the controls that add one above it and the editor of the one being edited below.
import { Fragment, type ReactNode } from "react";

export interface RecordListProps<R extends { id: string }, W extends { id: string }> {
  records: readonly R[];
  /** Class of the list's element. */
  listClassName: string;
  /** An empty list is left out instead of drawn empty. */
  hideEmpty?: boolean;
  /** The controls that add a record, drawn above the list. */
  adder: ReactNode;
  /** A record's entry: it selects the record, and may switch or delete it; `open` while it is being edited. */
  entry(record: R, open: boolean): ReactNode;
  /** The record being edited (a listed one, or a new one not yet stored), or null. */
  editing: W | null;
  /** Class of the editor's element. */
  editorClassName: string;
  /** The editor's content for the record being edited. */
  editor(record: W): ReactNode;
}

/** The adder, the list (one entry per record, keyed by id) and, while a record is edited, its editor. */
export function RecordList<R extends { id: string }, W extends { id: string }>({
  records,
  listClassName,
  hideEmpty = false,
  adder,
  entry,
  editing,
  editorClassName,
  editor,
}: RecordListProps<R, W>) {
  return (
    <>
      {adder}
      {(!hideEmpty || records.length > 0) && (
        <div className={listClassName}>
          {records.map((r) => (
            <Fragment key={r.id}>{entry(r, r.id === editing?.id)}</Fragment>
          ))}
        </div>
      )}
      {editing && <div className={editorClassName}>{editor(editing)}</div>}
    </>
  );
}
