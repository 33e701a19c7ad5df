// The icons of the workbench's tools, selection modes and basic shapes.
import {
  Box,
  Circle,
  CircleDashed,
  Dot,
  GitCommitHorizontal,
  MousePointer2,
  Move3d,
  MoveUpRight,
  PenTool,
  RectangleHorizontal,
  Rotate3d,
  Scaling,
  Scan,
  Scissors,
  Square,
  SquareDashed,
  type LucideIcon,
} from "lucide-react";
import type { SelectionMode } from "../workbench/selection";
import type { RailToolId, ShapeToolId } from "../workbench/tools";

/** The icon of each rail tool. */
export const toolIcons: Readonly<Record<RailToolId, LucideIcon>> = {
  select: MousePointer2,
  move: Move3d,
  rotate: Rotate3d,
  scale: Scaling,
  extend: MoveUpRight,
  crease: SquareDashed,
  fold: Rotate3d,
  hole: CircleDashed,
  cut: Scissors,
  pen: PenTool,
};

/** The icon of each selection mode. */
export const selectionModeIcons: Readonly<Record<SelectionMode, LucideIcon>> = {
  object: Box,
  point: Dot,
  edge: GitCommitHorizontal,
  face: Scan,
};

/** The icon of each basic-shape tool. */
export const shapeIcons: Readonly<Record<ShapeToolId, LucideIcon>> = {
  rectangle: Square,
  circle: Circle,
  ellipse: Circle,
  rounded: RectangleHorizontal,
};
