// The current value of the measure a parameter binding names: an extrusion length, an edge length at a history stage, or a hole size.
import { layoutHoleBatch } from "../history/holeBatch";
import { rebuildSheet } from "../history/replay";
import { edgeLength } from "../history/topology";
import type { HoleProfile } from "../model/cadTypes";
import { flattenBezierPath } from "../model/path";
import { polygonBounds } from "../model/geometry";
import type { ParameterBinding, Sheet } from "../model/types";
import { rebuildBeforeFeature } from "../history/edits";

export const EXTRUSION_BINDING_GONE = "拉伸尺寸引用已失效";
export const HOLE_MEASURE_GONE = "孔尺寸引用失效";
export const TARGET_GONE = "参数目标已失效";

/** A hole profile's width, height or corner radius; a pen outline measures its flattened nodes' box. */
export function profileMeasure(profile: HoleProfile, property: "width" | "height" | "radius"): number {
  if (profile.kind === "pen" && Array.isArray(profile.nodes) && property !== "radius") {
    const box = polygonBounds([flattenBezierPath(profile.nodes)]);
    return property === "width" ? box.w : box.h;
  }
  return profile[property];
}

/**
 * The current value in millimetres of the measure the binding names on its sheet: the length of a
 * bound extrusion, else the length of the edge on the sheet as it stood at the binding's stage, else
 * the hole's width, height or corner radius. Throws the lookup's message when the target is gone.
 * `stages` keeps the sheet rebuilt per stage for further bindings on the same, unchanged sheet.
 */
export function measureBinding(sheet: Sheet, binding: ParameterBinding, stages?: Map<string, Sheet>): number {
  const features = sheet.cad?.features ?? [];
  if (binding.extrusionId !== undefined) {
    const f = features.find((x) => x.id === binding.extrusionId);
    if (!f || f.kind !== "extrude") throw new Error(EXTRUSION_BINDING_GONE);
    return f.length;
  }
  let staged = sheet;
  if (binding.stage !== undefined) {
    staged = stages?.get(binding.stage) ?? rebuildSheet(sheet, binding.stage);
    stages?.set(binding.stage, staged);
  }
  if (binding.edgeId !== undefined) return edgeLength(staged, binding.edgeId);
  const feature = (staged.cad?.features ?? []).find((f) => f.id === binding.featureId);
  const property = binding.property;
  if (feature && feature.kind === "holeBatch" && property) {
    const hole = binding.holeId !== undefined ? feature.holes.find((h) => h.id === binding.holeId) : feature.holes[0];
    if (!hole) throw new Error(HOLE_MEASURE_GONE);
    const items = layoutHoleBatch(rebuildBeforeFeature(staged, feature.id), feature);
    const item = items.find((i) => i.item.id === hole.id);
    if (!item) throw new Error(HOLE_MEASURE_GONE);
    return item.profile[property];
  }
  if (!feature || feature.kind !== "hole" || !property) throw new Error(TARGET_GONE);
  return profileMeasure(feature.profile, property);
}
