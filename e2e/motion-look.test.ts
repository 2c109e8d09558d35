// How templates look at 1920×1080 where a frame once came out wrong: the picture templates show placeholder
// cards before any picture is chosen, the countdown's number stands at every moment (2.1 s was empty), and
// word flash hands over from one word to the next with no ghost of the last one, motion blur on.
import { describe, expect, test } from "vitest";
import { motionPageSession } from "./motion-page/session";

const session = motionPageSession();

const [width, height] = [1920, 1080];

/**
 * Renders a template's scene (only the layers whose "kind:id" matches `only`, when given) at each time and
 * answers, per frame, how many pixels differ from the frame's corner (the background) by more than 30 levels.
 */
function drawnPixels(
  id: string,
  params: Record<string, unknown>,
  times: number[],
  o: { only?: string; blur?: boolean } = {},
): Promise<number[]> {
  return session.page.evaluate(
    async ({ id, params, times, o, width, height }) => {
      const m = (window as any).motion;
      const full = m.buildMotionScene(id, params, m.sceneUnits(width, height));
      const match = o.only ? new RegExp(o.only) : null;
      const scene = match
        ? { ...full, layers: full.layers.filter((l: { id: string; kind: string }) => match.test(`${l.kind}:${l.id}`)) }
        : full;
      const r = new m.MotionRenderer({ width, height, fps: 30, loadImage: async () => null });
      try {
        r.setScene(scene);
        await r.ready();
        return times.map((t) => {
          r.render(t, { motionBlur: o.blur ?? false });
          const px = r.pixels() as Uint8Array;
          let n = 0;
          for (let i = 0; i < px.length; i += 4)
            for (let j = 0; j < 4; j++)
              if (Math.abs(px[i + j]! - px[j]!) > 30) {
                n++;
                break;
              }
          return n;
        });
      } finally {
        r.dispose();
      }
    },
    { id, params, times, o, width, height },
  );
}

describe("templates at 1920×1080", () => {
  test.each(["card-carousel", "bento-grid", "zoom-stack"])(
    "%s at its defaults shows placeholder cards through its length",
    async (id) => {
      const drawn = await drawnPixels(id, {}, [1_000_000, 2_000_000, 3_000_000]);
      // A card is at least a tenth of the frame.
      for (const n of drawn) expect(n, JSON.stringify(drawn)).toBeGreaterThan(0.1 * width * height);
    },
  );

  test("the countdown shows a number or its word at every tenth of a second", async () => {
    // From 3 at 0.7 s, then "Launch" for a second: 3.1 s in all.
    const times = Array.from({ length: 31 }, (_, i) => i * 100_000 + 50_000);
    const drawn = await drawnPixels("countdown", {}, times, { only: "^text:" });
    const empty = times.filter((_, i) => drawn[i]! < 2000);
    expect(empty, JSON.stringify(drawn)).toEqual([]);
  });

  test("word flash hands over cleanly: a frame after each change the last word is gone, a frame before it the next is not there", async () => {
    // Three words 0.6 s apart; with motion blur each frame spans a third of a frame either side.
    const frame = 1_000_000 / 30;
    for (const i of [0, 1]) {
      const change = (i + 1) * 600_000;
      const [after] = await drawnPixels("word-flash", {}, [change + frame], { only: `^text:w${i}$`, blur: true });
      const [before] = await drawnPixels("word-flash", {}, [change - frame], { only: `^text:w${i + 1}$`, blur: true });
      const [next] = await drawnPixels("word-flash", {}, [change + frame], { only: `^text:w${i + 1}$`, blur: true });
      expect({ after, before }).toEqual({ after: 0, before: 0 });
      expect(next).toBeGreaterThan(5000);
    }
  });
});
