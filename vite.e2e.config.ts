import { resolve } from "node:path";
import { defineConfig } from "vite";
import { browserTarget } from "./vite.config";

// Test-only pages (kernel in a worker and the like); never part of the shipped build.
export default defineConfig({
  root: resolve(__dirname, "e2e/fixtures"),
  base: "./",
  publicDir: false,
  build: {
    outDir: resolve(__dirname, "dist-e2e"),
    emptyOutDir: true,
    target: browserTarget,
    rollupOptions: {
      input: {
        worker: resolve(__dirname, "e2e/fixtures/worker.html"),
        crash: resolve(__dirname, "e2e/fixtures/crash.html"),
        dieline: resolve(__dirname, "e2e/fixtures/dieline-editor.html"),
        forming: resolve(__dirname, "e2e/fixtures/forming-probe.html"),
        "ai-section": resolve(__dirname, "e2e/fixtures/ai-section.html"),
        parameterJob: resolve(__dirname, "e2e/fixtures/parameter-job.html"),
        spareFailure: resolve(__dirname, "e2e/fixtures/spare-failure.html"),
        recoveryStore: resolve(__dirname, "e2e/fixtures/recovery-store.html"),
      },
    },
  },
  worker: { format: "es" },
});
