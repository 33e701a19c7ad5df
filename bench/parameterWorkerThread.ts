// The parameter worker of the page as a thread of the benchmark process: one answer per request.
import { parentPort } from "node:worker_threads";
import { answerParameterJob, parameterWarmUp, takeBrief } from "../web/document/solveProject";
import type { ParameterJobRequest } from "../web/document/parameterJob";
import { isWarmUp } from "../web/model/workerWarmUp";

// The warm-up and the brief are the page's; their answers only let the benchmark start the job once
// they are done (and print how long the brief took while the spare waited).
parentPort!.on("message", (request: ParameterJobRequest) => {
  const t0 = performance.now();
  if (isWarmUp(request)) {
    parameterWarmUp();
    parentPort!.postMessage("ready");
  } else if (takeBrief(request)) {
    parentPort!.postMessage({ briefed: performance.now() - t0 });
  } else {
    const answer = answerParameterJob(request);
    const solved = performance.now() - t0;
    parentPort!.postMessage(answer);
    // After the answer, so the job's figure does not wait for it.
    parentPort!.postMessage({ solved, posted: performance.now() - t0 - solved });
  }
});
