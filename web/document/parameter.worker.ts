// The parameter worker: one request in, one answer out; the page terminates it afterwards.
import { answerParameterJob } from "./solveProject";
import type { ParameterJobRequest } from "./parameterJob";

self.onmessage = (event: MessageEvent<ParameterJobRequest>) => {
  (self as unknown as Worker).postMessage(answerParameterJob(event.data));
};
