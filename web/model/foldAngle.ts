// The signed fold angle of a crease: valley positive, mountain negative, in degrees.
import type { CreaseDirection } from "./primitives";

interface Folded {
  angle: number;
  direction: CreaseDirection | string;
}

/** The crease's angle signed: positive for a valley, negative for a mountain. */
export function signedFoldAngle(c: Readonly<Folded>): number {
  return c.direction === "mountain" ? -c.angle : c.angle;
}

/** Writes a signed angle into the crease: its size as the angle, its sign as the direction (0 is a valley). */
export function setSignedFoldAngle(c: { angle: number; direction: CreaseDirection }, value: number): void {
  c.angle = Math.abs(value);
  c.direction = value < 0 ? "mountain" : "valley";
}
