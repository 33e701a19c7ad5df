// Records of a forming check stored on a sheet (key "formation"): target, settings, candidate and report.

export type FormationKind = "box" | "tray" | "other";

/** What the folded result must satisfy. */
export interface FormationTarget {
  kind: FormationKind;
  /** Face identifier (p1, p2, ...) of the fixed face. */
  base: string;
  /** Wanted extents along X, Y, Z in mm; null = free. */
  dimensions: [number | null, number | null, number | null];
  edgePairs: { a: string; b: string; [extra: string]: unknown }[];
  contacts: { a: string; b: string; [extra: string]: unknown }[];
  /** Hinge id -> signed degrees. */
  angles: Record<string, number>;
  complete?: boolean;
  [extra: string]: unknown;
}

/** How strictly a candidate is checked. */
export interface FormationSettings {
  positionTolerance: number;
  angleTolerance: number;
  maxDepth: number;
  maxEvaluations: number;
  allowCoplanarContact?: boolean;
  [extra: string]: unknown;
}

export interface FormationHinge {
  id: string;
  /** Signed degrees, positive valley. */
  angle: number;
  reason: string;
  [extra: string]: unknown;
}

/** A proposed folded state and fold order. */
export interface FormationCandidate {
  name: string;
  kind: "closed" | "open";
  base: string;
  confidence: number;
  summary: string;
  hinges: FormationHinge[];
  sequence: string[];
  assumptions: string[];
  [extra: string]: unknown;
}

export interface FormationCollision {
  a: string;
  b: string;
  progress: number;
  [extra: string]: unknown;
}

export interface FormationProcess {
  status: "passed" | "unknown" | "failed" | "not_checked";
  evaluations: number;
  certified: number;
  unresolved: number;
  [extra: string]: unknown;
}

export interface FormationReport {
  basis: string;
  candidateBasis: string;
  status: "satisfied" | "pending" | "failed";
  maxPosition: number;
  maxAngle: number;
  worstConnection: string;
  collisions: FormationCollision[];
  process: FormationProcess;
  messages: string[];
  dimensions: [number, number, number];
  surfaceClosed: boolean;
  iterations: number;
  stale?: boolean;
  [extra: string]: unknown;
}

/** The forming result the user applied (sheet key "formation"). */
export interface FormationRecord {
  geometryKey: string;
  target: FormationTarget;
  settings: FormationSettings;
  report: FormationReport;
  candidate: FormationCandidate;
  [extra: string]: unknown;
}
