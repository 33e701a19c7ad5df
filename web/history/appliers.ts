// Which applier replays which kind of feature: the replay looks the kind up here, and each applier
// lives with the rest of its kind's code.
import { applyCreaseFeature, applyEditFeature } from "./capture";
import { applyExtrudeFeature } from "./extrude";
import { applyHoleFeature } from "./holes";
import { applyHoleBatchFeature } from "./holeBatch";
import { applyCutFeature } from "./lines";
import type { Feature, FeatureApplier, FeatureKind } from "./types";

/** The applier of every feature kind. */
export const FEATURE_APPLIERS: { readonly [K in FeatureKind]: FeatureApplier<Extract<Feature, { kind: K }>> } = {
  extrude: applyExtrudeFeature,
  hole: applyHoleFeature,
  holeBatch: applyHoleBatchFeature,
  crease: applyCreaseFeature,
  cut: applyCutFeature,
  edit: applyEditFeature,
};

/** The applier of a feature's kind, or undefined for a kind no applier knows. */
export function applierOf(feature: Feature): FeatureApplier<Feature> | undefined {
  const kind = feature.kind;
  return Object.prototype.hasOwnProperty.call(FEATURE_APPLIERS, kind)
    ? (FEATURE_APPLIERS[kind] as FeatureApplier<Feature>)
    : undefined;
}
