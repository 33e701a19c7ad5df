// The net view on W(100) in a page of its own, with the measurements the net benchmark asks for.
import { useMemo, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type { NetCamera } from "../../web/model/types";
import { createHoleSession, holeOverlays, sessionProject } from "../../web/net/holeSession";
import { NetView, type NetViewProps } from "../../web/net/NetView";
import { emptySelection } from "../../web/workbench/selection";
import {
  initialWorkbenchState,
  type HoverRef,
  type WorkbenchPatch,
  type WorkbenchState,
} from "../../web/workbench/state";
import { batchOf500, workload } from "../netWorkload";

declare global {
  interface Window {
    __netBench?: Record<string, unknown>;
  }
}

const noop = () => {};
/** The view's callbacks the page does not follow: every event but camera and hover changes nothing. */
const ignoredEvents: Pick<NetViewProps, Extract<keyof NetViewProps, `on${string}`>> = {
  onActive: noop,
  onCamera: noop,
  onCameraMove: noop,
  onCameraRest: noop,
  onHover: noop,
  onPick: noop,
  onBoxSelect: noop,
  onObjectDrag: noop,
  onCreate: noop,
  onDrawing: noop,
  onLineSelection: noop,
  onDeleteLines: () => false,
  onDimension: async () => false,
  onContext: noop,
  onEditHole: noop,
  onSketch: noop,
  onSketchFinish: noop,
  onHolePick: noop,
  onHoleMove: noop,
  onHoleNode: noop,
  onHoleBox: noop,
  onError: noop,
};
const settle = () => document.body.getBoundingClientRect().height;

// W(100) is built after the page has loaded; the benchmark waits for __netBench.
await new Promise((ok) => setTimeout(ok, 0));
const t0 = performance.now();
const project = workload(100);
const built = performance.now() - t0;

// A store standing in for App: the session reads and writes it, the view draws from it.
let state: WorkbenchState = {
  ...initialWorkbenchState(),
  project,
  currentSheetId: project.sheets[0].id,
  showLengths: true,
  showAngles: true,
};
let render: (s: WorkbenchState) => void = noop;
const update = (p: WorkbenchPatch | ((s: WorkbenchState) => WorkbenchPatch)) => {
  state = { ...state, ...(typeof p === "function" ? p(state) : p) };
  render(state);
};
const session = createHoleSession({
  latestState: () => state,
  update,
  notify: noop,
  commitProject: () => false,
  latestProject: {
    get current() {
      return state.project;
    },
  },
  handles: { scene: null, net: null, parameter: null, placement: null, spatial: null, holeSession: null },
});

/** A wheel or pan step's camera, stored once the gesture rests (as the workbench does). */
let heldCamera: NetCamera | null = null;
const storeCamera = (netCamera: NetCamera) =>
  update({ project: { ...state.project, view: { ...state.project.view, netCamera } } } as WorkbenchPatch);

function Harness() {
  const [s, set] = useState(state);
  render = set;
  const hs = s.holeSession;
  const overlays = holeOverlays(hs.base, hs.batch, hs.ids, hs.copyDrag?.batch ?? hs.dragSnapshot);
  const drawn = useMemo(() => sessionProject(s.project, s.holeTarget, hs.base), [s.project, s.holeTarget, hs.base]);
  return (
    <NetView
      project={drawn}
      selected={s.currentSheetId}
      selection={s.selection}
      crease={null}
      tool="select"
      draft={[]}
      hover={s.hover}
      active
      showLengths={s.showLengths}
      showAngles={s.showAngles}
      radius={12}
      groupMembers={[]}
      holeTarget={s.holeTarget}
      holeDraft={null}
      holeOverlays={overlays}
      {...ignoredEvents}
      onCamera={storeCamera}
      onCameraMove={(netCamera: NetCamera) => void (heldCamera = netCamera)}
      onCameraRest={() => {
        if (heldCamera) storeCamera(heldCamera);
        heldCamera = null;
      }}
      onHover={(hover: HoverRef | null) => update({ hover })}
    />
  );
}

const root = createRoot(document.getElementById("root")!);
const p0 = performance.now();
flushSync(() => root.render(<Harness />));
settle();
const firstPaint = performance.now() - p0;

const svg = () => document.querySelector(".net-svg") as SVGSVGElement;
const client = (x: number, y: number) => {
  const p = new DOMPoint(x, y).matrixTransform(svg().getScreenCTM()!);
  return [p.x, p.y];
};
const timed = (act: () => void) => {
  const t = performance.now();
  flushSync(act);
  settle();
  return performance.now() - t;
};

window.__netBench = {
  built,
  firstPaint,
  /** Pointer moves alternating between an outline edge and open paper, so the hovered edge changes every time. */
  hover(n: number) {
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const s = state.project.sheets[i % 10];
      const at = s.netPosition!;
      const [x, y] = i % 2 === 0 ? client(at[0] + 100, at[1]) : client(at[0] + 60, at[1] + 60);
      out.push(
        timed(() => svg().dispatchEvent(new PointerEvent("pointermove", { clientX: x, clientY: y, bubbles: true }))),
      );
    }
    return out;
  },
  /** Wheel steps in and out about the pane's centre. */
  wheel(n: number) {
    const r = svg().getBoundingClientRect();
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const deltaY = i % 2 === 0 ? -100 : 100;
      out.push(
        timed(() =>
          svg().dispatchEvent(
            new WheelEvent("wheel", {
              deltaY,
              clientX: r.left + r.width / 2,
              clientY: r.top + r.height / 2,
              bubbles: true,
              cancelable: true,
            }),
          ),
        ),
      );
    }
    return out;
  },
  /** A drag of every hole of a 500-hole batch (Alt: copies first), one move per step. */
  holeDrag(n: number, copy: boolean) {
    const sheet = state.project.sheets[0];
    const batch = batchOf500(state.project);
    update({ selection: emptySelection("face"), holeTarget: { sheetId: sheet.id, faceId: batch.faceId } });
    session.sync();
    session.changeHoleBatch(batch);
    session.selectHoles(batch.holes.map((h) => h.id));
    flushSync(() => render(state));
    const out: number[] = [];
    for (let i = 1; i <= n; i++) out.push(timed(() => session.moveHoles([i * 0.5, i * 0.25], false, copy)));
    flushSync(() => session.moveHoles([0, 0], true, copy, true));
    flushSync(() => session.endHoleSession());
    return out;
  },
  holes: () => state.holeSession.batch?.holes.length ?? 0,
};
