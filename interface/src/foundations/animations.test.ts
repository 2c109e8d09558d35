import { describe, expect, test } from "vitest";
import { builtInAnimations, presetKeyframes } from "./animations";
import { keyframeValueAt } from "./keyframes";
import { animationPresetSchema, keyframeSchema, type AnimationPreset } from "./schema";

const byId = (id: string) => builtInAnimations.find((p) => p.id === id)!;

describe("the built-in animations", () => {
  test("are 16 presets with unique kebab-case ids, covering every kind", () => {
    const ids = builtInAnimations.map((p) => p.id);
    expect(ids).toHaveLength(16);
    expect(new Set(ids).size).toBe(16);
    for (const id of ids) expect(id).toMatch(/^[a-z]+(-[a-z]+)*$/);
    expect(new Set(builtInAnimations.map((p) => p.kind))).toEqual(new Set(["in", "out", "emphasis", "whole"]));
  });

  test.each(builtInAnimations.map((p) => [p.id, p] as const))(
    "%s passes the user preset schema unchanged and has clip-keyframe keys",
    (_id, p) => {
      expect(animationPresetSchema.parse(p)).toEqual(p);
      expect(p.description).toMatch(/^[A-Z][^.]*\.$/);
      expect(p.keys.length).toBeGreaterThanOrEqual(2);
      for (const k of p.keys) expect(keyframeSchema.parse(k)).toEqual(k);
    },
  );
});

describe("presetKeyframes", () => {
  const user = (kind: AnimationPreset["kind"], keys: AnimationPreset["keys"]): AnimationPreset => ({
    id: "mine",
    name: "Mine",
    kind,
    description: "",
    keys,
  });

  test.each<[string, AnimationPreset, number, number[]]>([
    ["an in preset starts at the clip's start", byId("fade-in"), 3_000_000, [0, 500_000]],
    ["an out preset ends at the clip's end", byId("fade-out"), 3_000_000, [2_499_999, 2_999_999]],
    ["an emphasis preset starts at the clip's start", byId("pulse"), 3_000_000, [0, 200_000, 400_000]],
    ["a whole preset spans the clip", byId("slow-zoom-in"), 3_000_000, [0, 2_999_999]],
    ["a whole preset shrinks to a short clip", byId("slow-zoom-out"), 400_000, [0, 399_999]],
    ["an in preset is compressed into a shorter clip", byId("pop-in"), 200_000, [0, 124_999, 199_999]],
    ["an out preset is compressed into a shorter clip", byId("fade-out"), 200_000, [0, 199_999]],
    [
      "keys that start late are moved to the start",
      user("in", [
        { atUs: 300_000, x: 1 },
        { atUs: 500_000, x: 0 },
      ]),
      3_000_000,
      [0, 200_000],
    ],
    [
      "unsorted keys come out in time order",
      user("out", [
        { atUs: 400_000, opacity: 0 },
        { atUs: 0, opacity: 1 },
      ]),
      1_000_000,
      [599_999, 999_999],
    ],
    ["a single key sits at the anchor", user("out", [{ atUs: 0, scale: 2 }]), 1_000_000, [999_999]],
  ])("%s", (_name, p, durationUs, times) => {
    expect(presetKeyframes(p, { durationUs }).map((k) => k.atUs)).toEqual(times);
  });

  test.each([1, 2, 90_000, 1_000_000, 60_000_000])(
    "every built-in preset fits a %d µs clip as valid keyframes",
    (durationUs) => {
      for (const p of builtInAnimations) {
        const keys = presetKeyframes(p, { durationUs });
        expect(keys).toHaveLength(p.keys.length);
        for (const k of keys) {
          expect(keyframeSchema.safeParse(k).success).toBe(true);
          expect(k.atUs).toBeLessThan(durationUs);
        }
      }
    },
  );

  test("the values and eases carry over, so a fade-out is transparent on the last instant of the clip", () => {
    const clip = { durationUs: 3_000_000, keyframes: presetKeyframes(byId("fade-out"), { durationUs: 3_000_000 }) };
    expect(clip.keyframes[0]).toEqual({ atUs: 2_499_999, opacity: 1, ease: "linear" });
    expect(keyframeValueAt(clip, "opacity", 2_000_000)).toBe(1);
    expect(keyframeValueAt(clip, "opacity", 2_749_999)).toBeCloseTo(0.5, 6);
    expect(keyframeValueAt(clip, "opacity", 2_999_999)).toBe(0);
  });

  test("values outside the clip keyframe ranges are limited to them", () => {
    const p = user("emphasis", [
      { atUs: 0, x: 5, y: -4, scale: 9, rotation: 4000, opacity: 2 },
      { atUs: 100_000, scale: -1, opacity: -0.5 },
    ]);
    expect(presetKeyframes(p, { durationUs: 1_000_000 })).toEqual([
      { atUs: 0, x: 3, y: -3, scale: 8, rotation: 3600, opacity: 1 },
      { atUs: 100_000, scale: 0, opacity: 0 },
    ]);
  });
});
