// Motion blur in Chromium (WebGL through SwiftShader): a blurred frame is the average of the plain frames at
// its sample times, as many samples as keep a move a smear, whichever way the renderer draws them.
import { describe, expect, test } from "vitest";
import { render as renderOn, scene, shape, type RenderCall } from "./motion-page/frames";
import { motionPageSession } from "./motion-page/session";

const session = motionPageSession();
const render = (call: RenderCall) => renderOn(session.page, call);

const gradient = { kind: "gradient", from: "#102030", to: "#f0e0d0", angle: 30 };
/** A white bar 60 units wide crossing from x −600 to 600 in 200 ms. */
const sweepingBar = (height: number, transform: Record<string, unknown> = {}) =>
  shape({
    id: "bar",
    width: 60,
    height,
    fill: "#ffffff",
    transform: {
      x: [
        { t: 0, v: -600, ease: "linear" },
        { t: 200_000, v: 600 },
      ],
      ...transform,
    },
  });

/**
 * A scene's blurred frame at t (320×180, 30 fps) beside the average of its plain frames at the blurred
 * frame's sample times, each drawn by a renderer of its own: the blurred frame's sample count and the
 * largest difference of any byte, compared premultiplied (a colour counts as far as it is seen, its alpha:
 * without a background the frames are straight alpha, whose colours do not average). Worked out in the page,
 * which sends back two numbers rather than every plain frame's pixels.
 */
function blurAgainstAverage(s: unknown, t: number): Promise<{ samples: number; worst: number }> {
  return session.page.evaluate(
    async ({ s, t }) => {
      const m = (window as any).motion;
      const make = async () => {
        const r = new m.MotionRenderer({ width: 320, height: 180, fps: 30, loadImage: async () => null });
        r.setScene(m.motionSceneSchema.parse(s));
        await r.ready();
        return r;
      };
      const seen = (px: Uint8Array, into: Float64Array, k = 1) => {
        for (let i = 0; i < px.length; i += 4) {
          const a = px[i + 3]!;
          into[i] = ((px[i]! * a) / 255) * k;
          into[i + 1] = ((px[i + 1]! * a) / 255) * k;
          into[i + 2] = ((px[i + 2]! * a) / 255) * k;
          into[i + 3] = a * k;
        }
      };
      const blurredBy = await make();
      let samples: number;
      let blurred: Float64Array;
      try {
        blurredBy.render(t, { motionBlur: true });
        samples = blurredBy.samples as number;
        const px = blurredBy.pixels() as Uint8Array;
        blurred = new Float64Array(px.length);
        seen(px, blurred);
      } finally {
        blurredBy.dispose();
      }
      const n = samples;
      const times = Array.from({ length: n }, (_, k) => Math.max(0, t + (k / (n - 1) - 0.5) * (1_000_000 / 30 / 2)));
      const plainBy = await make();
      const mean = new Float64Array(blurred.length);
      const one = new Float64Array(blurred.length);
      try {
        for (const p of times) {
          plainBy.render(p);
          seen(plainBy.pixels() as Uint8Array, one, 1 / n);
          for (let i = 0; i < mean.length; i++) mean[i] = mean[i]! + one[i]!;
        }
      } finally {
        plainBy.dispose();
      }
      let worst = 0;
      for (let i = 0; i < mean.length; i++) worst = Math.max(worst, Math.abs(blurred[i]! - mean[i]!));
      return { samples, worst };
    },
    { s, t },
  );
}

describe("motion blur", () => {
  test("motion blur averages sub-frames as many as keep the samples of a move within two pixels: a smear, no gaps", async () => {
    // 320×180 (0.18 px a unit), 30 fps, so the blur spans 16⅔ ms. A white bar 40 units wide (7.2 px)
    // crosses 1800 units in `across` µs; over the span it moves `d` px. Each pixel of the frame is the
    // share of the samples whose bar covers it; a fast move is a continuous smear, not separate copies.
    const span = 1_000_000 / 30 / 2;
    const cases = [
      { across: 800_000, t: 300_000 }, // 6.75 px over the span
      { across: 100_000, t: 50_000 }, // 54 px: separate copies 10.8 px apart before
      { across: 20_000, t: 10_000 }, // 270 px: the most sub-frames
    ];
    for (const { across, t } of cases) {
      const bar = shape({
        width: 40,
        height: 600,
        fill: "#ffffff",
        transform: {
          x: [
            { t: 0, v: -900, ease: "linear" },
            { t: across, v: 900 },
          ],
        },
      });
      // Drawn twice by one renderer; the page sends back the first frame's middle row and whether the second
      // frame is the same.
      const f = await session.page.evaluate(
        async ({ s, t }) => {
          const m = (window as any).motion;
          const r = new m.MotionRenderer({ width: 320, height: 180, fps: 30, loadImage: async () => null });
          try {
            r.setScene(m.motionSceneSchema.parse(s));
            await r.ready();
            r.render(t, { motionBlur: true });
            const first = (r.pixels() as Uint8Array).slice();
            r.render(t, { motionBlur: true });
            const again = r.pixels() as Uint8Array;
            return {
              samples: r.samples as number,
              row: Array.from(first.subarray(90 * 320 * 4, 91 * 320 * 4)),
              same: first.every((v, i) => v === again[i]),
            };
          } finally {
            r.dispose();
          }
        },
        { s: scene([bar]), t },
      );
      const pixel = (x: number) => f.row.slice(x * 4, x * 4 + 4);
      const speed = 1800 / across; // units a µs
      const d = speed * span * 0.18;
      const n = f.samples;
      const what = `a bar moving ${d.toFixed(1)} px over the span, ${n} samples`;
      // No two neighbouring samples more than 2 px apart, and no more samples than that needs (40 at most).
      if (d / 2 + 1 <= 40) expect(d / (n - 1), what).toBeLessThanOrEqual(2.01);
      else expect(n, what).toBe(40);
      expect(n - 1, what).toBeLessThanOrEqual(Math.max(1, d / 2 + 1));
      expect(n, what).toBeLessThanOrEqual(40);
      const centres = Array.from({ length: n }, (_, k) => -900 + speed * (t + (k / (n - 1) - 0.5) * span));
      let [first, last] = [Infinity, -Infinity];
      for (let x = 0; x < 320; x++) {
        const u = (x + 0.5 - 160) / 0.18;
        const covered = centres.filter((c) => Math.abs(u - c) < 20).length;
        // A pixel centre within half a pixel of a bar's edge is partly covered there.
        const edge = centres.some((c) => Math.abs(Math.abs(u - c) - 20) < 0.5 / 0.18);
        const got = pixel(x)[3]!;
        expect(Math.abs(got - (255 * covered) / n), `${what}: alpha at x ${x}`).toBeLessThanOrEqual(
          edge ? 255 / n + 1 : 1,
        );
        if (covered > 0) [first, last] = [Math.min(first, x), Math.max(x, last)];
      }
      // From the first sample's bar to the last one's, nothing is left empty.
      for (let x = first; x <= last; x++) expect(pixel(x)[3], `${what}: a gap at x ${x}`).toBeGreaterThan(0);
      expect(pixel(first).slice(0, 3), what).toEqual([255, 255, 255]);
      // The renderer keeps its read-back buffers from frame to frame: the next frame starts from nothing.
      expect(f.same, what).toBe(true);
    }
  });

  test("a blurred frame is the average of the frames at its sample times, where it moves and where it does not", async () => {
    // Over a gradient, a still shape, a bar moving fast and a shape fading during the span: the sub-frames
    // after the first are drawn only where something changes, so a part left out would show there.
    const layers = [
      shape({ id: "still", width: 300, height: 300, fill: "#22cc88", transform: { x: -650, y: -200 } }),
      sweepingBar(500),
      shape({
        id: "fading",
        width: 200,
        height: 200,
        fill: "#ff3344",
        transform: {
          x: 650,
          y: 250,
          opacity: [
            { t: 90_000, v: 1, ease: "linear" },
            { t: 110_000, v: 0.2 },
          ],
        },
      }),
    ];
    const s = scene(layers, { background: { kind: "gradient", from: "#102030", to: "#f0e0d0", angle: 30 } });
    const { samples, worst } = await blurAgainstAverage(s, 100_000);
    expect(samples).toBeGreaterThan(6);
    expect(worst).toBeLessThanOrEqual(1.5);
  });

  test("still layers under and over a moving one, drawn once, leave the average of the frames at its sample times", async () => {
    // A bar sweeps over a still card and under a still half-transparent strip that crosses its path; the
    // sub-frames draw the bar alone, the card and the strip once, so a wrong "over" would show where they meet.
    const card = shape({ id: "card", width: 900, height: 500, fill: "#2255ee", transform: { y: -40 } });
    const bar = sweepingBar(700, { opacity: 0.8 });
    const strip = shape({
      id: "strip",
      width: 1400,
      height: 120,
      fill: "#ff3344",
      transform: { y: 60, opacity: 0.6 },
    });
    // Both still layers at once: the run's average goes under one and over the other.
    const cases = [
      { what: "under and over, no background", layers: [card, bar, strip], background: { kind: "none" } },
      { what: "under and over, a gradient", layers: [card, bar, strip], background: gradient },
    ];
    for (const c of cases) {
      const { samples, worst } = await blurAgainstAverage(scene(c.layers, { background: c.background }), 100_000);
      expect(samples, c.what).toBeGreaterThan(6);
      // The plain frames are blended in 8 bits at each layer on the GPU, the average's still layers once in
      // script: up to 3 levels apart by rounding, where a wrong "over" or a missing layer is tens apart.
      expect(worst, c.what).toBeLessThanOrEqual(3.5);
    }
  }, 120_000); // each case renders every sample time apart too

  test("a run that only moves and fades as a whole, drawn once and moved for each sub-frame, leaves the average of its frames", async () => {
    // A slide's or a pop's sub-frames are pictures of the run at one time moved onto their places (whole
    // pixels from a quarter-pixel phase for a slide, resampled for a pop), scaled by their opacity: a wrong
    // map, phase or weight would put a copy a pixel or more off, tens of levels at the run's edges. A
    // growth from one end, a spin and a turn in perspective are drawn as sub-frames; they must stay so
    // (resampled, their copies' edges were 8 to 17 levels off). `most`: the largest difference allowed, a
    // resampled pop's copies' edges smoothed by up to a pixel.
    const fast = (from: number, to: number) => [
      { t: 80_000, v: from, ease: "linear" },
      { t: 120_000, v: to },
    ];
    const card = (id: string, transform: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
      shape({ id, width: 500, height: 300, radius: 40, fill: "#3366ff", fill2: "#ff66aa", transform, ...extra });
    const title = (transform: Record<string, unknown>) => ({
      id: "title",
      kind: "text",
      startUs: 0,
      endUs: 1_000_000,
      text: "Moving on",
      font: "heading",
      size: 90,
      weight: 700,
      color: "#ffffff",
      transform,
    });
    const cases = [
      {
        what: "a card sliding across and down, fading in, over a gradient",
        layers: [card("slide", { x: fast(-500, 300), y: fast(-100, 60), opacity: fast(0.75, 1) })],
        background: gradient,
        most: 1.5,
      },
      {
        what: "a card and its title rising together over no background",
        layers: [card("rise", { y: fast(300, -100) }), title({ y: fast(300, -100) })],
        background: { kind: "none" },
        most: 1.5,
      },
      {
        // Half of it above the frame's top edge at the middle sample: the later samples show rows of it
        // that the frame cut off there, which a picture of the part at that time does not hold.
        what: "a card dropping in across the frame's top edge over no background",
        layers: [card("drop", { y: fast(-800, -400) })],
        background: { kind: "none" },
        most: 1.5,
      },
      {
        what: "a card popping from small to large over a gradient",
        layers: [card("pop", { scale: fast(0.3, 1.3) })],
        background: gradient,
        most: 4,
      },
      {
        what: "a bar growing from its left end over a gradient",
        layers: [card("grow", { sx: fast(0.05, 1) }, { origin: "left", height: 60 })],
        background: gradient,
        most: 2,
      },
      {
        what: "a card spinning in the frame's plane, over no background",
        layers: [card("spin", { rz: fast(-60, 60) })],
        background: { kind: "none" },
        most: 2,
      },
      {
        what: "a picture with its shadow turning in perspective as it slides, under a still strip",
        layers: [
          {
            id: "turn",
            kind: "image",
            assetId: "missing",
            startUs: 0,
            endUs: 1_000_000,
            width: 600,
            height: 400,
            radius: 24,
            shadow: { blur: 30, opacity: 0.4, y: 20 },
            transform: { ry: fast(-35, 5), x: fast(-200, 200) },
          },
          shape({ id: "strip", width: 1400, height: 100, fill: "#22cc88", transform: { y: 150, opacity: 0.7 } }),
        ],
        background: gradient,
        most: 2,
      },
    ];
    for (const c of cases) {
      const { samples, worst } = await blurAgainstAverage(scene(c.layers, { background: c.background }), 100_000);
      expect(samples, c.what).toBeGreaterThan(6);
      expect(worst, c.what).toBeLessThanOrEqual(c.most);
    }
  }, 120_000); // each case renders every sample time apart too

  test("sub-frames drawn side by side on the canvas and read back together leave the average of their frames", async () => {
    // Where several parts fit on the canvas, the sub-frames are drawn there in tiles of their own and read
    // back at once, more of them than fit taken in turns. A tile drawn from the wrong sample, seen from the
    // wrong place or cleared over a neighbour would put the average tens of levels off. Words revealing
    // (each word's picture sent again between the tiles), a counter's digits changing between the tiles,
    // two cards crossing and parting (their overlap in each sub-frame's order), and a wide bar turning,
    // whose part fits the canvas fewer times than it has samples.
    const fast = (from: number, to: number) => [
      { t: 80_000, v: from, ease: "linear" },
      { t: 120_000, v: to },
    ];
    const card = (id: string, fill: string, transform: Record<string, unknown>) =>
      shape({ id, width: 300, height: 200, radius: 30, fill, transform });
    const cases = [
      {
        what: "words rising in, over a gradient",
        layers: [
          {
            id: "words",
            kind: "text",
            startUs: 0,
            endUs: 1_000_000,
            text: "Rise and shine",
            font: "heading",
            size: 160,
            weight: 700,
            color: "#ffffff",
            reveal: { by: "words", style: "slide-up", durationUs: 120_000, staggerUs: 40_000 },
          },
        ],
        background: gradient,
      },
      {
        // Its changed digits are sent with their mipmaps between the tiles, which resets three's state.
        what: "a counter counting as it slides, over a gradient",
        layers: [
          {
            id: "count",
            kind: "text",
            startUs: 0,
            endUs: 1_000_000,
            text: "0",
            font: "heading",
            size: 120,
            weight: 700,
            color: "#ffffff",
            count: { from: 0, to: 90_000, durationUs: 400_000 },
            transform: { x: fast(-300, 300) },
          },
        ],
        background: gradient,
      },
      {
        what: "two cards parting across each other, over no background",
        layers: [
          card("left", "#3366ff", { x: fast(200, -400), opacity: 0.9 }),
          card("right", "#ff66aa", { x: fast(-200, 400), y: fast(0, 80) }),
        ],
        background: { kind: "none" },
      },
      {
        what: "a wide bar turning about its middle, over a gradient",
        layers: [shape({ id: "wide", width: 1500, height: 200, fill: "#22cc88", transform: { rz: fast(-4, 4) } })],
        background: gradient,
      },
    ];
    for (const c of cases) {
      const { samples, worst } = await blurAgainstAverage(scene(c.layers, { background: c.background }), 100_000);
      expect(samples, c.what).toBeGreaterThan(3);
      expect(worst, c.what).toBeLessThanOrEqual(1.5);
    }
  }, 120_000); // each case renders every sample time apart too

  test("one sub-frame changes nothing: a scene without motion blur, or one that stands still, renders as without blur", async () => {
    const moving = shape({
      transform: {
        x: [
          { t: 0, v: -900, ease: "linear" },
          { t: 100_000, v: 900 },
        ],
      },
    });
    const [plain] = await render({ scene: scene([moving]), width: 160, height: 90, times: [50_000] });
    const [off] = await render({
      scene: scene([moving], { motionBlur: false }),
      width: 160,
      height: 90,
      times: [50_000],
      blur: true,
    });
    expect(off!.px).toEqual(plain!.px);
    const still = scene([shape({ transform: { x: -100, opacity: 0.5 } })], {
      background: { kind: "gradient", from: "#102030", to: "#f0e0d0", angle: 45 },
    });
    const [a] = await render({ scene: still, width: 160, height: 90, times: [500_000] });
    const [b] = await render({ scene: still, width: 160, height: 90, times: [500_000], blur: true });
    expect(b!.px).toEqual(a!.px);
  });
});
