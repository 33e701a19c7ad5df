import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { projectFileText, readProjectText } from "./projectFiles";
import { validateProject } from "../document/project";

// The texts the desktop reader is tested on too: the page opens exactly those the host saves again.
const folder = new URL("../../tests/fixtures/two-readers/", import.meta.url);
const cases = JSON.parse(readFileSync(new URL("cases.json", folder), "utf8")) as {
  file: string;
  accepted: boolean;
  about: string;
}[];
const REFUSALS = ["不支持的工程文件或版本", "工程文件含有无效的 Unicode 文字（不成对的代理字符）"];

describe("texts both project readers judge alike", () => {
  it.each(cases)("$file: $about", ({ file, accepted }) => {
    const text = readFileSync(new URL(file, folder), "utf8");
    if (accepted) {
      // Opened, saved, and the saved text read back alike.
      const saved = projectFileText(readProjectText(text));
      expect(() => validateProject(JSON.parse(saved))).not.toThrow();
    } else {
      let message = "";
      try {
        validateProject(JSON.parse(text));
      } catch (err) {
        message = (err as Error).message;
      }
      expect(REFUSALS).toContain(message);
    }
  });
});
