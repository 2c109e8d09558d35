// Small scenes and their frames drawn on the motion page: what the renderer's browser tests build and read.
import type { Page } from "playwright-core";

export type Frame = { width: number; height: number; px: number[]; samples: number };
export type RenderCall = {
  scene: unknown;
  width: number;
  height: number;
  fps?: number;
  times: number[];
  blur?: boolean;
};

/** Renders a scene (checked by the scene schema) at each time on the page and answers the frames' pixels. */
export function render(page: Page, call: RenderCall): Promise<Frame[]> {
  return page.evaluate(async ({ scene, width, height, fps, times, blur }) => {
    const m = (window as any).motion;
    const r = new m.MotionRenderer({ width, height, fps: fps ?? 30, loadImage: async () => null });
    try {
      r.setScene(m.motionSceneSchema.parse(scene));
      await r.ready();
      return times.map((t) => {
        r.render(t, { motionBlur: blur ?? false });
        return { width: r.width, height: r.height, px: Array.from(r.pixels() as Uint8Array), samples: r.samples };
      });
    } finally {
      r.dispose();
    }
  }, call);
}

/** A frame's pixel at (x, y), RGBA. */
export const at = (f: Frame, x: number, y: number) => f.px.slice((y * f.width + x) * 4, (y * f.width + x) * 4 + 4);

/** A one-second scene of these layers over no background (`extra` replaces any field). */
export const scene = (layers: unknown[], extra: Record<string, unknown> = {}) => ({
  version: 1,
  durationUs: 1_000_000,
  background: { kind: "none" },
  layers,
  ...extra,
});

/** A red shape 400 × 200 units shown the whole second (`extra` replaces any field). */
export const shape = (extra: Record<string, unknown>) => ({
  id: "s",
  kind: "shape",
  startUs: 0,
  endUs: 1_000_000,
  width: 400,
  height: 200,
  fill: "#ff0000",
  ...extra,
});
