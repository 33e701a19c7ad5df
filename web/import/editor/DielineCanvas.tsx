// The dieline editor's drawing area: a 2D canvas over the view in millimetres, strokes in screen
// pixels. Drawn at most once per frame, segments batched by style so large drafts stay quick.
import { useEffect, useRef } from "react";
import type { Point } from "../../model/types";
import { draftRoleColors, requireNode, type DraftRole } from "../draft";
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

/** Draws the editor's draft and overlays onto the canvas (bottom to top as the editor specifies). */
export function drawDieline(ctx: CanvasRenderingContext2D, store: DielineEditorStore, width: number, height: number, dpr: number): void {
  const { view, state } = store;
  const kx = (width * dpr) / view.w;
  const ky = (height * dpr) / view.h;
  const X = (x: number) => (x - view.x) * kx;
  const Y = (y: number) => (y - view.y) * ky;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width * dpr, height * dpr);
  ctx.lineCap = "butt";
  ctx.lineJoin = "round";

  // 1. Hole fill.
  const rings = store.holeRings;
  if (rings.length > 0) {
    ctx.fillStyle = "#a043bb22";
    ctx.beginPath();
    for (const ring of rings) {
      ring.forEach((p, i) => (i === 0 ? ctx.moveTo(X(p[0]), Y(p[1])) : ctx.lineTo(X(p[0]), Y(p[1]))));
      ctx.closePath();
    }
    ctx.fill("evenodd");
  }

  // 2. Segments: highlights of the selected beneath, then each style as one path.
  const locked = new Set(store.lockedLayers);
  const groups = new Map<string, { role: DraftRole; opacity: number; path: Path2D }>();
  const highlight = new Path2D();
  let highlighted = false;
  const minX = view.x;
  const maxX = view.x + view.w;
  const minY = view.y;
  const maxY = view.y + view.h;
  for (const seg of store.visible) {
    const a = requireNode(state, seg.a);
    const b = requireNode(state, seg.b);
    const p0 = a.point;
    const p3 = b.point;
    const p1 = a.out ?? p0;
    const p2 = b.in ?? p3;
    // A segment whose control points all lie off one side of the view draws nothing.
    if (Math.max(p0[0], p1[0], p2[0], p3[0]) < minX || Math.min(p0[0], p1[0], p2[0], p3[0]) > maxX) continue;
    if (Math.max(p0[1], p1[1], p2[1], p3[1]) < minY || Math.min(p0[1], p1[1], p2[1], p3[1]) > maxY) continue;
    const opacity = locked.has(seg.layer) ? 0.25 : seg.role === "ignore" ? 0.35 : 1;
    const key = `${seg.role}|${opacity}`;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { role: seg.role, opacity, path: new Path2D() }));
    const targets = store.selection.has(seg.id) ? [group.path, highlight] : [group.path];
    if (targets.length > 1) highlighted = true;
    for (const path of targets) {
      path.moveTo(X(p0[0]), Y(p0[1]));
      if (a.out || b.in) path.bezierCurveTo(X(p1[0]), Y(p1[1]), X(p2[0]), Y(p2[1]), X(p3[0]), Y(p3[1]));
      else path.lineTo(X(p3[0]), Y(p3[1]));
    }
  }
  if (highlighted) {
    ctx.globalAlpha = 1;
    ctx.setLineDash([]);
    ctx.strokeStyle = "#04a5e9";
    ctx.lineWidth = 7 * dpr;
    ctx.lineCap = "round";
    ctx.stroke(highlight);
    ctx.lineCap = "butt";
  }
  for (const g of groups.values()) {
    ctx.globalAlpha = g.opacity;
    ctx.strokeStyle = draftRoleColors[g.role];
    ctx.lineWidth = 2 * dpr;
    ctx.setLineDash((DASH[g.role] ?? []).map((v) => v * dpr));
    ctx.stroke(g.path);
  }
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);

  // 3. Node circles with the node tools.
  const dot = (p: Point, r: number) => ctx.arc(X(p[0]), Y(p[1]), r * dpr, 0, 2 * Math.PI);
  if (store.tool === "node" || store.tool === "connect") {
    const picked = new Set(store.selectedNodes);
    const plain = new Path2D();
    const chosen = new Path2D();
    for (const id of store.editableNodes) {
      const p = requireNode(state, id).point;
      if (p[0] < minX || p[0] > maxX || p[1] < minY || p[1] > maxY) continue;
      const path = picked.has(id) ? chosen : plain;
      path.moveTo(X(p[0]) + 4 * dpr, Y(p[1]));
      path.arc(X(p[0]), Y(p[1]), 4 * dpr, 0, 2 * Math.PI);
    }
    ctx.lineWidth = 1.5 * dpr;
    ctx.strokeStyle = "#126797";
    ctx.fillStyle = "white";
    ctx.fill(plain);
    ctx.stroke(plain);
    ctx.fillStyle = "#00a5e9";
    ctx.fill(chosen);
    ctx.stroke(chosen);
  }

  // 4. The pending line start.
  if (store.lineStart) {
    ctx.fillStyle = "#00a5e9";
    ctx.beginPath();
    dot(store.lineStart, 5);
    ctx.fill();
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
  const stageRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const stage = stageRef.current;
    const canvas = canvasRef.current;
    if (!stage || !canvas) return;
    let frame = 0;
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
      if (ctx) drawDieline(ctx, store, w, h, dpr);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(paint);
    };
    const off = store.subscribe(schedule);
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
  return [v.x + ((clientX - r.left) * v.w) / Math.max(1, r.width), v.y + ((clientY - r.top) * v.h) / Math.max(1, r.height)];
}
