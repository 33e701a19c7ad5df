// The dieline editor's state and operations: draft history, jobs, files, tools and gestures. The
// dialog renders it and forwards events; everything the editor decides happens here.
import { sameJson } from "../model/json";
import type { Point, Ring } from "../model/types";
import {
  MANUAL_REASON,
  cloneDraft,
  draftFromTask,
  nodeOf,
  putNode,
  requireNode,
  type DraftIssue,
  type DraftNode,
  type DraftRole,
  type DraftSegment,
  type DraftState,
} from "../import/draft";
import {
  addRepairLine,
  closestBezierT,
  joinOpenEndpoints,
  moveNode,
  repairSummaryText,
  shiftNode,
  splitSegment,
} from "../import/draftEdit";
import {
  DRAFT_EXTENSION,
  isRepairTolerance,
  MAX_IMPORT_BYTES,
  RAW_TASK_EXTENSION,
  validateDraftFile,
  type DielineDraftFile,
} from "../import/draftFile";
import { draftSegmentChecks, traceRoleRings } from "../import/generate";
import {
  errorText,
  refusedFromCount,
  type DielineJobMode,
  type DielineJobRequest,
  type DielineJobResponse,
} from "../import/job";
import type { RecognitionResult } from "../import/recognize";
import { BAD_REPAIR_TOLERANCE } from "../import/repair";
import type { IllustratorTask } from "../import/task";
import {
  DEFAULT_VIEW,
  boxSelect,
  expandScope,
  fitView,
  hitSegments,
  nodesNear,
  pixelSize,
  resizeView,
  segmentsBounds,
  selectSegments,
  snapToNode,
  zoomView,
  type DielineView,
} from "./canvasView";

export const CHANGED_NOTE = "已修改，请重新检查并生成；人工指定的用途会保留。";
export const IDLE_NOTE = "仅合并同用途连续共线直线；0.001 mm 外的间隙保留。";
export const WORKER_FAILED = "处理失败，请检查路径或分批导入";
export const CANCEL_QUESTION = "草稿尚未保存，确认取消本次导入？";
export const BUSY_TEXT: Record<DielineJobMode, string> = {
  recognize: "正在本地识别线条…",
  repair: "正在修复几何…",
  generate: "正在检查并生成…",
};
export const DRAFT_TOO_LARGE_QUESTION = "草稿文件超过 20 MB，保存后将无法再次打开。是否不含撤销历史保存？";
export const IMPORT_TOO_LARGE = "导入的纸样数据超过 20 MB，工程将无法保存，请分批发送";
export const deleteQuestion = (n: number) => `确认删除 ${n} 条选中线段？可撤销。`;

const MAX_STACK = 100;
/** Within this distance (mm) of an issue's place a line's end stands at it. */
const AT_PLACE = 1e-4;
const CHECK_DELAY_MS = 180;

export type Tool = "select" | "node" | "line" | "split" | "connect";
export type Scope = "segment" | "path";

/** The worker side of a job as the editor sees it. */
export interface JobWorker {
  postMessage(message: DielineJobRequest): void;
  terminate(): void;
  onmessage: ((e: { data: DielineJobResponse }) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

export interface EditorServices {
  notify: (text: string) => void;
  onClose: () => void;
  onImport: (result: RecognitionResult) => void;
  saveFileBytes: (name: string, bytes: Uint8Array, mime: string, extension: string) => Promise<boolean>;
  confirm: (message: string) => Promise<boolean>;
  createWorker: () => JobWorker;
  setTimeout?: (f: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

export interface PointerGesture {
  kind: "pan" | "box" | "node";
  node?: string;
  start: Point;
  client: Point;
  view: DielineView;
  before: DraftState;
  /** A node drag's draft: its own copy of the node table, in which the dragged node is replaced on each move. */
  live?: DraftState;
  shift: boolean;
  alt: boolean;
}

export interface PointerInput {
  point: Point;
  client: Point;
  button: number;
  shift: boolean;
  alt: boolean;
}

export class DielineEditorStore {
  readonly task: IllustratorTask;
  state: DraftState;
  history: DraftState[];
  future: DraftState[];
  selection = new Set<string>();
  tool: Tool = "select";
  scope: Scope = "segment";
  layerFilter = "*";
  roleFilter = "*";
  lockedLayers: string[] = [];
  issues: DraftIssue[] = [];
  result: RecognitionResult | null = null;
  busy = false;
  runningMode: DielineJobMode | "" = "";
  mergePreview = false;
  dirty = false;
  toleranceText: string;
  autoRepair: boolean;
  statusText = "";
  checkedState: DraftState | null = null;
  jobRevision = 0;
  currentJob: JobWorker | null = null;
  // Canvas state.
  view: DielineView = { ...DEFAULT_VIEW };
  canvas = { w: 1, h: 1 };
  marquee: { a: Point; b: Point } | null = null;
  selectedNodes: string[] = [];
  snap = false;
  lineStart: Point | null = null;
  overlapCandidates: string[] = [];
  /** The place of the issue last shown (a gap), marked on the canvas until the draft changes. */
  shownPlace: Point | null = null;
  spaceHeld = false;
  gesture: PointerGesture | null = null;

  private checkTimer: unknown = null;
  private listeners = new Set<() => void>();
  private painters = new Set<() => void>();
  private holeCache: {
    state: DraftState;
    holes: DraftSegment[];
    nodes: (DraftNode | undefined)[];
    rings: Ring[];
  } | null = null;
  private memos = new Map<string, { deps: readonly unknown[]; value: unknown }>();
  private closed = false;

  constructor(
    task: IllustratorTask,
    draft: DielineDraftFile | undefined,
    private readonly services: EditorServices,
  ) {
    this.task = task;
    if (draft) {
      this.state = draft.state;
      this.history = draft.history;
      this.future = draft.future;
      this.toleranceText = draft.repairTolerance !== undefined ? String(draft.repairTolerance) : "0.001";
      this.autoRepair = draft.autoRepair ?? true;
    } else {
      this.state = draftFromTask(task);
      this.history = [];
      this.future = [];
      this.toleranceText = "0.001";
      this.autoRepair = true;
    }
  }

  /** Opening: fit the view, recognise a bare task at once, and run the first local check 180 ms later. */
  open(canvasWidth: number, canvasHeight: number, withDraft: boolean): void {
    this.closed = false;
    this.canvas = { w: canvasWidth, h: canvasHeight };
    this.view = fitView(segmentsBounds(this.state, this.state.segments), canvasWidth, canvasHeight);
    if (!withDraft) this.runDielineJob("recognize");
    this.scheduleCheck();
    this.changed();
  }

  /** Listens to every change the dialog shows. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Listens to every change of the drawing, also those only the canvas shows (drags, marquee, pan). */
  subscribePaint(listener: () => void): () => void {
    this.painters.add(listener);
    return () => this.painters.delete(listener);
  }

  /** Counts the changes of the drawing the dialog shows (those beyond a drag's moves, the marquee and panning). */
  version = 0;

  /** Tells the dialog; `drawing` false when the canvas shows nothing of the change (issues, status). */
  private changed(drawing = true): void {
    if (drawing) this.version++;
    for (const l of this.listeners) l();
    if (drawing) this.repaint();
  }

  private repaint(): void {
    for (const l of this.painters) l();
  }

  // ----- derived values (kept until what they are made of is replaced; drafts are never changed in place)

  private memo<T>(name: string, deps: readonly unknown[], make: () => T): T {
    const m = this.memos.get(name);
    if (m && m.deps.length === deps.length && m.deps.every((d, i) => d === deps[i])) return m.value as T;
    const value = make();
    this.memos.set(name, { deps, value });
    return value;
  }

  get visible(): readonly DraftSegment[] {
    const { layerFilter, roleFilter } = this;
    return this.memo("visible", [this.state.segments, layerFilter, roleFilter], () =>
      this.state.segments.filter(
        (s) => (layerFilter === "*" || s.layer === layerFilter) && (roleFilter === "*" || s.role === roleFilter),
      ),
    );
  }

  get selectable(): readonly DraftSegment[] {
    const visible = this.visible;
    return this.memo("selectable", [visible, this.lockedLayers], () => {
      const locked = new Set(this.lockedLayers);
      return visible.filter((s) => !locked.has(s.layer));
    });
  }

  get selected(): readonly DraftSegment[] {
    return this.memo("selected", [this.state.segments, this.selection], () =>
      this.state.segments.filter((s) => this.selection.has(s.id)),
    );
  }

  get unknownCount(): number {
    return this.memo(
      "unknown",
      [this.state.segments],
      () => this.state.segments.filter((s) => s.role === "unknown").length,
    );
  }

  get layers(): readonly string[] {
    return this.memo("layers", [this.state.segments], () => [...new Set(this.state.segments.map((s) => s.layer))]);
  }

  /** End nodes of the selectable segments, less every node of a segment on a locked layer. */
  get editableNodes(): readonly string[] {
    const selectable = this.selectable;
    return this.memo("editable", [this.state.segments, selectable], () => {
      const locked = new Set(this.lockedLayers);
      const barred = new Set<string>();
      for (const s of this.state.segments) if (locked.has(s.layer)) barred.add(s.a).add(s.b);
      const out = new Set<string>();
      for (const s of selectable) for (const id of [s.a, s.b]) if (!barred.has(id)) out.add(id);
      return [...out];
    });
  }

  /**
   * Traced hole rings of the draft: traced again only when a hole segment or one of its nodes was
   * replaced; a node drag shows the rings from before it until it is committed.
   */
  get holeRings(): Ring[] {
    const cache = this.holeCache;
    if (cache && (cache.state === this.state || this.gesture?.kind === "node")) return cache.rings;
    const holes = this.state.segments.filter((s) => s.role === "hole");
    const nodes: (DraftNode | undefined)[] = [];
    for (const s of holes) nodes.push(nodeOf(this.state, s.a), nodeOf(this.state, s.b));
    const same = <T>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((x, i) => x === b[i]);
    const rings =
      cache && same(cache.holes, holes) && same(cache.nodes, nodes)
        ? cache.rings
        : traceRoleRings(this.state, "hole").rings;
    this.holeCache = { state: this.state, holes, nodes, rings };
    return rings;
  }

  get canImport(): boolean {
    return !this.busy && this.unknownCount === 0 && this.issues.length === 0 && (this.result?.sheets.length ?? 0) > 0;
  }

  get scale(): number {
    return pixelSize(this.view, this.canvas.w);
  }

  // ----- recording changes

  /** Abandons any running job and marks the draft changed. */
  markDraftChanged(): void {
    this.jobRevision++;
    this.stopJob();
    this.busy = false;
    this.runningMode = "";
    this.result = null;
    this.mergePreview = false;
    this.dirty = true;
    this.checkedState = null;
    this.statusText = CHANGED_NOTE;
  }

  /** Makes `next` the draft, `previous` (default the current one) one undo step. */
  pushDraftState(next: DraftState, previous: DraftState = this.state): void {
    this.endLiveDrag();
    this.history = [...this.history, previous].slice(-MAX_STACK);
    this.future = [];
    this.state = next;
    this.markDraftChanged();
    this.afterStateChange();
  }

  /** Runs an edit on a copy; a throw changes nothing and is shown through `notify`. */
  editDraft(edit: (draft: DraftState) => void): boolean {
    const copy = cloneDraft(this.state);
    try {
      edit(copy);
    } catch (e) {
      this.services.notify(errorText(e));
      this.changed();
      return false;
    }
    this.pushDraftState(copy);
    this.changed();
    return true;
  }

  undo(): void {
    if (this.history.length === 0) return;
    this.endLiveDrag();
    this.future = [this.state, ...this.future].slice(0, MAX_STACK);
    this.state = this.history[this.history.length - 1];
    this.history = this.history.slice(0, -1);
    this.markDraftChanged();
    this.afterStateChange();
    this.changed();
  }

  redo(): void {
    if (this.future.length === 0) return;
    this.endLiveDrag();
    this.history = [...this.history, this.state].slice(-MAX_STACK);
    this.state = this.future[0];
    this.future = this.future.slice(1);
    this.markDraftChanged();
    this.afterStateChange();
    this.changed();
  }

  /** Another change of the draft ends a node drag where it stands: its draft is never changed again. */
  private endLiveDrag(): void {
    if (this.gesture?.kind === "node") this.gesture = null;
  }

  private afterStateChange(): void {
    this.shownPlace = null;
    const ids = new Set(this.state.segments.map((s) => s.id));
    // The same selection stays the same set (what is drawn from it is kept).
    if (![...this.selection].every((id) => ids.has(id)))
      this.selection = new Set([...this.selection].filter((id) => ids.has(id)));
    this.selectedNodes = this.selectedNodes.filter((id) => Object.prototype.hasOwnProperty.call(this.state.nodes, id));
    this.scheduleCheck();
  }

  /** The live check: 180 ms after the last change, unless the shown issues belong to this draft. */
  private scheduleCheck(): void {
    const set = this.services.setTimeout ?? ((f: () => void, ms: number) => setTimeout(f, ms));
    const clear = this.services.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
    if (this.checkTimer !== null) clear(this.checkTimer);
    this.checkTimer = set(() => {
      this.checkTimer = null;
      if (this.closed || this.checkedState === this.state) return;
      this.issues = draftSegmentChecks(this.state);
      this.changed(false);
    }, CHECK_DELAY_MS);
  }

  // ----- jobs

  private stopJob(): void {
    this.currentJob?.terminate();
    this.currentJob = null;
  }

  /** Starts a fresh worker for one request; only the answer at the current revision is taken. */
  runDielineJob(mode: DielineJobMode): void {
    const tolerance = this.toleranceText.trim() === "" ? Number.NaN : Number(this.toleranceText);
    if (!isRepairTolerance(tolerance)) {
      this.services.notify(BAD_REPAIR_TOLERANCE);
      return;
    }
    this.stopJob();
    const revision = ++this.jobRevision;
    const sent = this.state;
    this.result = null;
    const request: DielineJobRequest = {
      revision,
      task: this.task,
      state: sent,
      mode,
      repair: mode === "repair" ? true : this.autoRepair,
      tolerance,
      lockedLayers: [...this.lockedLayers],
    };
    // What the job would refuse from its counts is refused here, without a worker repairing it first.
    const refused = refusedFromCount(request);
    if (refused) {
      this.adopt(mode, sent, refused);
      this.changed();
      return;
    }
    this.busy = true;
    this.runningMode = mode;
    let worker: JobWorker;
    try {
      worker = this.services.createWorker();
    } catch {
      this.workerFailed(sent);
      return;
    }
    this.currentJob = worker;
    worker.onmessage = (e) => {
      if (e.data.revision !== this.jobRevision || this.currentJob !== worker) return;
      this.stopJob();
      this.adopt(mode, sent, e.data);
      this.changed();
    };
    worker.onerror = () => {
      if (revision !== this.jobRevision || this.currentJob !== worker) return;
      this.stopJob();
      this.workerFailed(sent);
      this.changed();
    };
    worker.postMessage(request);
    this.changed();
  }

  private workerFailed(sent: DraftState): void {
    this.busy = false;
    this.runningMode = "";
    this.checkedState = sent;
    this.issues = [{ message: WORKER_FAILED, ids: [] }];
  }

  private adopt(mode: DielineJobMode, sent: DraftState, answer: DielineJobResponse): void {
    if ("error" in answer) {
      this.busy = false;
      this.runningMode = "";
      this.issues = answer.issues;
      this.checkedState = sent;
      this.services.notify(answer.error);
      return;
    }
    let shown = sent;
    if (!sameJson(answer.state, sent)) {
      const before = this.selection;
      this.pushDraftState(answer.state, sent);
      shown = answer.state;
      // Carry the selection over: the same id, a merged source, or a piece of a split one.
      const carried = new Set<string>();
      for (const s of shown.segments) {
        const sources = Array.isArray(s.sourceIds) ? s.sourceIds : [];
        if (
          before.has(s.id) ||
          sources.some((id) => before.has(id)) ||
          [...before].some((id) => s.id.startsWith(`${id}/`))
        )
          carried.add(s.id);
      }
      this.selection = carried;
    }
    this.busy = false;
    this.runningMode = "";
    const summary = answer.summary ? repairSummaryText(answer.summary) : "";
    if (mode === "generate" && "issues" in answer) {
      this.checkedState = shown;
      this.issues = answer.issues;
      this.result = answer.result;
      this.statusText = summary;
    } else {
      this.issues = draftSegmentChecks(shown);
      // The gaps a recognition found stay listed until the draft changes.
      const gaps = "gaps" in answer ? (answer.gaps ?? []) : [];
      if (gaps.length > 0) {
        this.issues = [...this.issues, ...gaps];
        this.checkedState = shown;
      }
      this.statusText =
        "classified" in answer ? `本地识别 ${answer.classified} 条 · 待指定 ${answer.unknown} 条。${summary}` : summary;
    }
  }

  // ----- side panel actions

  /** The role for the selected segments off locked layers. Only those segments are new records; the rest is shared. */
  setRole(role: DraftRole): void {
    const locked = new Set(this.lockedLayers);
    if (!this.selected.some((s) => !locked.has(s.layer))) return;
    const segments = this.state.segments.map((s) =>
      !this.selection.has(s.id) || locked.has(s.layer)
        ? s
        : { ...s, role, assignment: "manual" as const, reason: MANUAL_REASON },
    );
    this.pushDraftState({ nodes: this.state.nodes, segments });
    this.changed();
  }

  async deleteSelected(): Promise<void> {
    if (this.selection.size === 0) return;
    const ok = await this.services.confirm(deleteQuestion(this.selection.size));
    if (!ok || this.closed) return;
    const locked = new Set(this.lockedLayers);
    const ids = new Set(this.selection);
    this.pushDraftState({
      nodes: this.state.nodes,
      segments: this.state.segments.filter((s) => !ids.has(s.id) || locked.has(s.layer)),
    });
    this.selection = new Set();
    this.changed();
  }

  setLayerFilter(layer: string): void {
    this.layerFilter = layer;
    this.selection = new Set();
    this.changed();
  }

  setRoleFilter(role: string): void {
    this.roleFilter = role;
    this.selection = new Set();
    this.changed();
  }

  setScope(scope: Scope): void {
    this.scope = scope;
    this.changed();
  }

  toggleLock(layer: string): void {
    this.lockedLayers = this.lockedLayers.includes(layer)
      ? this.lockedLayers.filter((l) => l !== layer)
      : [...this.lockedLayers, layer];
    this.selection = new Set();
    this.selectedNodes = [];
    this.changed();
  }

  setTolerance(text: string): void {
    this.toleranceText = text;
    this.result = null;
    this.changed();
  }

  setAutoRepair(on: boolean): void {
    this.autoRepair = on;
    this.result = null;
    this.changed();
  }

  setTool(tool: Tool): void {
    this.tool = tool;
    this.lineStart = null;
    this.selectedNodes = [];
    this.mergePreview = false;
    this.changed();
  }

  setSnap(on: boolean): void {
    this.snap = on;
    this.changed();
  }

  /** X or Y of the one selected node, taken when its field is left. */
  setNodeCoordinate(axis: 0 | 1, text: string): void {
    const id = this.selectedNodes.length === 1 ? this.selectedNodes[0] : null;
    const value = Number(text);
    if (id === null || text.trim() === "" || !Number.isFinite(value) || Math.abs(value) > 1_000_000) return;
    const node = this.state.nodes[id];
    if (!node || node.point[axis] === value) return;
    const target: Point = [node.point[0], node.point[1]];
    target[axis] = value;
    this.editDraft((d) => moveNode(d, id, target));
  }

  joinNodes(merge: boolean): void {
    if (this.selectedNodes.length !== 2) return;
    const [first, second] = this.selectedNodes;
    this.editDraft((d) => joinOpenEndpoints(d, first, second, merge));
    this.selectedNodes = [];
    this.mergePreview = false;
    this.changed();
  }

  previewMerge(): void {
    if (this.selectedNodes.length === 2) this.mergePreview = true;
    this.changed();
  }

  /** An issue's segments: filters reset, its ids selected as they are, the view fitted to them. */
  showIssue(issue: DraftIssue): void {
    this.layerFilter = "*";
    this.roleFilter = "*";
    this.selection = new Set(issue.ids);
    this.shownPlace = issue.at ? [issue.at[0], issue.at[1]] : null;
    if (issue.at) {
      // A gap may be far narrower than its lines are long: the view closes in on its place, taking
      // in the nearest end of its lines (the open end a gap is closed from).
      // Ends at the place itself (lines cut there already, a run past's crossing) take in nothing.
      const [x, y] = issue.at;
      let near = Infinity;
      for (const seg of this.state.segments) {
        if (!issue.ids.includes(seg.id)) continue;
        for (const id of [seg.a, seg.b]) {
          const p = requireNode(this.state, id).point;
          const d = Math.hypot(p[0] - x, p[1] - y);
          if (d > AT_PLACE) near = Math.min(near, d);
        }
      }
      const r = Math.max(0.5, Number.isFinite(near) ? 1.5 * near : 0);
      this.view = fitView({ x: x - r, y: y - r, w: 2 * r, h: 2 * r }, this.canvas.w, this.canvas.h);
      this.changed();
    } else if (issue.ids.length > 0) this.fit(issue.ids);
    this.changed();
  }

  chooseCandidate(id: string): void {
    this.selection = selectSegments(
      this.selection,
      expandScope([id], this.scope, this.selectable, this.state.segments),
      false,
      false,
    );
    this.changed();
  }

  selectAll(): void {
    this.selection = new Set(this.selectable.map((s) => s.id));
    this.changed();
  }

  // ----- files and closing

  /** Saves the draft file; the unsaved mark clears only when nothing changed meanwhile. */
  async saveDraft(): Promise<void> {
    const revision = this.jobRevision;
    let text: string;
    try {
      const record = validateDraftFile({
        format: "pliantora-dieline",
        version: 1,
        original: this.task,
        state: this.state,
        history: this.history,
        future: this.future,
        repairTolerance: this.toleranceText.trim() === "" ? Number.NaN : Number(this.toleranceText),
        autoRepair: this.autoRepair,
      });
      text = JSON.stringify(record);
    } catch (e) {
      this.services.notify(errorText(e));
      return;
    }
    let bytes = new TextEncoder().encode(text);
    // A file the import would refuse to open again is written only without its history, if at all.
    if (bytes.byteLength > MAX_IMPORT_BYTES) {
      if (!(await this.services.confirm(DRAFT_TOO_LARGE_QUESTION))) return;
      bytes = new TextEncoder().encode(
        text.length > 0 ? JSON.stringify({ ...JSON.parse(text), history: [], future: [] }) : text,
      );
    }
    try {
      const saved = await this.services.saveFileBytes(
        `${this.task.document}.${DRAFT_EXTENSION}`,
        bytes,
        "application/json",
        DRAFT_EXTENSION,
      );
      if (saved && revision === this.jobRevision) {
        this.dirty = false;
        this.changed(false);
      }
    } catch (e) {
      this.services.notify(errorText(e));
    }
  }

  async saveRawTask(): Promise<void> {
    try {
      await this.services.saveFileBytes(
        `${this.task.document}.${RAW_TASK_EXTENSION}`,
        new TextEncoder().encode(JSON.stringify(this.task)),
        "application/json",
        RAW_TASK_EXTENSION,
      );
    } catch (e) {
      this.services.notify(errorText(e));
    }
  }

  async cancel(): Promise<void> {
    if (this.dirty && !(await this.services.confirm(CANCEL_QUESTION))) return;
    this.services.onClose();
  }

  /** Hands the result over, unless its sheets alone would make the project file too large to save. */
  confirmImport(): void {
    if (!this.canImport || !this.result) return;
    let size = 0;
    for (const sheet of this.result.sheets) {
      const { topology, ...rest } = sheet;
      void topology;
      size += new TextEncoder().encode(JSON.stringify(rest)).byteLength;
    }
    if (size > MAX_IMPORT_BYTES) {
      this.services.notify(IMPORT_TOO_LARGE);
      return;
    }
    this.services.onImport(this.result);
  }

  /** Ends the editor's life: the running job and the pending check stop. */
  dispose(): void {
    this.closed = true;
    this.stopJob();
    if (this.checkTimer !== null)
      (this.services.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>)))(
        this.checkTimer,
      );
    this.listeners.clear();
  }

  // ----- view

  fit(ids?: readonly string[]): void {
    const wanted = ids ? new Set(ids) : null;
    const box = wanted
      ? segmentsBounds(
          this.state,
          this.state.segments.filter((s) => wanted.has(s.id)),
        )
      : this.memo("bounds", [this.state, this.state.nodes, this.state.segments], () =>
          segmentsBounds(this.state, this.state.segments),
        );
    this.view = fitView(box, this.canvas.w, this.canvas.h);
    this.changed();
  }

  zoom(factor: number, centre?: Point): void {
    this.view = zoomView(this.view, factor, centre);
    this.changed();
  }

  /** Zoom field: makes the zoom (100 / pixel size) read v. */
  setZoomPercent(v: number): void {
    if (!(v > 0) || !Number.isFinite(v)) return;
    this.zoom(100 / this.scale / v);
  }

  resize(w: number, h: number): void {
    if (w === this.canvas.w && h === this.canvas.h) return;
    this.canvas = { w, h };
    this.view = resizeView(this.view, w, h);
    this.changed();
  }

  // ----- pointer gestures

  /** A gesture of the given kind that starts at e on the view and draft as they are now. */
  private gestureAt(kind: PointerGesture["kind"], e: PointerInput): PointerGesture {
    return { kind, start: e.point, client: e.client, view: this.view, before: this.state, shift: e.shift, alt: e.alt };
  }

  press(e: PointerInput): void {
    if (e.button !== 0 && e.button !== 1) return;
    const px = this.scale;
    if (e.button === 1 || (e.button === 0 && this.spaceHeld)) {
      this.gesture = this.gestureAt("pan", e);
      this.changed();
      return;
    }
    if (this.tool === "line") {
      const p = this.snap ? snapToNode(this.state, e.point, 8 * px) : e.point;
      if (!this.lineStart) {
        this.lineStart = p;
        this.changed();
        return;
      }
      const start = this.lineStart;
      this.lineStart = null;
      this.editDraft((d) => addRepairLine(d, start, p));
      return;
    }
    if (this.tool === "split") {
      const hit = hitSegments(this.state, this.selectable, e.point, 6 * px)[0];
      if (hit) {
        const seg = this.state.segments.find((s) => s.id === hit) as DraftSegment;
        const t = closestBezierT(this.state, seg, e.point);
        this.editDraft((d) => splitSegment(d, hit, t));
      }
      return;
    }
    if (this.tool === "node" || this.tool === "connect") {
      const id = nodesNear(this.state, this.editableNodes, e.point, 7 * px)[0];
      if (!id) return;
      this.selectedNodes = e.shift ? [...this.selectedNodes.filter((n) => n !== id), id].slice(-2) : [id];
      if (this.tool === "node") this.gesture = { ...this.gestureAt("node", e), node: id };
      this.changed();
      return;
    }
    this.gesture = this.gestureAt("box", e);
    this.marquee = { a: e.point, b: e.point };
    this.changed();
  }

  move(e: PointerInput): void {
    const g = this.gesture;
    if (!g) return;
    if (g.kind === "pan") {
      const dx = e.client[0] - g.client[0];
      const dy = e.client[1] - g.client[1];
      this.view = {
        ...g.view,
        x: g.view.x - (dx * g.view.w) / Math.max(1, this.canvas.w),
        y: g.view.y - (dy * g.view.h) / Math.max(1, this.canvas.h),
      };
    } else if (g.kind === "box") {
      this.marquee = { a: g.start, b: e.point };
    } else if (g.node) {
      // The first move copies the node table once (the records stay shared with the draft at the
      // press, which no edit changes in place); each move puts a new record of the dragged node
      // into that copy. Checks and traced rings wait for the release.
      if (!g.live || this.state !== g.live) {
        g.live = { nodes: { ...g.before.nodes }, segments: g.before.segments };
        this.state = g.live;
      }
      const node: DraftNode = { ...requireNode(g.before, g.node) };
      // The dragged node is left out of the snap, so the draft at the press answers as the live one.
      shiftNode(node, this.snap ? snapToNode(g.before, e.point, 8 * this.scale, g.node) : e.point);
      putNode(g.live, node);
      // A drag replaces the draft live: the job is abandoned and the result cleared.
      const shown = this.result !== null || this.busy || this.runningMode !== "";
      this.result = null;
      this.jobRevision++;
      this.stopJob();
      this.busy = false;
      this.runningMode = "";
      if (shown) this.changed();
      else this.repaint();
      return;
    }
    this.repaint();
  }

  release(e: PointerInput): void {
    const g = this.gesture;
    this.gesture = null;
    this.marquee = null;
    if (!g) return;
    if (g.kind === "node") {
      // Only the dragged node differs from the draft at the press: its text decides the undo step.
      const live = g.live;
      if (live && this.state === live && g.node) {
        if (sameJson(nodeOf(live, g.node), nodeOf(g.before, g.node))) this.state = g.before;
        else this.pushDraftState({ nodes: live.nodes, segments: live.segments }, g.before);
      }
    } else if (g.kind === "box") {
      const moved = Math.hypot(e.client[0] - g.client[0], e.client[1] - g.client[1]);
      if (moved < 4) {
        const hits = hitSegments(this.state, this.selectable, e.point, 6 * this.scale);
        this.overlapCandidates = hits;
        if (hits.length > 0) {
          const ids = expandScope([hits[0]], this.scope, this.selectable, this.state.segments);
          if (g.shift && !g.alt && ids.every((id) => this.selection.has(id)))
            this.selection = selectSegments(this.selection, ids, false, true);
          else this.selection = selectSegments(this.selection, ids, g.shift, g.alt);
        } else if (!g.shift && !g.alt) {
          this.selection = new Set();
        }
      } else {
        const crossing = e.point[0] < g.start[0];
        const ids = expandScope(
          boxSelect(this.state, this.selectable, g.start, e.point, crossing),
          this.scope,
          this.selectable,
          this.state.segments,
        );
        this.selection = selectSegments(this.selection, ids, g.shift, g.alt);
      }
    }
    this.changed();
  }

  /** Pointer cancel, window blur: a node drag puts the draft back; the gesture and marquee end. */
  cancelGesture(): void {
    const g = this.gesture;
    if (g?.kind === "node") this.state = g.before;
    this.gesture = null;
    this.marquee = null;
    this.changed();
  }

  escape(): void {
    this.cancelGesture();
    this.lineStart = null;
    this.selectedNodes = [];
    this.mergePreview = false;
    this.changed();
  }

  blur(): void {
    this.spaceHeld = false;
    this.cancelGesture();
  }
}
