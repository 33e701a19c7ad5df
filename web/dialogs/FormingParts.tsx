// The forming dialog's smaller views: face and edge options, the hinge angle field, the report and
// the flat sheet the base, edges and contact faces are picked on.
import { type ReactNode } from "react";
import { DecimalInput } from "../controls/DecimalInput";
import { boundsNote } from "../controls/numberText";
import type { Sheet } from "../model/types";
import {
  formationStatusLabels,
  type FormationCandidate,
  type FormationReport,
  type FormationTarget,
} from "../forming/records";
import { formationTopology, type FormationCatalogue } from "../forming/topology";
import {
  LOCATE_LIMIT,
  collisionLabel,
  hingeLock,
  piecePath,
  pickerFrame,
  reportLines,
  withAngleLock,
  withHingeAngle,
  withSwapped,
} from "./formingDialogModel";

/** The options of a face or edge choice, after an empty first one when it is given. */
export function Options({
  first,
  items,
}: {
  first?: string;
  items: readonly { id: string; name: string }[] | undefined;
}) {
  return (
    <>
      {first !== undefined && <option value="">{first}</option>}
      {(items ?? []).map((x) => (
        <option key={x.id} value={x.id}>
          {x.name}
        </option>
      ))}
    </>
  );
}

/** A hinge angle field: keeps what is typed, passes on only a finite angle within ±180. */
function AngleInput({
  id,
  angle,
  disabled,
  onAngle,
}: {
  id: string;
  angle: number;
  disabled: boolean;
  onAngle: (angle: number) => void;
}) {
  return (
    <DecimalInput
      aria-label={`成型折角 ${id}`}
      min="-180"
      max="180"
      value={angle}
      disabled={disabled}
      refuse={(v) => boundsNote(v, -180, 180, "°")}
      onValue={onAngle}
    />
  );
}

/** The hinge at `place` of the candidate's order: its angle, its lock, and moves up and down the order. */
export function HingeRow({
  sheet,
  target,
  candidate,
  place,
  onCandidate,
  onTarget,
}: {
  sheet: Sheet;
  target: FormationTarget;
  candidate: FormationCandidate;
  place: number;
  onCandidate: (candidate: FormationCandidate) => void;
  onTarget: (target: FormationTarget) => void;
}) {
  const id = candidate.sequence[place];
  const hinge = candidate.hinges.find((h) => h.id === id);
  const { sheetLock, lock } = hingeLock(sheet, target, id);
  const move = (to: number) => onCandidate(withSwapped(candidate, place, to));
  return (
    <div className="formation-angle-row">
      <span>{`${place + 1}. ${id}`}</span>
      <AngleInput
        id={id}
        angle={hinge?.angle ?? 0}
        disabled={lock}
        onAngle={(angle) => onCandidate(withHingeAngle(candidate, id, angle))}
      />
      °
      <label>
        <input
          type="checkbox"
          aria-label={`锁角 ${id}`}
          checked={lock}
          disabled={sheetLock}
          onChange={(e) => onTarget(withAngleLock(target, id, e.target.checked, hinge?.angle ?? 0))}
        />
        锁角
      </label>
      <button type="button" disabled={place === 0} onClick={() => move(place - 1)}>
        上移
      </button>
      <button type="button" disabled={place === candidate.sequence.length - 1} onClick={() => move(place + 1)}>
        下移
      </button>
      <small>{hinge?.reason}</small>
    </div>
  );
}

/** The report of the shown candidate. */
export function ReportBlock({
  report,
  onLocate,
}: {
  report: FormationReport;
  onLocate: (progress: number) => void;
}): ReactNode {
  const [residuals, shape, process] = reportLines(report);
  return (
    <div className={`formation-report ${report.status}`}>
      <h4>{formationStatusLabels[report.status]}</h4>
      <p>{residuals}</p>
      <p>{shape}</p>
      <p>{process}</p>
      {report.messages.map((m, i) => (
        <p key={i}>{m}</p>
      ))}
      {report.collisions.slice(0, LOCATE_LIMIT).map((c, i) => (
        <button key={i} type="button" onClick={() => onLocate(c.progress)}>
          {collisionLabel(c)}
        </button>
      ))}
    </div>
  );
}

/** The flat sheet with its faces and numbered edges, for picking the base, edges and contact faces. */
export function Picker(p: {
  sheet: Sheet;
  catalogue: FormationCatalogue;
  base: string;
  edgeA: string;
  edgeB: string;
  onFace: (i: number) => void;
  onEdge: (id: string) => void;
}) {
  const pieces = formationTopology(p.sheet).pieces;
  const { viewBox, big } = pickerFrame(p.sheet);
  return (
    <svg className="formation-picker" aria-label="成型固定面与配对边拾取图" viewBox={viewBox}>
      {pieces.map((piece, i) => {
        const face = p.catalogue.faces[i];
        return (
          <g key={face.id} onClick={() => p.onFace(i)}>
            <path
              d={piecePath(piece)}
              fill={face.id === p.base ? "#ade4d9" : "#f7f2e7"}
              fillRule="evenodd"
              stroke="#6a7889"
              strokeWidth="0.3"
            />
            <text x={face.point[0]} y={face.point[1]} fontSize={big / 40} textAnchor="middle" dominantBaseline="middle">
              {face.id}
            </text>
          </g>
        );
      })}
      {p.catalogue.edges.map((e) => (
        <line
          key={e.id}
          x1={e.a[0]}
          y1={e.a[1]}
          x2={e.b[0]}
          y2={e.b[1]}
          stroke={e.id === p.edgeA || e.id === p.edgeB ? "#e47e15" : "transparent"}
          strokeWidth={big / 120}
          onClick={() => p.onEdge(e.id)}
        >
          <title>{e.name}</title>
        </line>
      ))}
    </svg>
  );
}
