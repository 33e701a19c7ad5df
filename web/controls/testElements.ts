// Walking the element tree a component function returns, for tests of components that are plain
// functions of their props.
import { isValidElement, type ReactElement, type ReactNode } from "react";

export type El = ReactElement<Record<string, unknown> & { children?: ReactNode }>;

/** Every element of the tree, parents before their children. */
export function elements(node: ReactNode): El[] {
  if (Array.isArray(node)) return node.flatMap(elements);
  if (!isValidElement(node)) return [];
  const el = node as El;
  return [el, ...elements(el.props.children)];
}
