import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts", "web/**/*.test.tsx", "scripts/**/*.test.mjs", "tests/**/*.test.mjs"],
    environment: "node",
    // A limit for a hang, not a speed goal: the heaviest tests take seconds alone and several times that
    // on two busy cores.
    testTimeout: 120000,
    passWithNoTests: true,
  },
});
