// The project record at its borders: file validation, normalisation across format versions, and preparation on load.
import { validateFormationRecord } from "../forming/records";
import { ensureHistory, validateCadHistory } from "../history/cad";
import { rebuildOwnedSheet, rebuildSheetWithNewHistory } from "../history/replay";
import { sheetsKeptAfter } from "../history/keptStates";
import {
  fail,
  has,
  isCreaseList,
  isCutList,
  isNumber,
  isObject,
  isPair,
  isText,
  isTriple,
  type Rec,
} from "../model/checks";
import { messageOf } from "../model/errors";
import { jsonPortabilityProblem, type KeyNotes, type OtherMembers } from "../model/json";
import { hasImported } from "../model/geometry";
import { flattenBezierPath } from "../model/path";
import type { PathNode, Polygon, Project, Sheet } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import { lastStageOf, migrateLegacyExtrusionDims } from "../history/localDimensions";
import { evaluateParameters, validateParameterRecords } from "../solve/parameters";
import { applyDistanceLocks, autoLayoutNet, validatePlacementRecords } from "../solve/placement";
import { solveSpatialConstraints, validateSpatialRecords } from "../solve/spatial";
import { ensureCad } from "../history/topology";
import {
  MAX_GROUPS,
  MAX_GROUP_ID,
  MAX_GROUP_MEMBERS,
  MAX_GROUP_NAME,
  MAX_MEMBER_ID,
  MAX_OUTLINE_NODES,
  MAX_RINGS,
  MAX_RING_POINTS,
  MAX_SHEETS,
  MAX_SOURCE_NODES,
  MAX_SOURCE_PATHS,
  MAX_CREASES,
  MAX_IMPORTED_CREASES,
  MAX_PROJECT_BYTES,
} from "../model/limits";
import { jsonBytes, memberBytes, polygonMemberBytes } from "./fileBytes";

const UNSUPPORTED = "不支持的工程文件或版本";
/** The newest project format this version reads. */
export const NEWEST_PROJECT_VERSION = 11;
/** A project whose file would pass the file size limit, at a commit or at saving. */
export const PROJECT_OVER_LIMIT = "工程文件将超过 20 MB，无法保存，请拆分工程或减少纸样";
/** Said at once of a project that opened past the file size limit. */
export const OPENED_OVER_LIMIT = "工程已打开，但工程文件将超过 20 MB，减小前无法保存：请删除部分纸样或拆分工程";
const TEXT_INVALID = "工程文件含有无效的 Unicode 文字（不成对的代理字符）";
const GROUPS_INVALID = "群组数据无效";
const MEMBERS_INVALID = "群组成员引用无效";
const SHEET_INVALID = "纸样数据无效";
const CUTS_INVALID = "内部切口数据无效";
const SOURCE_INVALID = "原始刀模数据无效";
const LOCKS_INVALID = "折纸角度锁定引用无效，请解除失效引用";
const OUTLINE_INVALID = "钢笔轮廓节点无效";
const OUTLINE_MISMATCH = "曲线轮廓与纸样不一致";
const CREASES_INVALID = "折痕参数无效";
const ATTACHMENTS_INVALID = "装配数据无效";
const PROJECT_INFO_INVALID = "工程信息无效";
const NET_CAMERA_INVALID = "统一展开图视点无效";
const NET_CAMERAS_INVALID = "二维视点数据无效";
const EXTRUSION_BINDING_GONE = "拉伸尺寸引用已失效";

const MEMBER_KINDS = new Set(["point", "boundary", "crease", "cut", "face"]);
const COLOR = /^#[0-9a-fA-F]{6}$/;
const STAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

function checkGroups(groups: unknown): void {
  if (groups === undefined) return;
  if (!Array.isArray(groups) || groups.length > MAX_GROUPS) fail(GROUPS_INVALID);
  const ids = new Set<string>();
  for (const g of groups) {
    const ok =
      isObject(g) &&
      isText(g.id) &&
      g.id.length >= 1 &&
      g.id.length <= MAX_GROUP_ID &&
      !ids.has(g.id) &&
      isText(g.name) &&
      g.name.trim().length > 0 &&
      g.name.length <= MAX_GROUP_NAME &&
      Array.isArray(g.members) &&
      g.members.length <= MAX_GROUP_MEMBERS;
    if (!ok) fail(GROUPS_INVALID);
    ids.add(g.id as string);
    for (const m of g.members as unknown[]) {
      const valid =
        isObject(m) &&
        isText(m.kind) &&
        MEMBER_KINDS.has(m.kind) &&
        isText(m.sheetId) &&
        isText(m.id) &&
        m.id.length >= 1 &&
        m.id.length <= MAX_MEMBER_ID;
      if (!valid) fail(MEMBERS_INVALID);
    }
  }
}

function validPolygon(polygon: unknown): boolean {
  if (!Array.isArray(polygon) || polygon.length < 1 || polygon.length > MAX_RINGS) return false;
  for (const ring of polygon) {
    if (!Array.isArray(ring) || ring.length < 3 || ring.length > MAX_RING_POINTS) return false;
    for (const p of ring) if (!isPair(p)) return false;
  }
  return true;
}

function checkSheetFields(sheet: unknown, sheetIds: Set<string>): asserts sheet is Rec {
  const ok =
    isObject(sheet) &&
    isText(sheet.id) &&
    !sheetIds.has(sheet.id) &&
    isText(sheet.name) &&
    validPolygon(sheet.polygon) &&
    isNumber(sheet.thickness) &&
    sheet.thickness > 0 &&
    isTriple(sheet.position) &&
    (sheet.netPosition === undefined || isPair(sheet.netPosition)) &&
    isTriple(sheet.rotation) &&
    isPair(sheet.anchor) &&
    isText(sheet.color) &&
    COLOR.test(sheet.color) &&
    Array.isArray(sheet.creases) &&
    sheet.creases.length <= (hasImported(sheet) ? MAX_IMPORTED_CREASES : MAX_CREASES);
  if (!ok) fail(SHEET_INVALID);
}

function checkCuts(cuts: unknown): void {
  if (cuts !== undefined && !isCutList(cuts)) fail(CUTS_INVALID);
}

function validNode(n: unknown): boolean {
  return (
    isObject(n) && isPair(n.point) && (n.in === undefined || isPair(n.in)) && (n.out === undefined || isPair(n.out))
  );
}

function checkSource(imported: unknown): void {
  if (!has(imported, "source")) return;
  const source = (imported as Rec).source;
  const ok =
    isObject(source) &&
    source.protocol === 1 &&
    isText(source.document) &&
    Array.isArray(source.paths) &&
    source.paths.length <= MAX_SOURCE_PATHS;
  if (!ok) fail(SOURCE_INVALID);
  const paths = source.paths as unknown[];
  // Count every node before looking at any of them, so a huge node list is refused unread.
  let nodes = 0;
  for (const p of paths) {
    const list = isObject(p) ? p.nodes : undefined;
    nodes += Array.isArray(list) ? list.length : MAX_SOURCE_NODES + 1;
    if (nodes > MAX_SOURCE_NODES) fail(SOURCE_INVALID);
  }
  for (const p of paths) {
    if (!isObject(p) || !isText(p.id) || !Array.isArray(p.nodes) || p.nodes.length < 2) fail(SOURCE_INVALID);
    for (const n of p.nodes) if (!validNode(n)) fail(SOURCE_INVALID);
  }
}

function checkFolding(sheet: Rec, creaseIds: Set<string>): void {
  const folding = sheet.folding;
  if (folding === undefined || folding === null) return;
  const locked = isObject(folding) ? folding.lockedCreases : undefined;
  const limit = hasImported(sheet) ? MAX_IMPORTED_CREASES : MAX_CREASES;
  if (!Array.isArray(locked) || locked.length > limit) fail(LOCKS_INVALID);
  for (const id of locked) if (!isText(id) || !creaseIds.has(id)) fail(LOCKS_INVALID);
}

function checkOutlinePath(sheet: Rec): void {
  const path = sheet.outlinePath;
  if (path === undefined) return;
  if (!Array.isArray(path) || path.length < 3 || path.length > MAX_OUTLINE_NODES) fail(OUTLINE_INVALID);
  for (const n of path) if (!validNode(n)) fail(OUTLINE_INVALID);
  const ring = (sheet.polygon as Polygon)[0];
  // Flattening stops as soon as it must exceed ring 0, so hostile handles cannot make it run long.
  const flat = flattenBezierPath(path as PathNode[], 0.04, true, ring.length);
  if (flat.length !== ring.length) fail(OUTLINE_MISMATCH);
  for (let i = 0; i < flat.length; i++) {
    if (Math.hypot(flat[i][0] - ring[i][0], flat[i][1] - ring[i][1]) > 0.001) fail(OUTLINE_MISMATCH);
  }
}

function checkCreases(creases: unknown[]): void {
  if (!isCreaseList(creases)) fail(CREASES_INVALID);
}

function checkSheet(sheet: unknown, sheetIds: Set<string>): void {
  if (has(sheet, "formation")) validateFormationRecord((sheet as Rec).formation);
  checkSheetFields(sheet, sheetIds);
  sheetIds.add(sheet.id as string);
  checkCuts(sheet.cuts);
  checkSource(sheet.imported);
  const creases = sheet.creases as unknown[];
  const creaseIds = new Set<string>();
  for (const c of creases) if (isObject(c) && isText(c.id)) creaseIds.add(c.id);
  checkFolding(sheet, creaseIds);
  checkOutlinePath(sheet);
  checkCreases(creases);
}

function checkAttachments(attachments: unknown, sheetIds: Set<string>): void {
  if (!Array.isArray(attachments)) fail(ATTACHMENTS_INVALID);
  for (const a of attachments) {
    const ok =
      isObject(a) &&
      isText(a.id) &&
      (a.kind === "glue" || a.kind === "insert") &&
      isText(a.a) &&
      isText(a.b) &&
      sheetIds.has(a.a) &&
      sheetIds.has(a.b) &&
      a.a !== a.b &&
      isPair(a.pointA) &&
      isPair(a.pointB) &&
      isTriple(a.offset);
    if (!ok) fail(ATTACHMENTS_INVALID);
  }
}

function validCamera(c: unknown): boolean {
  return isObject(c) && isPair(c.center) && isNumber(c.scale) && c.scale > 0 && typeof c.manual === "boolean";
}

function checkView(project: Rec): void {
  const view = project.view;
  const ok =
    isText(project.name) &&
    isObject(view) &&
    isNumber(view.fold) &&
    view.fold >= 0 &&
    view.fold <= 1 &&
    typeof view.showNet === "boolean";
  if (!ok) fail(PROJECT_INFO_INVALID);
  const camera = (view as Rec).netCamera;
  if (camera !== undefined && camera !== null && !validCamera(camera)) fail(NET_CAMERA_INVALID);
}

function checkNetCameras(view: Rec): void {
  const cameras = view.netCameras;
  if (cameras === undefined || cameras === null) return;
  if (!isObject(cameras)) fail(NET_CAMERAS_INVALID);
  for (const key of Object.keys(cameras)) if (!validCamera(cameras[key])) fail(NET_CAMERAS_INVALID);
}

/**
 * The tests `validateProject` makes of a project's name and view, alone: for a project that differs
 * from one that passed only in its view (a camera move), these are the tests its result can change.
 * Throws the first failing test's message.
 */
export function validateProjectView(name: unknown, view: unknown): void {
  const value: Rec = { name, view };
  const portability = jsonPortabilityProblem(value);
  if (portability === "nesting") fail(UNSUPPORTED);
  if (portability === "text") fail(TEXT_INVALID);
  checkView(value);
  checkNetCameras(view as Rec);
}

/** The sheet itself when it has no "topology", else a shallow copy of it without one. */
export function sheetWithoutTopology<S extends object>(sheet: S): S {
  // Copying a sheet's keys costs time on sheets with very many; most files hold no topology.
  if (!Object.prototype.hasOwnProperty.call(sheet, "topology")) return sheet;
  const { topology, ...rest } = sheet as Rec;
  void topology;
  return rest as S;
}

/** A copy of the parsed project in which no sheet carries the derived "topology". */
function copyWithoutTopology(project: Rec): Project {
  const shallow: Rec = { ...project };
  shallow.sheets = (project.sheets as Rec[]).map(sheetWithoutTopology);
  return structuredClone(shallow) as Project;
}

/**
 * Accepts any parsed JSON value and returns a deep copy of it that passed every file test, in which
 * no sheet has a "topology" (a file's derived data is never trusted). Throws the message of the
 * first failing test. The argument is never changed.
 */
export function validateProject(value: unknown): Project {
  return checkProject(value, copyWithoutTopology);
}

/**
 * `validateProject` of a value the caller gives up (the fresh result of parsing a text): it is
 * checked and returned itself, every sheet's "topology" removed, instead of being copied first.
 * With `notes`, the walk over the whole value lists the keys of every sheet into them.
 */
export function validateOwnedProject(value: unknown, notes?: KeyNotes): Project {
  return checkProject(
    value,
    (project) => {
      for (const sheet of project.sheets as Rec[]) delete sheet.topology;
      return project as Project;
    },
    notes &&
      ((project) => {
        for (const sheet of project.sheets as unknown[]) if (isObject(sheet)) notes.of.add(sheet);
        return jsonPortabilityProblem(project, undefined, notes);
      }),
  );
}

type Portability = ReturnType<typeof jsonPortabilityProblem>;

/**
 * Throws what `validateProject` would throw for the file of a project `prepareProject` made from a
 * validated one, without reading it all again: preparation writes only the sheets' records and
 * histories (the replay, the locks, the 3D solve), the parameters' values and the version, so those
 * are checked, in the reader's order; everything else is as it was read.
 */
export function checkPreparedProject(project: Project): void {
  const version = project.version;
  if (!Number.isInteger(version) || version < 1 || version > NEWEST_PROJECT_VERSION) fail(UNSUPPORTED);
  const sheetIds = new Set<string>();
  for (const sheet of project.sheets) checkSheet(sheet, sheetIds);
  // The history check drops each sheet's topology: it is given stand-ins that read through to
  // the sheets (a copy would copy every unknown key of a sheet that holds thousands).
  validateCadHistory({ sheets: project.sheets.map((s) => Object.create(s) as Sheet) });
  validateParameterRecords(project.parameters, project.sheets);
}

const fileBytesOfSheet = new WeakMap<Sheet, number>();

/** Sheet keys the distance locks and the 3D solve may still write after the sheet's replay. */
const PLACEMENT_KEYS: ReadonlySet<string> = new Set(["position", "rotation", "netPosition"]);

/** A sheet's members as its compact file text holds them: their bytes with ":" and their count. */
interface Members {
  bytes: number;
  count: number;
}

/** Each prepared sheet's members but its topology and placement, measured as it was replayed. */
const unplacedOfSheet = new WeakMap<Sheet, Members>();

/**
 * The members of a sheet but its topology and placement. With `others` (what the validation's walk
 * noted of the sheet as read, which the replay carries along unchanged), only the sheet's record
 * keys and the noted containers are walked.
 */
function unplacedMembers(sheet: Sheet, others?: OtherMembers, fields?: ReadonlySet<string>): Members {
  const m: Members = others ? { bytes: others.bytes, count: others.count } : { bytes: 0, count: 0 };
  const add = (key: string) => {
    if (key === "topology" || PLACEMENT_KEYS.has(key)) return;
    const b = sheetMemberBytes(sheet, key);
    if (b < 0) return;
    m.bytes += b;
    m.count++;
  };
  if (others && fields) {
    for (const c of others.containers) m.bytes += jsonBytes(c);
    for (const key of fields) if (Object.prototype.hasOwnProperty.call(sheet, key)) add(key);
  } else {
    for (const key of Object.keys(sheet)) add(key);
  }
  return m;
}

/** `memberBytes` of a sheet's member, its polygon's rings measured once each. */
function sheetMemberBytes(sheet: Sheet, key: string): number {
  return key === "polygon" ? polygonMemberBytes(sheet as unknown as Rec) : memberBytes(sheet as unknown as Rec, key);
}

/** Bytes of a sheet's compact file text: its topology left out. */
function sheetFileBytes(sheet: Sheet): number {
  const unplaced = unplacedOfSheet.get(sheet);
  if (!unplaced && (!isObject(sheet) || typeof sheet.toJSON === "function")) return jsonBytes(sheet, "topology");
  let { bytes, count } = unplaced ?? unplacedMembers(sheet);
  for (const key of PLACEMENT_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(sheet, key)) continue;
    const b = memberBytes(sheet as unknown as Rec, key);
    if (b < 0) continue;
    bytes += b;
    count++;
  }
  return 2 + bytes + Math.max(0, count - 1);
}

/**
 * Bytes of the project's file written without indentation: each sheet without its topology, and
 * the rest. Sheets are records nothing changes in place: each is measured once. With `limit`, the
 * count stops at the first sheet that takes it past that: it is then only known to pass it.
 */
export function projectFileBytes(project: Project, limit = Infinity): number {
  let n = jsonBytes({ ...project, sheets: [] }) + Math.max(0, project.sheets.length - 1);
  for (const sheet of project.sheets) {
    if (n > limit) break;
    let size = fileBytesOfSheet.get(sheet);
    if (size === undefined) {
      size = sheetFileBytes(sheet);
      fileBytesOfSheet.set(sheet, size);
    }
    n += size;
  }
  return n;
}

/**
 * Throws "工程文件将超过 20 MB…" for a project whose file would be larger than a project file may
 * be. With `previous` (the project a commit starts from): a project past the limit already (one
 * opened so) may stay past it while it does not grow, so that edits can bring it back within.
 */
export function checkProjectBytes(project: Project, previous?: Project): void {
  const size = projectFileBytes(project, previous ? Infinity : MAX_PROJECT_BYTES);
  if (size <= MAX_PROJECT_BYTES || (previous && size <= projectFileBytes(previous))) return;
  fail(PROJECT_OVER_LIMIT);
}

function checkProject(
  value: unknown,
  take: (project: Rec) => Project,
  portable: (value: Rec) => Portability = jsonPortabilityProblem,
): Project {
  if (
    !isObject(value) ||
    value.format !== "pliantora" ||
    !Number.isInteger(value.version) ||
    (value.version as number) < 1 ||
    (value.version as number) > NEWEST_PROJECT_VERSION ||
    !Array.isArray(value.sheets) ||
    value.sheets.length < 1 ||
    value.sheets.length > MAX_SHEETS
  ) {
    fail(UNSUPPORTED);
  }
  // Deeper nesting or a lone surrogate could not be saved again (the desktop reader refuses both).
  const portability = portable(value);
  if (portability === "nesting") fail(UNSUPPORTED);
  if (portability === "text") fail(TEXT_INVALID);
  checkGroups(value.groups);
  const sheetIds = new Set<string>();
  for (const sheet of value.sheets as unknown[]) checkSheet(sheet, sheetIds);
  checkAttachments(value.attachments, sheetIds);
  checkView(value);
  validatePlacementRecords(value.placementConstraints);
  validateSpatialRecords(value.spatialConstraints);

  const copy = take(value);
  validateCadHistory(copy);
  validateParameterRecords(copy.parameters, copy.sheets);
  checkNetCameras(copy.view as Rec);
  return copy;
}

function decideVersion(project: Project): number {
  const keeps11 = project.version === 11 || (Array.isArray(project.groups) && project.groups.length > 0);
  let version = 8;
  if (project.version === 10 || project.sheets.some((s) => Array.isArray(s.cuts) && s.cuts.length > 0)) version = 10;
  else if (project.version === 9 || project.sheets.some(hasImported)) version = 9;
  return keeps11 ? 11 : version;
}

/**
 * Brings an accepted project of any format version to the current shape, in place, and returns it:
 * decides the format version (8 to 11, never lower than an 8-or-later version given), adds empty
 * "groups" and "parameters", gives every sheet its history and topology, turns old extrusion-side
 * dimensions into extrusion lengths and places sheets without a net position. Applied to its own
 * result it changes nothing. Throws only the extrusion migration's conflict message.
 */
export function normaliseProject(project: Project): Project {
  return normalise(project);
}

/**
 * `normaliseProject` of a project every sheet of which is replayed right after: a sheet without a
 * topology is not named (its replay names it), so a sheet's stored outline never gives labels the
 * replay does not. Sheets without history get one.
 */
export function normaliseForReplay(project: Project): Project {
  return normalise(project, new Map());
}

/**
 * `normaliseProject`; with `unnamed`, a sheet without topology is not named but added to it, true
 * when its history was made here: its replay, which must follow, names it.
 */
function normalise(project: Project, unnamed?: Map<Sheet, boolean>): Project {
  project.version = decideVersion(project);
  if (project.groups === undefined) project.groups = [];
  if (project.parameters === undefined) project.parameters = [];
  for (const sheet of project.sheets) {
    if (unnamed && !sheet.topology) {
      unnamed.set(sheet, !sheet.cad);
      ensureHistory(sheet);
    } else {
      ensureCad(sheet);
    }
  }
  migrateLegacyExtrusionDims(project);
  autoLayoutNet(project);
  return project;
}

function isStamp(v: unknown): boolean {
  if (typeof v !== "string" || !STAMP.test(v)) return false;
  const t = Date.parse(v);
  return Number.isFinite(t) && new Date(t).toISOString() === v;
}

/**
 * Makes a project consistent for the workbench, in place, and returns it: normalises it, evaluates
 * the parameters, writes bound values into extrusion lengths and local dimensions, replays every
 * sheet's history, checks every sheet, and solves the distance locks and 3D constraints (a failure
 * of those two solves leaves the sheets as stored and is kept for `preparationNotice`). An
 * "updated" stamp that is missing or not an ISO time text becomes the current time, so the next
 * commit can advance it. Accepts its own result. A project whose file would pass 20 MB is prepared
 * all the same and says so through `preparationNotice`. Throws the failing step's message; the
 * project may then be partly changed and must be discarded. `notes`: the sheets' key lists and
 * measures from the validation of the same reading, if any.
 */
export function prepareProject(project: Project, notes?: KeyNotes): Project {
  // Sheets are named by their replay below, not before it as well.
  const unnamed = new Map<Sheet, boolean>();
  normalise(project, unnamed);
  project.parameters = evaluateParameters(project.parameters ?? []);
  const parameters = project.parameters;
  const byId = new Map(parameters.map((p) => [p.id, p] as const));

  for (const p of parameters) {
    const b = p.binding;
    if (!b || b.extrusionId === undefined) continue;
    const sheet = project.sheets.find((s) => s.id === b.sheetId);
    const feature = sheet?.cad?.features.find((f) => f.id === b.extrusionId);
    if (!feature || feature.kind !== "extrude") fail(EXTRUSION_BINDING_GONE);
    feature.length = p.value;
  }

  for (const sheet of project.sheets) {
    const dims = sheet.cad?.localDimensions;
    if (!dims || dims.length === 0) continue;
    const stage = lastStageOf(sheet);
    for (const d of dims) {
      if (d.frozen) continue;
      const b = byId.get(d.parameterId)?.binding;
      if (
        b &&
        b.sheetId === sheet.id &&
        b.mode === "local" &&
        b.extrusionId === undefined &&
        b.edgeId === d.edgeId &&
        (b.stage ?? stage) === d.stage
      ) {
        d.length = (byId.get(d.parameterId) as { value: number }).value;
      }
    }
  }

  // The project is changed in place: its sheets become their rebuilt selves, each measured as it is
  // rebuilt for the file size.
  const kept = sheetsKeptAfter(project.sheets.map((s) => s.id));
  project.sheets = project.sheets.map((sheet) => {
    const keep = kept.has(sheet.id);
    const rebuilt = unnamed.get(sheet)
      ? rebuildSheetWithNewHistory(sheet, true, keep)
      : rebuildOwnedSheet(sheet, notes?.keys.get(sheet), keep);
    unplacedOfSheet.set(rebuilt, unplacedMembers(rebuilt, notes?.others.get(sheet), notes?.fields));
    return rebuilt;
  });
  for (const sheet of project.sheets) validateSheetGeometry(sheet);
  // A file whose locks or 3D constraints cannot be solved here (a solve that ran out of time on a
  // slower machine, say) still opens, as it was saved; the failure is kept to be shown.
  const failures: string[] = [];
  const places = project.sheets.map((s) => [s.position, s.netPosition] as const);
  try {
    applyDistanceLocks(project, undefined, { keepHeld: true });
  } catch (err) {
    project.sheets.forEach((s, i) => {
      s.position = places[i][0];
      if (places[i][1] !== undefined) s.netPosition = places[i][1];
    });
    failures.push(messageOf(err));
  }
  try {
    solveSpatialConstraints(project);
  } catch (err) {
    failures.push(messageOf(err));
  }
  // A file past the size limit opens (it can be viewed, exported and made smaller), and says so.
  const said: string[] = [];
  if (projectFileBytes(project, MAX_PROJECT_BYTES) > MAX_PROJECT_BYTES) said.push(OPENED_OVER_LIMIT);
  if (failures.length > 0) said.push(UNSOLVED + failures.join("；"));
  if (said.length > 0) notices.set(project, said.join("；"));
  else notices.delete(project);
  if (!isStamp(project.updated)) project.updated = new Date().toISOString();
  return project;
}

const UNSOLVED = "约束未能求解，已按保存的位置打开：";
const notices = new WeakMap<Project, string>();

/**
 * What `prepareProject` has to say of that project, if anything: that it opened past the file size
 * limit ("工程已打开，但工程文件将超过 20 MB…"), and what it could not solve
 * ("约束未能求解，已按保存的位置打开：…"), joined by "；".
 */
export function preparationNotice(project: Project): string | undefined {
  return notices.get(project);
}
