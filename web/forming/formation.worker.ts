// The forming job's module worker: one request in, exactly one answer out (a warm-up gets none).
import { isWarmUp } from "../model/workerWarmUp";
import { formationJobHandler, formationWarmUp, type FormationJobRequest } from "./job";

self.onmessage = (e: MessageEvent<FormationJobRequest>) => {
  if (isWarmUp(e.data)) return void formationWarmUp();
  (self as unknown as Worker).postMessage(formationJobHandler(e.data));
};
