// The lock row and the entity fieldset: their markup and what their controls report.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test, vi } from "vitest";
import { elements, type El } from "../controls/testElements";
import { rectSheet } from "../model/testSheets";
import { EntityFieldset, LockRow, type EntityFieldsetProps } from "./LockParts";

const sheets = [
  { ...rectSheet(10, 10, "s1"), name: "甲" },
  { ...rectSheet(10, 10, "s2"), name: "乙" },
];

function fieldset(over: Partial<EntityFieldsetProps> = {}): EntityFieldsetProps {
  return {
    title: "目标",
    disabled: false,
    sheets,
    sheetId: "s1",
    onSheet: vi.fn(),
    entityLabel: "实体",
    choices: ["点 P1", "边 E1"],
    index: 1,
    none: { value: "stale", text: "引用已失效，请重新选择" },
    onChoice: vi.fn(),
    children: <button>拾取</button>,
    ...over,
  };
}

const selectNamed = (props: EntityFieldsetProps, label: string): El => {
  const found = elements(EntityFieldset(props)).filter((el) => el.props["aria-label"] === label);
  expect(found).toHaveLength(1);
  return found[0];
};
const choose = (select: El, value: string) =>
  (select.props.onChange as (e: unknown) => void)({ currentTarget: { value } });

describe("EntityFieldset", () => {
  test("shows the missing option only while nothing is chosen, or always and disabled", () => {
    expect(renderToStaticMarkup(<EntityFieldset {...fieldset()} />)).not.toContain("stale");
    const stale = renderToStaticMarkup(<EntityFieldset {...fieldset({ index: -1 })} />);
    expect(stale).toContain('<option value="stale" selected="">引用已失效，请重新选择</option>');
    const always = renderToStaticMarkup(
      <EntityFieldset {...fieldset({ none: { value: "none", text: "选择点、边或面", always: true } })} />,
    );
    expect(always).toContain('<option value="none" disabled="">选择点、边或面</option>');
    expect(always).toContain('<option value="1" selected="">边 E1</option>');
  });

  test("names a lost sheet first and passes any sheet chosen", () => {
    const p = fieldset({ sheetId: "gone", sheetLost: true });
    expect(renderToStaticMarkup(<EntityFieldset {...p} />)).toContain(
      '<option value="gone" selected="">引用已失效，请重新选择</option><option value="s1">甲</option>',
    );
    choose(selectNamed(p, "目标 图形"), "s2");
    expect(p.onSheet).toHaveBeenCalledWith("s2");
  });

  test("reports a listed entity and ignores the missing option", () => {
    const p = fieldset();
    const select = selectNamed(p, "目标 实体");
    choose(select, "stale");
    choose(select, "2");
    expect(p.onChoice).not.toHaveBeenCalled();
    choose(select, "0");
    expect(p.onChoice).toHaveBeenCalledWith(0);
  });
});

describe("LockRow", () => {
  test("switches, opens and carries its other controls", () => {
    const onEnabled = vi.fn();
    const onOpen = vi.fn();
    const row = (
      <LockRow
        switchLabel="启用 甲"
        enabled
        disabled={false}
        onEnabled={onEnabled}
        text="甲 · 5 mm"
        open
        onOpen={onOpen}
      >
        <button>解除</button>
      </LockRow>
    );
    expect(renderToStaticMarkup(row)).toBe(
      '<div class="lock-row"><input type="checkbox" aria-label="启用 甲" checked=""/>' +
        '<button type="button" class="lock-open active">甲 · 5 mm</button><button>解除</button></div>',
    );
    const [, box] = elements(LockRow(row.props));
    (box.props.onChange as (e: unknown) => void)({ currentTarget: { checked: false } });
    expect(onEnabled).toHaveBeenCalledWith(false);
  });
});
