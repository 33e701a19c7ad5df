// The list-and-editor frame: adder, entries in order with the edited one marked, and the editor.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test } from "vitest";
import { RecordList } from "./RecordList";

type Rec = { id: string; name: string };
const records: Rec[] = [
  { id: "a", name: "甲" },
  { id: "b", name: "乙" },
];

function markup(over: { records?: Rec[]; editing?: Rec | null; hideEmpty?: boolean }) {
  return renderToStaticMarkup(
    <RecordList
      records={over.records ?? records}
      listClassName="list"
      hideEmpty={over.hideEmpty}
      adder={<button>添加</button>}
      entry={(r, open) => <i className={open ? "open" : undefined}>{r.name}</i>}
      editing={over.editing ?? null}
      editorClassName="editor"
      editor={(r) => <b>{r.name}</b>}
    />,
  );
}

describe("RecordList", () => {
  test("draws the adder, the entries in order with the edited one open, then its editor", () => {
    expect(markup({ editing: records[1] })).toBe(
      '<button>添加</button><div class="list"><i>甲</i><i class="open">乙</i></div><div class="editor"><b>乙</b></div>',
    );
  });

  test("edits a record not yet listed without opening an entry, and draws no editor without one", () => {
    expect(markup({ editing: { id: "new", name: "新" } })).toBe(
      '<button>添加</button><div class="list"><i>甲</i><i>乙</i></div><div class="editor"><b>新</b></div>',
    );
    expect(markup({})).not.toContain("editor");
  });

  test("draws an empty list unless told to leave it out", () => {
    expect(markup({ records: [] })).toBe('<button>添加</button><div class="list"></div>');
    expect(markup({ records: [], hideEmpty: true })).toBe("<button>添加</button>");
    expect(markup({ hideEmpty: true })).toContain('<div class="list">');
  });
});
