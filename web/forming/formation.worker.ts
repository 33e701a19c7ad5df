// The forming job's module worker: one request in, exactly one answer out.
import { formationJobHandler, type FormationJobRequest } from "./job";

self.onmessage = (e: MessageEvent<FormationJobRequest>) => {
  (self as unknown as Worker).postMessage(formationJobHandler(e.data));
};
