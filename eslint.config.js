// Lint rules of the page, its tests, scripts and benchmarks.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

export default tseslint.config(
  { ignores: ["dist/", "dist-e2e/", "build/", "build-*/", "node_modules/", ".perf/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    plugins: { "react-hooks": reactHooks },
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      // Scripts and browser tests run in Node and hand functions to the page.
      globals: { ...globals.browser, ...globals.node, qt: "readonly" },
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" },
      ],
    },
  },
  // The compiler already knows every name in typed files.
  { files: ["**/*.ts", "**/*.tsx"], rules: { "no-undef": "off" } },
);
