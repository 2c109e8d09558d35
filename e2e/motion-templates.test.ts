// Every motion template rendered by the real renderer in Chromium (WebGL through SwiftShader) at 320×180:
// something is drawn over the background, and text, accents and pictures land where the template puts them.
// Pictures are flat colours handed in by the loader: "green", "red", "blue", and "tall" (green above red).
import { describe, expect, test } from "vitest";
import { motionPageSession } from "./motion-page/session";

const session = motionPageSession();

const width = 320;
const height = 180;

/** Builds a template's scene for a 320×180 frame and answers its pixels at each time. */
function renderTemplate(id: string, params: Record<string, unknown>, times: number[]): Promise<number[][]> {
  return session.page.evaluate(
    async ({ id, params, times, width, height }) => {
      const m = (window as any).motion;
      const picture = (w: number, h: number, paint: (ctx: OffscreenCanvasRenderingContext2D) => void) => {
        const c = new OffscreenCanvas(w, h);
        paint(c.getContext("2d")!);
        return c.transferToImageBitmap();
      };
      const flat = (color: string) =>
        picture(40, 30, (ctx) => {
          ctx.fillStyle = color;
          ctx.fillRect(0, 0, 40, 30);
        });
      const pictures: Record<string, ImageBitmap> = {
        green: flat("#00ff00"),
        red: flat("#ff0000"),
        blue: flat("#0000ff"),
        tall: picture(40, 200, (ctx) => {
          ctx.fillStyle = "#00ff00";
          ctx.fillRect(0, 0, 40, 100);
          ctx.fillStyle = "#ff0000";
          ctx.fillRect(0, 100, 40, 100);
        }),
      };
      const r = new m.MotionRenderer({
        width,
        height,
        fps: 30,
        loadImage: async (asset: string) => pictures[asset] ?? null,
      });
      try {
        r.setScene(m.buildMotionScene(id, params, m.sceneUnits(width, height)));
        await r.ready();
        return times.map((t) => {
          r.render(t, { motionBlur: false });
          return Array.from(r.pixels() as Uint8Array);
        });
      } finally {
        r.dispose();
      }
    },
    { id, params, times, width, height },
  );
}

type Rgba = [number, number, number, number];
const kinds = {
  white: ([r, g, b, a]: Rgba) => r > 200 && g > 200 && b > 200 && a > 200,
  // Small text is thin at this size, so its pixels are mixed with what lies under it: "ink" is dark text on
  // a light ground, "lit" light text on a dark one.
  ink: ([r, g, b, a]: Rgba) => r < 150 && g < 150 && b < 150 && a > 200,
  lit: ([r, g, b, a]: Rgba) => r > 90 && g > 90 && b > 90 && a > 200,
  // The default accent, #3b82f6.
  accent: ([r, g, b]: Rgba) => Math.abs(r - 59) < 40 && Math.abs(g - 130) < 40 && b > 190,
  green: ([r, g, b]: Rgba) => g > 200 && r < 80 && b < 80,
  red: ([r, g, b]: Rgba) => r > 200 && g < 80 && b < 80,
  blue: ([r, g, b]: Rgba) => b > 200 && r < 80 && g < 80,
  // Half-transparent pictures over the light background.
  greenish: ([r, g, b]: Rgba) => g > r + 60 && g > b + 60,
  bluish: ([r, g, b]: Rgba) => b > r + 60 && b > g + 60,
};
type Kind = keyof typeof kinds;

/** [left, top, right, bottom] in pixels (inclusive), what is expected there, and how many pixels at least. */
type Spot = [number, number, number, number, Kind, number];
type Case = { id: string; params: Record<string, unknown>; background: Rgba; at: number; spots: Spot[] };

const dark: Rgba = [11, 11, 13, 255];
const light: Rgba = [245, 246, 248, 255];

/** A case of a template on the dark background. */
const onDark = (id: string, at: number, spots: Spot[]): Case => ({
  id,
  params: { background: "dark" },
  background: dark,
  at,
  spots,
});
/** A case of a template on the light background (the picture templates' and the chat's default). */
const onLight = (id: string, params: Record<string, unknown>, at: number, spots: Spot[]): Case => ({
  id,
  params,
  background: light,
  at,
  spots,
});

// 320×180 is 0.18 pixels a unit, with the frame's centre at (160, 90): a unit position (x, y) is the pixel
// (160 + 0.18x, 90 + 0.18y).
const cases: Case[] = [
  onDark("text", 1_500_000, [[120, 82, 200, 98, "white", 20]]),
  // A 711 × 120 box at y 300 units: pixels 96..224 across, 133..155 down.
  onDark("shape", 1_500_000, [[110, 138, 210, 150, "accent", 1000]]),
  // "Turn books into audio": white words, the last one in the accent colour.
  onDark("kinetic-title", 2_000_000, [
    [56, 78, 150, 102, "white", 30],
    [190, 78, 270, 102, "accent", 15],
  ]),
  onDark("highlight-title", 1_750_000, [
    [20, 60, 300, 120, "white", 50],
    [20, 60, 300, 120, "accent", 15],
  ]),
  // The second word flashes in the accent colour.
  onDark("word-flash", 900_000, [[110, 65, 210, 115, "accent", 50]]),
  // "10,000+" above the middle, the label below, the accent underline between them.
  onDark("stat-counter", 2_500_000, [
    [90, 66, 230, 92, "white", 100],
    [60, 112, 260, 125, "lit", 20],
    [135, 102, 185, 107, "bluish", 20],
  ]),
  // Dots at x −329.6 units (pixel 101), rows at 68, 90 and 112; the items start at pixel 111.
  onDark("feature-list", 2_500_000, [
    [95, 84, 107, 96, "accent", 10],
    [112, 84, 230, 96, "white", 30],
    [112, 62, 230, 74, "white", 30],
  ]),
  onDark("quote", 3_000_000, [
    [120, 15, 200, 75, "bluish", 20],
    [60, 80, 260, 100, "white", 40],
    [100, 119, 220, 133, "lit", 10],
  ]),
  // The bar at x −799 units (pixel 16), the name at y 274 (pixel 139), the role at y 334 (pixel 150).
  onDark("lower-third", 2_000_000, [
    [15, 134, 19, 154, "bluish", 10],
    [24, 132, 100, 146, "white", 20],
    [24, 146, 110, 156, "lit", 10],
  ]),
  // An 820 × 170 white card at y −350 units (pixels 86..234 across, 12..42 down), dark texts from pixel 110.
  onDark("notification", 2_000_000, [
    [182, 18, 228, 36, "white", 500],
    [110, 14, 175, 40, "ink", 20],
    [91, 19, 99, 27, "bluish", 5],
  ]),
  // Default light: a reply bubble on the right (row y −56 units, pixel 80), dark words on the left (pixel 60).
  onLight("chat-bubbles", {}, 4_000_000, [
    [200, 76, 290, 84, "accent", 80],
    [30, 55, 145, 65, "ink", 15],
  ]),
  onDark("countdown", 500_000, [[145, 70, 175, 110, "white", 50]]),
  onDark("countdown", 2_750_000, [[40, 60, 280, 120, "accent", 50]]),
  onLight("floating-card", { image: "green" }, 2_500_000, [[150, 80, 170, 100, "green", 300]]),
  // At the second focus the red card stands in the middle, the green one left and the blue one right.
  onLight("card-carousel", { images: ["green", "red", "blue"] }, 2_500_000, [
    [150, 80, 170, 100, "red", 300],
    [15, 80, 50, 100, "greenish", 200],
    [270, 80, 305, 100, "bluish", 200],
  ]),
  // Cells centred at pixels (67, 54), (160, 54), (253, 54) and (67, 126).
  onLight("bento-grid", { images: ["green", "red", "blue", "green"] }, 2_000_000, [
    [59, 47, 75, 61, "green", 200],
    [152, 47, 168, 61, "red", 200],
    [245, 47, 261, 61, "blue", 200],
    [59, 119, 75, 133, "green", 200],
  ]),
  onLight("phone", { screen: "green" }, 2_500_000, [
    [150, 80, 170, 100, "green", 300],
    [110, 15, 210, 165, "ink", 100],
  ]),
  // The page rests at its top (green) and has scrolled to its bottom (red) 0.7 s before the end.
  onLight("browser-scroll", { image: "tall" }, 1_200_000, [[140, 85, 180, 100, "green", 500]]),
  onLight("browser-scroll", { image: "tall" }, 4_500_000, [[140, 85, 180, 100, "red", 500]]),
  // The first card in focus covers the others; at the second stage it has flown past and the red one is in front.
  onLight("zoom-stack", { images: ["green", "red", "blue"] }, 333_333, [[150, 80, 170, 100, "green", 300]]),
  onLight("zoom-stack", { images: ["green", "red", "blue"] }, 1_666_667, [[150, 80, 170, 100, "red", 300]]),
  // After the click the cursor rests on (220, 68.2) units (pixel 200, 102) under the dark label pill.
  onLight("cursor-click", { image: "green", label: "Go" }, 3_000_000, [
    [120, 60, 150, 80, "green", 300],
    [200, 103, 209, 113, "white", 8],
    [190, 80, 210, 92, "ink", 20],
  ]),
  onLight("logo-end", { logo: "green", tagline: "example.org" }, 2_500_000, [
    [150, 75, 170, 90, "green", 200],
    [130, 105, 190, 118, "ink", 10],
  ]),
];

describe("every motion template renders", () => {
  test("each of the twenty templates has a case", async () => {
    const ids: string[] = await session.page.evaluate(() =>
      (window as any).motion.motionTemplates.map((t: { id: string }) => t.id),
    );
    expect([...new Set(cases.map((c) => c.id))].sort()).toEqual([...ids].sort());
  });

  test.each(cases.map((c) => [`${c.id} at ${c.at / 1e6} s`, c] as const))("%s", async (_name, c) => {
    const [px] = await renderTemplate(c.id, c.params, [c.at]);
    expect(px).toHaveLength(width * height * 4);
    const at = (x: number, y: number): Rgba => px!.slice((y * width + x) * 4, (y * width + x) * 4 + 4) as Rgba;
    // The background fills the corners, and the template drew something over it.
    const bg = c.background;
    expect(at(0, 0)).toEqual(bg);
    let drawn = 0;
    for (let i = 0; i < px!.length; i += 4) if ([0, 1, 2].some((j) => Math.abs(px![i + j]! - bg[j]!) > 30)) drawn++;
    expect(drawn).toBeGreaterThan(300);
    for (const [x0, y0, x1, y1, kind, least] of c.spots) {
      let found = 0;
      for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) if (kinds[kind](at(x, y))) found++;
      expect(found, `${kind} pixels in [${x0}, ${y0}, ${x1}, ${y1}]`).toBeGreaterThanOrEqual(least);
    }
  });
});
