// Projects and storages the snapshot tests share.
import { vi } from "vitest";
import { newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import { sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { projectFileText, readProjectText } from "./projectFiles";
import type { StorageLike } from "./localStore";

/** A storage that throws on every touch (privacy modes, sandboxed frames). */
export const brokenStorage: StorageLike = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("SecurityError");
  },
};

/** A project our reader refuses. */
export function unreadable() {
  const p = prepareProject(newProject());
  p.sheets[0].position = [2e7, 0, 0];
  return p;
}

/** A sample project as our reader opens it from its file. */
export function openedSample(name: Parameters<typeof sampleProject>[0]): Project {
  return readProjectText(projectFileText(prepareProject(sampleProject(name))));
}

/** True when `run` parses JSON. */
export function parsesIn(run: () => void): boolean {
  const parse = vi.spyOn(JSON, "parse");
  try {
    run();
    return parse.mock.calls.length > 0;
  } finally {
    parse.mockRestore();
  }
}
