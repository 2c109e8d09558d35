// Helpers for the template tests: scenes built on the usual frame shapes, their layers by id, and key lists.
import { expect } from "vitest";
import { sceneUnits, type MotionScene, type SceneLayer } from "@/foundations";
import { buildMotionScene } from "./templates";

export const landscape = sceneUnits(1920, 1080);
export const portrait = sceneUnits(1080, 1920);

export const build = (id: string, p: Record<string, unknown> = {}, units = landscape) => buildMotionScene(id, p, units);

export function layerOf(scene: MotionScene, id: string): SceneLayer {
  const found = scene.layers.find((l) => l.id === id);
  if (!found) throw new Error(`no layer ${id} in ${scene.layers.map((l) => l.id).join(",")}`);
  return found;
}

export const ids = (scene: MotionScene) => scene.layers.map((l) => l.id);
/** A matcher for a computed length, to `digits` decimals. */
export const near = (v: number, digits = 3) => expect.closeTo(v, digits);
/** A key as the scene stores it. */
export const k = (t: number, v: number, ease?: string) => (ease ? { t, v, ease } : { t, v });
