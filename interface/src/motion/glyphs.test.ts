import { describe, expect, test } from "vitest";
import { blurPlace, glyphRegions, packShelves, type Box } from "./glyphs";

const overlap = (a: Box, b: Box) =>
  Math.min(a.x1, b.x1) > Math.max(a.x0, b.x0) && Math.min(a.y1, b.y1) > Math.max(a.y0, b.y0);
const inside = (a: Box, b: Box) => a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;

describe("glyphRegions", () => {
  // Two lines of words (the second with a descender close to a third line), a kerned pair whose ink
  // overlaps, and a glyph at the canvas's edge.
  const inks = [
    { line: 0, x0: 10, y0: 20, x1: 100, y1: 60 },
    { line: 0, x0: 130, y0: 18, x1: 200, y1: 62 },
    { line: 0, x0: 195, y0: 20, x1: 240, y1: 60 },
    { line: 1, x0: 10, y0: 75, x1: 90, y1: 118 },
    { line: 2, x0: 0, y0: 120, x1: 60, y1: 160 },
  ];
  const regions = glyphRegions(inks, 16, 250, 160);

  test("no two parts overlap, each lies within the canvas and holds as much of its ink as its neighbours leave it", () => {
    regions.forEach((r, i) => {
      expect(inside(r, { x0: 0, y0: 0, x1: 250, y1: 160 })).toBe(true);
      regions.forEach((o, j) => j !== i && expect(overlap(r, o), `${i} and ${j}`).toBe(false));
    });
    // The pad where nothing is near, the canvas's edge, and halfway to the next word and the next line.
    expect(regions[0]).toEqual({ x0: 0, y0: 4, x1: 115, y1: 68.5 });
    expect(regions[1]!.x0).toBe(115);
    expect(regions[3]).toEqual({ x0: 0, y0: 68.5, x1: 106, y1: 119 });
    expect(regions[4]).toEqual({ x0: 0, y0: 119, x1: 76, y1: 160 });
    // Overlapping ink is cut in the middle of the overlap.
    expect(regions[1]!.x1).toBe(197.5);
    expect(regions[2]!.x0).toBe(197.5);
  });

  test("ink that reaches past its neighbour's leaves an empty part rather than an overlap", () => {
    const [a, b, c] = glyphRegions(
      [
        { line: 0, x0: 0, y0: 0, x1: 100, y1: 10 },
        { line: 0, x0: 10, y0: 0, x1: 20, y1: 10 },
        { line: 0, x0: 30, y0: 0, x1: 40, y1: 10 },
      ],
      4,
      200,
      20,
    );
    expect(overlap(a!, b!) || overlap(b!, c!) || overlap(a!, c!)).toBe(false);
  });
});

describe("packShelves", () => {
  test("places every rectangle apart from the others within the texture, and none for an empty size", () => {
    const sizes = [
      { w: 300, h: 120 },
      { w: 0, h: 0 },
      { w: 800, h: 200 },
      { w: 90, h: 40 },
      { w: 400, h: 200 },
      { w: 50, h: 190 },
    ];
    const packed = packShelves(sizes, 4096)!;
    expect(packed.places[1]).toBeNull();
    const boxes = sizes.flatMap((s, i) => {
      const p = packed.places[i];
      return p ? [{ x0: p.x, y0: p.y, x1: p.x + s.w, y1: p.y + s.h }] : [];
    });
    expect(boxes).toHaveLength(5);
    for (const b of boxes) expect(inside(b, { x0: 0, y0: 0, x1: packed.width, y1: packed.height })).toBe(true);
    boxes.forEach((b, i) => boxes.forEach((o, j) => j !== i && expect(overlap(b, o)).toBe(false)));
  });

  test("answers null when the rectangles do not fit the largest side", () => {
    expect(packShelves([{ w: 5000, h: 10 }], 4096)).toBeNull();
    expect(
      packShelves(
        Array.from({ length: 40 }, () => ({ w: 2000, h: 300 })),
        4096,
      ),
    ).toBeNull();
  });
});

describe("blurPlace", () => {
  const ink = { left: 2, right: 98, ascent: 70, descent: 20 };

  test("covers the ink and three radii and two pixels around it, within the canvas", () => {
    expect(blurPlace(ink, 100, 100, null, 5, 1000, 1000)).toEqual({
      x0: 81,
      y0: 13,
      x1: 215,
      y1: 137,
      f: 1,
      sw: 134,
      sh: 124,
    });
    expect(blurPlace(ink, 10, 100, null, 5, 1000, 1000)).toMatchObject({ x0: 0, x1: 125 });
    expect(blurPlace(ink, 2000, 100, null, 5, 1000, 1000)).toBeNull();
  });

  test("works a blur of 8 pixels or more at a lower density, at least 4 pixels at that density", () => {
    for (const [radius, f] of [
      [7.9, 1],
      [8, 2],
      [15.9, 2],
      [16, 4],
      [40, 8],
    ] as const) {
      const p = blurPlace(ink, 500, 500, null, radius, 2000, 2000)!;
      expect(p.f, `radius ${radius}`).toBe(f);
      expect(p.sw).toBe(Math.ceil((p.x1 - p.x0) / f));
      expect(p.sh).toBe(Math.ceil((p.y1 - p.y0) / f));
    }
  });

  test("a turned glyph covers its turned ink", () => {
    // Turned a quarter about (150, 65) and doubled, the ink's corners lie at x 40 and 220, y −39 and 161.
    const turned = blurPlace(ink, 100, 100, { x: 150, y: 65, rot: Math.PI / 2, scale: 2 }, 0, 1000, 1000)!;
    for (const [got, want] of [
      [turned.x0, 38],
      [turned.y0, 0],
      [turned.x1, 222],
      [turned.y1, 163],
    ])
      expect(Math.abs(got! - want!)).toBeLessThanOrEqual(1);
  });
});
