// The parameter worker: validates the project it is sent and answers it rebuilt and checked (or solved for the 3D constraints only).
import { prepareProject, validateProject } from "../document/project";
import { messageOf } from "../model/errors";
import type { ParameterJobRequest, ParameterJobResponse } from "./parameterJob";
import { solveSpatialConstraints } from "./spatial";

/**
 * The answer to one request: the project validated as a file is, then rebuilt and checked as on
 * opening ("spatial": its 3D constraints solved); any failure answers its message.
 */
export function answerParameterJob(request: ParameterJobRequest): ParameterJobResponse {
  const revision = request.revision;
  try {
    const copy = validateProject(request.project);
    const project = request.mode === "spatial" ? solveSpatialConstraints(copy) : prepareProject(copy);
    return { revision, project };
  } catch (err) {
    return { revision, error: messageOf(err) };
  }
}

declare const WorkerGlobalScope: { new (): unknown } | undefined;

if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  self.onmessage = (e: MessageEvent<ParameterJobRequest>) => {
    (self as unknown as Worker).postMessage(answerParameterJob(e.data));
  };
}
