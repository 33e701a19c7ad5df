import { defineConfig } from "vite";

// The desktop host embeds this build and runs it on Chromium 102, so nothing newer may be emitted.
export const browserTarget = ["chrome102", "edge102", "firefox102", "safari15.4"];

export default defineConfig({
  root: ".",
  // Absolute asset links: the host answers every unknown path with the page, nested ones included.
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: browserTarget,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4000,
    rollupOptions: {
      output: {
        // The 3D library and the PDF writer are chunks of their own, which the page preloads.
        codeSplitting: {
          groups: [
            { name: "three", test: /[\\/]node_modules[\\/]three[\\/]/ },
            { name: "pdf", test: /[\\/]node_modules[\\/]jspdf[\\/]/ },
          ],
        },
      },
      onwarn(warning, warn) {
        // The icon package marks its modules "use client"; that means nothing in a plain bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  worker: {
    format: "es",
  },
  server: { host: "127.0.0.1" },
  preview: { host: "127.0.0.1" },
});
