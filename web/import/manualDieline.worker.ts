// The dieline job's module worker: one request in, one answer out.
import { dielineJobHandler, errorText, type DielineJobRequest } from "./job";

self.onmessage = (e: MessageEvent<DielineJobRequest>) => {
  let answer;
  try {
    answer = dielineJobHandler(e.data);
  } catch (err) {
    // The handler answers its own failures; this guards a request that is not even a record.
    const error = errorText(err);
    answer = {
      revision: (e.data as { revision?: number } | null)?.revision ?? 0,
      mode: "generate",
      error,
      issues: [{ message: error, ids: [] }],
      result: null,
    };
  }
  (self as unknown as Worker).postMessage(answer);
};
