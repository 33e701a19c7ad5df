// Per-redraw attachment placement on a long chain, and the sheet validity test on the largest sheets a file may hold.
import { assembleAttachments } from "../web/model/attachments";
import { crease, rect, testSheet } from "../web/model/testSheets";
import type { Attachment, Crease, Point, Project, Ring, Sheet } from "../web/model/types";
import { validateSheetGeometry } from "../web/model/validity";
import { printResults, runCase } from "./harness";

function circle(cx: number, cy: number, r: number, n: number): Ring {
  return Array.from({ length: n }, (_, k): Point => [
    cx + r * Math.cos((2 * Math.PI * k) / n),
    cy + r * Math.sin((2 * Math.PI * k) / n),
  ]);
}

function sheet(id: string, polygon: Ring[], creases: Crease[] = []): Sheet {
  return testSheet(polygon, creases, { id, name: id, anchor: [60, 40] });
}

/** 100 sheets, each with two creases, each placed on the one before it (listed last to first). */
function chainProject(): Project {
  const sheets = Array.from({ length: 100 }, (_, i) =>
    sheet(
      `s${i}`,
      [rect(0, 0, 120, 80)],
      [crease(`c${i}a`, [30, 0], [30, 80], "valley"), crease(`c${i}b`, [90, 0], [90, 80], "valley")],
    ),
  );
  const attachments: Attachment[] = [];
  for (let i = 99; i >= 1; i--) {
    attachments.push({
      id: `a${i}`,
      kind: "glue",
      a: `s${i - 1}`,
      b: `s${i}`,
      pointA: [10, 40],
      pointB: [110, 40],
      offset: [0, 1, 0],
    });
  }
  return { format: "pliantora", version: 8, name: "chain", sheets, attachments, view: { fold: 0.5, showNet: true } };
}

const chain = chainProject();

const results = [
  runCase({
    name: "assembleAttachments, 99-link chain, fold 0.5, unchanged project",
    samples: 10,
    run: () => assembleAttachments(chain),
  }),
  runCase({
    name: "assembleAttachments, 99-link chain, fold 0.5, new sheet objects",
    samples: 5,
    // A commit replaces the sheet objects, so every pose is computed afresh.
    run: () => assembleAttachments({ ...chain, sheets: chain.sheets.map((s) => ({ ...s })) }),
  }),
  runCase({
    name: "validateSheetGeometry, outline + 511 hole rings",
    samples: 5,
    setup: () => {
      const holes: Ring[] = [];
      for (let k = 0; k < 511; k++) holes.push(circle(20 + (k % 23) * 40, 20 + Math.floor(k / 23) * 40, 8, 16));
      return sheet("holes", [rect(0, 0, 940, 940), ...holes]);
    },
    run: (s) => validateSheetGeometry(s as Sheet),
  }),
  runCase({
    name: "validateSheetGeometry, one 9,999-point ring",
    samples: 5,
    setup: () => sheet("circle", [circle(500, 500, 480, 9999)]),
    run: (s) => validateSheetGeometry(s as Sheet),
  }),
];
printResults("attachments and sheet validity", results);
