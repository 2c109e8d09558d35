import { describe, expect, test } from "vitest";
import type { Box } from "./glyphs";
import type { Painted } from "./textPaint";
import { changedBox, levelBox, mipLevels } from "./textUpload";

const item = (key: string, x0: number, x1: number): Painted => ({ key, box: { x0, y0: 10, x1, y1: 50 } });
// A counter's "9,871+" and what follows it: each character is one thing drawn, in its cell.
const before = [
  item("9@0", 0, 20),
  item(",@20", 20, 28),
  item("8@28", 28, 48),
  item("7@48", 48, 68),
  item("1@68", 68, 88),
];

describe("changedBox", () => {
  test.each<[string, Painted[], Box | null]>([
    ["the same paint", before, null],
    ["the last digit changed", [...before.slice(0, 4), item("2@68", 68, 88)], { x0: 68, y0: 10, x1: 88, y1: 50 }],
    [
      "two digits changed",
      [...before.slice(0, 3), item("8@48", 48, 68), item("0@68", 68, 88)],
      { x0: 48, y0: 10, x1: 88, y1: 50 },
    ],
    // A digit that goes leaves its cell to be cleared; one that comes takes a new one.
    ["one character fewer", before.slice(0, 4), { x0: 68, y0: 10, x1: 88, y1: 50 }],
    [
      "the number moved",
      before.map((p) => ({ key: `${p.key}+3`, box: { ...p.box, x0: p.box.x0 + 3, x1: p.box.x1 + 3 } })),
      { x0: 0, y0: 10, x1: 91, y1: 50 },
    ],
  ])("%s", (_, after, box) => {
    expect(changedBox(before, after)).toEqual(box);
  });
});

describe("levelBox", () => {
  test("every texel of a level whose sample reads a changed texel of the level above is made again", () => {
    // A level of odd height: its texels sample the level above at (d + 0.5) × 737 / 368, two texels apart.
    const above: [number, number] = [1732, 737];
    const below: [number, number] = [866, 368];
    const changed = { x0: 100, y0: 301, x1: 140, y1: 420 };
    const box = levelBox(changed, above, below);
    for (let d = 0; d < below[1]; d++) {
      const c = ((d + 0.5) * above[1]) / below[1] - 0.5;
      const reads = [Math.floor(c), Math.floor(c) + 1];
      if (reads.some((y) => y >= changed.y0 && y < changed.y1)) {
        expect(d).toBeGreaterThanOrEqual(box.y0);
        expect(d).toBeLessThan(box.y1);
      }
    }
    expect(box.x0).toBeGreaterThanOrEqual(0);
    expect(box.y1).toBeLessThanOrEqual(below[1]);
  });

  test("a texture has as many levels as three.js allocates it", () => {
    expect([mipLevels(1732, 737), mipLevels(1024, 1), mipLevels(1, 1)]).toEqual([11, 11, 1]);
  });
});
