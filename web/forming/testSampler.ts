// An independent judge of folding motions: its own fold kinematics (every face turned about its
// crease line, breadth first from the base face), its own test of two posed faces passing through
// each other and lying flat on each other, of paper passing through a third face along a crease,
// and of faces lying flat leaving each other through the side they did not land on (the order of a
// stack, learned pose by pose from the side each face came from). It takes nothing from the forming
// analysis but the sheet's faces, so the benchmarks and tests can hold the analysis against it.
export * from "./testKinematics";
export * from "./testPoseJudge";
export * from "./testPointJudge";
