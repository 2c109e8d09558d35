import { describe, expect, test } from "vitest";
import { addShifted, addWarped, PackedSum, ringed } from "./readback";
import { homography, mapPoint, runWarps, translation, type Homography, type Shot } from "./subframes";

/** A node's shot whose points are a rectangle's corners moved by `f`, at opacity `opacity`. */
const shot = (f: (x: number, y: number) => [number, number], opacity = 1, look = "[0]"): Shot => {
  const points = [
    [100, 100],
    [300, 100],
    [100, 200],
    [300, 200],
  ].flatMap(([x, y]) => f(x!, y!));
  const [xs, ys] = [points.filter((_, i) => i % 2 === 0), points.filter((_, i) => i % 2 === 1)];
  return {
    sig: "",
    look,
    opacity,
    points,
    bounds: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)],
  };
};
const box = { x: 50, y: 60, w: 400, h: 300 };
/** `n` samples (three unless given) of one node, each placed by `at(k)`; of several nodes with `runOf`. */
const samples = (at: (k: number) => Shot, n = 3) => Array.from({ length: n }, (_, k) => [at(k)]);
const runOf = (at: (k: number) => Shot[]) => [0, 1, 2].map(at);

describe("a run's sub-frames as its picture moved", () => {
  test("a homography takes its four points where asked, and maps between any of the plane's points", () => {
    const from = [0, 0, 10, 0, 0, 10, 10, 10];
    const to = [1, 2, 13, 1, 2, 14, 15, 16];
    const m = homography(from, to)!;
    for (let i = 0; i < 4; i++) {
      const [u, v] = mapPoint(m, from[2 * i]!, from[2 * i + 1]!);
      expect(u).toBeCloseTo(to[2 * i]!, 9);
      expect(v).toBeCloseTo(to[2 * i + 1]!, 9);
    }
    expect(homography([0, 0, 1, 1, 2, 2, 3, 3], to)).toBeNull();
  });

  const cases: { what: string; shots: Shot[][]; moves: boolean; slide?: boolean; picture?: unknown }[] = [
    { what: "a slide", shots: samples((k) => shot((x, y) => [x + 7.3 * k, y - 2.1 * k])), moves: true, slide: true },
    {
      what: "a slide fading in a little",
      shots: samples((k) => shot((x, y) => [x + 5 * k, y], 0.9 + 0.05 * k)),
      moves: true,
      slide: true,
    },
    {
      what: "a uniform scale fast enough for eight sub-frames",
      shots: samples((k) => shot((x, y) => [200 + (x - 200) * (1 + 0.1 * k), 150 + (y - 150) * (1 + 0.1 * k)]), 8),
      moves: true,
    },
    {
      what: "a slow uniform scale (few sub-frames, drawn)",
      shots: samples((k) => shot((x, y) => [200 + (x - 200) * (1 + 0.01 * k), 150 + (y - 150) * (1 + 0.01 * k)])),
      moves: false,
    },
    { what: "a stretch along one axis", shots: samples((k) => shot((x, y) => [x * (1 + 0.1 * k), y])), moves: false },
    {
      what: "a turn in the frame's plane",
      shots: samples((k) => {
        const a = 0.05 * k;
        return shot((x, y) => [x * Math.cos(a) - y * Math.sin(a), x * Math.sin(a) + y * Math.cos(a)]);
      }),
      moves: false,
    },
    {
      what: "a turn in perspective",
      shots: samples((k) => shot((x, y) => [x / (1 + 0.0004 * k * x), y / (1 + 0.0004 * k * x)])),
      moves: false,
    },
    {
      what: "a picture that changes (a reveal)",
      shots: samples((k) => shot((x, y) => [x + k, y], 1, `[${k}]`)),
      moves: false,
    },
    { what: "a fast fade", shots: samples((k) => shot((x, y) => [x + k, y], 0.5 + 0.2 * k)), moves: false },
    {
      what: "two layers moving apart",
      shots: runOf((k) => [shot((x, y) => [x + k, y]), shot((x, y) => [x - k, y])]),
      moves: false,
    },
    // The box is 300 pixels high; a plane reaching 60 over its top at the reference (cut there at the
    // frame's edge): the picture is drawn as far past the top as a sample reads from there.
    {
      what: "a slide up or down with the plane past the part's top, its picture drawn 4 rows higher",
      shots: samples((k) => shot((x, y) => [x, y + 220 + 4 * (k - 1)])),
      moves: true,
      slide: true,
      picture: { x: 50, y: 60, w: 400, h: 304 },
    },
    {
      what: "a slide sideways with the plane past the part's top, its picture the part",
      shots: samples((k) => shot((x, y) => [x + 4 * (k - 1), y + 220])),
      moves: true,
      slide: true,
      picture: box,
    },
    {
      what: "a uniform scale with the plane past the part's top, its picture drawn higher",
      shots: samples((k) => shot((x, y) => [200 + (x - 200) * (1 + 0.1 * k), 350 + (y - 150) * (1 + 0.1 * k)]), 8),
      moves: true,
      picture: { x: 50, y: 60, w: 400, h: 305 },
    },
    {
      what: "two layers sliding together",
      shots: runOf((k) => [shot((x, y) => [x + 3 * k, y]), shot((x, y) => [x + 3 * k + 40, y + 9])]),
      moves: true,
      slide: true,
    },
  ];
  for (const c of cases)
    test(c.what, () => {
      const warps = runWarps(c.shots, box);
      if (!c.moves) return expect(warps).toBeNull();
      expect(warps).not.toBeNull();
      const { ref, maps, weights } = warps!;
      // The most opaque sample is the reference; every weight scales a copy down, none up.
      const opacities = c.shots.map((s) => s[0]!.opacity);
      expect(opacities[ref]).toBe(Math.max(...opacities));
      weights.forEach((w, k) => expect(w).toBeCloseTo(opacities[k]! / opacities[ref]!, 9));
      // Each map takes the sample's points (in the box's pixels) onto the reference's.
      c.shots.forEach((s, k) =>
        s.forEach((node, n) => {
          for (let i = 0; i < node!.points.length; i += 2) {
            const [u, v] = mapPoint(maps[k]!, node!.points[i]! - box.x - 0.5, node!.points[i + 1]! - box.y - 0.5);
            expect(u).toBeCloseTo(c.shots[ref]![n]!.points[i]! - box.x - 0.5, 6);
            expect(v).toBeCloseTo(c.shots[ref]![n]!.points[i + 1]! - box.y - 0.5, 6);
          }
        }),
      );
      expect(maps.every((m) => translation(m, box.w, box.h) !== null)).toBe(Boolean(c.slide));
      expect(warps!.picture).toEqual(c.picture ?? box);
    });

  test("a translation splits into whole pixels and a quarter-pixel phase", () => {
    const move = (tx: number, ty: number): Homography => [1, 0, tx, 0, 1, ty, 0, 0];
    expect(translation(move(3.3, -1.6), 100, 50)).toEqual({ whole: [3, -2], phase: [0.25, 0.5] });
    expect(translation(move(-0.1, 2.9), 100, 50)).toEqual({ whole: [0, 3], phase: [0, 0] });
    expect(translation([1.01, 0, 0, 0, 1, 0, 0, 0], 100, 50)).toBeNull();
  });
});

describe("moved copies summed in script", () => {
  // A 4 × 3 part with distinct premultiplied pixels.
  const [w, h] = [4, 3];
  const picture = new Uint8Array(Array.from({ length: w * h * 4 }, (_, i) => (i * 37 + 11) % 256));
  const pixel = (p: number) => Array.from(picture.slice(p * 4, p * 4 + 4));
  const summed = (sum: PackedSum, p: number) => [
    sum.even[p]! & 0xffff,
    sum.odd[p]! & 0xffff,
    sum.even[p]! >>> 16,
    sum.odd[p]! >>> 16,
  ];
  const cases = [
    { what: "no move", dx: 0, dy: 0, weight: 1 },
    { what: "one pixel right, two down", dx: 1, dy: -2, weight: 1 },
    { what: "two left, at half weight", dx: -2, dy: 1, weight: 0.5 },
  ];
  for (const c of cases)
    test(`${c.what}: a whole-pixel shift, and the same map resampled, take each pixel from its place`, () => {
      const shifted = new PackedSum();
      const warped = new PackedSum();
      shifted.reset(w * h);
      warped.reset(w * h);
      addShifted(shifted, picture, w, h, c.dx, c.dy, c.weight);
      addWarped(warped, ringed(picture, w, h, null), w, h, [1, 0, c.dx, 0, 1, c.dy, 0, 0], c.weight);
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
          const [sx, sy] = [x + c.dx, y + c.dy];
          const inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
          const want = inside ? pixel(sy * w + sx).map((v) => Math.round(v * c.weight)) : [0, 0, 0, 0];
          for (const s of [shifted, warped])
            summed(s, y * w + x).forEach((v, k) => expect(Math.abs(v - want[k]!)).toBeLessThanOrEqual(1));
        }
    });

  test("a copy from a picture larger than the part (drawn past its edges) takes each pixel from its place in it", () => {
    // The 4 × 3 picture holds a 2 × 2 part whose bottom left pixel is its (1, 1).
    const [pw, ph] = [2, 2];
    const source = { w, h, x: 1, y: 1 };
    for (const [dx, dy] of [
      [0, 0],
      [1, 0],
      [-1, 1],
      [2, -1],
    ] as const) {
      const shifted = new PackedSum();
      const warped = new PackedSum();
      shifted.reset(pw * ph);
      warped.reset(pw * ph);
      addShifted(shifted, picture, pw, ph, dx, dy, 1, source);
      addWarped(warped, ringed(picture, w, h, null), pw, ph, [1, 0, dx, 0, 1, dy, 0, 0], 1, source);
      for (let y = 0; y < ph; y++)
        for (let x = 0; x < pw; x++) {
          const [sx, sy] = [x + dx + 1, y + dy + 1];
          const inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
          const want = inside ? pixel(sy * w + sx) : [0, 0, 0, 0];
          for (const sum of [shifted, warped])
            expect(summed(sum, y * pw + x), `${dx}, ${dy} at ${x}, ${y}`).toEqual(want);
        }
    }
  });

  test("a resampled copy half a pixel over is the mean of the two pixels it falls between", () => {
    const sum = new PackedSum();
    sum.reset(w * h);
    addWarped(sum, ringed(picture, w, h, null), w, h, [1, 0, 0.5, 0, 1, 0, 0, 0]);
    const mean = pixel(1).map((v, k) => (v + pixel(2)[k]!) / 2);
    summed(sum, 1).forEach((v, k) => expect(Math.abs(v - mean[k]!)).toBeLessThanOrEqual(1));
    // The last column falls half outside: half of its own pixel.
    summed(sum, 3).forEach((v, k) => expect(Math.abs(v - pixel(3)[k]! / 2)).toBeLessThanOrEqual(1));
  });
});
