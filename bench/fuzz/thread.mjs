// The fuzz worker thread's entry: it loads TypeScript through tsx, then the worker itself.
import { register } from "tsx/esm/api";

register();
await import("./worker.ts");
