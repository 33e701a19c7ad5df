import { buildUnifiedSvg } from "../web/export/unifiedSvg";
import { clipCreaseFinite } from "../web/model/creases";
import { num6 } from "../web/export/svgText";
import { crease, cut, projectOf, sheetOf } from "../web/export/testFixtures";
import { circleRing } from "../web/model/samples";
import type { Crease, CutSegment, Sheet, Point } from "../web/model/types";
function roundSheet(i: number): Sheet {
  const creases: Crease[] = [];
  for (let k = 0; k < 12; k++) { const t = 20 + k * 13; creases.push(crease(`m${k}`, [0, t], [200, t], "mountain"), crease(`v${k}`, [t, 0], [t, 200], "valley")); }
  const cuts: CutSegment[] = [];
  for (let k = 0; k < 50; k++) cuts.push(cut(`c${k}`, [60 + (k % 10) * 8, 60 + Math.floor(k / 10) * 16], [64 + (k % 10) * 8, 66 + Math.floor(k / 10) * 16]));
  return sheetOf(`sheet-${i}`, `纸样 ${i}`, [circleRing([100, 100], 100, 2000)], { creases, cuts, netPosition: [(i % 10) * 240, Math.floor(i / 10) * 240] });
}
const project = projectOf("p", Array.from({ length: 100 }, (_, i) => roundSheet(i)));
const pieces = project.sheets.map((s) => s.creases.flatMap((c) => clipCreaseFinite(s, c)));
const pt = (p: Point) => `${num6(p[0])} ${num6(p[1])}`;
function plain() {
  const parts: string[] = [];
  project.sheets.forEach((s, i) => {
    for (const c of s.cuts ?? []) parts.push(`M ${pt(c.a)} L ${pt(c.b)}`);
    for (const ring of s.polygon) parts.push(`M ${ring.map(pt).join(" L ")} Z`);
    for (const [a, b] of pieces[i]) parts.push(`M ${pt(a)} L ${pt(b)}`);
  });
  return parts.join(" ");
}
const time = (name: string, f: () => unknown) => { for (let i = 0; i < 3; i++) f(); const ts: number[] = []; for (let i = 0; i < 15; i++) { const t = performance.now(); f(); ts.push(performance.now() - t); } ts.sort((a, b) => a - b); console.log(name, ts[7].toFixed(1)); };
for (let r = 0; r < 2; r++) {
time("unified", () => buildUnifiedSvg(project, true));
time("plain", plain);
time("clip", () => { let n = 0; for (const s of project.sheets) for (const c of s.creases) n += clipCreaseFinite(s, c).length; return n; });
}
console.log(plain().length, buildUnifiedSvg(project, true).length);
