// Contract of the feature appliers that `rebuildSheet` (./replay) runs, one per feature kind (the
// table is ./appliers); the history records themselves live with the other file records in the model.
import type { Sheet } from "../model/types";
import type { CadRecord, Feature, FeatureEdge, TopologyEdge, TopologyVertex } from "../model/cadTypes";
import type { Point, Ring } from "../model/types";

export * from "../model/cadTypes";

// ---------------------------------------------------------------------------
// A replay's naming, ring by ring (./naming).

/** The names one naming gave one ring. Shared by later namings, never changed. */
export interface RingNames {
  /** The ring the naming was given, and the ring it named: split at feature-edge ends (often the same). */
  given: Ring;
  ring: Ring;
  /** The ring's place in the polygon its edges and vertices were made for. */
  at: number;
  edges: TopologyEdge[];
  vertices: TopologyVertex[];
  /** Edges that lie on no feature edge: their identifiers hold the ring's place. */
  free: number[];
  /** Box of `ring` (minX, minY, maxX, maxY), grown by the widest split pad of its edges. */
  box: Float64Array;
  /** The edit's feature edges the record was named from by position: an edit leaving the ring makes the same. */
  chunk?: readonly FeatureEdge[];
}

/** The names of every ring after one step of a replay. */
export interface RingNaming {
  /** The names of every ring at its place, ring by ring. */
  placedRings(): RingNames[];
  /** The records ring by ring as kept: a record may have been made for another place (its `at`). */
  ringRecords(): readonly RingNames[];
  /** A record at place r (itself when made there). */
  placed(rec: RingNames, r: number): RingNames;
  /** True when `id` names a vertex of the base, whose identifier goes with its point wherever its ring stands. */
  isBaseVertex(id: string): boolean;
  /** The base vertex identifier at a point, if any. */
  baseVertexAt(p: Point): string | undefined;
}

// ---------------------------------------------------------------------------
// Feature appliers.

/** What a replay step knows besides the working sheet and the feature edges. */
export interface ReplayContext {
  /** The history being replayed (also the working sheet's "cad"). Read only. */
  history: CadRecord;
  /** 1-based position of the feature in the history. */
  step: number;
  /** The naming after the step before, ring by ring. */
  naming?: RingNaming;
  /** Set by a step whose face lookup read the history's deleted lines. */
  readDeletedLines?: boolean;
}

/** The working sheet and feature-edge list after one applied feature. */
export interface ReplayStepResult {
  sheet: Sheet;
  edges: FeatureEdge[];
  /** Given when `edges` are the rings' own edges, ring by ring (an edit): those ring chunks. */
  chunks?: FeatureEdge[][];
}

/**
 * Applies one feature during `rebuildSheet`.
 * - `sheet` is the replay's working sheet: its "topology" is the one computed after the previous
 *   step, its "cad" is the history being replayed. The applier may change it in place or return
 *   a new sheet record (extrusion, cut and holes do); the replay sets "cad" back afterwards and
 *   recomputes the topology.
 * - `edges` is the feature-edge list F; the applier may append to it in place and return it, or
 *   return a new list (the edit applier replaces it).
 * - Failures are thrown with their bare message; the replay adds the step prefix.
 */
export type FeatureApplier<F extends Feature> = (
  sheet: Sheet,
  feature: F,
  edges: FeatureEdge[],
  context: ReplayContext,
) => ReplayStepResult;
