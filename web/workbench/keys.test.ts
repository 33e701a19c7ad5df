// The keyboard shortcuts: which key reaches which handler, when the default is suppressed, and what is ignored.
import { describe, expect, it } from "vitest";
import { handleKey, isEditableTarget, type KeyHandlers } from "./keys";

interface Case {
  key: string;
  ctrl?: boolean;
  meta?: boolean;
  shift?: boolean;
  field?: boolean;
  dragging?: boolean;
  /** The handler call expected, as "name" or "name:arg"; none when undefined. */
  call?: string;
  prevented?: boolean;
  outcome: string;
}

function run(c: Case) {
  const calls: string[] = [];
  const rec = (name: string) => (arg?: unknown) => {
    calls.push(arg === undefined ? name : `${name}:${String(arg)}`);
  };
  const h: KeyHandlers = {
    save: rec("save"),
    open: rec("open"),
    undo: rec("undo"),
    redo: rec("redo"),
    duplicate: rec("duplicate"),
    chooseMode: rec("chooseMode"),
    remove: rec("remove"),
    openGuide: rec("openGuide"),
    fitActiveView: rec("fit"),
    defineEdgeDimension: rec("dimension"),
    toggleSnap: rec("snap"),
    escape: rec("escape"),
    switchTool: rec("tool"),
    isDragging: () => c.dragging ?? false,
  };
  let prevented = false;
  const field = { closest: (s: string) => (s.includes("input") ? {} : null) };
  const outcome = handleKey(
    {
      key: c.key,
      ctrlKey: c.ctrl ?? false,
      metaKey: c.meta ?? false,
      shiftKey: c.shift ?? false,
      target: c.field ? field : { closest: () => null },
      preventDefault: () => {
        prevented = true;
      },
    },
    h,
  );
  return { calls, prevented, outcome };
}

const cases: Case[] = [
  { key: "s", field: true, outcome: "field" },
  { key: "z", ctrl: true, field: true, outcome: "field" },
  { key: "s", ctrl: true, call: "save", prevented: true, outcome: "save" },
  { key: "S", meta: true, call: "save", prevented: true, outcome: "save" },
  { key: "o", ctrl: true, call: "open", prevented: true, outcome: "open" },
  { key: "z", ctrl: true, call: "undo", prevented: true, outcome: "undo" },
  { key: "Z", ctrl: true, shift: true, call: "redo", prevented: true, outcome: "redo" },
  { key: "y", meta: true, call: "redo", prevented: true, outcome: "redo" },
  { key: "d", ctrl: true, call: "duplicate", prevented: true, outcome: "duplicate" },
  { key: "c", ctrl: true, prevented: false, outcome: "modifier" },
  { key: "1", ctrl: true, prevented: false, outcome: "modifier" },
  { key: "1", call: "chooseMode:object", outcome: "mode" },
  { key: "2", call: "chooseMode:point", outcome: "mode" },
  { key: "3", call: "chooseMode:edge", outcome: "mode" },
  { key: "4", call: "chooseMode:face", outcome: "mode" },
  { key: "5", outcome: "none" },
  { key: "Delete", call: "remove", outcome: "remove" },
  { key: "Backspace", outcome: "none" },
  { key: "F1", call: "openGuide", prevented: true, outcome: "guide" },
  { key: "?", shift: true, call: "openGuide", prevented: true, outcome: "guide" },
  { key: "Home", call: "fit", prevented: true, outcome: "fit" },
  { key: "l", call: "dimension", outcome: "dimension" },
  { key: "L", shift: true, call: "dimension", outcome: "dimension" },
  { key: "s", call: "snap", outcome: "snap" },
  { key: "S", shift: true, call: "snap", outcome: "snap" },
  { key: "Escape", call: "escape", outcome: "escape" },
  { key: "v", call: "tool:select", outcome: "tool" },
  { key: "E", call: "tool:move", outcome: "tool" },
  { key: "r", call: "tool:rotate", outcome: "tool" },
  { key: "t", call: "tool:scale", outcome: "tool" },
  { key: "d", call: "tool:extend", outcome: "tool" },
  { key: "c", call: "tool:crease", outcome: "tool" },
  { key: "f", call: "tool:fold", outcome: "tool" },
  { key: "h", call: "tool:hole", outcome: "tool" },
  { key: "k", call: "tool:cut", outcome: "tool" },
  { key: "p", call: "tool:pen", outcome: "tool" },
  { key: "x", outcome: "none" },
  { key: "Enter", outcome: "none" },
  // During a 3D drag only Escape reaches the handler.
  { key: "z", ctrl: true, dragging: true, prevented: false, outcome: "dragging" },
  { key: "Delete", dragging: true, outcome: "dragging" },
  { key: "e", dragging: true, outcome: "dragging" },
  { key: "Escape", dragging: true, call: "escape", outcome: "escape" },
];

describe("handleKey", () => {
  it.each(cases)("$key ctrl=$ctrl meta=$meta shift=$shift field=$field dragging=$dragging -> $outcome", (c) => {
    const r = run(c);
    expect(r.outcome).toBe(c.outcome);
    expect(r.calls).toEqual(c.call ? [c.call] : []);
    expect(r.prevented).toBe(c.prevented ?? false);
  });
});

describe("isEditableTarget", () => {
  it("finds fields and editable elements, and nothing in plain targets", () => {
    expect(isEditableTarget({ closest: () => ({}) })).toBe(true);
    expect(isEditableTarget({ isContentEditable: true })).toBe(true);
    expect(isEditableTarget({ closest: () => null })).toBe(false);
    expect(isEditableTarget(null)).toBe(false);
    expect(isEditableTarget({})).toBe(false);
  });
});
