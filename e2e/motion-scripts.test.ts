// Text in every script, drawn by the real renderer in Chromium: Arabic shaped as the browser shapes it (not
// letters drawn apart), right-to-left lines read from the right with Latin and digits in their own order,
// reveals that never split a grapheme cluster, and emoji and Chinese drawn by the system's fonts, not boxes.
import { beforeAll, describe, expect, test } from "vitest";
import { motionPageSession } from "./motion-page/session";

const session = motionPageSession();

const width = 960;
const height = 540;
const perUnit = height / 1000;

/** A scene of one centred text layer (a reveal by `by`, one unit every 300 ms, unless `reveal` is given). */
function textScene(text: string, over: Record<string, unknown> = {}) {
  return {
    version: 1,
    durationUs: 4_000_000,
    background: { kind: "none" },
    layers: [
      {
        id: "t",
        kind: "text",
        startUs: 0,
        endUs: 4_000_000,
        text,
        font: "heading",
        family: "inter",
        size: 120,
        weight: 700,
        tracking: 0,
        color: "#ffffff",
        maxWidth: 1700,
        reveal: { by: "letters", style: "typewriter", durationUs: 40_000, staggerUs: 300_000 },
        ...over,
      },
    ],
  };
}

/** How a reference is drawn by the page's own canvas: the whole text, or its pieces placed one by one. */
type Reference =
  | { kind: "whole"; text: string; dir: "ltr" | "rtl" }
  // Each code point alone, from the right: the letters unjoined in their reading order.
  | { kind: "unjoined"; text: string }
  // The words from the left in the order they are written: a right-to-left line read backwards.
  | { kind: "backwards"; text: string };

type Compared = { diff: number; ink: number; box: [number, number] };

beforeAll(async () => {
  // Helpers kept in the page, so frames stay there and only small answers come back.
  await session.page.evaluate(() => {
    type Mask = { a: Uint8Array; w: number; h: number };
    const bounds = (m: Mask, least = 64) => {
      let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
      for (let y = 0; y < m.h; y++)
        for (let x = 0; x < m.w; x++)
          if (m.a[y * m.w + x]! >= least) {
            x0 = Math.min(x0, x);
            x1 = Math.max(x1, x);
            y0 = Math.min(y0, y);
            y1 = Math.max(y1, y);
          }
      return { x0, y0, x1, y1 };
    };
    const alpha = (px: ArrayLike<number>, w: number, h: number): Mask => {
      const a = new Uint8Array(w * h);
      for (let i = 0; i < w * h; i++) a[i] = px[i * 4 + 3]!;
      return { a, w, h };
    };
    (window as any).scripts = {
      bounds,
      /** Frames of a scene at the times, each as RGBA. */
      async frames(scene: unknown, w: number, h: number, times: number[]): Promise<Uint8Array[]> {
        const m = (window as any).motion;
        const r = new m.MotionRenderer({ width: w, height: h, fps: 30, loadImage: async () => null });
        try {
          r.setScene(m.motionSceneSchema.parse(scene));
          await r.ready();
          return times.map((t) => {
            r.render(t, { motionBlur: false });
            return new Uint8Array(r.pixels() as Uint8Array);
          });
        } finally {
          r.dispose();
        }
      },
      alpha,
      /** A reference drawn by the canvas in a layer's font at `px` pixels, as an alpha mask. */
      reference(layer: Record<string, unknown>, px: number, w: number, h: number, ref: any): Mask {
        const m = (window as any).motion;
        const c = new OffscreenCanvas(w, h);
        const ctx = c.getContext("2d")!;
        ctx.font = m.layerFont(layer, px);
        ctx.fillStyle = "#ffffff";
        ctx.textBaseline = "alphabetic";
        ctx.textAlign = "left";
        const y = h / 2;
        if (ref.kind === "whole") {
          ctx.direction = ref.dir;
          ctx.fillText(ref.text, w / 4, y);
        } else if (ref.kind === "unjoined") {
          ctx.direction = "rtl";
          let x = (3 * w) / 4;
          for (const ch of ref.text as string) {
            x -= ctx.measureText(ch).width;
            if (ch.trim()) ctx.fillText(ch, x, y);
          }
        } else {
          ctx.direction = "ltr";
          let x = w / 8;
          for (const word of (ref.text as string).split(" ")) {
            ctx.fillText(word, x, y);
            x += ctx.measureText(word + " ").width;
          }
        }
        return alpha(ctx.getImageData(0, 0, w, h).data, w, h);
      },
      /**
       * How far two masks' ink differs once their ink boxes are laid one on the other (and moved by up to
       * two pixels each way to where they match best): the summed difference over the summed larger alpha
       * (0 the same picture, 1 nothing in common), the first's ink, its box's size.
       */
      compare(a: Mask, b: Mask): { diff: number; ink: number; box: [number, number] } {
        const [ba, bb] = [bounds(a), bounds(b)];
        const w = Math.max(ba.x1 - ba.x0, bb.x1 - bb.x0) + 1;
        const h = Math.max(ba.y1 - ba.y0, bb.y1 - bb.y0) + 1;
        const at = (m: Mask, x: number, y: number) => (x < 0 || y < 0 || x >= m.w || y >= m.h ? 0 : m.a[y * m.w + x]!);
        let best = Infinity;
        let ink = 0;
        for (let oy = -2; oy <= 2; oy++)
          for (let ox = -2; ox <= 2; ox++) {
            let [diff, total] = [0, 0];
            ink = 0;
            for (let y = -2; y < h + 2; y++)
              for (let x = -2; x < w + 2; x++) {
                const va = at(a, ba.x0 + x, ba.y0 + y);
                const vb = at(b, bb.x0 + x + ox, bb.y0 + y + oy);
                diff += Math.abs(va - vb);
                total += Math.max(va, vb);
                ink += va;
              }
            best = Math.min(best, diff / Math.max(1, total));
          }
        return { diff: best, ink, box: [ba.x1 - ba.x0 + 1, ba.y1 - ba.y0 + 1] };
      },
    };
  });
});

/** The scene's text at rest (at 3.5 s) compared with each reference drawn by the canvas. */
function compareAtRest(scene: ReturnType<typeof textScene>, refs: Reference[]): Promise<Compared[]> {
  return session.page.evaluate(
    async ({ scene, refs, width, height, perUnit }) => {
      const s = (window as any).scripts;
      const [frame] = await s.frames(scene, width, height, [3_500_000]);
      const got = s.alpha(frame, width, height);
      const layer = scene.layers[0]!;
      return refs.map((ref) => s.compare(got, s.reference(layer, layer.size * perUnit, width, height, ref)));
    },
    { scene, refs, width, height, perUnit },
  );
}

const arabic = "مرحبا بالعالم";

describe("right-to-left text", () => {
  test.each([
    ["revealed by letters", "letters"],
    ["revealed by words", "words"],
    ["without a reveal", null],
  ])("an Arabic title %s is shaped as the browser shapes it, not drawn letter by letter", async (_name, by) => {
    const scene = textScene(
      arabic,
      by ? { reveal: { by, style: "fade", durationUs: 300_000, staggerUs: 100_000 } } : { reveal: undefined },
    );
    const [shaped, unjoined, backwards] = await compareAtRest(scene, [
      { kind: "whole", text: arabic, dir: "rtl" },
      { kind: "unjoined", text: arabic },
      { kind: "backwards", text: arabic },
    ]);
    const seen = JSON.stringify({ shaped, unjoined, backwards });
    expect(shaped!.ink, seen).toBeGreaterThan(1000);
    expect(shaped!.diff, seen).toBeLessThan(0.15);
    expect(unjoined!.diff, seen).toBeGreaterThan(0.4);
    expect(backwards!.diff, seen).toBeGreaterThan(0.4);
  });

  test.each([
    ["Hebrew with a name and a year", "שלום Zuv 2026 עולם"],
    ["Arabic with digits", "عام 2026 سعيد جدا"],
  ])("%s reads from the right as the browser lays the line out", async (_name, text) => {
    const scene = textScene(text, { reveal: { by: "words", style: "fade", durationUs: 300_000, staggerUs: 100_000 } });
    const [whole, backwards] = await compareAtRest(scene, [
      { kind: "whole", text, dir: "rtl" },
      { kind: "backwards", text },
    ]);
    const seen = JSON.stringify({ whole, backwards });
    expect(whole!.diff, seen).toBeLessThan(0.15);
    expect(backwards!.diff, seen).toBeGreaterThan(0.4);
  });

  test.each([
    ["kinetic-title", { text: "אחת שתיים שלוש ארבע" }, "text:headline"],
    ["quote", { text: "الكتب صارت صوتا مسموعا", author: "" }, "text:quote"],
    ["kinetic-title by letters", { text: "שלום עולם", textStyle: "typewriter" }, "text:headline"],
  ])("%s reveals its first unit at the right of its line", async (id, params, layer) => {
    const [first, rest] = await session.page.evaluate(
      async ({ id, params, layer, width, height }) => {
        const m = (window as any).motion;
        const s = (window as any).scripts;
        const full = m.buildMotionScene(id.split(" ")[0], params, m.sceneUnits(width, height));
        const text = full.layers.find((l: any) => `${l.kind}:${l.id}` === layer);
        // The text alone, fading in word by word one second apart, so one word at a time is seen.
        const alone = {
          ...full,
          background: { kind: "none" },
          camera: undefined,
          layers: [
            {
              ...text,
              startUs: 0,
              endUs: full.durationUs,
              transform: {},
              reveal: { by: text.reveal.by, style: "fade", durationUs: 100_000, staggerUs: 1_000_000 },
            },
          ],
        };
        const frames = await s.frames(alone, width, height, [500_000, full.durationUs - 1]);
        return frames.map((f: Uint8Array) => s.bounds(s.alpha(f, width, height)));
      },
      { id, params, layer, width, height },
    );
    const seen = JSON.stringify({ first, rest });
    expect(first.x1 - first.x0, seen).toBeGreaterThan(10);
    // The first word (or letter) ends the line on its right and takes less than half of it.
    expect(Math.abs(first.x1 - rest.x1), seen).toBeLessThanOrEqual(3);
    expect(first.x0, seen).toBeGreaterThan((rest.x0 + rest.x1) / 2);
  });
});

describe("grapheme clusters and fallback fonts", () => {
  test("a letter reveal shows whole clusters: an emoji with its skin tone, a letter with its combining accent", async () => {
    // a, 👍🏽 (two code points) and e + ◌́ (two code points): three units, so three steps and then rest.
    const text = "a👍🏽 e\u0301";
    const result = await session.page.evaluate(
      async ({ scene, width, height }) => {
        const s = (window as any).scripts;
        const times = [0, 1, 300_001, 600_001, 900_001, 1_200_001, 3_500_000];
        const frames: Uint8Array[] = await s.frames(scene, width, height, times);
        const key = (f: Uint8Array) => {
          let h = 0;
          for (let i = 0; i < f.length; i += 1) h = (Math.imul(h, 31) + f[i]!) | 0;
          return h;
        };
        return { keys: frames.map(key) };
      },
      { scene: textScene(text), width, height },
    );
    const seen = JSON.stringify(result);
    const [, one, two, three, four, five, rest] = result.keys;
    expect(new Set([one, two, three]).size, seen).toBe(3);
    // After the third unit nothing is left to come: a split cluster would still add its mark or modifier.
    expect([three, four, five], seen).toEqual([rest, rest, rest]);
  });

  test("emoji are drawn in colour by the emoji font, Chinese by a font that has it: glyphs, not boxes", async () => {
    const result = await session.page.evaluate(
      async ({ emoji, chinese, width, height }) => {
        const s = (window as any).scripts;
        const [e] = await s.frames(emoji, width, height, [3_500_000]);
        let coloured = 0;
        for (let i = 0; i < e.length; i += 4) {
          const [r, g, b, a] = [e[i]!, e[i + 1]!, e[i + 2]!, e[i + 3]!];
          if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 80) coloured++;
        }
        // One stroke against many, each drawn alone: boxes would give the same ink twice.
        const [one, both] = await s.frames(chinese, width, height, [1, 3_500_000]);
        const inkOf = (f: Uint8Array) => {
          let n = 0;
          for (let i = 3; i < f.length; i += 4) n += f[i]!;
          return n / 255;
        };
        return { coloured, first: inkOf(one), second: inkOf(both) - inkOf(one) };
      },
      { emoji: textScene("😀🍎🚀"), chinese: textScene("一龍"), width, height },
    );
    const seen = JSON.stringify(result);
    expect(result.coloured, seen).toBeGreaterThan(2000);
    expect(result.first, seen).toBeGreaterThan(100);
    expect(result.second, seen).toBeGreaterThan(3 * result.first);
  });
});
