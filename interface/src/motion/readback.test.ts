import { describe, expect, test } from "vitest";
import { composeAverage, PackedSum } from "./readback";

/** One premultiplied pixel laid over another: the GPU's "over" in exact arithmetic. */
const over = (top: number[], under: number[]) => top.map((v, c) => v + under[c]! * (1 - top[3]! / 255));

describe("a blurred frame's average from packed sums", () => {
  // A 2 × 1 part of a 2 × 1 frame: every pixel is the exact average of the sub-frames, the still layers laid
  // around it, over the background (or, without one, straight alpha).
  const frames = [
    [255, 0, 0, 255, 0, 0, 0, 0],
    [0, 128, 0, 128, 10, 20, 30, 40],
    [0, 0, 0, 0, 255, 255, 255, 255],
  ];
  const below = [0, 0, 100, 200, 50, 0, 0, 50];
  const above = [60, 0, 0, 60, 0, 0, 0, 0];
  const bg = [10, 20, 30, 255, 200, 100, 0, 255];
  const cases = [
    { what: "alone, no background", below: null, above: null, bg: null },
    { what: "over a background", below: null, above: null, bg },
    { what: "between still layers, no background", below, above, bg: null },
    { what: "between still layers over a background", below, above, bg },
  ];
  for (const c of cases)
    test(c.what, () => {
      const sum = new PackedSum();
      sum.reset(2);
      for (const f of frames) sum.add(new Uint8Array(f));
      const px = new Uint8ClampedArray(8);
      const box = { x: 0, y: 0, w: 2, h: 1 };
      composeAverage(sum, frames.length, px, c.bg && new Uint8ClampedArray(c.bg), 2, 1, box, {
        below: c.below && new Uint8Array(c.below),
        above: c.above && new Uint8Array(c.above),
      });
      for (let p = 0; p < 2; p++) {
        const at = (a: number[] | null) => (a ? a.slice(p * 4, p * 4 + 4) : [0, 0, 0, 0]);
        const mean = [0, 1, 2, 3].map((k) => frames.reduce((s, f) => s + f[p * 4 + k]!, 0) / frames.length);
        let want = over(at(c.above), over(mean, at(c.below)));
        if (c.bg) want = over(want, at(c.bg));
        else if (want[3]! > 0) want = [...want.slice(0, 3).map((v) => (v * 255) / want[3]!), want[3]!];
        expect([...px.slice(p * 4, p * 4 + 4)], `pixel ${p}`).toEqual(want.map((v) => Math.round(v)));
      }
    });

  test("sub-frames read back together as tiles of one picture sum as each read alone", () => {
    // Three 2 × 2 tiles side by side in a picture 7 pixels wide (a spare column on the right), rows from the
    // bottom: the tiles' own pixels are summed, the spare column and the neighbours' never.
    const tile = (k: number) => Array.from({ length: 16 }, (_, i) => (k * 50 + i * 3) % 256);
    const picture = new Uint8Array(7 * 2 * 4).fill(99);
    for (let k = 0; k < 3; k++)
      for (let y = 0; y < 2; y++) picture.set(tile(k).slice(y * 8, y * 8 + 8), (y * 7 + k * 2) * 4);
    const tiled = new PackedSum();
    const alone = new PackedSum();
    tiled.reset(4);
    alone.reset(4);
    for (let k = 0; k < 3; k++) {
      tiled.addTile(picture, 7, k * 2, 0, 2, 2);
      alone.add(new Uint8Array(tile(k)));
    }
    expect([...tiled.even.slice(0, 4), ...tiled.odd.slice(0, 4)]).toEqual([
      ...alone.even.slice(0, 4),
      ...alone.odd.slice(0, 4),
    ]);
  });

  test("forty opaque white sub-frames fill each 16-bit lane without spilling into the next", () => {
    const sum = new PackedSum();
    sum.reset(1);
    for (let k = 0; k < 40; k++) sum.add(new Uint8Array([255, 255, 255, 255]));
    const px = new Uint8ClampedArray(4);
    composeAverage(sum, 40, px, null, 1, 1, { x: 0, y: 0, w: 1, h: 1 });
    expect([...px]).toEqual([255, 255, 255, 255]);
    // A sum made again for fewer pixels starts from nothing.
    sum.reset(1);
    sum.add(new Uint8Array([0, 0, 0, 0]));
    composeAverage(sum, 1, px, null, 1, 1, { x: 0, y: 0, w: 1, h: 1 });
    expect([...px]).toEqual([0, 0, 0, 0]);
  });
});
