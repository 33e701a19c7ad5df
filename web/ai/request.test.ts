// The summary, the picture's SVG and the chat body of an AI request.
import { describe, expect, test } from "vitest";
import { pointInPolygon, ringArea } from "../model/geometry";
import { sampleProject } from "../model/samples";
import { crease, rect, testSheet } from "../model/testSheets";
import type { Sheet } from "../model/types";
import { NO_CREASES } from "../forming/topology";
import {
  ANGLE_CONVENTION,
  EXAMPLE_ANSWER,
  MODEL_MISSING,
  SYSTEM_PROMPT,
  TARGET_NOTE,
  buildAnalyzeRequest,
  buildFormationSummary,
  snapshotSvg,
  targetPart,
} from "./request";

function boxSheet(): Sheet {
  return sampleProject("box").sheets[0];
}

/** A 200 x 200 square folded along both middle lines: four faces, each crease joining two pairs. */
function crossSheet(): Sheet {
  return testSheet(
    [rect(0, 0, 200, 200)],
    [crease("v", [100, 0], [100, 200], "valley"), crease("h", [0, 100], [200, 100], "mountain")],
    {
      anchor: [50, 50],
    },
  );
}

describe("buildFormationSummary", () => {
  test("the box sample: keys in order, faces and hinges numbered, signed angles, pairs and locks", () => {
    const sheet = boxSheet();
    sheet.creases[1].direction = "mountain";
    sheet.folding = { lockedCreases: [sheet.creases[2].id] };
    sheet.cuts = [{ id: "c1", a: [60, 60], b: [80, 60], note: "kept" }];
    const summary = buildFormationSummary(sheet);
    expect(Object.keys(summary)).toEqual(["units", "angleConvention", "panels", "hinges", "cuts", "document"]);
    expect(summary.units).toBe("mm");
    expect(summary.angleConvention).toBe(ANGLE_CONVENTION);
    expect(summary.document).toBe("托盘纸样");
    expect(summary.cuts).toEqual([{ id: "c1", a: [60, 60], b: [80, 60], note: "kept" }]);
    expect(summary.panels.map((p) => p.id)).toEqual(["p1", "p2", "p3", "p4", "p5"]);
    expect(Object.keys(summary.panels[0])).toEqual(["id", "area", "bounds", "outline", "interior"]);
    expect(summary.panels[0]).toMatchObject({
      area: 180 * 120,
      bounds: { x: 45, y: 45, w: 180, h: 120 },
      interior: [135, 105],
    });
    expect(summary.hinges.map((h) => [h.id, h.currentSignedAngle, h.locked, h.panels])).toEqual([
      ["h1", 90, false, [["p1", "p5"]]],
      ["h2", -90, false, [["p1", "p4"]]],
      ["h3", 90, true, [["p1", "p3"]]],
      ["h4", 90, false, [["p1", "p2"]]],
    ]);
    expect(Object.keys(summary.hinges[0])).toEqual(["id", "a", "b", "currentSignedAngle", "locked", "panels"]);
    expect(summary.hinges[0]).toMatchObject({ a: sheet.creases[0].a, b: sheet.creases[0].b });
  });

  test("two crossing creases: four faces and two pairs per hinge, lower number first", () => {
    const summary = buildFormationSummary(crossSheet());
    expect(summary.panels).toHaveLength(4);
    for (const h of summary.hinges) {
      expect(h.panels).toHaveLength(2);
      for (const [a, b] of h.panels) expect(Number(a.slice(1))).toBeLessThan(Number(b.slice(1)));
    }
    expect(summary.hinges[1].currentSignedAngle).toBe(-90);
    expect(summary.hinges.every((h) => !h.locked)).toBe(true);
    expect(summary.cuts).toEqual([]);
  });

  test("holes stay in the outline but not in the area; a face whose centroid is off the paper gets an edge point", () => {
    const holed = testSheet(
      [rect(0, 0, 200, 100), rect(20, 20, 40, 40)],
      [crease("c", [150, 0], [150, 100], "valley")],
      {
        anchor: [10, 10],
      },
    );
    const face = buildFormationSummary(holed).panels.find((p) => p.outline.length === 2)!;
    expect(face.area).toBe(150 * 100);
    expect(face.outline[1]).toHaveLength(4);
    expect(pointInPolygon(face.interior, face.outline)).toBe(true);

    // An L whose area centroid lies in its notch, with a flap folded off its long arm.
    const l = testSheet(
      [
        [
          [0, 0],
          [130, 0],
          [130, 20],
          [20, 20],
          [20, 100],
          [0, 100],
        ],
      ],
      [crease("c", [100, 0], [100, 20], "valley")],
      { anchor: [5, 50] },
    );
    const panels = buildFormationSummary(l).panels;
    const ell = panels.find((p) => Math.abs(ringArea(p.outline[0])) === 3600)!;
    expect(pointInPolygon(ell.interior, ell.outline)).toBe(true);
    const ring = ell.outline[0];
    const nearMidpoint = ring.some((a, i) => {
      const b = ring[(i + 1) % ring.length];
      return (
        Math.abs(Math.hypot(ell.interior[0] - (a[0] + b[0]) / 2, ell.interior[1] - (a[1] + b[1]) / 2) - 0.001) < 1e-9
      );
    });
    expect(nearMidpoint).toBe(true);
  });

  test("a sheet without creases is refused before anything is built", () => {
    const flat = testSheet([rect(0, 0, 100, 100)]);
    expect(() => buildFormationSummary(flat)).toThrow(NO_CREASES);
    expect(() => snapshotSvg(flat)).toThrow(NO_CREASES);
    expect(() => buildAnalyzeRequest(flat, "data:,", "m")).toThrow(NO_CREASES);
  });
});

describe("buildAnalyzeRequest", () => {
  test("the system prompt is one line of 546 characters ending in the example answer and its closing", () => {
    expect(SYSTEM_PROMPT).toHaveLength(546);
    expect(SYSTEM_PROMPT).not.toMatch(/\n/);
    expect(SYSTEM_PROMPT.startsWith("你是包装刀模成型分析助手。")).toBe(true);
    expect(
      SYSTEM_PROMPT.endsWith(`只返回 JSON：${EXAMPLE_ANSWER}。名称、假设和依据使用中文，不能输出坐标或代码。`),
    ).toBe(true);
    expect(JSON.stringify(JSON.parse(EXAMPLE_ANSWER))).toBe(EXAMPLE_ANSWER);
  });

  test("the body holds the model as typed, the system prompt, the summary and the picture, nothing else", () => {
    const sheet = boxSheet();
    const body = buildAnalyzeRequest(sheet, "data:image/png;base64,AAAA", "vision-1 ");
    expect(body).toEqual({
      model: "vision-1 ",
      messages: [
        { role: "system", content: SYSTEM_PROMPT },
        {
          role: "user",
          content: [
            { type: "text", text: JSON.stringify(buildFormationSummary(sheet)) },
            { type: "image_url", image_url: { url: "data:image/png;base64,AAAA" } },
          ],
        },
      ],
    });
    for (const model of ["", "   ", "\t\n"])
      expect(() => buildAnalyzeRequest(sheet, "data:,", model)).toThrow(MODEL_MISSING);
  });

  test("the dialog's part carries its target, settings and the fixed note", () => {
    const target = {
      kind: "box" as const,
      base: "p1",
      dimensions: [null, 50, null] as [null, number, null],
      edgePairs: [],
      contacts: [],
      angles: { h2: 90 },
    };
    const settings = { positionTolerance: 0.1, angleTolerance: 0.1, maxDepth: 10, maxEvaluations: 1500 };
    expect(targetPart(target, settings)).toEqual({
      type: "text",
      text: JSON.stringify({ target, settings, note: TARGET_NOTE }),
    });
  });
});

describe("snapshotSvg", () => {
  test("a 300 x 100 sheet: 7 % margin of the longer side, label unit s / 60, the elements in order", () => {
    const sheet = testSheet([rect(0, 0, 300, 100)], [crease("c", [150, 0], [150, 100], "valley")], {
      anchor: [10, 10],
    });
    sheet.cuts = [{ id: "k", a: [20, 50], b: [60, 50] }];
    const svg = snapshotSvg(sheet);
    const m = 0.07 * 300; // 21 mm, in the page's own number form
    const box = `x="${-m}" y="${-m}" width="${300 + 2 * m}" height="${100 + 2 * m}"`;
    expect(
      svg.startsWith(
        `<svg xmlns="http://www.w3.org/2000/svg" width="1400" height="1400" viewBox="${-m} ${-m} ${300 + 2 * m} ${100 + 2 * m}">`,
      ),
    ).toBe(true);
    const elements = [...svg.matchAll(/<(rect|path|text)\b[^>]*>/g)].map((e) => e[0]);
    expect(elements).toEqual([
      `<rect ${box} fill="white"/>`,
      '<path d="M 0,0 L 300,0 L 300,100 L 0,100 Z" fill="#f8f5eb" fill-rule="evenodd" stroke="#333" stroke-width=".25"/>',
      '<path d="M 150 0 L 150 100" fill="none" stroke="#da8311" stroke-width=".3" stroke-dasharray="2 1"/>',
      '<text x="150" y="48.5" font-size="3.5" fill="#b34c00">',
      expect.stringMatching(/^<text x="[\d.]+" y="50" font-size="5" text-anchor="middle" fill="#125bb4">$/),
      expect.stringMatching(/^<text x="[\d.]+" y="50" font-size="5" text-anchor="middle" fill="#125bb4">$/),
      '<path d="M 20 50 L 60 50" fill="none" stroke="#853bba" stroke-width=".3"/>',
    ]);
    expect(svg).toContain(">h1</text>");
    expect(svg).toContain(">p1</text>");
    expect(svg).toContain(">p2</text>");
  });

  test("every ring joins the one even-odd path", () => {
    const sheet = testSheet(
      [rect(0, 0, 200, 100), rect(20, 20, 10, 10)],
      [crease("c", [150, 0], [150, 100], "valley")],
      { anchor: [5, 5] },
    );
    expect(snapshotSvg(sheet)).toContain('d="M 0,0 L 200,0 L 200,100 L 0,100 Z M 20,20 L 30,20 L 30,30 L 20,30 Z"');
  });
});
