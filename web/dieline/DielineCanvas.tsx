// The dieline editor's drawing area: a 2D canvas over the view in millimetres, strokes in screen
// pixels. Drawn at most once per frame, segments batched by style so large drafts stay quick.
import { useEffect, useRef } from "react";
import type { Point } from "../model/types";
import { draftRoleColors, requireNode, type DraftRole, type DraftSegment, type DraftState } from "../import/draft";
import { wheelFactor } from "./canvasView";
import type { DielineEditorStore, PointerInput } from "./editorStore";

const HINTS: Record<string, string> = {
  select: "单击选择 · Shift 多选 · 左→右包含框选 · 右→左交叉框选 · Alt 减选",
  line: "点击两个位置补直线 · Esc 取消",
  split: "点击线条内部剪断，曲线保持原形",
  node: "选择节点 · Shift 选择第二个端点",
  connect: "选择节点 · Shift 选择第二个端点",
};

const DASH: Partial<Record<DraftRole, number[]>> = { fold: [7, 4], unknown: [3, 3] };

/**
 * Pieces per path: a software-rendered canvas strokes one path of thousands of pieces many times
 * slower than the same pieces in paths of a few hundred. The context's own path is used rather
 * than Path2D objects, whose calls cost several times more.
 */
const PIECES = 256;
/** The wide round highlight costs more per piece. */
const HIGHLIGHT_PIECES = 64;

/** Screen places of the segments to draw: 8 numbers each (a, a's out, b's in, b), and whether curved. */
interface Pieces {
  xy: Float64Array;
  curved: Uint8Array;
}

/** Strokes the listed pieces with the context's current style, `limit` pieces per path. */
function strokePieces(ctx: CanvasRenderingContext2D, pieces: Pieces, list: readonly number[], limit: number): void {
  const { xy, curved } = pieces;
  for (let from = 0; from < list.length; from += limit) {
    ctx.beginPath();
    const to = Math.min(list.length, from + limit);
    for (let j = from; j < to; j++) {
      const i = list[j];
      const k = i * 8;
      ctx.moveTo(xy[k], xy[k + 1]);
      if (curved[i]) ctx.bezierCurveTo(xy[k + 2], xy[k + 3], xy[k + 4], xy[k + 5], xy[k + 6], xy[k + 7]);
      else ctx.lineTo(xy[k + 6], xy[k + 7]);
    }
    ctx.stroke();
  }
}

/**
 * The shown segments' control points in millimetres (8 numbers each: a, a's out, b's in, b) and
 * whether each is curved: looked up once per draft and filter, not on every repaint. A node drag's
 * draft keeps its identity while the dragged node moves, so its moving segments are looked up anew.
 */
interface Geometry {
  state: DraftState;
  segments: readonly DraftSegment[];
  pts: Float64Array;
  curved: Uint8Array;
  /** Only these segments (the moving ones), when not all. */
  indices?: readonly number[];
  /** Made from a node drag's draft, whose node table changes in place. */
  live?: boolean;
}

let lastGeometry: Geometry | null = null;

function putGeometry(state: DraftState, seg: DraftSegment, i: number, pts: Float64Array, curved: Uint8Array): void {
  const a = requireNode(state, seg.a);
  const b = requireNode(state, seg.b);
  const p0 = a.point;
  const p3 = b.point;
  const p1 = a.out ?? p0;
  const p2 = b.in ?? p3;
  const k = i * 8;
  pts[k] = p0[0];
  pts[k + 1] = p0[1];
  pts[k + 2] = p1[0];
  pts[k + 3] = p1[1];
  pts[k + 4] = p2[0];
  pts[k + 5] = p2[1];
  pts[k + 6] = p3[0];
  pts[k + 7] = p3[1];
  curved[i] = a.out || b.in ? 1 : 0;
}

/**
 * The geometry of the shown segments, reused for the same draft and filter, and also when only
 * roles or other fields changed: the same node table (not a drag's) and the same ends in order.
 */
function geometryOf(state: DraftState, visible: readonly DraftSegment[], live: boolean): Geometry {
  const g = lastGeometry;
  if (g && g.state === state && g.segments === visible) return g;
  if (
    g &&
    !g.live &&
    !live &&
    g.state.nodes === state.nodes &&
    g.segments.length === visible.length &&
    visible.every((s, i) => s.a === g.segments[i].a && s.b === g.segments[i].b)
  ) {
    lastGeometry = { ...g, state, segments: visible };
    return lastGeometry;
  }
  const made: Geometry = {
    state,
    segments: visible,
    pts: new Float64Array(visible.length * 8),
    curved: new Uint8Array(visible.length),
    live,
  };
  for (let i = 0; i < visible.length; i++) putGeometry(state, visible[i], i, made.pts, made.curved);
  lastGeometry = made;
  return made;
}

/** Places in `visible` of the segments ending at the node (kept for one drag). */
const movingCache = new WeakMap<readonly DraftSegment[], { node: string; indices: Set<number> }>();
function movingIndices(visible: readonly DraftSegment[], node: string): Set<number> {
  let m = movingCache.get(visible);
  if (m?.node !== node) {
    m = { node, indices: new Set() };
    for (let i = 0; i < visible.length; i++) if (visible[i].a === node || visible[i].b === node) m.indices.add(i);
    movingCache.set(visible, m);
  }
  return m.indices;
}

function movingGeometry(state: DraftState, visible: readonly DraftSegment[], node: string): Geometry {
  const indices = [...movingIndices(visible, node)];
  const g: Geometry = {
    state,
    segments: visible,
    pts: new Float64Array(visible.length * 8),
    curved: new Uint8Array(visible.length),
    indices,
  };
  for (const i of indices) putGeometry(state, visible[i], i, g.pts, g.curved);
  return g;
}

/** Screen places of the segments being drawn, kept between passes. */
let screen = new Float64Array(0);

/** Per shown segment: its style (role and opacity) and whether it is selected. */
interface Looks {
  selection: ReadonlySet<string>;
  locked: readonly string[];
  styles: { role: DraftRole; opacity: number }[];
  style: Uint16Array;
  selected: Uint8Array;
}

const looks = new WeakMap<readonly DraftSegment[], Looks>();
function looksOf(store: DielineEditorStore, visible: readonly DraftSegment[]): Looks {
  let l = looks.get(visible);
  if (l?.selection !== store.selection || l.locked !== store.lockedLayers) {
    const locked = new Set(store.lockedLayers);
    const keys = new Map<string, number>();
    l = {
      selection: store.selection,
      locked: store.lockedLayers,
      styles: [],
      style: new Uint16Array(visible.length),
      selected: new Uint8Array(visible.length),
    };
    for (let i = 0; i < visible.length; i++) {
      const seg = visible[i];
      const opacity = locked.has(seg.layer) ? 0.25 : seg.role === "ignore" ? 0.35 : 1;
      const key = `${seg.role}|${opacity}`;
      let style = keys.get(key);
      if (style === undefined) {
        keys.set(key, (style = l.styles.length));
        l.styles.push({ role: seg.role, opacity });
      }
      l.style[i] = style;
      l.selected[i] = store.selection.has(seg.id) ? 1 : 0;
    }
    looks.set(visible, l);
  }
  return l;
}

/** What one drawing pass draws: all of it, all but what a node drag moves, or only that and the overlays. */
type Part = { kind: "all" } | { kind: "still"; node: string } | { kind: "moving"; node: string };

/** Draws the editor's draft and overlays onto the canvas (bottom to top as the editor specifies). */
export function drawDieline(
  ctx: CanvasRenderingContext2D,
  store: DielineEditorStore,
  width: number,
  height: number,
  dpr: number,
): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width * dpr, height * dpr);
  drawPart(ctx, store, width, height, dpr, { kind: "all" });
}

function drawPart(
  ctx: CanvasRenderingContext2D,
  store: DielineEditorStore,
  width: number,
  height: number,
  dpr: number,
  part: Part,
): void {
  const { view, state } = store;
  const kx = (width * dpr) / view.w;
  const ky = (height * dpr) / view.h;
  const X = (x: number) => (x - view.x) * kx;
  const Y = (y: number) => (y - view.y) * ky;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.lineCap = "butt";
  ctx.lineJoin = "round";
  // 1. Hole fill (hole rings never overlap in a valid draft, so batches of rings fill alike).
  const rings = part.kind === "moving" ? [] : store.holeRings;
  if (rings.length > 0) {
    ctx.fillStyle = "#a043bb22";
    for (let from = 0; from < rings.length; from += PIECES) {
      ctx.beginPath();
      for (const ring of rings.slice(from, from + PIECES)) {
        ring.forEach((p, i) => (i === 0 ? ctx.moveTo(X(p[0]), Y(p[1])) : ctx.lineTo(X(p[0]), Y(p[1]))));
        ctx.closePath();
      }
      ctx.fill("evenodd");
    }
  }

  // 2. Segments: highlights of the selected beneath, then each style in batches, the styles in
  // the order their first drawn segment comes.
  const visible = store.visible;
  const look = looksOf(store, visible);
  const geometry =
    part.kind === "moving"
      ? movingGeometry(state, visible, part.node)
      : geometryOf(state, visible, store.gesture?.live === state);
  const { pts, curved } = geometry;
  if (screen.length < pts.length) screen = new Float64Array(pts.length);
  const xy = screen;
  const lists: number[][] = look.styles.map(() => []);
  const order: number[] = [];
  const highlight: number[] = [];
  const minX = view.x;
  const maxX = view.x + view.w;
  const minY = view.y;
  const maxY = view.y + view.h;
  const skip = part.kind === "still" ? movingIndices(visible, part.node) : null;
  const only = geometry.indices;
  const count = only ? only.length : visible.length;
  for (let t = 0; t < count; t++) {
    const i = only ? only[t] : t;
    if (skip?.has(i)) continue;
    const k = i * 8;
    // A segment whose control points all lie off one side of the view draws nothing.
    if (
      Math.max(pts[k], pts[k + 2], pts[k + 4], pts[k + 6]) < minX ||
      Math.min(pts[k], pts[k + 2], pts[k + 4], pts[k + 6]) > maxX
    )
      continue;
    if (
      Math.max(pts[k + 1], pts[k + 3], pts[k + 5], pts[k + 7]) < minY ||
      Math.min(pts[k + 1], pts[k + 3], pts[k + 5], pts[k + 7]) > maxY
    )
      continue;
    for (let j = 0; j < 8; j += 2) {
      xy[k + j] = (pts[k + j] - view.x) * kx;
      xy[k + j + 1] = (pts[k + j + 1] - view.y) * ky;
    }
    const list = lists[look.style[i]];
    if (list.length === 0) order.push(look.style[i]);
    list.push(i);
    if (look.selected[i]) highlight.push(i);
  }
  const pieces: Pieces = { xy, curved };
  if (highlight.length > 0) {
    ctx.globalAlpha = 1;
    ctx.setLineDash([]);
    ctx.strokeStyle = "#04a5e9";
    ctx.lineWidth = 7 * dpr;
    ctx.lineCap = "round";
    strokePieces(ctx, pieces, highlight, HIGHLIGHT_PIECES);
    ctx.lineCap = "butt";
  }
  for (const g of order) {
    const { role, opacity } = look.styles[g];
    ctx.globalAlpha = opacity;
    ctx.strokeStyle = draftRoleColors[role];
    ctx.lineWidth = 2 * dpr;
    ctx.setLineDash((DASH[role] ?? []).map((v) => v * dpr));
    strokePieces(ctx, pieces, lists[g], PIECES);
  }
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);

  // 3. Node circles with the node tools: the selected ones over the rest.
  const dot = (p: Point, r: number) => ctx.arc(X(p[0]), Y(p[1]), r * dpr, 0, 2 * Math.PI);
  if (store.tool === "node" || store.tool === "connect") {
    const picked = new Set(store.selectedNodes);
    const plain: Point[] = [];
    const chosen: Point[] = [];
    for (const id of store.editableNodes) {
      if (part.kind !== "all" && (id === part.node) !== (part.kind === "moving")) continue;
      const p = requireNode(state, id).point;
      if (p[0] < minX || p[0] > maxX || p[1] < minY || p[1] > maxY) continue;
      (picked.has(id) ? chosen : plain).push([X(p[0]), Y(p[1])]);
    }
    ctx.lineWidth = 1.5 * dpr;
    ctx.strokeStyle = "#126797";
    for (const [points, fill] of [
      [plain, "white"],
      [chosen, "#00a5e9"],
    ] as const) {
      ctx.fillStyle = fill;
      for (let from = 0; from < points.length; from += PIECES) {
        ctx.beginPath();
        for (const [x, y] of points.slice(from, from + PIECES)) {
          ctx.moveTo(x + 4 * dpr, y);
          ctx.arc(x, y, 4 * dpr, 0, 2 * Math.PI);
        }
        ctx.fill();
        ctx.stroke();
      }
    }
  }

  if (part.kind === "still") return;

  // 4. The pending line start.
  if (store.lineStart) {
    ctx.fillStyle = "#00a5e9";
    ctx.beginPath();
    dot(store.lineStart, 5);
    ctx.fill();
  }

  // The place of the issue shown last (a gap): a ring around it, whatever the zoom.
  if (store.shownPlace) {
    ctx.strokeStyle = "#e13c63";
    ctx.lineWidth = 2 * dpr;
    ctx.beginPath();
    dot(store.shownPlace, 12);
    ctx.stroke();
  }

  // 5. The merge preview.
  const [first, second] = store.selectedNodes;
  if (store.mergePreview && first && second) {
    const p = requireNode(state, first).point;
    const q = requireNode(state, second).point;
    ctx.strokeStyle = "#e13c63";
    ctx.lineWidth = 3 * dpr;
    ctx.setLineDash([5 * dpr, 3 * dpr]);
    ctx.beginPath();
    ctx.moveTo(X(p[0]), Y(p[1]));
    ctx.lineTo(X(q[0]), Y(q[1]));
    ctx.stroke();
    ctx.setLineDash([]);
  }

  // 6. The marquee.
  const m = store.marquee;
  if (m) {
    const ltr = m.b[0] >= m.a[0];
    const x = X(Math.min(m.a[0], m.b[0]));
    const y = Y(Math.min(m.a[1], m.b[1]));
    const w = Math.abs(m.b[0] - m.a[0]) * kx;
    const h = Math.abs(m.b[1] - m.a[1]) * ky;
    ctx.fillStyle = ltr ? "#2288ee18" : "#13a66c18";
    ctx.fillRect(x, y, w, h);
    ctx.strokeStyle = ltr ? "#2288ee" : "#13a66c";
    ctx.lineWidth = dpr;
    ctx.setLineDash(ltr ? [] : [5 * dpr, 4 * dpr]);
    ctx.strokeRect(x, y, w, h);
    ctx.setLineDash([]);
  }
}

export function DielineCanvas({ store }: { store: DielineEditorStore }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stillRef = useRef<HTMLCanvasElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const stage = stageRef.current;
    const canvas = canvasRef.current;
    const still = stillRef.current;
    if (!stage || !canvas || !still) return;
    let frame = 0;
    // During a node drag everything that stands still is drawn once onto the canvas beneath; each
    // move then draws only the dragged node and its segments on the (otherwise clear) top canvas.
    let stillKey: unknown[] | null = null;
    const paint = () => {
      frame = 0;
      const dpr = window.devicePixelRatio || 1;
      const w = Math.max(1, stage.clientWidth);
      const h = Math.max(1, stage.clientHeight);
      if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
        canvas.width = Math.round(w * dpr);
        canvas.height = Math.round(h * dpr);
      }
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      const g = store.gesture;
      // From the press on: the first move then draws as little as the others.
      const stillCtx =
        g?.kind === "node" && (g.live === undefined || g.live === store.state) ? still.getContext("2d") : null;
      if (!g?.node || !stillCtx) {
        if (stillKey) {
          stillKey = null;
          still.width = 0;
          still.height = 0;
        }
        drawDieline(ctx, store, w, h, dpr);
        return;
      }
      const key = [g, store.version, store.view, canvas.width, canvas.height, dpr];
      if (!stillKey || stillKey.some((k, i) => k !== key[i])) {
        still.width = canvas.width;
        still.height = canvas.height;
        drawPart(stillCtx, store, w, h, dpr, { kind: "still", node: g.node });
        stillKey = key;
      }
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      drawPart(ctx, store, w, h, dpr, { kind: "moving", node: g.node });
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(paint);
    };
    const off = store.subscribePaint(schedule);
    const observer = new ResizeObserver(() => {
      store.resize(Math.max(1, stage.clientWidth), Math.max(1, stage.clientHeight));
      schedule();
    });
    observer.observe(stage);
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      store.zoom(wheelFactor(e.deltaY), toDrawing(canvas, store, e.clientX, e.clientY));
    };
    canvas.addEventListener("wheel", onWheel, { passive: false });
    schedule();
    return () => {
      off();
      observer.disconnect();
      canvas.removeEventListener("wheel", onWheel);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [store]);

  const input = (e: React.PointerEvent): PointerInput => ({
    point: toDrawing(canvasRef.current as HTMLCanvasElement, store, e.clientX, e.clientY),
    client: [e.clientX, e.clientY],
    button: e.button,
    shift: e.shiftKey,
    alt: e.altKey,
  });

  return (
    <div className="dieline-stage" ref={stageRef}>
      <canvas ref={stillRef} className="dieline-still" aria-hidden="true" width={0} height={0} />
      <canvas
        ref={canvasRef}
        aria-label="刀模编辑画布"
        className={store.tool === "select" ? "dieline-canvas" : "dieline-canvas crosshair"}
        onContextMenu={(e) => e.preventDefault()}
        onPointerDown={(e) => {
          if (e.button !== 0 && e.button !== 1) return;
          if (e.button === 1) e.preventDefault();
          e.currentTarget.setPointerCapture?.(e.pointerId);
          store.press(input(e));
        }}
        onPointerMove={(e) => store.gesture && store.move(input(e))}
        onPointerUp={(e) => store.release(input(e))}
        onPointerCancel={() => store.cancelGesture()}
      />
      <div className="dieline-hint">
        <div>{HINTS[store.tool]}</div>
        <div>滚轮缩放 · 空格 / 中键拖动平移 · Home 全图 · F 所选</div>
      </div>
    </div>
  );
}

/** A screen point in drawing millimetres: the inverse of the canvas's mapping of the view onto it. */
function toDrawing(canvas: HTMLCanvasElement, store: DielineEditorStore, clientX: number, clientY: number): Point {
  const r = canvas.getBoundingClientRect();
  const v = store.view;
  return [
    v.x + ((clientX - r.left) * v.w) / Math.max(1, r.width),
    v.y + ((clientY - r.top) * v.h) / Math.max(1, r.height),
  ];
}
