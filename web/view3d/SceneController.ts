// The 3D view's engine: one renderer, camera, orbit controls and gizmo; the scene built from the
// project; picking, hover, box selection, drags, handles, drawing and hole sketches on a face.
import {
  AmbientLight,
  ArrowHelper,
  DirectionalLight,
  DoubleSide,
  EdgesGeometry,
  Group,
  HemisphereLight,
  MathUtils,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  MOUSE,
  Object3D,
  OrthographicCamera,
  PerspectiveCamera,
  Plane,
  Quaternion,
  Raycaster,
  Scene,
  Sprite,
  SpriteMaterial,
  CanvasTexture,
  TorusGeometry,
  Vector2,
  Vector3,
  WebGLRenderer,
  ACESFilmicToneMapping,
  type BufferGeometry,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { TransformControls } from "three/examples/jsm/controls/TransformControls.js";
import { extrudeEdge, type ExtrudeResult } from "../history/extrude";
import { holeShape, holeSketchError } from "../history/holes";
import { basicShapeSheet, sheetFromOutline } from "../history/shapes";
import { faceById } from "../history/topology";
import { assembleAttachments } from "../model/attachments";
import { clipCreaseFinite, creaseClipper } from "../model/creases";
import { resolveGroupMember } from "../model/entities";
import { sheetFaces } from "../model/faces";
import { cachedFoldPose, foldedPoint, pointPoser, sheetMatrix } from "../model/fold";
import { nearestOnRing, pointInPolygon } from "../model/geometry";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import { flattenBezierPath } from "../model/path";
import type { EdgeRef, Selection, VertexRef } from "../model/refs";
import type { PathNode, Point, Polygon, Sheet, Vec3 } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import { penSketch, pointInBox, segmentInBox, shapeSketch, sketchNodes } from "../net/sketch";
import { edgesOf, verticesOf } from "../net/sheetCache";
import { errorText } from "../workbench/commit";
import { sameRef } from "../workbench/selection";
import {
  eulerDegrees,
  selectionCenter,
  selectionFrame,
  selectionPoints,
  sheetQuaternion,
  transformSelection2D,
} from "../workbench/selectionGeometry";
import { isDrawingTool } from "../workbench/tools";
import { foldLinkage, foldPivot, type FoldFitResult, type FoldLinkageSolver } from "../linkage/linkage";
import { foldSessionMesh, type FoldSessionMesh } from "../linkage/sessionMesh";
import { outlineEdgeEnds } from "../linkage/edges";
import { outwardNormal, resizeSheetByEdge } from "./resize";
import {
  disposeObject3D,
  flatPolygonMesh,
  makeFatLine,
  makeGrid,
  makePoints,
  makeThinLine,
  polylineSegments,
  sheetMeshGeometry,
} from "./sceneParts";
import type { HoverEdge, SceneState, SceneViewProps, ViewDirection } from "./sceneTypes";

export const NO_WEBGL = "无法启动 WebGL，请检查显卡驱动";
export const CTRL_EXTRUDE_PRESS = "Ctrl 拉伸：请选择一条外边，并拖动单根方向轴";
export const CTRL_EXTRUDE_FOLD = "Ctrl 拉伸前请将底部折叠进度设为 100%";

const FOV = 36;
const NEAR = 0.1;
const FAR = 50_000;
const HALF_FOV = MathUtils.degToRad(FOV / 2);
const CLICK_PX = 5;
const VERTEX_PX = 11;
const EDGE_PX = 10;
const HOVER_PX = 9;

export const VIEW_DIRECTIONS: Record<ViewDirection, { dir: Vector3; ortho: boolean; up: Vector3 }> = {
  top: { dir: new Vector3(0, 1, 0), ortho: true, up: new Vector3(0, 0, -1) },
  front: { dir: new Vector3(0, 0, 1), ortho: true, up: new Vector3(0, 1, 0) },
  right: { dir: new Vector3(1, 0, 0), ortho: true, up: new Vector3(0, 1, 0) },
  left: { dir: new Vector3(-1, 0, 0), ortho: true, up: new Vector3(0, 1, 0) },
  back: { dir: new Vector3(0, 0, -1), ortho: true, up: new Vector3(0, 1, 0) },
  bottom: { dir: new Vector3(0, -1, 0), ortho: true, up: new Vector3(0, 0, 1) },
  iso: { dir: new Vector3(1, 0.9, 1).normalize(), ortho: false, up: new Vector3(0, 1, 0) },
};

const v3 = (p: Vector3): Vec3 => [p.x, p.y, p.z];

/** What one gizmo drag keeps from its press. */
interface GizmoDrag {
  extrusion: boolean;
  resize: boolean;
  axis: string | null;
  hingeId: string;
  error: string | null;
  sheet: Sheet;
  /** The sheet's project record (drags commit onto it, not onto the assembled copy). */
  record: Sheet;
  pivot: Vector3;
  quaternion: Quaternion;
  selection: Selection;
  frame: Matrix4;
  foldSession: FoldLinkageSolver | null;
  foldMesh: FoldSessionMesh | null;
  tool: string;
  preview: boolean;
  lastDelta: Vec3;
}

type PointerDrag =
  | { kind: "box"; x: number; y: number; shift: boolean }
  | { kind: "copy"; x: number; y: number; plane: Plane; start: Vector3; sheets: Sheet[]; copies: Sheet[] }
  | { kind: "bezier"; index: number; side: "in" | "out"; sheet: Sheet; frame: Matrix4; preview: Sheet | null }
  | { kind: "fold-ring"; y: number; sheet: Sheet; creaseId: string; a0: number; angle: number | null }
  | { kind: "extend"; x: number; sheet: Sheet; distance: number | null }
  | { kind: "ground"; x: number; y: number }
  | { kind: "hole"; start: Point; box: boolean; copy: boolean; shift: boolean; moved: boolean; current: Point }
  | { kind: "hole-node"; id: string; index: number; side: "point" | "in" | "out" }
  | { kind: "sketch"; start: Point; placing: number | null; x: number; y: number };

interface Press {
  x: number;
  y: number;
  button: number;
  alt: boolean;
  ctrl: boolean;
  shift: boolean;
}

/** The engine behind `SceneView`. Construct on a host element; `setProps` on every render; `dispose` on unmount. */
export class SceneController {
  readonly host: HTMLElement;
  props: SceneViewProps;
  st: SceneState | null = null;
  private canvas: HTMLCanvasElement | null = null;
  private raycaster = new Raycaster();
  private grid: Object3D | null = null;
  private marquee: HTMLDivElement | null = null;
  private labels: HTMLDivElement | null = null;
  private gesture: HTMLDivElement | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private frameId = 0;
  private foldFrame = 0;
  private statsFrames = 0;
  private statsStart = 0;
  private press: Press | null = null;
  private pdrag: PointerDrag | null = null;
  private gdrag: GizmoDrag | null = null;
  private gizmoPress = false;
  private cancelled = false;
  private copyFlag = false;
  private resizeFlag = false;
  private extrusionFlag = false;
  private errorReported = false;
  private pending: Sheet | null = null;
  private pendingList: Sheet[] | null = null;
  private extrusionResult: ExtrudeResult | null = null;
  private lastHover: string | null = null;
  private placing: number | null = null;
  private sketchNodes: PathNode[] = [];
  private holeLayer = new Group();
  private disposers: (() => void)[] = [];
  private lastDataView = "iso";

  constructor(host: HTMLElement, props: SceneViewProps) {
    this.host = host;
    this.props = props;
    this.setup();
  }

  // ---------------------------------------------------------------------------
  // Set-up and tear-down

  private setup(): void {
    let renderer: WebGLRenderer;
    try {
      renderer = new WebGLRenderer({ antialias: true, powerPreference: "high-performance" });
    } catch {
      this.props.onError?.(NO_WEBGL);
      this.host.dataset.webgl = "none";
      return;
    }
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    renderer.setClearColor("#e1e5eb");
    renderer.toneMapping = ACESFilmicToneMapping;
    renderer.toneMappingExposure = 1;
    const canvas = renderer.domElement;
    this.canvas = canvas;
    this.host.appendChild(canvas);

    const camera = new PerspectiveCamera(FOV, 1, NEAR, FAR);
    camera.position.set(600, 540, 600);
    camera.lookAt(0, 0, 0);
    const scene = new Scene();
    scene.add(new HemisphereLight("#ffffff", "#677386", 1.6));
    const key = new DirectionalLight("#fff8ee", 2.3);
    key.position.set(200, 500, 300);
    const fill = new DirectionalLight("#dce9ff", 0.6);
    fill.position.set(-300, 300, -150);
    scene.add(key, fill, new AmbientLight("#ffffff", 0));
    this.grid = makeGrid();
    scene.add(this.grid);

    const paper = new Group();
    const overlay = new Group();
    const hoverOverlay = new Group();
    const drawing = new Group();
    const handle = new Group();
    const pivot = new Object3D();
    drawing.add(this.holeLayer);
    scene.add(paper, overlay, hoverOverlay, drawing, handle, pivot);

    const transform = new TransformControls(camera, canvas);
    transform.setSize(0.95);
    enlargeArrows(transform);
    scene.add(transform.getHelper());

    const orbit = this.makeOrbit(camera, canvas);
    const st: SceneState = {
      scene,
      camera,
      setCamera: (c) => {
        const target = st.orbit.target.clone();
        st.orbit.dispose();
        st.camera = c;
        st.orbit = this.makeOrbit(c, canvas);
        st.orbit.target.copy(target);
        st.transform.camera = c;
        st.orbit.update();
      },
      renderer,
      orbit,
      transform,
      pivot,
      paper,
      overlay,
      hoverOverlay,
      drawing,
      handle,
      meshes: [],
      sheets: [],
      hoverEdges: [],
      drawNodes: [],
      drawStart: null,
      drawEnd: null,
      drawHover: null,
      triangles: 0,
    };
    this.st = st;

    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(this.host);
    this.resize();

    this.marquee = this.element("selection-marquee");
    this.labels = this.element("gizmo-labels");
    for (const a of ["x", "y", "z"]) {
      const s = document.createElement("span");
      s.className = `axis-${a}`;
      s.textContent = a.toUpperCase();
      this.labels.appendChild(s);
    }
    this.gesture = this.element("gesture-label");

    this.listen(canvas, "pointerdown", (e) => this.onPointerDown(e as PointerEvent), true);
    this.listen(canvas, "pointermove", (e) => this.onSnapMove(e as PointerEvent), true);
    this.listen(canvas, "pointermove", (e) => this.onPointerMove(e as PointerEvent));
    this.listen(canvas, "pointerup", (e) => this.onPointerUp(e as PointerEvent));
    this.listen(canvas, "pointercancel", () => this.cancelInteraction());
    this.listen(canvas, "dblclick", () => {
      if (!this.props.holeTarget) this.props.onEditHole?.();
    });
    this.listen(canvas, "contextmenu", (e) => e.preventDefault());
    this.listen(window, "keydown", (e) => this.onKey(e as KeyboardEvent));
    const onDragging = (e: { value: unknown }) => {
      if (this.st) this.st.orbit.enabled = !e.value;
    };
    const onDown = () => this.gizmoDown();
    const onChange = () => this.gizmoChange();
    const onUp = () => this.gizmoUp();
    transform.addEventListener("dragging-changed", onDragging);
    transform.addEventListener("mouseDown", onDown);
    transform.addEventListener("objectChange", onChange);
    transform.addEventListener("mouseUp", onUp);
    this.disposers.push(() => {
      transform.removeEventListener("dragging-changed", onDragging);
      transform.removeEventListener("mouseDown", onDown);
      transform.removeEventListener("objectChange", onChange);
      transform.removeEventListener("mouseUp", onUp);
    });

    this.statsStart = performance.now();
    const loop = () => {
      this.frameId = requestAnimationFrame(loop);
      this.renderFrame();
    };
    this.frameId = requestAnimationFrame(loop);
    this.rebuild();
    this.drawHover();
    this.drawHoleSession();
  }

  private makeOrbit(camera: PerspectiveCamera | OrthographicCamera, canvas: HTMLCanvasElement): OrbitControls {
    const orbit = new OrbitControls(camera, canvas);
    orbit.enableDamping = true;
    orbit.dampingFactor = 0.1;
    orbit.minDistance = 10;
    orbit.maxDistance = 15_000;
    // The left button never orbits; the right rotates, the middle pans (swapped with Shift, Ctrl or Meta).
    orbit.mouseButtons = { LEFT: -1 as unknown as MOUSE, MIDDLE: MOUSE.PAN, RIGHT: MOUSE.ROTATE };
    orbit.update();
    return orbit;
  }

  private element(className: string): HTMLDivElement {
    const el = document.createElement("div");
    el.className = className;
    el.hidden = true;
    this.host.appendChild(el);
    return el;
  }

  private listen(target: EventTarget, type: string, fn: (e: Event) => void, capture = false): void {
    const wrapped = (e: Event) => {
      try {
        fn(e);
      } catch (err) {
        this.props.onError?.(errorText(err));
      }
    };
    target.addEventListener(type, wrapped, capture);
    this.disposers.push(() => target.removeEventListener(type, wrapped, capture));
  }

  dispose(): void {
    cancelAnimationFrame(this.frameId);
    if (this.foldFrame) cancelAnimationFrame(this.foldFrame);
    this.resizeObserver?.disconnect();
    for (const d of this.disposers) d();
    this.disposers = [];
    const st = this.st;
    if (st) {
      st.orbit.dispose();
      st.transform.detach();
      st.transform.dispose();
      for (const g of [st.paper, st.overlay, st.hoverOverlay, st.drawing, st.handle]) disposeObject3D(g);
      if (this.grid) disposeObject3D(this.grid);
      (this.grid as unknown as { geometry?: BufferGeometry })?.geometry?.dispose();
      st.scene.clear();
      st.renderer.dispose();
      st.renderer.forceContextLoss();
      st.renderer.domElement.remove();
    }
    this.marquee?.remove();
    this.labels?.remove();
    this.gesture?.remove();
    this.st = null;
  }

  private resize(): void {
    const st = this.st;
    if (!st) return;
    const w = this.host.clientWidth;
    const h = this.host.clientHeight;
    if (!(w > 0 && h > 0)) return;
    st.renderer.setSize(w, h);
    const aspect = w / h;
    if (st.camera instanceof PerspectiveCamera) {
      st.camera.aspect = aspect;
    } else {
      const half = st.camera.top;
      st.camera.left = -half * aspect;
      st.camera.right = half * aspect;
    }
    st.camera.updateProjectionMatrix();
  }

  // ---------------------------------------------------------------------------
  // Properties

  setProps(next: SceneViewProps): void {
    const prev = this.props;
    this.props = next;
    if (!this.st) return;
    const pp = prev.project;
    const np = next.project;
    const sheetsChanged = pp.sheets !== np.sheets || pp.view.fold !== np.view.fold || pp.attachments !== np.attachments;
    const cancel =
      prev.tool !== next.tool ||
      prev.linkedFold !== next.linkedFold ||
      prev.selected !== next.selected ||
      prev.selection !== next.selection ||
      pp.updated !== np.updated;
    const rebuild =
      sheetsChanged ||
      prev.selected !== next.selected ||
      prev.groupMembers !== next.groupMembers ||
      prev.selection !== next.selection ||
      prev.selectedCrease !== next.selectedCrease ||
      prev.tool !== next.tool ||
      prev.linkedFold !== next.linkedFold ||
      prev.transparent !== next.transparent ||
      prev.displayMode !== next.displayMode ||
      prev.snap !== next.snap ||
      prev.snapStep !== next.snapStep ||
      prev.draft !== next.draft;
    if (cancel) this.cancelInteraction();
    else if (rebuild) this.rebuild();
    if (sheetsChanged || prev.hover !== next.hover) this.drawHover();
    if (
      sheetsChanged ||
      prev.holeDraft !== next.holeDraft ||
      prev.holeOverlays !== next.holeOverlays ||
      prev.holeTarget !== next.holeTarget
    )
      this.drawHoleSession();
  }

  private get fold(): number {
    const f = this.props.project.view.fold;
    return typeof f === "number" && Number.isFinite(f) ? f : 1;
  }

  private get effectiveTool(): string {
    return this.props.tool === "fold" && this.props.linkedFold !== false ? "rotate" : this.props.tool;
  }

  /** The current sheet as drawn (after attachments). */
  private drawnCurrent(): Sheet | undefined {
    const st = this.st;
    if (!st) return undefined;
    return st.sheets.find((s) => s.id === this.props.selected);
  }

  private recordOf(id: string): Sheet | undefined {
    return this.props.project.sheets.find((s) => s.id === id);
  }

  // ---------------------------------------------------------------------------
  // Scene rebuild

  rebuild(): void {
    const st = this.st;
    if (!st) return;
    const p = this.props;
    const hadMesh = st.meshes.length > 0;
    disposeObject3D(st.paper);
    disposeObject3D(st.overlay);
    disposeObject3D(st.handle);
    st.overlay.visible = true;
    st.meshes = [];
    st.triangles = 0;
    const fold = this.fold;
    const mode = p.displayMode ?? "edges";
    const transparent = p.transparent === true;
    const warnings: string[] = [];
    try {
      // Without attachments the records are drawn as they are (nothing moves them; nothing here changes them).
      const assembled =
        (p.project.attachments ?? []).length > 0
          ? assembleAttachments(p.project)
          : { sheets: p.project.sheets, warnings: [] };
      warnings.push(...assembled.warnings);
      st.sheets = assembled.sheets;
      st.hoverEdges = [];
      const drawnProject = { ...p.project, sheets: assembled.sheets };
      for (const member of p.groupMembers ?? []) {
        const r = resolveGroupMember(drawnProject, member);
        if (!r) continue;
        const poser = pointPoser(r.sheet, fold);
        const pose = (q: Point) => v3(poser(q));
        if (r.segments.length > 0)
          st.overlay.add(
            makeFatLine(
              r.segments.flatMap(([a, b]) => [...pose(a), ...pose(b)]),
              "#13a38e",
              4,
              false,
              { order: 28 },
            ),
          );
        if (r.points.length > 0) st.overlay.add(makePoints(r.points.flatMap(pose), "#13a38e", 12, 28));
        if (r.face) st.overlay.add(flatPolygonMesh(r.face, (x, y) => pose([x, y]), "#13a38e", 0.25, 27));
      }
      for (const sheet of assembled.sheets) {
        this.drawSheet(sheet, fold, mode, transparent, warnings);
      }
    } catch (err) {
      this.reportWarnings(warnings);
      p.onError?.(errorText(err));
      return;
    }
    this.reportWarnings(warnings);
    if (!hadMesh && st.meshes.length > 0) this.fit("iso");
    try {
      this.attachGizmo();
      this.buildHandles();
      this.drawDraft();
    } catch (err) {
      p.onError?.(errorText(err));
    }
  }

  private reportWarnings(list: string[]): void {
    this.props.onWarnings?.([...new Set(list)]);
  }

  private isSelectedSheet(sheet: Sheet): boolean {
    const sel = this.props.selection;
    return sheet.id === this.props.selected || (sel.mode === "object" && (sel.objects ?? []).includes(sheet.id));
  }

  private drawSheet(sheet: Sheet, fold: number, mode: string, transparent: boolean, warnings: string[]): void {
    const st = this.st!;
    const p = this.props;
    const poser = pointPoser(sheet, fold);
    const pose = (q: Point) => v3(poser(q));
    for (const e of edgesOf(sheet)) {
      if (e.ref.kind !== "boundary") continue;
      st.hoverEdges.push({ sheetId: sheet.id, id: e.ref.id, a: poser(e.a), b: poser(e.b) });
    }
    const { geometry, warnings: w } = sheetMeshGeometry(sheet, fold);
    warnings.push(...w);
    const selected = this.isSelectedSheet(sheet);
    const wire = mode === "wire";
    const material = new MeshStandardMaterial({
      color: sheet.color,
      roughness: 0.88,
      metalness: 0,
      side: DoubleSide,
      transparent: transparent || wire,
      opacity: wire ? 0.07 : transparent ? 0.38 : 1,
      depthWrite: !wire,
      polygonOffset: true,
      polygonOffsetFactor: 0,
      polygonOffsetUnits: 1,
    });
    const mesh = new Mesh(geometry, material);
    mesh.userData.sheetId = sheet.id;
    st.paper.add(mesh);
    st.meshes.push(mesh);
    st.triangles += (geometry.index?.count ?? 0) / 3;

    // Piece outlines.
    const frame = sheetMatrix(sheet);
    const outline: number[] = [];
    try {
      for (const panel of cachedFoldPose(sheet, fold).panels) {
        const m = frame.clone().multiply(panel.matrix);
        for (const ring of panel.polygon) {
          const pts = ring.flatMap((q) => v3(new Vector3(q[0], 0, q[1]).applyMatrix4(m)));
          outline.push(...polylineSegments(pts, true));
        }
      }
    } catch {
      // The mesh already reports a sheet that cannot be decomposed.
    }
    const objectSelected = selected && p.selection.mode === "object";
    const lines = makeFatLine(outline, objectSelected ? "#dd841c" : "#485568", selected ? 1.8 : 1.35, !wire);
    lines.visible = outline.length > 0 && !(mode === "solid" && !selected);
    lines.userData = { sheetId: sheet.id, sheetLine: true };
    st.paper.add(lines);

    if (selected) this.drawSelection(sheet, fold, pose);

    // Cuts.
    const cuts = (sheet.cuts ?? []).flatMap((c) => [...pose(c.a), ...pose(c.b)]);
    if (cuts.length > 0) st.overlay.add(makeFatLine(cuts, "#8e44ad", 2, false, { order: 22 }));

    // Creases: dashed, per finite piece; one line per colour (the selected crease on its own).
    const groups = new Map<string, number[]>();
    const clip = creaseClipper(sheet);
    for (const c of sheet.creases) {
      const pieces = clip(c);
      if (pieces.length === 0) continue;
      const isSel = sheet.id === p.selected && c.id === p.selectedCrease;
      const key = isSel ? "#ed8314" : c.direction === "mountain" ? "#8b419f" : "#2165bd";
      const list = groups.get(key) ?? [];
      for (const [a, b] of pieces) list.push(...pose(a), ...pose(b));
      groups.set(key, list);
    }
    for (const [colour, pos] of groups) {
      const isSel = colour === "#ed8314";
      const line = makeFatLine(pos, colour, isSel ? 3 : 1.8, !isSel && !transparent && !wire, {
        dashed: true,
        dashSize: 3,
        gapSize: 2,
      });
      line.userData = { sheetId: sheet.id, sheetLine: true };
      st.paper.add(line);
    }
  }

  private drawSelection(sheet: Sheet, fold: number, pose: (q: Point) => Vec3): void {
    const st = this.st!;
    const sel = this.props.selection;
    if (sel.mode === "face" && sel.face !== null) {
      const face = sheetFaces(sheet, fold)[sel.face];
      if (face?.polygon[0]) {
        const m = sheetMatrix(sheet).multiply(face.matrix);
        st.overlay.add(
          flatPolygonMesh([face.polygon[0]], (x, y) => v3(new Vector3(x, 0, y).applyMatrix4(m)), "#eeab64", 0.25, 24),
        );
      }
    }
    if (sel.mode === "point") {
      const on: number[] = [];
      const off: number[] = [];
      const handles: number[] = [];
      const handlePts: number[] = [];
      for (const v of verticesOf(sheet)) {
        const picked = sel.points.some((q) => sameRef(v.ref, q));
        (picked ? on : off).push(...pose(v.point));
        const node = v.ref.ring === 0 ? sheet.outlinePath?.[v.ref.index] : undefined;
        if (picked && node) {
          for (const h of [node.in, node.out]) {
            if (!h) continue;
            handles.push(...pose(node.point), ...pose(h));
            handlePts.push(...pose(h));
          }
        }
      }
      if (off.length) st.overlay.add(makePoints(off, "#697d9b", 7, 25));
      if (on.length) st.overlay.add(makePoints(on, "#ed9c47", 10, 25));
      if (handles.length)
        st.overlay.add(makeThinLine(handles, "#819ec9", 25, 1), makePoints(handlePts, "#548bea", 7, 25));
    }
    if (sel.mode === "edge" && sel.edges.length > 0) {
      const pos: number[] = [];
      for (const e of edgesOf(sheet)) {
        if (sel.edges.some((r) => sameEdge(e.ref, r))) pos.push(...pose(e.a), ...pose(e.b));
      }
      if (pos.length) st.overlay.add(makeFatLine(pos, "#f28a19", 4, false, { order: 22 }));
    }
  }

  private drawDraft(): void {
    const st = this.st!;
    const draft = this.props.draft ?? [];
    if (draft.length === 0) return;
    const sheet = this.drawnCurrent();
    const poser = sheet ? pointPoser(sheet, this.fold) : null;
    const pts = draft.flatMap((q) => (poser ? v3(poser(q)) : [q[0], 0, q[1]]));
    if (pts.length >= 6) st.overlay.add(makeThinLine(polylineSegments(pts, false), "#3f7ce6", 26, 1));
    st.overlay.add(makePoints(pts, "#397be8", 8, 26));
  }

  /** The hovered edge: every outline piece of the hovered sheet with that id, posed. */
  private drawHover(): void {
    const st = this.st;
    if (!st) return;
    disposeObject3D(st.hoverOverlay);
    const h = this.props.hover;
    if (!h) return;
    const sheet = st.sheets.find((s) => s.id === h.sheetId);
    if (!sheet) return;
    const pos: number[] = [];
    const poser = pointPoser(sheet, this.fold);
    for (const e of edgesOf(sheet)) {
      if (e.ref.kind === "boundary" && e.ref.id === h.id) pos.push(...v3(poser(e.a)), ...v3(poser(e.b)));
    }
    if (pos.length) st.hoverOverlay.add(makeFatLine(pos, "#80a6d6", 2, false, { order: 21 }));
  }

  // ---------------------------------------------------------------------------
  // Gizmo and handles

  private attachGizmo(): void {
    const st = this.st!;
    const t = st.transform;
    t.detach();
    t.enabled = false;
    const p = this.props;
    const S = this.drawnCurrent();
    const sel = p.selection;
    const present =
      sel.mode === "object" ||
      (sel.mode === "point" && sel.points.length > 0) ||
      (sel.mode === "edge" && sel.edges.length > 0) ||
      (sel.mode === "face" && sel.face !== null);
    let pivotInfo: Vector3 | null = null;
    const linked = p.tool === "fold" && p.linkedFold !== false;
    if (linked && S) {
      try {
        pivotInfo = foldPivot(S, sel, this.fold).pivot;
      } catch {
        pivotInfo = null;
      }
    }
    const emptyObjects = sel.mode === "object" && Array.isArray(sel.objects) && sel.objects.length === 0;
    if (!S || !present || emptyObjects || !(["move", "rotate", "scale"].includes(p.tool) || pivotInfo)) return;
    const frame = selectionFrame(S, sel, this.fold);
    const pos = new Vector3();
    const q = new Quaternion();
    frame.decompose(pos, q, new Vector3());
    st.pivot.position.copy(pivotInfo ?? pos);
    st.pivot.quaternion.copy(q);
    st.pivot.scale.set(1, 1, 1);
    st.pivot.updateMatrixWorld();
    const tool = this.effectiveTool;
    t.setMode(tool === "move" ? "translate" : tool === "rotate" ? "rotate" : "scale");
    t.setSpace(tool === "rotate" || (tool === "move" && sel.mode === "object") ? "world" : "local");
    t.showX = true;
    t.showZ = true;
    t.showY = tool === "move" || tool === "rotate" || sel.mode === "object";
    this.setSnaps(p.snap !== false);
    t.attach(st.pivot);
    t.enabled = true;
  }

  private setSnaps(on: boolean): void {
    const t = this.st!.transform;
    const step = this.props.snapStep ?? 5;
    t.setTranslationSnap(on ? step : null);
    t.setRotationSnap(on ? MathUtils.degToRad(5) : null);
    t.setScaleSnap(on ? 0.05 : null);
  }

  private buildHandles(): void {
    const st = this.st!;
    const p = this.props;
    const S = this.drawnCurrent();
    if (!S) return;
    const fold = this.fold;
    if (p.tool === "fold" && p.linkedFold === false && p.selectedCrease) {
      const c = S.creases.find((k) => k.id === p.selectedCrease);
      const piece = c ? clipCreaseFinite(S, c)[0] : undefined;
      if (c && piece) {
        const a = foldedPoint(S, piece[0], fold);
        const b = foldedPoint(S, piece[1], fold);
        const len = a.distanceTo(b);
        const ring = new Mesh(
          new TorusGeometry(Math.min(35, Math.max(12, len / 3)), 1, 8, 64),
          new MeshBasicMaterial({ color: "#e99e4e", depthTest: false, transparent: true }),
        );
        ring.renderOrder = 30;
        ring.position.copy(a).add(b).multiplyScalar(0.5);
        ring.quaternion.setFromUnitVectors(new Vector3(0, 0, 1), b.clone().sub(a).normalize());
        ring.userData.handle = "fold";
        st.handle.add(ring);
      }
    }
    const first = p.selection.mode === "edge" ? p.selection.edges[0] : undefined;
    if (p.tool === "extend" && first && first.kind === "boundary" && first.ring === 0) {
      const ends = outlineEdgeEnds(S, 0, first.index);
      if (ends.length === 2 && Math.hypot(ends[1][0] - ends[0][0], ends[1][1] - ends[0][1]) > 0) {
        const m: Point = [(ends[0][0] + ends[1][0]) / 2, (ends[0][1] + ends[1][1]) / 2];
        const n = outwardNormal(S, ends[0], ends[1]);
        const base = foldedPoint(S, m, fold);
        const dir = foldedPoint(S, [m[0] + 10 * n[0], m[1] + 10 * n[1]], fold)
          .sub(base)
          .normalize();
        const arrow = new ArrowHelper(dir, base, 40, 0xeaa14d, 8, 5);
        arrow.userData.handle = "extend";
        arrow.traverse((o) => (o.userData.handle = "extend"));
        st.handle.add(arrow);
      }
    }
  }

  // ---------------------------------------------------------------------------
  // Camera

  fit(name?: ViewDirection): void {
    const st = this.st;
    if (!st || st.meshes.length === 0) return;
    const box = new (class {
      min = new Vector3(Infinity, Infinity, Infinity);
      max = new Vector3(-Infinity, -Infinity, -Infinity);
    })();
    for (const m of st.meshes) {
      const g = (m as Mesh).geometry;
      g.computeBoundingBox();
      const b = g.boundingBox;
      if (!b || b.isEmpty()) continue;
      box.min.min(b.min);
      box.max.max(b.max);
    }
    if (!Number.isFinite(box.min.x)) return;
    const c = box.min.clone().add(box.max).multiplyScalar(0.5);
    const R = Math.max(80, box.max.distanceTo(box.min));
    const d = (R / (2 * Math.tan(HALF_FOV))) * 1.25;
    const entry = name ? VIEW_DIRECTIONS[name] : null;
    const dir = entry ? entry.dir.clone() : st.camera.position.clone().sub(st.orbit.target).normalize();
    if (!(dir.lengthSq() > 0)) dir.copy(VIEW_DIRECTIONS.iso.dir);
    const ortho = entry ? entry.ortho : st.camera instanceof OrthographicCamera;
    const a = Math.max(1, this.host.clientWidth) / Math.max(1, this.host.clientHeight);
    let camera: PerspectiveCamera | OrthographicCamera;
    if (ortho) {
      const T = (1.25 * R) / Math.min(1, a);
      camera = new OrthographicCamera((-T * a) / 2, (T * a) / 2, T / 2, -T / 2, NEAR, FAR);
    } else {
      camera = new PerspectiveCamera(FOV, a, NEAR, FAR);
    }
    camera.up.copy(entry ? entry.up : st.camera.up);
    camera.position.copy(c).addScaledVector(dir, d);
    camera.lookAt(c);
    camera.updateProjectionMatrix();
    st.orbit.target.copy(c);
    st.setCamera(camera);
    this.host.dataset.projection = ortho ? "orthographic" : "perspective";
    this.lastDataView = name ?? this.host.dataset.view ?? this.lastDataView ?? "iso";
    this.host.dataset.view = this.lastDataView;
  }

  // ---------------------------------------------------------------------------
  // Render loop

  private renderFrame(): void {
    const st = this.st;
    if (!st) return;
    st.orbit.update();
    if (this.props.visible !== false) st.renderer.render(st.scene, st.camera);
    this.placeLabels();
    this.statsFrames++;
    const now = performance.now();
    const elapsed = now - this.statsStart;
    if (elapsed > 1000) {
      this.props.onStats?.({ fps: Math.round((this.statsFrames * 1000) / elapsed), triangles: st.triangles });
      this.host.dataset.fps = String(Math.round((this.statsFrames * 1000) / elapsed));
      this.statsFrames = 0;
      this.statsStart = now;
    }
  }

  private placeLabels(): void {
    const st = this.st!;
    const labels = this.labels!;
    const tool = this.effectiveTool;
    const show = st.transform.enabled && st.transform.object !== undefined && (tool === "move" || tool === "rotate");
    labels.hidden = !show;
    if (!show) return;
    const cam = st.camera;
    const pivot = st.pivot.position;
    const size = st.transform.size;
    const s =
      cam instanceof OrthographicCamera
        ? ((cam.top - cam.bottom) / cam.zoom) * (size / 4)
        : cam.position.distanceTo(pivot) * Math.min(1.9 * Math.tan(MathUtils.degToRad(cam.fov) / 2), 7) * (size / 4);
    const local = st.transform.space === "local" && tool !== "rotate";
    const axes = [new Vector3(1, 0, 0), new Vector3(0, 1, 0), new Vector3(0, 0, 1)];
    const rect = this.host.getBoundingClientRect();
    const spans = labels.children;
    axes.forEach((axis, i) => {
      if (local) axis.applyQuaternion(st.pivot.quaternion);
      const sp = this.project(pivot.clone().addScaledVector(axis, 0.68 * s));
      const el = spans[i] as HTMLElement | undefined;
      if (!el) return;
      el.style.left = `${sp.x - rect.left}px`;
      el.style.top = `${sp.y - rect.top}px`;
    });
  }

  // ---------------------------------------------------------------------------
  // Screen helpers

  /** Client pixel position of a world point; `ok` false outside the camera's depth range. */
  private project(v: Vector3): { x: number; y: number; ok: boolean } {
    const st = this.st!;
    const rect = this.canvas!.getBoundingClientRect();
    const n = v.clone().project(st.camera);
    return {
      x: rect.left + ((n.x + 1) / 2) * rect.width,
      y: rect.top + ((1 - n.y) / 2) * rect.height,
      ok: n.z >= -1 && n.z <= 1,
    };
  }

  private ray(x: number, y: number): Raycaster {
    const st = this.st!;
    const rect = this.canvas!.getBoundingClientRect();
    const ndc = new Vector2(
      ((x - rect.left) / Math.max(1, rect.width)) * 2 - 1,
      -((y - rect.top) / Math.max(1, rect.height)) * 2 + 1,
    );
    this.raycaster.setFromCamera(ndc, st.camera);
    return this.raycaster;
  }

  private hitPaper(x: number, y: number) {
    return this.ray(x, y).intersectObjects(this.st!.meshes, false)[0];
  }

  private segmentDistance(px: number, py: number, a: Vector3, b: Vector3): { d: number; t: number } {
    const pa = this.project(a);
    const pb = this.project(b);
    const dx = pb.x - pa.x;
    const dy = pb.y - pa.y;
    const t = Math.min(1, Math.max(0, ((px - pa.x) * dx + (py - pa.y) * dy) / Math.max(dx * dx + dy * dy, 1e-9)));
    return { d: Math.hypot(px - (pa.x + t * dx), py - (pa.y + t * dy)), t };
  }

  private showGesture(text: string | null): void {
    if (!this.gesture) return;
    this.gesture.hidden = text === null;
    if (text !== null) this.gesture.textContent = text;
  }

  private groundPoint(x: number, y: number): Point | null {
    const hit = this.ray(x, y).ray.intersectPlane(new Plane(new Vector3(0, 1, 0), 0), new Vector3());
    if (!hit) return null;
    const step = this.props.snapStep ?? 5;
    if (this.props.snap !== false && step > 0)
      return [Math.round(hit.x / step) * step, Math.round(hit.z / step) * step];
    return [hit.x, hit.z];
  }

  // ---------------------------------------------------------------------------
  // Pointer routing

  private onSnapMove(e: PointerEvent): void {
    if (!this.st || !this.st.transform.enabled) return;
    this.setSnaps(this.props.snap !== false && !e.shiftKey);
  }

  private onPointerDown(e: PointerEvent): void {
    const st = this.st;
    if (!st) return;
    this.press = {
      x: e.clientX,
      y: e.clientY,
      button: e.button,
      alt: e.altKey,
      ctrl: e.ctrlKey || e.metaKey,
      shift: e.shiftKey,
    };
    this.gizmoPress = false;
    if (e.button !== 0) return;
    const p = this.props;
    const sel = p.selection;
    const session = !!p.holeTarget;
    const drawing = isDrawingTool(p.tool);
    const gizmoAxis = st.transform.enabled && st.transform.axis !== null;
    // 1. Alt copy drag.
    if (e.altKey && sel.mode === "object" && (p.tool === "select" || p.tool === "move") && !session && !gizmoAxis) {
      const hit = this.hitPaper(e.clientX, e.clientY);
      if (hit) {
        const id = hit.object.userData.sheetId as string;
        const chosen = sel.objects ?? [p.selected];
        const ids = chosen.includes(id) ? chosen : [id];
        const sheets = ids
          .map((k) => this.recordOf(k))
          .filter((s): s is Sheet => !!s)
          .map((s) => deepClone(s));
        const normal = st.camera.getWorldDirection(new Vector3());
        this.startDrag(e, {
          kind: "copy",
          x: e.clientX,
          y: e.clientY,
          plane: new Plane().setFromNormalAndCoplanarPoint(normal, hit.point),
          start: hit.point.clone(),
          sheets,
          copies: [],
        });
        return;
      }
    }
    // 2. Hole select and move actions.
    if (session && (!drawing || e.altKey)) {
      if (this.holePress(e)) return;
    }
    // 3. Modifier flags for the gizmo drag.
    this.copyFlag = e.altKey && sel.mode === "object" && p.tool === "move";
    this.resizeFlag = !e.altKey && !e.ctrlKey && !e.metaKey && sel.mode === "edge" && p.tool === "move";
    this.extrusionFlag = (e.ctrlKey || e.metaKey) && p.tool === "move" && sel.mode === "edge";
    if (st.transform.enabled) this.setSnaps(p.snap !== false && !e.shiftKey);
    if (gizmoAxis) return;
    // 4. Hole sketch on the target face.
    if (session && drawing) {
      this.sketchPress(e);
      return;
    }
    // 5. Drawing on the ground.
    if (drawing) {
      this.groundPress(e);
      return;
    }
    // 6. Bezier handle drag.
    if (this.bezierPress(e)) return;
    // 7. Handles.
    const handleHit = this.ray(e.clientX, e.clientY).intersectObjects(st.handle.children, true)[0];
    if (handleHit) {
      const kind = handleHit.object.userData.handle as string;
      const S = this.drawnCurrent();
      if (S && kind === "fold" && p.selectedCrease) {
        const c = S.creases.find((k) => k.id === p.selectedCrease);
        if (c) {
          this.startDrag(e, {
            kind: "fold-ring",
            y: e.clientY,
            sheet: deepClone(S),
            creaseId: c.id,
            a0: c.angle,
            angle: null,
          });
          return;
        }
      }
      if (S && kind === "extend") {
        this.startDrag(e, { kind: "extend", x: e.clientX, sheet: deepClone(S), distance: null });
        return;
      }
    }
    // 8. Box selection.
    if (!session && sel.mode !== "face" && ["select", "move", "rotate", "scale"].includes(p.tool)) {
      this.startDrag(e, { kind: "box", x: e.clientX, y: e.clientY, shift: e.shiftKey });
    }
  }

  private startDrag(e: PointerEvent, drag: PointerDrag): void {
    const st = this.st!;
    this.pdrag = drag;
    st.orbit.enabled = false;
    st.transform.enabled = false;
    try {
      this.canvas!.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic event may have no active pointer.
    }
  }

  private endDrag(e?: PointerEvent): void {
    const st = this.st;
    this.pdrag = null;
    if (!st) return;
    st.orbit.enabled = true;
    st.transform.enabled = st.transform.object !== undefined;
    if (e && this.canvas?.hasPointerCapture(e.pointerId)) this.canvas.releasePointerCapture(e.pointerId);
  }

  private onPointerMove(e: PointerEvent): void {
    const st = this.st;
    if (!st) return;
    const d = this.pdrag;
    const p = this.props;
    if (!p.holeTarget || isDrawingTool(p.tool)) {
      if (isDrawingTool(p.tool) && !p.holeTarget) this.groundMove(e);
    }
    if (d) {
      this.dragMove(d, e);
      return;
    }
    if (e.buttons === 0 && !st.transform.dragging && !this.gdrag && !isDrawingTool(p.tool))
      this.hoverAt(e.clientX, e.clientY);
  }

  private onPointerUp(e: PointerEvent): void {
    const st = this.st;
    if (!st) return;
    const press = this.press;
    const d = this.pdrag;
    const moved = press ? Math.hypot(e.clientX - press.x, e.clientY - press.y) : Infinity;
    if (d) {
      this.dragEnd(d, e, moved);
      return;
    }
    if (press && press.button === 2 && e.button === 2 && !e.shiftKey && moved < CLICK_PX) {
      this.props.onContext?.(e.clientX, e.clientY);
      return;
    }
    if (
      press &&
      press.button === 0 &&
      e.button === 0 &&
      !this.gizmoPress &&
      !st.transform.dragging &&
      !e.altKey &&
      moved <= CLICK_PX
    ) {
      this.clickPick(e.clientX, e.clientY, e.shiftKey);
    }
  }

  private dragMove(d: PointerDrag, e: PointerEvent): void {
    const st = this.st!;
    const p = this.props;
    switch (d.kind) {
      case "box": {
        const m = this.marquee!;
        const rect = this.host.getBoundingClientRect();
        m.hidden = false;
        m.style.left = `${Math.min(d.x, e.clientX) - rect.left}px`;
        m.style.top = `${Math.min(d.y, e.clientY) - rect.top}px`;
        m.style.width = `${Math.abs(e.clientX - d.x)}px`;
        m.style.height = `${Math.abs(e.clientY - d.y)}px`;
        return;
      }
      case "copy": {
        const at = this.ray(e.clientX, e.clientY).ray.intersectPlane(d.plane, new Vector3());
        if (!at) return;
        const delta = at.sub(d.start);
        d.copies = d.sheets.map((s) => {
          const c = deepClone(s);
          c.position = [s.position[0] + delta.x, s.position[1] + delta.y, s.position[2] + delta.z];
          return c;
        });
        disposeObject3D(this.dragLayer());
        for (const c of d.copies) {
          const { geometry } = sheetMeshGeometry(c, this.fold);
          const mesh = new Mesh(
            geometry,
            new MeshBasicMaterial({ color: 0x3c88ed, side: DoubleSide, transparent: true, opacity: 0.55 }),
          );
          this.dragLayer().add(mesh);
        }
        return;
      }
      case "bezier": {
        const origin = new Vector3().setFromMatrixPosition(d.frame);
        const normal = new Vector3(0, 1, 0).applyQuaternion(
          new Quaternion().setFromRotationMatrix(new Matrix4().extractRotation(d.frame)),
        );
        const at = this.ray(e.clientX, e.clientY).ray.intersectPlane(
          new Plane().setFromNormalAndCoplanarPoint(normal, origin),
          new Vector3(),
        );
        if (!at) return;
        const local = at.applyMatrix4(d.frame.clone().invert());
        const copy = deepClone(d.sheet);
        const node = copy.outlinePath![d.index];
        node[d.side] = [node.point[0] + local.x, node.point[1] + local.z];
        copy.polygon[0] = flattenBezierPath(copy.outlinePath!);
        d.preview = copy;
        this.previewSheet(copy);
        return;
      }
      case "fold-ring": {
        const angle = Math.min(180, Math.max(0, Math.round(d.a0 + (d.y - e.clientY) * 0.6)));
        d.angle = angle;
        try {
          const copy = deepClone(d.sheet);
          const c = copy.creases.find((k) => k.id === d.creaseId);
          if (c) c.angle = angle;
          this.previewSheet(copy);
          this.showGesture(`${angle}°`);
        } catch {
          // A preview that cannot be built is skipped.
        }
        return;
      }
      case "extend": {
        let dx = (e.clientX - (this.press?.x ?? d.x)) * 0.5;
        const step = p.snapStep ?? 5;
        if (p.snap !== false && !e.shiftKey && step > 0) dx = Math.round(dx / step) * step;
        const distance = Math.max(0.1, dx);
        d.distance = distance;
        const edge = p.selection.mode === "edge" ? p.selection.edges[0] : undefined;
        if (edge) {
          try {
            this.previewSheet(extrudeEdge(d.sheet, edge, distance, p.extrudeAngle ?? 0).sheet);
            this.showGesture(`拉伸 ${distance.toFixed(1)} mm`);
          } catch {
            // Failures while previewing are ignored.
          }
        }
        return;
      }
      case "hole": {
        const at = this.facePoint(e.clientX, e.clientY);
        if (!at) return;
        d.current = at;
        if (d.box) {
          this.drawHoleSession([d.start, at]);
          return;
        }
        if (!d.moved && Math.hypot(at[0] - d.start[0], at[1] - d.start[1]) > 0.2) d.moved = true;
        if (d.moved) p.onHoleMove?.([at[0] - d.start[0], at[1] - d.start[1]], false, d.copy);
        return;
      }
      case "hole-node": {
        const at = this.facePoint(e.clientX, e.clientY);
        if (at) p.onHoleNode?.(d.id, d.index, d.side, at);
        return;
      }
      case "sketch": {
        const at = this.facePoint(e.clientX, e.clientY);
        const target = p.holeTarget;
        if (!at || !target) return;
        if (p.tool === "pen") {
          if (d.placing === null || Math.hypot(e.clientX - d.x, e.clientY - d.y) <= 4) return;
          const node = this.sketchNodes[d.placing];
          node.out = at;
          node.in = [2 * node.point[0] - at[0], 2 * node.point[1] - at[1]];
          p.onSketch?.(penSketch(target.sheetId, target.faceId, this.sketchNodes, false));
        } else {
          p.onSketch?.(
            shapeSketch(
              target.sheetId,
              target.faceId,
              p.tool === "circle" ? "circle" : (p.tool as "rectangle"),
              d.start,
              at,
              p.radius ?? 12,
            ),
          );
        }
        return;
      }
      case "ground":
        return;
    }
    void st;
  }

  private dragEnd(d: PointerDrag, e: PointerEvent, moved: number): void {
    const p = this.props;
    this.endDrag(e);
    switch (d.kind) {
      case "box": {
        this.marquee!.hidden = true;
        if (moved < CLICK_PX) {
          this.clickPick(e.clientX, e.clientY, e.shiftKey);
          return;
        }
        this.boxSelect(d.x, d.y, e.clientX, e.clientY, d.shift);
        return;
      }
      case "copy": {
        disposeObject3D(this.dragLayer());
        if (d.copies.length > 0 && moved > 4) {
          if (p.onObjectsCommit?.(d.copies, true) === false) this.rebuild();
        } else {
          this.clickPick(e.clientX, e.clientY, e.shiftKey);
        }
        return;
      }
      case "bezier": {
        if (!d.preview) return;
        try {
          validateSheetGeometry(d.preview);
          const record = this.recordOf(d.preview.id);
          const out = record ? { ...d.preview, position: record.position, rotation: record.rotation } : d.preview;
          if (p.onCommit?.(out) === false) this.rebuild();
        } catch (err) {
          p.onError?.(errorText(err));
          this.rebuild();
        }
        return;
      }
      case "fold-ring": {
        this.showGesture(null);
        if (d.angle !== null) {
          if (p.onFold?.(d.angle) === false) this.rebuild();
        } else this.rebuild();
        return;
      }
      case "extend": {
        this.showGesture(null);
        if (d.distance !== null && moved > 0) {
          if (p.onExtrude?.(d.distance) === false) this.rebuild();
        } else this.rebuild();
        return;
      }
      case "hole": {
        if (d.box) {
          this.drawHoleSession();
          p.onHoleBox?.(d.start, d.current, d.shift);
        } else if (d.moved) {
          p.onHoleMove?.([d.current[0] - d.start[0], d.current[1] - d.start[1]], true, d.copy);
        }
        return;
      }
      case "hole-node": {
        const at = this.facePoint(e.clientX, e.clientY);
        if (at) p.onHoleNode?.(d.id, d.index, d.side, at, true);
        return;
      }
      case "sketch": {
        this.placing = null;
        if (p.tool !== "pen" && p.holeTarget) {
          const at = this.facePoint(e.clientX, e.clientY) ?? d.start;
          const sketch = shapeSketch(
            p.holeTarget.sheetId,
            p.holeTarget.faceId,
            p.tool === "circle" ? "circle" : (p.tool as "rectangle"),
            d.start,
            at,
            p.radius ?? 12,
          );
          p.onSketchFinish?.(sketch);
        }
        return;
      }
      case "ground": {
        this.placing = null;
        if (p.tool !== "pen" && moved > 4) this.finishGround();
        return;
      }
    }
  }

  /** The sub-group of the drawing group with this name, made when missing. */
  private drawingLayer(name: string): Group {
    const st = this.st!;
    let g = st.drawing.getObjectByName(name) as Group | undefined;
    if (!g) {
      g = new Group();
      g.name = name;
      st.drawing.add(g);
    }
    return g;
  }

  /** A sub-group of the drawing group for the lines and copies a drag draws. */
  private dragLayer(): Group {
    return this.drawingLayer("drag-layer");
  }

  // ---------------------------------------------------------------------------
  // Click pick, hover and box selection

  clickPick(x: number, y: number, shift: boolean): void {
    const st = this.st;
    if (!st) return;
    const p = this.props;
    const hit = this.hitPaper(x, y);
    const fold = this.fold;
    const hitId = hit ? (hit.object.userData.sheetId as string) : undefined;
    const sheet = st.sheets.find((s) => s.id === (hitId ?? p.selected));
    if (!sheet) return;
    if (p.selection.mode === "point" && !["crease", "hole", "cut", "assemble"].includes(p.tool)) {
      let best: { id: string; ref: VertexRef; point: Point; d: number } | null = null;
      for (const s of st.sheets) {
        const poser = pointPoser(s, fold);
        for (const v of verticesOf(s)) {
          const sp = this.project(poser(v.point));
          if (!sp.ok) continue;
          const d = Math.hypot(sp.x - x, sp.y - y);
          if (d < VERTEX_PX && (!best || d < best.d)) best = { id: s.id, ref: v.ref, point: v.point, d };
        }
      }
      if (best) {
        p.onPick?.({ id: best.id, point: best.point, vertex: best.ref, d: best.d, shift });
        return;
      }
    }
    if (p.selection.mode === "edge" || p.tool === "extend" || p.tool === "fold") {
      let best: { id: string; ref: EdgeRef; point: Point; d: number } | null = null;
      for (const s of st.sheets) {
        const poser = pointPoser(s, fold);
        for (const e of edgesOf(s)) {
          const { d, t } = this.segmentDistance(x, y, poser(e.a), poser(e.b));
          if (d < EDGE_PX && (!best || d < best.d))
            best = { id: s.id, ref: e.ref, point: [e.a[0] + t * (e.b[0] - e.a[0]), e.a[1] + t * (e.b[1] - e.a[1])], d };
        }
      }
      if (best) {
        p.onPick?.({ id: best.id, point: best.point, edge: best.ref, d: best.d, shift });
        return;
      }
    }
    if (!hit || !hit.uv) return;
    const point: Point = [hit.uv.x, hit.uv.y];
    const hitSheet = st.sheets.find((s) => s.id === hitId)!;
    let face = 0;
    let faceId: string | undefined;
    try {
      const faces = sheetFaces(hitSheet, fold);
      const at = faces.findIndex((f) => pointInPolygon(point, f.polygon));
      face = at >= 0 ? at : 0;
      faceId = faces[face]?.id;
    } catch {
      face = 0;
    }
    p.onPick?.({ id: hitSheet.id, point, face, faceId, shift });
  }

  private hoverAt(x: number, y: number): void {
    const st = this.st!;
    let best: HoverEdge | null = null;
    let bestD = HOVER_PX;
    for (const e of st.hoverEdges) {
      if (e.id === undefined) continue;
      const { d } = this.segmentDistance(x, y, e.a, e.b);
      if (d < bestD) {
        best = e;
        bestD = d;
      }
    }
    const key = best ? `${best.sheetId}\u0000${best.id}` : null;
    if (key === this.lastHover) return;
    this.lastHover = key;
    this.props.onHover?.(best ? { sheetId: best.sheetId, id: best.id as string, kind: "edge" } : null);
  }

  private boxSelect(x0: number, y0: number, x1: number, y1: number, shift: boolean): void {
    const st = this.st!;
    const p = this.props;
    const fold = this.fold;
    const a: Point = [Math.min(x0, x1), Math.min(y0, y1)];
    const b: Point = [Math.max(x0, x1), Math.max(y0, y1)];
    const far: Point = [Number.POSITIVE_INFINITY, Number.POSITIVE_INFINITY];
    const posers = new Map<Sheet, (q: Point) => Vector3>();
    const screenOf = (s: Sheet, q: Point): Point => {
      let poser = posers.get(s);
      if (!poser) posers.set(s, (poser = pointPoser(s, fold)));
      const sp = this.project(poser(q));
      return sp.ok ? [sp.x, sp.y] : far;
    };
    const crossing = x1 < x0;
    // Segments are tested against the box as pressed and released: its direction tells a crossing box.
    const from: Point = [x0, y0];
    const to: Point = [x1, y1];
    const objects: string[] = [];
    for (const s of st.sheets) {
      if (!crossing) {
        if (s.polygon.every((ring) => ring.every((q) => pointInBox(screenOf(s, q), a, b)))) objects.push(s.id);
      } else {
        const segs = edgesOf(s);
        if (segs.some((e) => segmentInBox(screenOf(s, e.a), screenOf(s, e.b), from, to))) objects.push(s.id);
      }
    }
    const S = this.drawnCurrent();
    const edges: EdgeRef[] = [];
    const points: VertexRef[] = [];
    if (S) {
      for (const e of edgesOf(S)) if (segmentInBox(screenOf(S, e.a), screenOf(S, e.b), from, to)) edges.push(e.ref);
      for (const v of verticesOf(S)) if (pointInBox(screenOf(S, v.point), a, b)) points.push(v.ref);
    }
    p.onBoxSelect?.(S?.id ?? p.selected, { objects, edges, points }, shift);
  }

  // ---------------------------------------------------------------------------
  // Bezier handle drag

  private bezierPress(e: PointerEvent): boolean {
    const p = this.props;
    const S = this.drawnCurrent();
    if (p.selection.mode !== "point" || p.tool !== "move" || !S || !S.outlinePath?.length) return false;
    for (const ref of p.selection.points) {
      if (ref.ring !== 0) continue;
      const node = S.outlinePath[ref.index];
      if (!node) continue;
      for (const side of ["in", "out"] as const) {
        const h = node[side];
        if (!h) continue;
        const sp = this.project(foldedPoint(S, h, this.fold));
        if (!sp.ok || Math.hypot(sp.x - e.clientX, sp.y - e.clientY) > 9) continue;
        const frame = selectionFrame(S, { mode: "point", points: [ref], edges: [], face: null }, this.fold);
        this.startDrag(e, { kind: "bezier", index: ref.index, side, sheet: deepClone(S), frame, preview: null });
        return true;
      }
    }
    return false;
  }

  // ---------------------------------------------------------------------------
  // Preview and cancel

  /** Shows a pending sheet in place of its paper mesh until the next rebuild. */
  previewSheet(sheet: Sheet, live?: FoldSessionMesh): void {
    const st = this.st;
    if (!st) return;
    this.pending = sheet;
    const mesh = st.meshes.find((m) => m.userData.sheetId === sheet.id) as Mesh | undefined;
    if (mesh) {
      const next = live ? live.geometry : sheetMeshGeometry(sheet, this.fold).geometry;
      if (mesh.geometry !== next) {
        if (!mesh.userData.live) mesh.geometry.dispose();
        mesh.geometry = next;
        mesh.userData.live = !!live;
      }
    }
    st.paper.children.forEach((o) => {
      if (o.userData.sheetLine && o.userData.sheetId === sheet.id) o.visible = false;
    });
    st.overlay.visible = false;
  }

  /** Stops every interaction, restores what it changed, and rebuilds. */
  cancelInteraction(): void {
    const st = this.st;
    if (!st) return;
    const p = this.props;
    if (this.foldFrame) cancelAnimationFrame(this.foldFrame);
    this.foldFrame = 0;
    this.cancelled = true;
    const d = this.pdrag;
    if (d?.kind === "hole" && !d.box && d.moved) p.onHoleMove?.([0, 0], true, d.copy, true);
    if (d?.kind === "sketch" || this.sketchNodes.length > 0) {
      this.sketchNodes = [];
      p.onSketch?.(null);
    }
    this.pdrag = null;
    if (this.marquee) this.marquee.hidden = true;
    if (this.gdrag) {
      p.onMove?.([0, 0, 0]);
      this.gdrag.foldMesh?.geometry.dispose();
    }
    this.gdrag = null;
    this.pending = null;
    this.pendingList = null;
    this.extrusionResult = null;
    p.onExtrusionProgress?.(null);
    try {
      st.transform.reset();
    } catch {
      // Nothing to reset.
    }
    st.orbit.enabled = true;
    this.resetGround();
    this.showGesture(null);
    disposeObject3D(this.dragLayer());
    this.rebuild();
  }

  // ---------------------------------------------------------------------------
  // Gizmo drags

  private gizmoDown(): void {
    const st = this.st!;
    const p = this.props;
    const S = this.drawnCurrent();
    if (!S) return;
    this.gizmoPress = true;
    const axis = st.transform.axis;
    this.host.dataset.dragAxis = axis ?? "";
    p.onMove?.([0, 0, 0]);
    this.cancelled = false;
    this.extrusionResult = null;
    this.errorReported = false;
    const sel = deepClone(p.selection);
    const record = this.recordOf(S.id) ?? S;
    let error: string | null = null;
    if (this.extrusionFlag) {
      if (!(sel.mode === "edge" && sel.edges.length === 1 && (axis === "X" || axis === "Y" || axis === "Z")))
        error = CTRL_EXTRUDE_PRESS;
      else if (this.fold < 0.999) error = CTRL_EXTRUDE_FOLD;
      if (error) {
        p.onError?.(error);
        this.errorReported = true;
      }
    }
    const drag: GizmoDrag = {
      extrusion: this.extrusionFlag,
      resize: this.resizeFlag,
      axis,
      hingeId: newId(),
      error,
      sheet: deepClone(S),
      record: deepClone(record),
      pivot: st.pivot.position.clone(),
      quaternion: st.pivot.quaternion.clone(),
      selection: sel,
      frame: selectionFrame(S, sel, this.fold),
      foldSession: null,
      foldMesh: null,
      tool: this.effectiveTool,
      preview: false,
      lastDelta: [0, 0, 0],
    };
    this.gdrag = drag;
    if (!drag.extrusion && !drag.resize && sel.mode !== "object" && (drag.tool === "move" || drag.tool === "rotate")) {
      try {
        const points =
          p.tool === "fold" && p.linkedFold !== false ? foldPivot(S, sel, this.fold).points : selectionPoints(S, sel);
        drag.foldSession = foldLinkage(S, points, this.fold);
      } catch (err) {
        drag.error = (err as Error).message ?? String(err);
        p.onError?.(drag.error);
        this.errorReported = true;
      }
    }
  }

  private gizmoChange(): void {
    const d = this.gdrag;
    if (!d || this.cancelled) return;
    if (d.foldSession) {
      if (!this.foldFrame) {
        this.foldFrame = requestAnimationFrame(() => {
          this.foldFrame = 0;
          this.safeStep(false);
        });
      }
      return;
    }
    this.safeStep(false);
  }

  private safeStep(final: boolean): void {
    const d = this.gdrag;
    if (!d) return;
    try {
      this.dragStep(final);
    } catch (err) {
      const text = errorText(err);
      const message = err instanceof Error ? err.message : String(err);
      if (!d.error && !this.errorReported && (d.tool === "move" || d.tool === "rotate" || d.extrusion)) {
        this.props.onError?.(message);
        this.errorReported = true;
      }
      this.showGesture(text);
      if (!d.foldSession) {
        this.pending = null;
        this.pendingList = null;
        this.extrusionResult = null;
      }
    }
  }

  private dragStep(final: boolean): void {
    const st = this.st!;
    const d = this.gdrag;
    const p = this.props;
    if (!d || this.cancelled) return;
    if (d.error) throw new Error(d.error);
    const offset = st.pivot.position.clone().sub(d.pivot);
    const pressRotInv = d.quaternion.clone().invert();
    if (d.resize) {
      this.pending = null;
      const r = resizeSheetByEdge(d.record, d.selection, v3(offset), d.frame);
      this.previewSheet(placeLike(r.sheet, d.sheet));
      this.pending = r.sheet;
      p.onMove?.([r.distance, 0, 0]);
      this.showGesture(`改纸面尺寸 ${r.distance >= 0 ? "+" : ""}${r.distance.toFixed(2)} mm · 修改展开图 · Esc 取消`);
      return;
    }
    if (d.extrusion) {
      this.extrusionResult = null;
      const B = offset.clone().applyQuaternion(pressRotInv);
      const edge = d.selection.edges[0];
      let length: number;
      let angle: number;
      let direction: Point | undefined;
      if (d.axis === "Y") {
        length = Math.abs(B.y);
        angle = B.y > 0 ? 90 : B.y < 0 ? -90 : 0;
      } else {
        length = Math.hypot(B.x, B.z);
        angle = 0;
        direction = [B.x, B.z];
      }
      if (length < 0.1) return;
      const result = extrudeEdge(d.record, edge, length, angle, direction, d.hingeId);
      this.previewSheet(placeLike(result.sheet, d.sheet));
      this.extrusionResult = result;
      const layer = this.dragLayer();
      disposeObject3D(layer);
      const mesh = this.st!.meshes.find((m) => m.userData.sheetId === d.sheet.id) as Mesh | undefined;
      if (mesh) {
        const edges = new EdgesGeometry(mesh.geometry, 1);
        layer.add(makeFatLine(Array.from(edges.getAttribute("position").array as Float32Array), "#d77c12", 2, true));
        edges.dispose();
      }
      p.onExtrusionProgress?.({ length, angle });
      p.onMove?.([B.x, B.y, B.z]);
      this.showGesture(`Ctrl 拉伸 ${length.toFixed(2)} mm · 折起 ${angle}° · Shift 关闭吸附 · Esc 取消`);
      return;
    }
    const q = st.pivot.quaternion.clone().multiply(pressRotInv);
    if (d.selection.mode === "object") {
      this.objectStep(d, offset, q);
      return;
    }
    if (d.tool === "scale") {
      const s = st.pivot.scale;
      const result = transformSelection2D(d.record, d.selection, [0, 0], [Math.max(0.01, s.x), Math.max(0.01, s.z)]);
      this.previewSheet(placeLike(result, d.sheet));
      this.pending = result;
      this.showGesture(`缩放 X ${s.x.toFixed(2)} · Z ${s.z.toFixed(2)}`);
      return;
    }
    const solver = d.foldSession;
    if (!solver) return;
    const started = performance.now();
    let result: FoldFitResult;
    if (d.tool === "move") result = solver.move(v3(offset), { preview: !final });
    else result = solver.rotate(q, d.pivot, { preview: !final });
    const ms = performance.now() - started;
    this.showLinkage(d, result, ms);
    if (d.tool === "move") {
      const local = new Vector3(...result.actual).applyQuaternion(pressRotInv);
      p.onMove?.([local.x, local.y, local.z]);
      this.host.dataset.dragDelta = JSON.stringify(v3(offset));
      const len = Math.hypot(...result.actual);
      this.showGesture(`折纸联动 ${len.toFixed(2)} mm${result.limited ? " · 已到最近可达位置，纸样未拉长" : ""}`);
    } else {
      this.showGesture(result.limited ? "旋转已到最近可达姿态 · 展开图未改变" : "旋转");
    }
  }

  private showLinkage(d: GizmoDrag, result: FoldFitResult, ms: number): void {
    const solver = d.foldSession!;
    if (!d.foldMesh) d.foldMesh = foldSessionMesh(solver, d.sheet);
    else d.foldMesh.update();
    this.previewSheet(result.sheet, d.foldMesh);
    d.preview = true;
    const layer = this.dragLayer();
    disposeObject3D(layer);
    const frame = sheetMatrix(d.sheet);
    const outline: number[] = [];
    for (const panel of solver.pose()) {
      const m = frame.clone().multiply(panel.matrix);
      for (const ring of panel.polygon)
        outline.push(
          ...polylineSegments(
            ring.flatMap((q) => v3(new Vector3(q[0], 0, q[1]).applyMatrix4(m))),
            true,
          ),
        );
    }
    layer.add(makeFatLine(outline, "#485568", 1.5));
    if (d.selection.mode === "edge") {
      const sel: number[] = [];
      for (const e of edgesOf(d.sheet)) {
        if (!d.selection.edges.some((r) => sameEdge(e.ref, r))) continue;
        try {
          sel.push(...v3(solver.point(e.a)), ...v3(solver.point(e.b)));
        } catch {
          // An edge the solver cannot place is not drawn.
        }
      }
      if (sel.length) layer.add(makeFatLine(sel, "#f28a19", 4, false, { order: 22 }));
    }
    this.host.dataset.foldPreview = JSON.stringify(result.sheet.creases.map((c) => [c.angle, c.direction]));
    this.host.dataset.foldFrameMs = ms.toFixed(3);
    this.host.dataset.foldLimited = String(result.limited);
  }

  private objectStep(d: GizmoDrag, offset: Vector3, q: Quaternion): void {
    const st = this.st!;
    const p = this.props;
    const tool = d.tool;
    const ids = d.selection.objects ?? [d.sheet.id];
    const list = ids.includes(d.sheet.id) ? ids : [d.sheet.id, ...ids];
    const scale = st.pivot.scale.clone();
    const turn = d.quaternion;
    const out: Sheet[] = [];
    for (const id of list) {
      const record = this.recordOf(id);
      if (!record) continue;
      let s = deepClone(record);
      if (tool === "move") {
        s.position = [s.position[0] + offset.x, s.position[1] + offset.y, s.position[2] + offset.z];
      } else if (tool === "rotate") {
        s.rotation = eulerDegrees(q.clone().multiply(sheetQuaternion(s)));
        const pos = new Vector3(...s.position).sub(d.pivot).applyQuaternion(q).add(d.pivot);
        s.position = [pos.x, pos.y, pos.z];
      } else {
        const sel: Selection = { mode: "object", points: [], edges: [], face: null };
        const before = foldedPoint(s, selectionCenter(s, sel), this.fold);
        s = transformSelection2D(s, sel, [0, 0], [Math.max(0.01, scale.x), Math.max(0.01, scale.z)]);
        s.thickness = Math.max(0.05, record.thickness * Math.max(0.01, scale.y));
        if (id !== d.sheet.id) {
          const rel = before
            .clone()
            .sub(d.pivot)
            .applyQuaternion(turn.clone().invert())
            .multiply(scale)
            .applyQuaternion(turn)
            .add(d.pivot);
          const after = foldedPoint(s, selectionCenter(s, sel), this.fold);
          const shift = rel.sub(after);
          s.position = [s.position[0] + shift.x, s.position[1] + shift.y, s.position[2] + shift.z];
        }
      }
      out.push(s);
      const drawn = st.sheets.find((x) => x.id === id);
      this.previewSheet(drawn ? withDrawnOffset(s, record, drawn) : s);
    }
    this.pendingList = out;
    this.pending = out.find((s) => s.id === d.sheet.id) ?? out[0] ?? null;
    if (tool === "move") {
      p.onMove?.(v3(offset));
      this.showGesture(`移动 ${offset.length().toFixed(1)} mm`);
    } else if (tool === "rotate") this.showGesture("旋转");
    else this.showGesture(`缩放 X ${scale.x.toFixed(2)} · Z ${scale.z.toFixed(2)}`);
  }

  private gizmoUp(): void {
    const st = this.st!;
    const d = this.gdrag;
    const p = this.props;
    if (!d) return;
    if (d.foldSession && !this.cancelled && (this.foldFrame || d.preview)) {
      if (this.foldFrame) cancelAnimationFrame(this.foldFrame);
      this.foldFrame = 0;
      this.safeStep(true);
    }
    const extrusion = this.extrusionResult;
    const list = this.pendingList;
    let pending = this.pending;
    this.pendingList = null;
    this.pending = null;
    this.extrusionResult = null;
    p.onExtrusionProgress?.(null);
    if (d.extrusion || d.foldSession) disposeObject3D(this.dragLayer());
    this.gdrag = null;
    st.orbit.enabled = true;
    let committed: boolean | void | undefined;
    let attempted = false;
    if (!this.cancelled) {
      if (extrusion) {
        attempted = true;
        committed = p.onExtrusion?.(extrusion);
      } else if (list && pending) {
        attempted = true;
        committed = p.onObjectsCommit?.(list, this.copyFlag);
      } else if (pending) {
        if (d.foldSession) {
          // Only crease angles change: position, rotation and the flat sheet stay those of the record.
          const record = this.recordOf(pending.id);
          pending = record ? { ...deepClone(record), creases: pending.creases } : pending;
        }
        attempted = true;
        committed = p.onCommit?.(pending);
      }
    }
    this.showGesture(null);
    // A commit the shell refused leaves the props as they were: rebuild so the preview goes.
    if (!attempted || committed === false) this.rebuild();
  }

  // ---------------------------------------------------------------------------
  // Ground drawing

  private groundPress(e: PointerEvent): void {
    const st = this.st!;
    const p = this.props;
    const at = this.groundPoint(e.clientX, e.clientY);
    if (!at) return;
    this.startDrag(e, { kind: "ground", x: e.clientX, y: e.clientY });
    if (p.tool === "pen") {
      const first = st.drawNodes[0];
      if (st.drawNodes.length >= 3 && first) {
        const sp = this.project(new Vector3(first.point[0], 0, first.point[1]));
        if (Math.hypot(sp.x - e.clientX, sp.y - e.clientY) <= 12) {
          this.finishGround();
          return;
        }
      }
      st.drawNodes.push({ point: at });
      this.placing = st.drawNodes.length - 1;
      p.onDrawing?.(st.drawNodes.length);
    } else {
      st.drawStart ??= at;
      st.drawEnd = at;
    }
    this.drawGround();
  }

  private groundMove(e: PointerEvent): void {
    const st = this.st!;
    const at = this.groundPoint(e.clientX, e.clientY);
    if (!at) return;
    st.drawHover = at;
    const d = this.pdrag;
    if (this.props.tool === "pen") {
      if (
        d?.kind === "ground" &&
        (e.buttons & 1) !== 0 &&
        this.placing !== null &&
        Math.hypot(e.clientX - d.x, e.clientY - d.y) > 4
      ) {
        const node = st.drawNodes[this.placing];
        node.out = at;
        node.in = [2 * node.point[0] - at[0], 2 * node.point[1] - at[1]];
      }
    } else if (st.drawStart) {
      st.drawEnd = at;
    }
    this.drawGround();
  }

  private shapeOfDrawing(): Sheet | null {
    const st = this.st!;
    const p = this.props;
    if (p.tool === "pen") return st.drawNodes.length > 0 ? sheetFromOutline(st.drawNodes) : null;
    const s = st.drawStart;
    const e = st.drawEnd;
    if (!s || !e) return null;
    let end: Point = e;
    if (p.tool === "circle") {
      const r = Math.hypot(e[0] - s[0], e[1] - s[1]);
      const sx = e[0] - s[0] >= 0 ? 1 : -1;
      const sy = e[1] - s[1] >= 0 ? 1 : -1;
      end = [s[0] + sx * r, s[1] + sy * r];
    }
    return basicShapeSheet(
      p.tool === "circle" ? "ellipse" : (p.tool as "rectangle" | "ellipse" | "rounded"),
      s,
      end,
      p.radius ?? 12,
    );
  }

  /** Finishes the ground drawing: a new sheet from the pen outline or the shape; errors keep the drawing. */
  finishGround(): void {
    const st = this.st;
    if (!st) return;
    const p = this.props;
    if (p.tool !== "pen" && (!st.drawStart || !st.drawEnd)) return;
    try {
      if (p.tool === "pen" && st.drawNodes.length < 3) throw new Error("闭合轮廓至少需要三个节点");
      const sheet = this.shapeOfDrawing();
      if (!sheet) return;
      validateSheetGeometry(sheet);
      this.resetGround();
      p.onCreate?.(sheet);
    } catch (err) {
      p.onError?.(errorText(err));
    }
  }

  private resetGround(): void {
    const st = this.st;
    if (!st) return;
    const had = st.drawNodes.length > 0 || st.drawStart !== null;
    st.drawNodes = [];
    st.drawStart = null;
    st.drawEnd = null;
    st.drawHover = null;
    this.placing = null;
    const layer = st.drawing.getObjectByName("ground-layer");
    if (layer) disposeObject3D(layer);
    if (had || isDrawingTool(this.props.tool)) this.props.onDrawing?.(0);
    this.showGesture(null);
  }

  private groundLayer(): Group {
    return this.drawingLayer("ground-layer");
  }

  private drawGround(): void {
    const st = this.st!;
    const p = this.props;
    const layer = this.groundLayer();
    disposeObject3D(layer);
    if (p.tool === "pen") {
      const nodes = st.drawNodes;
      if (nodes.length >= 2) {
        const flat = flattenBezierPath(nodes, 0.04, false);
        const pts = flat.flatMap((q) => [q[0], 0.3, q[1]]);
        if (st.drawHover) pts.push(st.drawHover[0], 0.3, st.drawHover[1]);
        layer.add(makeThinLine(polylineSegments(pts, false), "#2e75e5"));
      }
      if (nodes.length > 0) {
        layer.add(makePoints([nodes[0].point[0], 0.5, nodes[0].point[1]], "#ee9f44", 9, 20));
        if (nodes.length > 1)
          layer.add(
            makePoints(
              nodes.slice(1).flatMap((n) => [n.point[0], 0.5, n.point[1]]),
              "#3979e9",
              9,
              20,
            ),
          );
        const handleLines: number[] = [];
        const handlePts: number[] = [];
        for (const n of nodes) {
          for (const h of [n.in, n.out]) {
            if (!h) continue;
            handleLines.push(n.point[0], 0.5, n.point[1], h[0], 0.5, h[1]);
            handlePts.push(h[0], 0.5, h[1]);
          }
        }
        if (handleLines.length)
          layer.add(makeThinLine(handleLines, "#91a9cf"), makePoints(handlePts, "#7097d8", 6, 20));
      }
      return;
    }
    if (!st.drawStart || !st.drawEnd) return;
    try {
      const sheet = this.shapeOfDrawing();
      if (!sheet) return;
      layer.add(flatPolygonMesh(sheet.polygon, (x, y) => [x, 0, y], "#92b4ea", 0.32, 19, true));
      const outline = (sheet.polygon[0] ?? []).flatMap((q) => [q[0], 0.3, q[1]]);
      layer.add(makeThinLine(polylineSegments(outline, true), "#3979e9"));
      const w = Math.abs(st.drawEnd[0] - st.drawStart[0]);
      const h = Math.abs(st.drawEnd[1] - st.drawStart[1]);
      this.showGesture(`${w.toFixed(1)} × ${h.toFixed(1)} mm`);
    } catch {
      // A shape that cannot be built shows no preview.
    }
  }

  // ---------------------------------------------------------------------------
  // Hole session on a face

  /** World matrix of the session's face (sheet matrix × face matrix), or null when the face is gone. */
  private faceWorld(): { W: Matrix4; sheet: Sheet; polygon: Polygon } | null {
    const st = this.st;
    const target = this.props.holeTarget;
    if (!st || !target) return null;
    const sheet = st.sheets.find((s) => s.id === target.sheetId);
    if (!sheet) return null;
    try {
      const face = faceById(sheet, target.faceId, this.fold);
      return { W: sheetMatrix(sheet).multiply(face.matrix), sheet, polygon: face.polygon };
    } catch {
      return null;
    }
  }

  private facePoint(x: number, y: number): Point | null {
    const f = this.faceWorld();
    if (!f) return null;
    const origin = new Vector3().setFromMatrixPosition(f.W);
    const normal = new Vector3(0, 1, 0).transformDirection(f.W);
    const hit = this.ray(x, y).ray.intersectPlane(
      new Plane().setFromNormalAndCoplanarPoint(normal, origin),
      new Vector3(),
    );
    if (!hit) return null;
    const local = hit.applyMatrix4(f.W.clone().invert());
    return [local.x, local.z];
  }

  private holePress(e: PointerEvent): boolean {
    const p = this.props;
    const f = this.faceWorld();
    const at = this.facePoint(e.clientX, e.clientY);
    if (!f || !at) return false;
    const overlays = p.holeOverlays ?? [];
    if (!e.altKey) {
      for (const o of overlays) {
        if (!o.selected || !o.nodes) continue;
        for (let i = 0; i < o.nodes.length; i++) {
          const n = o.nodes[i];
          for (const side of ["point", "in", "out"] as const) {
            const q = side === "point" ? n.point : n[side];
            if (!q) continue;
            const sp = this.project(new Vector3(q[0], 0.1, q[1]).applyMatrix4(f.W));
            if (Math.hypot(sp.x - e.clientX, sp.y - e.clientY) <= 8) {
              this.startDrag(e, { kind: "hole-node", id: o.id, index: i, side });
              return true;
            }
          }
        }
      }
    }
    let hit: string | null = null;
    for (let i = overlays.length - 1; i >= 0; i--) {
      const poly = overlays[i].shape.polygon;
      if (pointInPolygon(at, poly) || poly.some((r) => r.length > 0 && nearestOnRing(at, r).distance <= 1)) {
        hit = overlays[i].id;
        break;
      }
    }
    if (hit) p.onHolePick?.(hit, e.shiftKey);
    this.startDrag(e, {
      kind: "hole",
      start: at,
      box: hit === null,
      copy: e.altKey,
      shift: e.shiftKey,
      moved: false,
      current: at,
    });
    return true;
  }

  private sketchPress(e: PointerEvent): void {
    const p = this.props;
    const target = p.holeTarget;
    const f = this.faceWorld();
    const at = this.facePoint(e.clientX, e.clientY);
    if (!target || !f || !at) return;
    if (p.tool === "pen") {
      const draft = p.holeDraft;
      this.sketchNodes = draft && !draft.closed ? sketchNodes(draft) : draft?.closed ? [] : this.sketchNodes;
      const first = this.sketchNodes[0];
      if (this.sketchNodes.length >= 3 && first) {
        const sp = this.project(new Vector3(first.point[0], 0, first.point[1]).applyMatrix4(f.W));
        if (Math.hypot(sp.x - e.clientX, sp.y - e.clientY) <= 12) {
          const closed = penSketch(target.sheetId, target.faceId, this.sketchNodes, true);
          this.sketchNodes = [];
          p.onSketch?.(closed);
          p.onSketchFinish?.(closed);
          return;
        }
      }
      this.sketchNodes.push({ point: at });
      const placing = this.sketchNodes.length - 1;
      p.onSketch?.(penSketch(target.sheetId, target.faceId, this.sketchNodes, false));
      this.startDrag(e, { kind: "sketch", start: at, placing, x: e.clientX, y: e.clientY });
      return;
    }
    p.onSketch?.(
      shapeSketch(
        target.sheetId,
        target.faceId,
        p.tool === "circle" ? "circle" : (p.tool as "rectangle"),
        at,
        at,
        p.radius ?? 12,
      ),
    );
    this.startDrag(e, { kind: "sketch", start: at, placing: null, x: e.clientX, y: e.clientY });
  }

  /** Draws the session's holes, sketch and box through the face's world matrix. Failures draw nothing for that element. */
  drawHoleSession(box?: [Point, Point]): void {
    const st = this.st;
    if (!st) return;
    disposeObject3D(this.holeLayer);
    const p = this.props;
    const f = this.faceWorld();
    if (!f) return;
    const place =
      (h: number) =>
      (x: number, y: number): [number, number, number] =>
        v3(new Vector3(x, h, y).applyMatrix4(f.W));
    for (const o of p.holeOverlays ?? []) {
      try {
        const colour = o.error ? "#df584f" : o.selected ? "#ef9b3b" : o.enabled ? "#347ce0" : "#98a4b4";
        this.holeLayer.add(flatPolygonMesh(o.shape.polygon, place(0), colour, o.enabled ? 0.25 : 0.08, 35));
        for (const ring of o.shape.polygon) {
          const pts = ring.flatMap((q) => place(0.1)(q[0], q[1]));
          this.holeLayer.add(
            makeFatLine(polylineSegments(pts, true), colour, o.selected ? 3 : 1.5, false, { order: 36 }),
          );
        }
        this.holeLayer.add(badge(o.number, colour, place(0.2)(o.center[0], o.center[1])));
        if (o.selected && o.nodes) {
          const lines: number[] = [];
          const hp: number[] = [];
          for (const n of o.nodes) {
            for (const h of [n.in, n.out]) {
              if (!h) continue;
              lines.push(...place(0.1)(n.point[0], n.point[1]), ...place(0.1)(h[0], h[1]));
              hp.push(...place(0.1)(h[0], h[1]));
            }
          }
          if (lines.length) this.holeLayer.add(makeThinLine(lines, "#7192c1", 36), makePoints(hp, "#8aaee6", 6, 37));
          this.holeLayer.add(
            makePoints(
              o.nodes.flatMap((n) => place(0.1)(n.point[0], n.point[1])),
              "#347ce0",
              8,
              37,
            ),
          );
        }
      } catch {
        // Nothing is drawn for a hole that cannot be drawn.
      }
    }
    if (box) {
      const [a, b] = box;
      const pts = [a, [b[0], a[1]], b, [a[0], b[1]]].flatMap((q) => place(0.1)(q[0], q[1]));
      this.holeLayer.add(makeThinLine(polylineSegments(pts, true), "#347ce0", 36, 1));
    }
    const sketch = p.holeDraft;
    if (sketch) {
      try {
        const colour = holeSketchError(f.sheet, sketch) ? "#df584f" : "#347ce0";
        if (sketch.closed) {
          const shape = holeShape(sketch.profile, sketch.center);
          this.holeLayer.add(flatPolygonMesh(shape.polygon, place(0), colour, 0.32, 35));
          for (const ring of shape.polygon)
            this.holeLayer.add(
              makeFatLine(
                polylineSegments(
                  ring.flatMap((q) => place(0.1)(q[0], q[1])),
                  true,
                ),
                colour,
                2,
                false,
                { order: 36 },
              ),
            );
        } else {
          const nodes = sketchNodes(sketch);
          if (nodes.length >= 2) {
            const flat = flattenBezierPath(nodes, 0.04, false);
            this.holeLayer.add(
              makeThinLine(
                polylineSegments(
                  flat.flatMap((q) => place(0.1)(q[0], q[1])),
                  false,
                ),
                colour,
                36,
                1,
              ),
            );
          }
          if (nodes.length)
            this.holeLayer.add(
              makePoints(
                nodes.flatMap((n) => place(0.1)(n.point[0], n.point[1])),
                colour,
                7,
                37,
              ),
            );
        }
      } catch {
        // A sketch that cannot be drawn is skipped.
      }
    }
  }

  // ---------------------------------------------------------------------------
  // Keys and the handle

  private onKey(e: KeyboardEvent): void {
    const p = this.props;
    const t = e.target as HTMLElement | null;
    const tag = t?.tagName;
    if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
    if (p.activeView === "net" && !p.holeTarget && e.key !== "Escape") return;
    if (e.key === "Escape") {
      this.cancelInteraction();
      return;
    }
    if (e.key === "Enter") {
      if (e.defaultPrevented) return;
      if (p.holeTarget && p.tool === "pen") {
        // The session's own Enter must not close the same sketch again.
        if (this.closeSketch()) e.preventDefault();
      } else if (!p.holeTarget && isDrawingTool(p.tool)) this.finishGround();
      return;
    }
    if (e.key === "Backspace" && !p.holeTarget && p.tool === "pen" && this.st && this.st.drawNodes.length > 0) {
      e.preventDefault();
      this.st.drawNodes.pop();
      p.onDrawing?.(this.st.drawNodes.length);
      this.drawGround();
    }
  }

  private closeSketch(): boolean {
    const p = this.props;
    const draft = p.holeDraft;
    const nodes = draft && !draft.closed ? sketchNodes(draft) : this.sketchNodes;
    if (!p.holeTarget || nodes.length < 3) return false;
    const closed = penSketch(p.holeTarget.sheetId, p.holeTarget.faceId, nodes, true);
    this.sketchNodes = [];
    p.onSketch?.(closed);
    p.onSketchFinish?.(closed);
    return true;
  }

  /** `SceneViewHandle.finishDrawing`. */
  finishDrawing(): void {
    const p = this.props;
    if (p.holeTarget && p.tool === "pen") {
      if (this.closeSketch()) return;
    }
    this.finishGround();
  }

  isDragging(): boolean {
    return !!this.st?.transform.dragging;
  }
}

/** Same reference: the same id when both carry one, else the same kind, ring and index. */
function sameEdge(a: EdgeRef, b: EdgeRef): boolean {
  if (a.id !== undefined && b.id !== undefined) return a.id === b.id && a.kind === b.kind;
  if (a.kind !== b.kind) return false;
  if (a.kind === "crease" || b.kind === "crease") return a.id === b.id;
  return a.ring === b.ring && a.index === b.index;
}

/** The sheet placed where the drawn copy stands (the preview of an edit made on the record). */
function placeLike(sheet: Sheet, drawn: Sheet): Sheet {
  return { ...sheet, position: drawn.position, rotation: drawn.rotation };
}

/** The record's edit shown at the drawn copy's place: the attachment offset added to its position. */
function withDrawnOffset(sheet: Sheet, record: Sheet, drawn: Sheet): Sheet {
  return {
    ...sheet,
    position: [
      sheet.position[0] + drawn.position[0] - record.position[0],
      sheet.position[1] + drawn.position[1] - record.position[1],
      sheet.position[2] + drawn.position[2] - record.position[2],
    ],
  };
}

/** A number badge: a white disc with the number in the hole's colour, 7 × 7 mm. */
function badge(n: number, colour: string, at: [number, number, number]): Sprite {
  const canvas = document.createElement("canvas");
  canvas.width = 64;
  canvas.height = 64;
  const g = canvas.getContext("2d");
  if (g) {
    g.fillStyle = "#ffffff";
    g.beginPath();
    g.arc(32, 32, 28, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = colour;
    g.font = "bold 30px sans-serif";
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText(String(n), 32, 33);
  }
  const sprite = new Sprite(
    new SpriteMaterial({ map: new CanvasTexture(canvas), depthTest: false, transparent: true }),
  );
  sprite.scale.set(7, 7, 1);
  sprite.position.set(...at);
  sprite.renderOrder = 38;
  return sprite;
}

/** Scales the translate arrows of the gizmo: the positive head and shaft by 1.45, the negative head by 0.45, about their own centres. */
function enlargeArrows(transform: TransformControls): void {
  const gizmo = (transform as unknown as { _gizmo?: { gizmo?: { translate?: Object3D } } })._gizmo?.gizmo?.translate;
  if (!gizmo) return;
  const axisIndex: Record<string, 0 | 1 | 2> = { X: 0, Y: 1, Z: 2 };
  for (const child of gizmo.children) {
    const k = axisIndex[child.name];
    const mesh = child as Mesh;
    if (k === undefined || !mesh.geometry) continue;
    mesh.geometry.computeBoundingBox();
    const c = mesh.geometry.boundingBox!.getCenter(new Vector3());
    const s = c.getComponent(k) >= 0 ? 1.45 : 0.45;
    mesh.geometry.translate(-c.x, -c.y, -c.z).scale(s, s, s).translate(c.x, c.y, c.z);
  }
}
