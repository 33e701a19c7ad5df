// The 3D view's engine: one renderer, camera, orbit controls and gizmo; the scene built from the project, the render
// loop, previews and cancel. It wires up its parts: pointer input, gizmo drags, ground drawing and the hole session.
import {
  AmbientLight,
  ArrowHelper,
  DirectionalLight,
  DoubleSide,
  Group,
  HemisphereLight,
  MathUtils,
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
  TorusGeometry,
  Vector2,
  Vector3,
  WebGLRenderer,
  ACESFilmicToneMapping,
  type BufferGeometry,
  type Intersection,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { TransformControls } from "three/examples/jsm/controls/TransformControls.js";
import { assembleAttachments } from "../model/attachments";
import { clipCreaseFinite, creaseClipper } from "../model/creases";
import { resolveGroupMember } from "../model/entities";
import { sheetFaces } from "../model/faces";
import { cachedFoldPose, foldedPoint, pointPoser, sheetMatrix } from "../model/fold";
import type { Point, Sheet, Vec3 } from "../model/types";
import { edgesOf, verticesOf } from "../net/sheetCache";
import { errorText } from "../workbench/commit";
import { sameRef } from "../workbench/selection";
import { selectionFrame } from "../workbench/selectionGeometry";
import { isDrawingTool } from "../workbench/tools";
import { foldPivot } from "../linkage/linkage";
import type { FoldSessionMesh } from "../linkage/sessionMesh";
import { outlineEdgeEnds } from "../linkage/edges";
import { GizmoDrags } from "./gizmoDrag";
import { GroundDrawing } from "./groundDrawing";
import { HoleSession } from "./holeSession";
import { PointerInput } from "./pointerInput";
import { outwardNormal } from "./resize";
import { sceneChanges } from "./sceneChanges";
import type { PointerDrag, SceneEngine, ScreenPoint } from "./sceneEngine";
import {
  disposeObject3D,
  fatLinesFor,
  flatPolygonMesh,
  makeFatLine,
  makeGrid,
  makePoints,
  makeThinLine,
  polylineSegments,
  sameEdge,
  sheetMeshGeometry,
  v3,
} from "./sceneParts";
import type { SceneState, SceneViewProps, ViewDirection } from "./sceneTypes";

export const NO_WEBGL = "无法启动 WebGL，请检查显卡驱动";

const FOV = 36;
const NEAR = 0.1;
const FAR = 50_000;
const HALF_FOV = MathUtils.degToRad(FOV / 2);

export const VIEW_DIRECTIONS: Record<ViewDirection, { dir: Vector3; ortho: boolean; up: Vector3 }> = {
  top: { dir: new Vector3(0, 1, 0), ortho: true, up: new Vector3(0, 0, -1) },
  front: { dir: new Vector3(0, 0, 1), ortho: true, up: new Vector3(0, 1, 0) },
  right: { dir: new Vector3(1, 0, 0), ortho: true, up: new Vector3(0, 1, 0) },
  left: { dir: new Vector3(-1, 0, 0), ortho: true, up: new Vector3(0, 1, 0) },
  back: { dir: new Vector3(0, 0, -1), ortho: true, up: new Vector3(0, 1, 0) },
  bottom: { dir: new Vector3(0, -1, 0), ortho: true, up: new Vector3(0, 0, 1) },
  iso: { dir: new Vector3(1, 0.9, 1).normalize(), ortho: false, up: new Vector3(0, 1, 0) },
};

/** The engine behind `SceneView`. Construct on a host element; `setProps` on every render; `dispose` on unmount. */
export class SceneController implements SceneEngine {
  readonly host: HTMLElement;
  props: SceneViewProps;
  st: SceneState | null = null;
  drag: PointerDrag | null = null;
  private canvas: HTMLCanvasElement | null = null;
  private raycaster = new Raycaster();
  private grid: Object3D | null = null;
  private labels: HTMLDivElement | null = null;
  private gesture: HTMLDivElement | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private frameId = 0;
  /** Something visible changed since the last frame was drawn. */
  private needsDraw = true;
  /** The host's last size that was not zero (a hidden view measures 0 × 0). */
  private size = { w: 0, h: 0 };
  private statsFrames = 0;
  private statsStart = 0;
  private disposers: (() => void)[] = [];
  private lastDataView = "iso";
  private readonly gizmo = new GizmoDrags(this);
  private readonly ground = new GroundDrawing(this);
  private readonly holes = new HoleSession(this);
  /** Made with the canvas; null without WebGL. */
  private pointer: PointerInput | null = null;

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
    const gl = renderer.getContext();
    const names = gl.getExtension("WEBGL_debug_renderer_info");
    fatLinesFor(String(gl.getParameter(names ? names.UNMASKED_RENDERER_WEBGL : gl.RENDERER)));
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
    drawing.add(this.holes.layer);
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
      triangles: 0,
    };
    this.st = st;

    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(this.host);
    this.resize();

    const pointer = new PointerInput(this, this.element("selection-marquee"), {
      gizmo: this.gizmo,
      ground: this.ground,
      holes: this.holes,
    });
    this.pointer = pointer;
    this.labels = this.element("gizmo-labels");
    for (const a of ["x", "y", "z"]) {
      const s = document.createElement("span");
      s.className = `axis-${a}`;
      s.textContent = a.toUpperCase();
      this.labels.appendChild(s);
    }
    this.gesture = this.element("gesture-label");

    // Presses, releases and moves during a drag or a drawing change what is drawn; a plain move
    // changes it only through the hover, which arrives as a property. The press is captured, so it
    // is routed before the gizmo sees it.
    this.listen(
      canvas,
      "pointerdown",
      (e) => {
        this.invalidate();
        pointer.down(e as PointerEvent);
      },
      true,
    );
    this.listen(canvas, "pointermove", (e) => pointer.snapMove(e as PointerEvent), true);
    this.listen(canvas, "pointermove", (e) => {
      if (this.drag || (isDrawingTool(this.props.tool) && !this.props.holeTarget)) this.invalidate();
      pointer.move(e as PointerEvent);
    });
    this.listen(canvas, "pointerup", (e) => {
      this.invalidate();
      pointer.up(e as PointerEvent);
    });
    this.listen(canvas, "pointercancel", () => this.cancelInteraction());
    this.listen(canvas, "dblclick", () => {
      if (!this.props.holeTarget) this.props.onEditHole?.();
    });
    this.listen(canvas, "contextmenu", (e) => e.preventDefault());
    this.listen(window, "keydown", (e) => this.onKey(e as KeyboardEvent));
    const onDragging = (e: { value: unknown }) => {
      if (this.st) this.st.orbit.enabled = !e.value;
    };
    const onDown = () => this.gizmo.down();
    const onChange = () => this.gizmo.change();
    const onUp = () => this.gizmo.up();
    // The gizmo tells of every hover, drag step, attach and mode change.
    const onGizmo = () => this.invalidate();
    transform.addEventListener("change", onGizmo);
    transform.addEventListener("dragging-changed", onDragging);
    transform.addEventListener("mouseDown", onDown);
    transform.addEventListener("objectChange", onChange);
    transform.addEventListener("mouseUp", onUp);
    this.disposers.push(() => {
      transform.removeEventListener("dragging-changed", onDragging);
      transform.removeEventListener("mouseDown", onDown);
      transform.removeEventListener("objectChange", onChange);
      transform.removeEventListener("mouseUp", onUp);
      transform.removeEventListener("change", onGizmo);
    });

    this.statsStart = performance.now();
    const loop = () => {
      this.frameId = requestAnimationFrame(loop);
      this.renderFrame();
    };
    this.frameId = requestAnimationFrame(loop);
    this.rebuild();
    this.drawHover();
    this.drawHoles();
  }

  private makeOrbit(camera: PerspectiveCamera | OrthographicCamera, canvas: HTMLCanvasElement): OrbitControls {
    const orbit = new OrbitControls(camera, canvas);
    orbit.enableDamping = true;
    orbit.dampingFactor = 0.1;
    orbit.minDistance = 10;
    orbit.maxDistance = 15_000;
    // The left button never orbits; the right rotates, the middle pans (swapped with Shift, Ctrl or Meta).
    orbit.mouseButtons = { LEFT: -1 as unknown as MOUSE, MIDDLE: MOUSE.PAN, RIGHT: MOUSE.ROTATE };
    // Turning, panning and zooming move the camera; damping is seen by the loop's own update.
    orbit.addEventListener("change", () => this.invalidate());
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
    this.gizmo.dispose();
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
    this.pointer?.dispose();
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
    this.size = { w, h };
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
    this.invalidate();
  }

  /** Asks for the scene to be drawn at the next animation frame. */
  invalidate(): void {
    this.needsDraw = true;
  }

  // ---------------------------------------------------------------------------
  // Properties

  setProps(next: SceneViewProps): void {
    const prev = this.props;
    this.props = next;
    if (!this.st) return;
    const c = sceneChanges(prev, next);
    if (c.cancel) this.cancelInteraction();
    else if (c.rebuild) this.rebuild();
    if (c.hover) this.drawHover();
    if (c.holes) this.drawHoles();
    if (c.shown) this.invalidate();
  }

  private drawHoles(): void {
    this.holes.draw();
    this.invalidate();
  }

  get fold(): number {
    const f = this.props.project.view.fold;
    return typeof f === "number" && Number.isFinite(f) ? f : 1;
  }

  get effectiveTool(): string {
    return this.props.tool === "fold" && this.props.linkedFold !== false ? "rotate" : this.props.tool;
  }

  /** The current sheet as drawn (after attachments). */
  drawnCurrent(): Sheet | undefined {
    const st = this.st;
    if (!st) return undefined;
    return st.sheets.find((s) => s.id === this.props.selected);
  }

  recordOf(id: string): Sheet | undefined {
    return this.props.project.sheets.find((s) => s.id === id);
  }

  // ---------------------------------------------------------------------------
  // Scene rebuild

  rebuild(): void {
    const st = this.st;
    if (!st) return;
    const p = this.props;
    const hadMesh = st.meshes.length > 0;
    this.invalidate();
    // A rebuild that fails part way leaves the gizmo detached rather than at a place that may be gone.
    st.transform.detach();
    st.transform.enabled = false;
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
    this.invalidate();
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

  setSnaps(on: boolean): void {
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
    // A hidden view keeps the aspect it had when last shown.
    const a = Math.max(1, this.host.clientWidth || this.size.w) / Math.max(1, this.host.clientHeight || this.size.h);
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
    this.invalidate();
  }

  // ---------------------------------------------------------------------------
  // Render loop

  /**
   * One animation frame: the scene is drawn only when something visible changed (each drawing of a
   * WebGL canvas is read back by a software compositor); the frame still counts for the frame rate.
   */
  private renderFrame(): void {
    const st = this.st;
    if (!st) return;
    if (st.orbit.update()) this.needsDraw = true;
    if (this.needsDraw && this.props.visible !== false) {
      this.needsDraw = false;
      st.renderer.render(st.scene, st.camera);
      this.placeLabels();
    }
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
  // Screen helpers (the parts reach the camera and the canvas through these)

  project(v: Vector3): ScreenPoint {
    const st = this.st!;
    const rect = this.canvas!.getBoundingClientRect();
    const n = v.clone().project(st.camera);
    return {
      x: rect.left + ((n.x + 1) / 2) * rect.width,
      y: rect.top + ((1 - n.y) / 2) * rect.height,
      ok: n.z >= -1 && n.z <= 1,
    };
  }

  ray(x: number, y: number): Raycaster {
    const st = this.st!;
    const rect = this.canvas!.getBoundingClientRect();
    const ndc = new Vector2(
      ((x - rect.left) / Math.max(1, rect.width)) * 2 - 1,
      -((y - rect.top) / Math.max(1, rect.height)) * 2 + 1,
    );
    this.raycaster.setFromCamera(ndc, st.camera);
    return this.raycaster;
  }

  hitPaper(x: number, y: number): Intersection<Object3D> | undefined {
    return this.ray(x, y).intersectObjects(this.st!.meshes, false)[0];
  }

  segmentDistance(px: number, py: number, a: Vector3, b: Vector3): { d: number; t: number } {
    const pa = this.project(a);
    const pb = this.project(b);
    const dx = pb.x - pa.x;
    const dy = pb.y - pa.y;
    const t = Math.min(1, Math.max(0, ((px - pa.x) * dx + (py - pa.y) * dy) / Math.max(dx * dx + dy * dy, 1e-9)));
    return { d: Math.hypot(px - (pa.x + t * dx), py - (pa.y + t * dy)), t };
  }

  showGesture(text: string | null): void {
    if (!this.gesture) return;
    this.gesture.hidden = text === null;
    if (text !== null) this.gesture.textContent = text;
  }

  groundPoint(x: number, y: number): Point | null {
    const hit = this.ray(x, y).ray.intersectPlane(new Plane(new Vector3(0, 1, 0), 0), new Vector3());
    if (!hit) return null;
    const step = this.props.snapStep ?? 5;
    if (this.props.snap !== false && step > 0)
      return [Math.round(hit.x / step) * step, Math.round(hit.z / step) * step];
    return [hit.x, hit.z];
  }

  // ---------------------------------------------------------------------------
  // The pointer drag and the drawing layers

  startDrag(e: PointerEvent, drag: PointerDrag): void {
    const st = this.st!;
    this.drag = drag;
    this.invalidate();
    st.orbit.enabled = false;
    st.transform.enabled = false;
    try {
      this.canvas!.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic event may have no active pointer.
    }
  }

  endDrag(e?: PointerEvent): void {
    const st = this.st;
    this.drag = null;
    if (!st) return;
    this.invalidate();
    st.orbit.enabled = true;
    st.transform.enabled = st.transform.object !== undefined;
    if (e && this.canvas?.hasPointerCapture(e.pointerId)) this.canvas.releasePointerCapture(e.pointerId);
  }

  drawingLayer(name: string): Group {
    const st = this.st!;
    // Whoever asks for a layer draws into it.
    this.invalidate();
    let g = st.drawing.getObjectByName(name) as Group | undefined;
    if (!g) {
      g = new Group();
      g.name = name;
      st.drawing.add(g);
    }
    return g;
  }

  dragLayer(): Group {
    return this.drawingLayer("drag-layer");
  }

  // ---------------------------------------------------------------------------
  // Preview and cancel

  /** Shows a sheet in place of its paper mesh until the next rebuild. */
  previewSheet(sheet: Sheet, live?: FoldSessionMesh): void {
    const st = this.st;
    if (!st) return;
    this.invalidate();
    const mesh = st.meshes.find((m) => m.userData.sheetId === sheet.id) as Mesh | undefined;
    if (mesh) {
      // The mesh's own geometry (not a fold session's) is refilled in place when the frame keeps its sizes.
      const own = mesh.userData.live ? undefined : mesh.geometry;
      const next = live ? live.geometry : sheetMeshGeometry(sheet, this.fold, own, true).geometry;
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
    // The parts take back what they sent in this order: hole moves, the hole sketch, the gizmo's move, the drawing.
    this.drag?.cancel?.();
    this.holes.cancel();
    this.drag = null;
    this.pointer?.cancel();
    this.gizmo.cancel();
    try {
      st.transform.reset();
    } catch {
      // Nothing to reset.
    }
    st.orbit.enabled = true;
    this.ground.reset();
    this.showGesture(null);
    disposeObject3D(this.dragLayer());
    this.rebuild();
  }

  // ---------------------------------------------------------------------------
  // Keys and the handle

  private onKey(e: KeyboardEvent): void {
    const p = this.props;
    const t = e.target as HTMLElement | null;
    const tag = t?.tagName;
    if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
    if (p.activeView === "net" && !p.holeTarget && e.key !== "Escape") return;
    this.invalidate();
    if (e.key === "Escape") {
      this.cancelInteraction();
      return;
    }
    if (e.key === "Enter") {
      if (e.defaultPrevented) return;
      if (p.holeTarget && p.tool === "pen") {
        // The session's own Enter must not close the same sketch again.
        if (this.holes.closeSketch()) e.preventDefault();
      } else if (!p.holeTarget && isDrawingTool(p.tool)) this.ground.finish();
      return;
    }
    if (e.key === "Backspace" && !p.holeTarget && p.tool === "pen" && this.st && this.ground.nodeCount > 0) {
      e.preventDefault();
      this.ground.removeLastNode();
    }
  }

  /** `SceneViewHandle.finishDrawing`. */
  finishDrawing(): void {
    const p = this.props;
    if (p.holeTarget && p.tool === "pen") {
      if (this.holes.closeSketch()) return;
    }
    this.ground.finish();
  }

  isDragging(): boolean {
    return !!this.st?.transform.dragging;
  }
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
