import { describe, expect, it } from "vitest";
import { formationTopology } from "../forming/topology";
import { faultyCarton } from "./testCartons";
import { followMessages } from "./testFollow";

// The seeds of the unit suite; CARTON_SEEDS=3000 runs more of them.
const seeds = Array.from({ length: Number(process.env.CARTON_SEEDS ?? 200) }, (_, i) => i + 1);

describe("cartons drawn with 5-11 faults at once, followed message by message", () => {
  it.each(seeds)("seed %i", (seed) => {
    const carton = faultyCarton(seed);
    const road = followMessages(carton.task);
    if (road.stuck !== null) {
      // Never silent: the road stops at a message the user reads (one asking for a role by hand,
      // or one naming a place whose way did not close it), not at lines waiting with nothing said.
      expect(road.stuck).toMatch(/^(not followed|no way on): /);
      return;
    }
    expect(road.state.segments.filter((s) => s.role === "unknown")).toEqual([]);
    expect(road.sheets).toHaveLength(1);
    // Faults each at a place of its own: the messages lead to the carton drawn, face for face.
    if (carton.apart) expect(formationTopology(road.sheets[0]).pieces).toHaveLength(carton.faces);
  });
});
