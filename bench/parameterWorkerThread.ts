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
  } else parentPort!.postMessage(answerParameterJob(request));
});
