// The parameter worker: one request in, one answer out (a warm-up gets none); the page terminates it afterwards.
import { isWarmUp } from "../model/workerWarmUp";
import { answerParameterJob, parameterWarmUp } from "./solveProject";
import type { ParameterJobRequest } from "./parameterJob";

self.onmessage = (event: MessageEvent<ParameterJobRequest>) => {
  if (isWarmUp(event.data)) return void parameterWarmUp();
  (self as unknown as Worker).postMessage(answerParameterJob(event.data));
};
