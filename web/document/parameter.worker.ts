// The parameter worker: one request in, one answer out (a warm-up or a brief gets none); the page
// terminates it afterwards.
import { isWarmUp } from "../model/workerWarmUp";
import { answerParameterJob, parameterWarmUp, takeBrief } from "./solveProject";
import type { ParameterJobRequest } from "./parameterJob";

self.onmessage = (event: MessageEvent<ParameterJobRequest>) => {
  if (isWarmUp(event.data)) return void parameterWarmUp();
  if (takeBrief(event.data)) return;
  (self as unknown as Worker).postMessage(answerParameterJob(event.data));
};
