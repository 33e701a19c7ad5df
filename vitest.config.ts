import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts", "web/**/*.test.tsx", "scripts/**/*.test.mjs", "tests/**/*.test.mjs"],
    environment: "node",
    testTimeout: 30000,
    passWithNoTests: true,
  },
});
