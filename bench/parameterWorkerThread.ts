// The parameter worker of the page as a thread of the benchmark process: one answer per request.
import { parentPort } from "node:worker_threads";
import { answerParameterJob, parameterWarmUp } from "../web/document/solveProject";
import type { ParameterJobRequest } from "../web/document/parameterJob";
import { isWarmUp } from "../web/model/workerWarmUp";

// The warm-up is the page's; its "ready" only lets the benchmark start the job once it is done.
parentPort!.on("message", (request: ParameterJobRequest) => {
  if (isWarmUp(request)) {
    parameterWarmUp();
    parentPort!.postMessage("ready");
  } else {
    const t0 = performance.now();
    const answer = answerParameterJob(request);
    const solved = performance.now() - t0;
    parentPort!.postMessage(answer);
    // After the answer, so the job's figure does not wait for it.
    parentPort!.postMessage({ solved, posted: performance.now() - t0 - solved });
  }
});
