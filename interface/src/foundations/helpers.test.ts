import { describe, expect, test } from "vitest";
import {
  ease,
  exprNumber,
  keyframeExpression,
  keyframeValueAt,
  maxKeyframedScale,
  overlayKeyframes,
  upsertKeyframe,
} from "./keyframes";
import { errorText, formatDuration, fpsLabel, frameUs, sequenceEnd, snapToFrame } from "./time";
import { clampFontWeight, fontStack } from "./fonts";
import { newId } from "./ids";
import type { Keyframe } from "./schema";
import { activeSeq, fixtureDoc } from "./testing/fixtures";

describe("snapToFrame", () => {
  test.each([
    [1_000_000, { num: 30000, den: 1001 }, 1_001_000],
    [50_000, { num: 30, den: 1 }, 66_667],
    [16_000, { num: 30, den: 1 }, 0],
    [1_234_567, { num: 25, den: 1 }, 1_240_000],
    [41_708, { num: 24000, den: 1001 }, 41_708],
    [-20_000, { num: 25, den: 1 }, -0],
  ])("%d µs at %o → %d", (us, fps, expected) => {
    expect(snapToFrame(us, fps)).toBe(expected);
  });

  test("a frame is not rounded", () => {
    expect(frameUs({ num: 30000, den: 1001 })).toBeCloseTo(33366.6667, 3);
  });
});

describe("keyframeValueAt", () => {
  const keys = (k: Keyframe[]) => ({ keyframes: k, transform: { x: 0.2, y: -0.1, scale: 1.5 } });
  test.each<[string, ReturnType<typeof keys>, "x" | "y" | "scale" | "rotation" | "opacity", number, number]>([
    ["no keys: the static x", keys([]), "x", 10, 0.2],
    ["no keys: the static scale", keys([]), "scale", 10, 1.5],
    ["no keys: rotation 0", keys([]), "rotation", 10, 0],
    ["no keys: opacity 1", keys([]), "opacity", 10, 1],
    [
      "before the first key",
      keys([
        { atUs: 100, x: 1 },
        { atUs: 200, x: 2 },
      ]),
      "x",
      0,
      1,
    ],
    [
      "after the last key",
      keys([
        { atUs: 100, x: 1 },
        { atUs: 200, x: 2 },
      ]),
      "x",
      900,
      2,
    ],
    [
      "linear halfway",
      keys([
        { atUs: 0, x: 0, ease: "linear" },
        { atUs: 100, x: 2 },
      ]),
      "x",
      50,
      1,
    ],
    [
      "inOut by default at a quarter",
      keys([
        { atUs: 0, x: 0 },
        { atUs: 100, x: 1 },
      ]),
      "x",
      25,
      0.0625,
    ],
    [
      "back halfway",
      keys([
        { atUs: 0, x: 0, ease: "back" },
        { atUs: 100, x: 1 },
      ]),
      "x",
      50,
      1.0876975,
    ],
    [
      "hold until the next key",
      keys([
        { atUs: 0, x: 0, ease: "hold" },
        { atUs: 100, x: 1 },
      ]),
      "x",
      99,
      0,
    ],
    [
      "keys sorted by time, other properties ignored",
      keys([
        { atUs: 100, opacity: 0 },
        { atUs: 0, opacity: 1, ease: "linear" },
        { atUs: 50, x: 3 },
      ]),
      "opacity",
      25,
      0.75,
    ],
  ])("%s", (_n, clip, prop, t, expected) => {
    expect(keyframeValueAt(clip, prop, t)).toBeCloseTo(expected, 9);
  });

  test.each([
    ["linear", 0.3, 0.3],
    ["in", 0.5, 0.125],
    ["out", 0.5, 0.875],
    ["inOut", 0.75, 0.9375],
    ["expo", 1, 1],
    ["expo", 0.5, 1 - 2 ** -5],
    ["hold", 1, 1],
    ["linear", 2, 1],
    ["in", -1, 0],
  ] as const)("ease %s at %d", (kind, p, v) => {
    expect(ease(kind, p)).toBeCloseTo(v, 12);
  });
});

describe("keyframeExpression", () => {
  test("no keys for the property gives null", () => {
    expect(keyframeExpression({ keyframes: [{ atUs: 0, x: 1 }] }, "scale", "t")).toBeNull();
    expect(keyframeExpression({}, "x", "t")).toBeNull();
  });

  test.each<[string, Keyframe[], "x" | "opacity", string, string]>([
    ["one key", [{ atUs: 250_000, x: 0.5 }], "x", "t", "if(lt(t,0.25),0.5,0.5)"],
    [
      "two linear keys",
      [
        { atUs: 0, x: 0, ease: "linear" },
        { atUs: 500_000, x: 0.5 },
      ],
      "x",
      "t",
      "if(lt(t,0),0,if(lt(t,0.5),(0+(0.5)*clip((t-0)/0.5,0,1)),0.5))",
    ],
    [
      "three keys with out, the default inOut and rounding, over an inserted time expression",
      [
        { atUs: 1_000_000, opacity: 1 },
        { atUs: 0, opacity: 0, ease: "out" },
        { atUs: 2_000_000, opacity: 0.3333333333 },
      ],
      "opacity",
      "(t-1.5)",
      "if(lt((t-1.5),0),0,if(lt((t-1.5),1),(0+(1)*(1-pow(1-clip(((t-1.5)-0)/1,0,1),3))),if(lt((t-1.5),2),(1+(-0.666667)*if(lt(clip(((t-1.5)-1)/1,0,1),0.5),4*pow(clip(((t-1.5)-1)/1,0,1),3),1-pow(-2*clip(((t-1.5)-1)/1,0,1)+2,3)/2)),0.333333)))",
    ],
    [
      "a pair at the same time is skipped; hold",
      [
        { atUs: 0, x: 0 },
        { atUs: 0, x: 1, ease: "hold" },
        { atUs: 1_000_000, x: 2 },
      ],
      "x",
      "T",
      "if(lt(T,0),0,if(lt(T,1),(1+(1)*gte(clip((T-0)/1,0,1),1)),2))",
    ],
    [
      "in, back and expo",
      [
        { atUs: 0, x: 0, ease: "in" },
        { atUs: 100_000, x: 1, ease: "back" },
        { atUs: 300_000, x: -1, ease: "expo" },
        { atUs: 400_000, x: 0 },
      ],
      "x",
      "t",
      "if(lt(t,0),0,if(lt(t,0.1),(0+(1)*pow(clip((t-0)/0.1,0,1),3)),if(lt(t,0.3),(1+(-2)*(1+2.70158*pow(clip((t-0.1)/0.2,0,1)-1,3)+1.70158*pow(clip((t-0.1)/0.2,0,1)-1,2))),if(lt(t,0.4),(-1+(1)*if(gte(clip((t-0.3)/0.1,0,1),1),1,1-pow(2,-10*clip((t-0.3)/0.1,0,1)))),0))))",
    ],
  ])("%s", (_n, keyframes, prop, T, expected) => {
    expect(keyframeExpression({ keyframes }, prop, T)).toBe(expected);
  });

  test.each([
    [-0.0000001, "0"],
    [1.23456789, "1.234568"],
    [2.5, "2.5"],
    [-3, "-3"],
    [1e-7, "0"],
    [1000000, "1000000"],
  ])("writes %d as %s", (n, s) => {
    expect(exprNumber(n)).toBe(s);
  });
});

describe("keyframe lists", () => {
  test("upsertKeyframe merges within 1 µs and keeps time order", () => {
    const keys: Keyframe[] = [
      { atUs: 0, x: 0 },
      { atUs: 1000, x: 1 },
    ];
    expect(upsertKeyframe(keys, 1001, { scale: 2 }, "out")).toEqual([
      { atUs: 0, x: 0 },
      { atUs: 1000, x: 1, scale: 2, ease: "out" },
    ]);
    expect(upsertKeyframe(keys, 500, { x: 0.5 })).toEqual([
      { atUs: 0, x: 0 },
      { atUs: 500, x: 0.5 },
      { atUs: 1000, x: 1 },
    ]);
    expect(keys).toHaveLength(2);
  });

  test("overlayKeyframes replaces only the added properties inside the added span", () => {
    const existing: Keyframe[] = [
      { atUs: 0, x: 0, opacity: 0 },
      { atUs: 500, opacity: 1 },
      { atUs: 2000, x: 1 },
    ];
    const added: Keyframe[] = [
      { atUs: 0, opacity: 0.5 },
      { atUs: 1000, opacity: 1 },
    ];
    expect(overlayKeyframes(existing, added)).toEqual([
      { atUs: 0, x: 0, opacity: 0.5 },
      { atUs: 1000, opacity: 1 },
      { atUs: 2000, x: 1 },
    ]);
  });

  test("maxKeyframedScale", () => {
    expect(
      maxKeyframedScale({
        keyframes: [
          { atUs: 0, scale: 1.2 },
          { atUs: 9, scale: 3 },
          { atUs: 5, x: 1 },
        ],
      }),
    ).toBe(3);
    expect(maxKeyframedScale({ transform: { x: 0, y: 0, scale: 0.5 } })).toBe(0.5);
  });
});

describe("texts and small helpers", () => {
  test.each([
    [0, "0:00"],
    [59_499_999, "0:59"],
    [59_500_000, "1:00"],
    [754_000_000, "12:34"],
    [3_600_000_000, "1:00:00"],
    [3_725_400_000, "1:02:05"],
  ])("formatDuration(%d) = %s", (us, s) => expect(formatDuration(us)).toBe(s));

  test.each([
    [{ num: 30, den: 1 }, "30"],
    [{ num: 30000, den: 1001 }, "29.97"],
    [{ num: 24000, den: 1001 }, "23.98"],
    [{ num: 50, den: 2 }, "25"],
  ])("fpsLabel(%o) = %s", (fps, s) => expect(fpsLabel(fps)).toBe(s));

  test.each<[unknown, string]>([
    ["plain", "plain"],
    [new Error("boom"), "boom"],
    [{ code: 3 }, '{"code":3}'],
    [42, "42"],
    [undefined, "undefined"],
  ])("errorText(%o) = %s", (v, s) => expect(errorText(v)).toBe(s));

  test("ids are a prefix and 8 characters of 0-9a-z", () => {
    const ids = new Set(Array.from({ length: 200 }, () => newId("c")));
    for (const id of ids) expect(id).toMatch(/^c_[0-9a-z]{8}$/);
    expect(ids.size).toBe(200);
  });

  test("fonts", () => {
    expect(fontStack("playfair")).toBe('"Playfair Display Variable", "Segoe UI", sans-serif');
    expect(clampFontWeight("bebas", 800)).toBe(400);
    expect(clampFontWeight("space-grotesk", 100)).toBe(300);
    expect(clampFontWeight("inter", 650)).toBe(650);
  });

  test("sequenceEnd is the latest end of any track's last clip", () => {
    const doc = fixtureDoc();
    expect(sequenceEnd(activeSeq(doc))).toBe(4_000_000);
    activeSeq(doc).tracks.forEach((t) => (t.clips = []));
    expect(sequenceEnd(activeSeq(doc))).toBe(0);
  });
});
