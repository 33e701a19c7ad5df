import { readFileSync, writeFileSync } from "node:fs";
import { afterAll, describe, expect, it } from "vitest";
import { foldDecomposition } from "../model/fold";
import { ringArea } from "../model/geometry";
import type { Point, Sheet } from "../model/types";
import type { DraftState } from "./draft";
import { dielineJobHandler, type DielineJobRequest, type DielineJobResponse } from "./job";
import type { IllustratorTask } from "./task";
import { followMessages } from "./testFollow";
import { CORPUS_WRITINGS, chordArea, drawnLength, type CorpusWriting } from "./testWritings";

// Drawings made by others, each with the end a careful user reaches by following the messages one
// at a time, however the drawing was written. The drawings that do not reach it yet are listed
// with what happens instead; the list is exact both ways, so a mended one must leave it.

const FOLDER = new URL("./fixtures/dielines/", import.meta.url);
const NOT_YET = new URL("./fixtures/dielines-not-yet.json", import.meta.url);

interface ExpectedSheet {
  faces: number;
  creases: number;
  creaseLength: number;
  holes: number;
  area: number;
}
interface Drawing {
  name: string;
  file: string;
  end: { sheets?: ExpectedSheet[]; refused?: { at: Point[] } };
}
interface Manifest {
  tolerances: { area: number; creaseLength: number; place: number };
  drawings: Drawing[];
}

const manifest = JSON.parse(readFileSync(new URL("expected.json", FOLDER), "utf8")) as Manifest;
const notYet = JSON.parse(readFileSync(NOT_YET, "utf8")) as Record<string, string>;
const taskOf = (d: Drawing) => JSON.parse(readFileSync(new URL(d.file, FOLDER), "utf8")) as IllustratorTask;

const area = (sheet: Sheet) =>
  sheet.polygon.reduce((s, ring, k) => s + (k === 0 ? 1 : -1) * Math.abs(ringArea(ring)), 0);
const creaseLength = (sheet: Sheet) =>
  sheet.creases.reduce((s, c) => s + Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]), 0);
const fmt = (x: number) => String(Math.round(x * 100) / 100);

/** The lines a user sees after a recognition, in the order of their records. */
const lines = (state: DraftState) =>
  state.segments.map((s) => {
    const at = (id: string) => state.nodes[id]?.point.join(",");
    return `${s.id} ${s.role} ${at(s.a)} ${at(s.b)}`;
  });

/**
 * Follows the drawing as written; null when it reaches its end, else what happens instead. Every
 * recognition on the way is run once more on its own answer, which must change nothing.
 */
function reach(drawing: Drawing, writing: CorpusWriting): string | null {
  const original = taskOf(drawing);
  const task = writing.write(original);
  const changed: string[] = [];
  const road = followMessages(
    task,
    40,
    undefined,
    (request: DielineJobRequest, answer: DielineJobResponse) => {
      if (request.mode !== "recognize" || !("state" in answer)) return;
      const again = dielineJobHandler({ ...request, state: answer.state });
      if (!("state" in again) || lines(again.state).join("\n") !== lines(answer.state).join("\n"))
        changed.push(`at ${request.tolerance} mm`);
    },
    true,
  );
  if (changed.length > 0) return `recognising its own answer changes it (${changed[0]})`;
  const { tolerances } = manifest;
  const refused = drawing.end.refused;
  if (refused) {
    if (road.sheets.length > 0) return `${road.sheets.length} sheets instead of a refusal`;
    const place = writing.place ?? ((p: Point) => p);
    const named = refused.at.every((p) =>
      road.issues.some((i) => i.at && Math.hypot(i.at[0] - place(p)[0], i.at[1] - place(p)[1]) <= tolerances.place),
    );
    return named ? null : `refused without naming the place: ${road.issues[0]?.message ?? road.stuck}`;
  }
  if (road.stuck !== null) return `stops: ${road.stuck}`;
  const want = drawing.end.sheets ?? [];
  if (road.sheets.length !== want.length) return `${road.sheets.length} sheets instead of ${want.length}`;
  // Rounding moves each point by q/√2 at most, flattening cuts the curves' bellies off.
  const allowance =
    tolerances.area +
    (writing.rounded ? (drawnLength(original) * writing.rounded) / Math.SQRT2 : 0) +
    (writing.flattened ? chordArea(original) : 0);
  const got = [...road.sheets].sort((a, b) => area(b) - area(a));
  const sorted = [...want].sort((a, b) => b.area - a.area);
  for (const [k, sheet] of got.entries()) {
    const w = sorted[k];
    const faces = sheet.creases.length > 0 ? foldDecomposition(sheet).pieces.length : 1;
    const holes = sheet.polygon.length - 1;
    const off =
      faces !== w.faces ||
      holes !== w.holes ||
      Math.abs(creaseLength(sheet) - w.creaseLength) > tolerances.creaseLength ||
      Math.abs(area(sheet) - w.area) > allowance;
    if (off)
      return (
        `${faces} faces, ${holes} holes, creases ${fmt(creaseLength(sheet))} mm, ${fmt(area(sheet))} mm²` +
        ` instead of ${w.faces}, ${w.holes}, ${w.creaseLength} mm, ${w.area} mm²`
      );
  }
  return null;
}

const cases = manifest.drawings.flatMap((d) => CORPUS_WRITINGS.map((w) => [`${d.name} · ${w.name}`, d, w] as const));
const found: Record<string, string> = {};

// DIELINE_CORPUS_RECORD=1 writes what each listed drawing does now, once a change mends or breaks some.
afterAll(() => {
  if (process.env.DIELINE_CORPUS_RECORD) writeFileSync(NOT_YET, `${JSON.stringify(found, null, 1)}\n`);
});

describe("drawings made by others reach their expected end however they are written", () => {
  it("the corpus lists every writing of every drawing it holds", () => {
    expect(manifest.drawings).toHaveLength(34);
    const names = new Set<string>(cases.map(([name]) => name));
    expect(Object.keys(notYet).filter((k) => !names.has(k))).toEqual([]);
  });

  it.each(cases)("%s", (name, drawing, writing) => {
    const instead = reach(drawing, writing);
    if (instead !== null) found[name] = instead;
    if (process.env.DIELINE_CORPUS_RECORD) return;
    // A listed drawing that now reaches its end must leave the list; any other must reach it.
    if (name in notYet) expect(instead, "reaches its end now: take it off the list").not.toBeNull();
    else expect(instead).toBeNull();
  });
});
