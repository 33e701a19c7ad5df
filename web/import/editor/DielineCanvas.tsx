// The dieline editor's drawing area: an SVG over the view in millimetres, strokes in screen pixels.
import { memo, useEffect, useRef } from "react";
import type { Point } from "../../model/types";
import { draftRoleColors, type DraftNode, type DraftSegment, type DraftState } from "../draft";
import { segmentPathData } from "../draftEdit";
import { wheelFactor } from "./canvasView";
import type { DielineEditorStore, PointerInput } from "./editorStore";

const HINTS: Record<string, string> = {
  select: "单击选择 · Shift 多选 · 左→右包含框选 · 右→左交叉框选 · Alt 减选",
  line: "点击两个位置补直线 · Esc 取消",
  split: "点击线条内部剪断，曲线保持原形",
  node: "选择节点 · Shift 选择第二个端点",
  connect: "选择节点 · Shift 选择第二个端点",
};

// Path texts by segment, reused while the segment and its two nodes are the same objects.
const pathCache = new WeakMap<DraftSegment, { a: DraftNode; b: DraftNode; d: string }>();

function pathOf(state: DraftState, seg: DraftSegment): string {
  const a = state.nodes[seg.a];
  const b = state.nodes[seg.b];
  const hit = pathCache.get(seg);
  if (hit && hit.a === a && hit.b === b) return hit.d;
  const d = segmentPathData(state, seg);
  pathCache.set(seg, { a, b, d });
  return d;
}

interface SegmentProps {
  d: string;
  color: string;
  dash?: string;
  opacity: number;
  selected: boolean;
}

const SegmentPath = memo(function SegmentPath({ d, color, dash, opacity, selected }: SegmentProps) {
  return (
    <g opacity={opacity}>
      {selected && <path d={d} fill="none" stroke="#04a5e9" strokeWidth={7} vectorEffect="non-scaling-stroke" strokeLinecap="round" />}
      <path d={d} fill="none" stroke={color} strokeWidth={2} strokeDasharray={dash} vectorEffect="non-scaling-stroke" />
    </g>
  );
});

export function DielineCanvas({ store }: { store: DielineEditorStore }) {
  const svgRef = useRef<SVGSVGElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const observer = new ResizeObserver(() => store.resize(Math.max(1, stage.clientWidth), Math.max(1, stage.clientHeight)));
    observer.observe(stage);
    return () => observer.disconnect();
  }, [store]);

  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      store.zoom(wheelFactor(e.deltaY), toDrawing(svg, e.clientX, e.clientY));
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, [store]);

  const input = (e: React.PointerEvent): PointerInput => ({
    point: toDrawing(svgRef.current as SVGSVGElement, e.clientX, e.clientY),
    client: [e.clientX, e.clientY],
    button: e.button,
    shift: e.shiftKey,
    alt: e.altKey,
  });

  const { view, state, scale, tool } = store;
  const locked = new Set(store.lockedLayers);
  const nodeTools = tool === "node" || tool === "connect";
  const picked = new Set(store.selectedNodes);
  const marquee = store.marquee;
  const pointOf = (id: string): Point | null => (Object.prototype.hasOwnProperty.call(state.nodes, id) ? state.nodes[id].point : null);
  const first = store.selectedNodes[0] ? pointOf(store.selectedNodes[0]) : null;
  const second = store.selectedNodes[1] ? pointOf(store.selectedNodes[1]) : null;

  return (
    <div className="dieline-stage" ref={stageRef}>
      <svg
        ref={svgRef}
        aria-label="刀模编辑画布"
        className={tool === "select" ? "dieline-svg" : "dieline-svg crosshair"}
        viewBox={`${view.x} ${view.y} ${view.w} ${view.h}`}
        preserveAspectRatio="none"
        onContextMenu={(e) => e.preventDefault()}
        onPointerDown={(e) => {
          if (e.button !== 0 && e.button !== 1) return;
          if (e.button === 1) e.preventDefault();
          (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
          store.press(input(e));
        }}
        onPointerMove={(e) => store.gesture && store.move(input(e))}
        onPointerUp={(e) => store.release(input(e))}
        onPointerCancel={() => store.cancelGesture()}
      >
        {store.holeRings.map((ring, i) => (
          <polygon key={`h${i}`} points={ring.map((p) => `${p[0]},${p[1]}`).join(" ")} fill="#a043bb22" stroke="none" />
        ))}
        {store.visible.map((seg) => (
          <SegmentPath
            key={seg.id}
            d={pathOf(state, seg)}
            color={draftRoleColors[seg.role]}
            dash={seg.role === "fold" ? "7 4" : seg.role === "unknown" ? "3 3" : undefined}
            opacity={locked.has(seg.layer) ? 0.25 : seg.role === "ignore" ? 0.35 : 1}
            selected={store.selection.has(seg.id)}
          />
        ))}
        {nodeTools &&
          store.editableNodes.map((id) => {
            const p = pointOf(id);
            return p ? <circle key={id} cx={p[0]} cy={p[1]} r={4 * scale} fill={picked.has(id) ? "#00a5e9" : "white"} stroke="#126797" strokeWidth={1.5} vectorEffect="non-scaling-stroke" /> : null;
          })}
        {store.lineStart && <circle cx={store.lineStart[0]} cy={store.lineStart[1]} r={5 * scale} fill="#00a5e9" />}
        {store.mergePreview && first && second && (
          <line x1={first[0]} y1={first[1]} x2={second[0]} y2={second[1]} stroke="#e13c63" strokeWidth={3} strokeDasharray="5 3" vectorEffect="non-scaling-stroke" />
        )}
        {marquee && (
          <rect
            x={Math.min(marquee.a[0], marquee.b[0])}
            y={Math.min(marquee.a[1], marquee.b[1])}
            width={Math.abs(marquee.b[0] - marquee.a[0])}
            height={Math.abs(marquee.b[1] - marquee.a[1])}
            fill={marquee.b[0] >= marquee.a[0] ? "#2288ee18" : "#13a66c18"}
            stroke={marquee.b[0] >= marquee.a[0] ? "#2288ee" : "#13a66c"}
            strokeDasharray={marquee.b[0] >= marquee.a[0] ? undefined : "5 4"}
            strokeWidth={1}
            vectorEffect="non-scaling-stroke"
          />
        )}
      </svg>
      <div className="dieline-hint">
        <div>{HINTS[tool]}</div>
        <div>滚轮缩放 · 空格 / 中键拖动平移 · Home 全图 · F 所选</div>
      </div>
    </div>
  );
}

/** A screen point in drawing millimetres, through the inverse of the SVG's screen transformation. */
function toDrawing(svg: SVGSVGElement, clientX: number, clientY: number): Point {
  const m = svg.getScreenCTM();
  if (!m) return [clientX, clientY];
  const p = new DOMPoint(clientX, clientY).matrixTransform(m.inverse());
  return [p.x, p.y];
}
