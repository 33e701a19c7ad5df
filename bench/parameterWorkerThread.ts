// The parameter worker of the page as a thread of the benchmark process: one answer per request.
import { parentPort } from "node:worker_threads";
import { answerParameterJob } from "../web/document/solveProject";
import type { ParameterJobRequest } from "../web/document/parameterJob";

parentPort!.on("message", (request: ParameterJobRequest) => parentPort!.postMessage(answerParameterJob(request)));
