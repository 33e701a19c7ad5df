// Commit latency of the workbench (one keystroke in a sheet name, one vertex move) on 1, 10 and 100 sheets with real histories,
// and the memory a full undo stack of 80 steps holds on a 100-sheet project.
// Goal: a keystroke commit on 100 sheets inside one 60 Hz frame (16.7 ms); 80 undo steps cost little more than the changed sheets.
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { newId } from "../web/model/ids";
import { deepClone } from "../web/model/json";
import type { Project } from "../web/model/types";
import { initialWorkbenchState, type WorkbenchHandles, type WorkbenchState } from "../web/workbench/state";
import { createOperations, createStore } from "../web/workbench/workbench";
import { printResults, runCase } from "./harness";
import { projectOf, sheetWithHistory } from "./histories";

const typical = sheetWithHistory(20);
const medium = sheetWithHistory(60);

function workload(n: number): Project {
  return projectOf(
    Array.from({ length: n }, (_, i) => {
      const s = deepClone(i % 2 === 0 ? typical : medium);
      s.id = newId();
      s.name = `纸样 ${i + 1}`;
      s.position = [i * 400, 0, 0];
      delete s.netPosition;
      return s;
    }),
  );
}

const noHandles: WorkbenchHandles = {
  scene: null,
  net: null,
  parameter: null,
  placement: null,
  spatial: null,
  holeSession: null,
};

/** A store holding `project` with its last sheet current, and the operations over it. */
function workbench(project: Project) {
  const start: WorkbenchState = { ...initialWorkbenchState(), project };
  start.currentSheetId = project.sheets[project.sheets.length - 1].id;
  const store = createStore(start);
  const ops = createOperations(store, noHandles, { duplicateSheet: (s) => s });
  return { store, ops, start };
}

function check(ok: boolean): void {
  if (!ok) throw new Error("commit refused");
}

const results = [];
for (const n of [1, 10, 100]) {
  const project = workload(n);
  results.push(
    runCase({
      name: `sheet name keystroke, ${n} sheets`,
      setup: () => workbench(project),
      run: (w) => {
        const { store, ops, start } = w as ReturnType<typeof workbench>;
        store.set(start);
        check(ops.updateSheet((s) => void (s.name += "a")));
      },
    }),
    runCase({
      name: `one vertex move, ${n} sheets`,
      setup: () => workbench(project),
      run: (w) => {
        const { store, ops, start } = w as ReturnType<typeof workbench>;
        store.set(start);
        check(
          ops.updateSheet((s) => {
            const ring = s.polygon[0];
            ring[2] = [ring[2][0] + 1, ring[2][1]];
          }),
        );
      },
    }),
  );
}
const hundred = workload(100);
results.push(
  runCase({
    name: "deep copy of the 100-sheet project (what sharing avoids)",
    samples: 7,
    run: () => deepClone(hundred),
  }),
);
printResults("Workbench commits", results);

// ---------------------------------------------------------------------------
// Memory of a full undo stack.

function collector(): (() => void) | null {
  const g = (globalThis as { gc?: () => void }).gc;
  if (g) return g;
  try {
    setFlagsFromString("--expose-gc");
    return runInNewContext("gc") as () => void;
  } catch {
    return null;
  }
}

const gc = collector();
const heap = (): number => {
  gc?.();
  gc?.();
  return process.memoryUsage().heapUsed;
};
const mb = (bytes: number) => `${(bytes / 1048576).toFixed(1)} MB`;

const h0 = heap();
const copy = deepClone(hundred);
const projectSize = heap() - h0;
void copy.name;

const { store, ops } = workbench(hundred);
const h1 = heap();
for (let i = 0; i < 80; i++) {
  const id = hundred.sheets[(i * 37) % 100].id;
  check(
    ops.updateSheet((s) => {
      const ring = s.polygon[0];
      ring[2] = [ring[2][0] + (i % 2 === 0 ? 0.5 : -0.5), ring[2][1]];
    }, id),
  );
}
const stackSize = heap() - h1;
console.log(`\nUndo memory (${gc ? "after forced collection" : "heap deltas without a forced collection"})`);
console.log(`  one 100-sheet project (deep copy)         ${mb(projectSize).padStart(10)}`);
console.log(
  `  80 undo steps of one vertex move each     ${mb(stackSize).padStart(10)}  (${store.get().undoStack.length} entries)`,
);
console.log(`  80 whole copies would hold about          ${mb(projectSize * 80).padStart(10)}`);
