import { describe, expect, test } from "vitest";
import { textLayerSchema, cursorLayerSchema, type AnimValue } from "@/foundations";
import {
  animValueAt,
  cameraAt,
  countTextAt,
  cursorAt,
  isEmphasised,
  layerStateAt,
  layoutWords,
  revealStates,
  revealStyles,
  revealUnits,
  scrollAt,
  sceneEase,
  type SceneEase,
  type TextLayer,
} from "./evaluate";

const text = (over: Record<string, unknown> = {}): TextLayer =>
  textLayerSchema.parse({
    id: "t",
    kind: "text",
    startUs: 1_000_000,
    endUs: 5_000_000,
    text: "Hello world",
    font: "heading",
    size: 100,
    weight: 700,
    color: "#ffffff",
    ...over,
  });

describe("sceneEase", () => {
  test.each<[SceneEase | undefined, number, number]>([
    ["linear", 0.25, 0.25],
    ["in", 0.5, 0.125],
    ["out", 0.5, 0.875],
    ["inOut", 0.25, 0.0625],
    ["inOut", 0.75, 0.9375],
    [undefined, 0.25, 0.0625],
    ["back", 0.5, 1 + 2.70158 * -0.125 + 1.70158 * 0.25],
    ["back", 0.8, 1 + 2.70158 * (-0.2) ** 3 + 1.70158 * 0.04],
    ["expo", 0.1, 0.5],
    ["expo", 1, 1],
    ["linear", -1, 0],
    ["out", 2, 1],
  ])("%s at %d is %d", (kind, p, v) => {
    expect(sceneEase(kind, p)).toBeCloseTo(v, 10);
  });

  test("back overshoots above 1 before settling", () => {
    expect(sceneEase("back", 0.8)).toBeGreaterThan(1);
  });
});

describe("animValueAt", () => {
  const keys: AnimValue = [
    { t: 100, v: 10, ease: "linear" },
    { t: 200, v: 20 },
    { t: 400, v: 0 },
  ];
  test.each<[string, AnimValue | undefined, number, number]>([
    ["no value gives the default", undefined, 50, 7],
    ["a number is constant", 3, 1e9, 3],
    ["one key is constant", [{ t: 500, v: 4 }], 0, 4],
    ["before the first key: the first value", keys, 0, 10],
    ["at the first key", keys, 100, 10],
    ["the earlier key's ease shapes the segment (linear)", keys, 150, 15],
    ["a key without an ease eases in and out", keys, 250, 20 - 20 * 0.0625],
    ["at a key inside", keys, 200, 20],
    ["after the last key: the last value", keys, 9999, 0],
  ])("%s", (_name, value, t, v) => {
    expect(animValueAt(value, t, 7)).toBeCloseTo(v, 10);
  });
});

describe("layerStateAt", () => {
  const layer = text({
    transform: {
      x: [
        { t: 0, v: 0, ease: "linear" },
        { t: 1_000_000, v: 100 },
      ],
      opacity: 2,
      blur: -3,
    },
  });
  test("keys count from the layer's start; opacity and blur are limited; neutral values elsewhere", () => {
    const s = layerStateAt(layer, 1_500_000);
    expect(s).toEqual({
      visible: true,
      local: 500_000,
      x: 50,
      y: 0,
      z: 0,
      rx: 0,
      ry: 0,
      rz: 0,
      scale: 1,
      sx: 1,
      sy: 1,
      opacity: 1,
      blur: 0,
    });
  });
  test.each<[string, number, Record<string, unknown>, boolean]>([
    ["shown at its start", 1_000_000, {}, true],
    ["hidden before its start", 999_999, {}, false],
    ["hidden at exactly its end", 5_000_000, {}, false],
    ["shown just before its end", 4_999_999, {}, true],
    ["hidden at opacity 0.001", 2_000_000, { opacity: 0.001 }, false],
    ["shown at opacity 0.0011", 2_000_000, { opacity: 0.0011 }, true],
  ])("%s", (_name, t, transform, visible) => {
    expect(layerStateAt(text({ transform }), t).visible).toBe(visible);
  });
});

describe("reveal units", () => {
  test.each<[string, Record<string, unknown>, string[]]>([
    ["without a reveal: one unit", {}, ["Hello world"]],
    ["by line: one unit", { reveal: { by: "line", style: "fade", durationUs: 1, staggerUs: 0 } }, ["Hello world"]],
    ["words of one space", { reveal: { by: "words", style: "fade", durationUs: 1, staggerUs: 0 } }, ["Hello", "world"]],
    [
      "double spaces and blank lines make no empty word",
      { text: "  one  two\n\nthree ", reveal: { by: "words", style: "fade", durationUs: 1, staggerUs: 0 } },
      ["one", "two", "three"],
    ],
    [
      "letters are grapheme clusters, white space aside",
      { text: "a😀 b👍🏽 e\u0301", reveal: { by: "letters", style: "typewriter", durationUs: 1, staggerUs: 0 } },
      ["a", "😀", "b", "👍🏽", "e\u0301"],
    ],
    [
      "an Arabic word is one letter unit",
      { text: "قل مرحبا", reveal: { by: "letters", style: "typewriter", durationUs: 1, staggerUs: 0 } },
      ["قل", "مرحبا"],
    ],
  ])("%s", (_name, over, units) => {
    const layer = text(over);
    expect(revealUnits(layer)).toEqual(units);
    expect(revealStates(layer, 0)).toHaveLength(units.length);
  });

  test("a counter lays out the wider of its two end texts", () => {
    const layer = text({ text: "0", count: { from: 0, to: 10000, durationUs: 1_000_000 } });
    expect(layoutWords(layer)).toEqual(["10,000"]);
    const shrinking = text({ text: "0", count: { from: 10000, to: 5, durationUs: 1_000_000 } });
    expect(layoutWords(shrinking)).toEqual(["10,000"]);
  });
});

describe("revealStates", () => {
  const words = (over: Record<string, unknown> = {}) =>
    text({ reveal: { by: "words", style: "fade", durationUs: 400_000, staggerUs: 100_000, exit: true }, ...over });

  test("without a reveal every unit is neutral", () => {
    expect(revealStates(text(), 0)).toEqual([{ opacity: 1, dx: 0, dy: 0, blur: 0, scale: 1, rot: 0 }]);
  });

  test("the second word starts a stagger later; with exit the first leaves first and the last is gone at the end", () => {
    const layer = words();
    const at = (local: number) => revealStates(layer, 1_000_000 + local).map((s) => s.opacity);
    // Entrance: the first word is halfway (fade = inOut(0.5) = 0.5) when the second has just begun.
    expect(at(100_000)[1]).toBe(0);
    expect(at(200_000)[0]).toBeCloseTo(0.5, 10);
    expect(at(300_000)[1]).toBeCloseTo(0.5, 10);
    expect(at(500_000)).toEqual([1, 1]);
    // Exit begins at 4 s − 0.4 s − 0.1 s = 3.5 s into the layer.
    const exitAt = 4_000_000 - 400_000 - 100_000;
    expect(at(exitAt)).toEqual([1, 1]);
    expect(at(exitAt + 200_000)[0]).toBeCloseTo(0.5, 10);
    expect(at(exitAt + 100_000)[1]).toBe(1);
    expect(at(exitAt + 300_000)[1]).toBeCloseTo(0.5, 10);
    expect(at(4_000_000 - 1)[1]).toBeCloseTo(0, 5);
    expect(at(4_000_000)).toEqual([0, 0]);
  });

  test("words that glided in from the right glide out to the left, away from the words still in place", () => {
    const layer = words({
      reveal: { by: "words", style: "glide", durationUs: 400_000, staggerUs: 100_000, exit: true },
    });
    const exitAt = 1_000_000 + 4_000_000 - 400_000 - 100_000;
    const [first, second] = revealStates(layer, exitAt + 50_000);
    expect(first!.dx).toBeLessThan(0);
    expect(second!.dx).toBe(0);
    // Coming in, the same progress stands to the right.
    expect(revealStates(layer, 1_000_000 + 40_000)[0]!.dx).toBeGreaterThan(0);
  });

  test("blank lines between words do not delay the exit", () => {
    const plain = revealStates(words({ text: "Hello world" }), 4_400_000);
    const spaced = revealStates(words({ text: "Hello\n\n  world" }), 4_400_000);
    expect(spaced).toEqual(plain);
  });

  test.each<[keyof typeof revealStyles, number, Record<string, number>]>([
    ["blur-up", 0.5, { opacity: 0.875, dy: 0.35 * 0.125, blur: 0.25 * 0.125 }],
    ["slide-up", 0.1, { opacity: 0.30000000000000004, dy: 0.6 * 0.5 }],
    ["fade", 0.25, { opacity: 0.0625 }],
    ["pop", 0.1, { opacity: 0.4, scale: 0.6 + 0.4 * sceneEase("back", 0.1) }],
    ["typewriter", 0.0001, { opacity: 1 }],
    ["typewriter", 0, { opacity: 0 }],
    ["drop", 0, { opacity: 0, dy: -0.9 }],
    ["glide", 0.1, { opacity: 0.25, dx: 0.7, blur: 0.06 }],
    ["scale-down", 0.1, { opacity: 0.2, scale: 1.45, blur: 0.075 }],
    ["rotate-in", 0, { opacity: 0, dy: 0.4, rot: -28 }],
    ["rotate-in", 1, { opacity: 1, dy: 0, rot: 0 }],
  ])("%s at progress %d", (style, q, expected) => {
    const layer = text({ reveal: { by: "line", style, durationUs: 1_000_000, staggerUs: 0 } });
    const [state] = revealStates(layer, 1_000_000 + q * 1_000_000);
    const full = { opacity: 1, dx: 0, dy: 0, blur: 0, scale: 1, rot: 0, ...expected };
    for (const [k, v] of Object.entries(full)) expect(state![k as keyof typeof full]).toBeCloseTo(v, 9);
  });
});

describe("countTextAt", () => {
  const counter = (over: Record<string, unknown> = {}) =>
    text({ text: "0", count: { from: 0, to: 10000, delayUs: 200_000, durationUs: 1_000_000, ...over } });
  test.each<[string, Record<string, unknown>, number, string | null]>([
    ["reads its start value before the delay", {}, 1_000_000, "0"],
    ["grows with an ease out", {}, 1_700_000, "8,750"],
    ["reads the end value from delay + duration on", {}, 2_200_000, "10,000"],
    ["long after the end", {}, 4_000_000, "10,000"],
    [
      "exact decimals, prefix and suffix",
      { from: 0, to: 2.5, decimals: 2, prefix: "$", suffix: "M" },
      1_700_000,
      "$2.19M",
    ],
  ])("%s", (_name, over, t, v) => {
    expect(countTextAt(counter(over), t)).toBe(v);
  });
  test("a text without a count has none", () => {
    expect(countTextAt(text(), 0)).toBeNull();
  });
});

describe("camera, scroll, cursor and emphasis", () => {
  test("the camera's keys count from the scene's start; a scene without one stays at 0", () => {
    expect(
      cameraAt(
        {
          camera: {
            z: [
              { t: 0, v: 0, ease: "linear" },
              { t: 1000, v: 140 },
            ],
            rz: 2,
          },
        },
        500,
      ),
    ).toEqual({ x: 0, y: 0, z: 70, ry: 0, rz: 2 });
    expect(cameraAt({}, 500)).toEqual({ x: 0, y: 0, z: 0, ry: 0, rz: 0 });
  });

  test("scroll is limited to 0..1", () => {
    expect(scrollAt(undefined, 10)).toBe(0);
    expect(
      scrollAt(
        [
          { t: 0, v: -1, ease: "linear" },
          { t: 100, v: 2 },
        ],
        50,
      ),
    ).toBe(0.5);
    expect(scrollAt(3, 0)).toBe(1);
  });

  const cursor = cursorLayerSchema.parse({
    id: "c",
    kind: "cursor",
    startUs: 0,
    endUs: 3_000_000,
    clicks: [1_000_000, 1_200_000],
  });
  test.each<[string, number, { press: number; ring: number; ringOpacity: number }]>([
    ["far from a click nothing happens", 0, { press: 0, ring: 0, ringOpacity: 0 }],
    ["the press starts 130 ms before a click", 870_000, { press: 0, ring: 0, ringOpacity: 0 }],
    ["halfway into the press", 935_000, { press: 0.5, ring: 0, ringOpacity: 0 }],
    ["at the click: fully pressed, the ring starts", 1_000_000, { press: 1, ring: 0, ringOpacity: 1 }],
    ["a later click overrides the earlier ring", 1_200_000, { press: 1, ring: 0, ringOpacity: 1 }],
    ["the ring ends 520 ms after the last click", 1_720_000, { press: 0, ring: 0, ringOpacity: 0 }],
    ["halfway through a ring", 1_460_000, { press: 0, ring: 0.875, ringOpacity: 0.5 }],
  ])("%s", (_name, local, expected) => {
    const c = cursorAt(cursor.clicks, local);
    for (const [k, v] of Object.entries(expected)) expect(c[k as keyof typeof c]).toBeCloseTo(v, 9);
  });

  test.each<[string, string[], boolean]>([
    ["audio.", ["audio"], true],
    ["Audio", [" AUDIO "], true],
    ["(audio)!", ["audio"], true],
    ["audio", ["audio."], false],
    ["...", [""], false],
    ["video", ["audio"], false],
    ["مسموعا،", ["مسموعا"], true],
    ["لماذا؟", ["لماذا"], true],
  ])("emphasis: %s against %j is %s", (word, list, result) => {
    expect(isEmphasised(word, list)).toBe(result);
  });
});
