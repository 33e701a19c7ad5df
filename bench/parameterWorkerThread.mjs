// Starts the benchmark's parameter worker thread with TypeScript loading: a worker does not take the
// parent's --import hooks for a .ts entry.
import { register } from "tsx/esm/api";

register();
await import("./parameterWorkerThread.ts");
