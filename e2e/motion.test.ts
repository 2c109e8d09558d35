// The motion renderer in Chromium (WebGL through SwiftShader): the pixels it gives for small scenes, without
// motion blur (motion-blur.test.ts has the blurred frames).
import { describe, expect, test } from "vitest";
import { at, render as renderOn, scene, shape, type Frame, type RenderCall } from "./motion-page/frames";
import { motionPageSession } from "./motion-page/session";

const session = motionPageSession();
const render = (call: RenderCall) => renderOn(session.page, call);

describe("the motion renderer", () => {
  test("a solid shape has its colour at its place and nothing is drawn around it", async () => {
    // 160×90: 0.09 pixels a unit; the shape spans x −600..−200 and y −100..100 units, so pixels 26..62 across, 36..54 down.
    const [f] = await render({
      scene: scene([shape({ transform: { x: -400 } })]),
      width: 160,
      height: 90,
      times: [500_000],
    });
    expect(f!.px).toHaveLength(160 * 90 * 4);
    for (const [x, y] of [
      [44, 45],
      [28, 38],
      [60, 52],
    ])
      expect(at(f!, x!, y!)).toEqual([255, 0, 0, 255]);
    for (const [x, y] of [
      [23, 45],
      [65, 45],
      [44, 33],
      [44, 57],
      [140, 45],
      [0, 0],
      [159, 89],
    ])
      expect(at(f!, x!, y!)[3]).toBe(0);
  });

  test("a solid background fills the frame under the layers; a layer that has ended leaves only the background", async () => {
    const s = scene([shape({ endUs: 400_000 })], { background: { kind: "solid", color: "#0000ff" } });
    const [during, after] = await render({ scene: s, width: 160, height: 90, times: [100_000, 500_000] });
    expect(at(during!, 80, 45)).toEqual([255, 0, 0, 255]);
    expect(at(during!, 5, 5)).toEqual([0, 0, 255, 255]);
    expect(at(after!, 80, 45)).toEqual([0, 0, 255, 255]);
  });

  test("over no background a half-transparent shape keeps its colour at half alpha; pictures fill image layers, a missing one shows the placeholder", async () => {
    const [f] = await render({
      scene: scene([shape({ transform: { opacity: 0.5 } })]),
      width: 160,
      height: 90,
      times: [0],
    });
    const [r, g, b, a] = at(f!, 80, 45);
    // Straight alpha from 8-bit premultiplied values: the colour is within a few steps.
    expect([r! >= 250, g, b]).toEqual([true, 0, 0]);
    expect(Math.abs(a! - 127.5)).toBeLessThanOrEqual(1);
    const pixels = await session.page.evaluate(async () => {
      const m = (window as any).motion;
      const c = new OffscreenCanvas(40, 30);
      const ctx = c.getContext("2d")!;
      ctx.fillStyle = "#00ff00";
      ctx.fillRect(0, 0, 40, 30);
      const green = c.transferToImageBitmap();
      const r = new m.MotionRenderer({
        width: 160,
        height: 90,
        fps: 30,
        loadImage: async (id: string) => (id === "pic" ? green : null),
      });
      try {
        const layer = (id: string, assetId: string, x: number) => ({
          id,
          kind: "image",
          assetId,
          startUs: 0,
          endUs: 1000,
          width: 300,
          height: 300,
          transform: { x },
        });
        r.setScene(
          m.motionSceneSchema.parse({
            version: 1,
            durationUs: 1000,
            background: { kind: "none" },
            layers: [layer("a", "pic", -400), layer("b", "missing", 400)],
          }),
        );
        await r.ready();
        r.render(0);
        const px = r.pixels() as Uint8Array;
        const at = (x: number, y: number) => Array.from(px.slice((y * 160 + x) * 4, (y * 160 + x) * 4 + 4));
        return { picture: at(44, 45), placeholder: at(116, 45) };
      } finally {
        r.dispose();
      }
    });
    expect(pixels.picture).toEqual([0, 255, 0, 255]);
    // The placeholder runs from #d9dce3 to #c4c8d1; its middle is about #cfd2da.
    for (const [v, mid] of pixels.placeholder.slice(0, 3).map((v, i) => [v, [0xcf, 0xd2, 0xda][i]!]))
      expect(Math.abs(v! - mid!)).toBeLessThan(6);
    expect(pixels.placeholder[3]).toBe(255);
  });

  test("text is drawn, centred, in its colour; a typewriter shows one letter, then five, then all", async () => {
    const text = (reveal?: unknown) => ({
      id: "t",
      kind: "text",
      startUs: 0,
      endUs: 1_000_000,
      text: "HELLO WORLD",
      font: "heading",
      size: 120,
      weight: 700,
      color: "#00ff00",
      ...(reveal ? { reveal } : {}),
    });
    const [full] = await render({ scene: scene([text()]), width: 320, height: 180, times: [0] });
    const inked = (f: Frame) => {
      const xs: number[] = [];
      for (let y = 0; y < f.height; y++) for (let x = 0; x < f.width; x++) if (at(f, x, y)[3]! > 200) xs.push(x);
      return xs;
    };
    const xs = inked(full!);
    expect(xs.length).toBeGreaterThan(500);
    const mid = (Math.min(...xs) + Math.max(...xs)) / 2;
    expect(Math.abs(mid - 160)).toBeLessThan(6);
    // An opaque pixel of the text is green (the texture is filtered, so within a step or two).
    const solid = full!.px.findIndex((_, i) => i % 4 === 3 && full!.px[i] === 255);
    const [r, g, b] = full!.px.slice(solid - 3, solid);
    expect([r! <= 3, g! >= 250, b! <= 3]).toEqual([true, true, true]);
    const typed = await render({
      scene: scene([text({ by: "letters", style: "typewriter", durationUs: 40_000, staggerUs: 45_000 })]),
      width: 320,
      height: 180,
      times: [20_000, 200_000, 1_000_000 - 1],
    });
    const counts = typed.map((f) => inked(f).length);
    expect(counts[0]).toBeGreaterThan(0);
    expect(counts[0]).toBeLessThan(counts[1]!);
    expect(counts[1]).toBeLessThan(counts[2]!);
    expect(Math.abs(counts[2]! - xs.length)).toBeLessThan(xs.length * 0.02);
  });

  test("a blurred glyph, narrow or wide, turned or not, looks as the browser's own blur filter over the whole text canvas", async () => {
    // The renderer draws each glyph as a quad of its own: sharp from the text's picture at rest, blurred
    // from its own picture of the frame (blurred alone, a wide blur at a lower density). The reference
    // draws the same glyph states straight onto a canvas of the text's size with a blur filter and shows
    // that canvas as a picture in the text's place; the frames are compared as the export sees them and
    // magnified 1.4 times, where a pixel of the frame is a pixel of the text's canvas.
    const result = await session.page.evaluate(async () => {
      const m = (window as any).motion;
      const refs = new Map<string, HTMLCanvasElement>();
      const r = new m.MotionRenderer({
        width: 960,
        height: 540,
        fps: 30,
        loadImage: async (id: string) => refs.get(id) ?? null,
      });
      const out: {
        style: string;
        t: number;
        zoom: boolean;
        radius: number;
        worst: number;
        ink: number;
        inkRef: number;
      }[] = [];
      const frame = async (layers: unknown[], zoom: boolean, t: number) => {
        const cameraZ = r.cameraZ as number;
        const camera = zoom ? { camera: { z: cameraZ * (1 - 1 / 1.4) } } : {};
        r.setScene(
          m.motionSceneSchema.parse({
            version: 1,
            durationUs: 2_000_000,
            background: { kind: "none" },
            layers,
            ...camera,
          }),
        );
        await r.ready();
        r.render(t);
        return Uint8Array.from(r.pixels() as Uint8Array);
      };
      try {
        for (const style of ["blur-up", "scale-down"]) {
          const layer = {
            id: "t",
            kind: "text",
            startUs: 0,
            endUs: 2_000_000,
            text: "Blur me now",
            font: "heading",
            size: 120,
            weight: 700,
            color: "#ffffff",
            accentColor: "#ff3300",
            emphasis: ["me"],
            align: "center",
            reveal: { by: "words", style, durationUs: 600_000, staggerUs: 100_000 },
          };
          r.setScene(
            m.motionSceneSchema.parse({
              version: 1,
              durationUs: 2_000_000,
              background: { kind: "none" },
              layers: [layer],
            }),
          );
          await r.ready();
          const node = r.nodes[0];
          const k = node.textScale;
          for (const t of [20_000, 150_000, 300_000, 450_000]) {
            const ref = document.createElement("canvas");
            ref.width = node.canvas.width;
            ref.height = node.canvas.height;
            const ctx = ref.getContext("2d", { willReadFrequently: true })!;
            ctx.font = m.layerFont(node.layer, node.layer.size * k);
            ctx.textBaseline = "alphabetic";
            const states = m.revealStates(node.layer, t, node.units);
            let radius = 0;
            for (const g of node.glyphs) {
              const st = states[g.unit];
              if (st.opacity <= 0.001) continue;
              const x = g.x + st.dx * layer.size;
              const y = node.margin + g.line * node.lineHeight + 0.9 * layer.size + st.dy * layer.size;
              const width = ctx.measureText(g.text).width / k;
              radius = Math.max(radius, st.blur * layer.size * k);
              ctx.save();
              ctx.globalAlpha = st.opacity;
              ctx.filter = st.blur > 0.005 ? `blur(${st.blur * layer.size * k}px)` : "none";
              ctx.fillStyle = g.accent ? layer.accentColor : layer.color;
              if (st.scale !== 1) {
                const px = (x + width / 2) * k;
                const py = (y - 0.35 * layer.size) * k;
                ctx.translate(px, py);
                ctx.scale(st.scale, st.scale);
                ctx.translate(-px, -py);
              }
              ctx.fillText(g.text, x * k, y * k);
              ctx.restore();
            }
            const id = `ref-${style}-${t}`;
            refs.set(id, ref);
            const picture = {
              id: "ref",
              kind: "image",
              assetId: id,
              startUs: 0,
              endUs: 2_000_000,
              width: node.w,
              height: node.h,
            };
            for (const zoom of [false, true]) {
              const got = await frame([layer], zoom, t);
              const want = await frame([picture], zoom, t);
              // Compared premultiplied: a nearly empty pixel's colour says nothing.
              let worst = 0;
              let ink = 0;
              let inkRef = 0;
              for (let i = 0; i < got.length; i += 4) {
                for (let c = 0; c < 3; c++)
                  worst = Math.max(worst, Math.abs(got[i + c]! * got[i + 3]! - want[i + c]! * want[i + 3]!) / 255);
                worst = Math.max(worst, Math.abs(got[i + 3]! - want[i + 3]!));
                ink += got[i + 3]!;
                inkRef += want[i + 3]!;
              }
              out.push({ style, t, zoom, radius: Math.round(radius), worst: Math.round(worst), ink, inkRef });
            }
          }
        }
        return out;
      } finally {
        r.dispose();
      }
    });
    // Wide blurs (worked at a lower density) and narrow ones both occur.
    expect(Math.max(...result.map((c) => c.radius))).toBeGreaterThan(16);
    expect(result.some((c) => c.radius > 0 && c.radius < 8)).toBe(true);
    // Where a pixel of the frame is a pixel of the text's canvas: within a few levels everywhere (a glyph a
    // pixel or two out of place would be tens of levels off). As the export sees them, the glyphs drawn
    // alone have no mipmaps and a sharp glyph moved by a pixel has its mipmaps in another phase, so sharp
    // edges may differ by more there; the ink stays within 2 % of the whole word's in both.
    for (const zoom of [false, true]) {
      const cases = result.filter((c) => c.zoom === zoom);
      const whole = Math.max(...cases.map((c) => c.inkRef));
      for (const c of cases) {
        const what = `${c.style} at ${c.t} µs${zoom ? ", magnified" : ""}`;
        if (zoom) expect(c.worst, what).toBeLessThanOrEqual(12);
        expect(Math.abs(c.ink - c.inkRef) / whole, what).toBeLessThan(0.02);
      }
    }
  });

  test("a shadow under an opaque layer is drawn as the ring around its inside, the frame as with the whole shadow", async () => {
    // Each case against the same scene drawn with the shadow's whole plane always: frames within 2 levels
    // (the ring's triangles cut the shadow's plane otherwise), and the ring used only while the layer
    // covers the hole: opaque (whole at half its fade), sharp (whole while blurred), its picture opaque,
    // not shrunk below a tenth.
    const shadow = { blur: 40, opacity: 0.6, y: 30 };
    /** Keys from v0 at t0 to v1 at t1, linear. */
    const ramp = (v0: number, v1: number, t1: number, t0 = 0) => [
      { t: t0, v: v0, ease: "linear" },
      { t: t1, v: v1 },
    ];
    const card = (extra: Record<string, unknown>) => ({
      id: "card",
      startUs: 0,
      endUs: 1_000_000,
      width: 700,
      height: 400,
      radius: 60,
      shadow,
      ...extra,
    });
    const cases: { name: string; layer: unknown; times: number[]; ring: boolean[] }[] = [
      {
        name: "an opaque shape, tiny, small, then tilted and turned",
        layer: card({
          kind: "shape",
          fill: "#3366ff",
          transform: {
            scale: ramp(0.05, 1, 400_000),
            rx: ramp(0, 50, 1_000_000, 400_000),
            rz: 8,
          },
        }),
        times: [0, 100_000, 400_000, 900_000],
        ring: [false, true, true, true],
      },
      {
        name: "an opaque shape fading in",
        layer: card({
          kind: "shape",
          fill: "#3366ff",
          transform: { opacity: ramp(0, 1, 500_000) },
        }),
        times: [250_000, 600_000],
        ring: [false, true],
      },
      {
        name: "a picture with a hole in its middle",
        layer: card({ kind: "image", assetId: "holed" }),
        times: [500_000],
        ring: [false],
      },
      {
        name: "a picture coming out of a blur",
        layer: card({
          kind: "image",
          assetId: "solid",
          transform: { blur: ramp(12, 0, 500_000) },
        }),
        times: [200_000, 700_000],
        ring: [false, true],
      },
    ];
    const results = await session.page.evaluate(async (cases) => {
      const m = (window as any).motion;
      const picture = (holed: boolean) => {
        const c = new OffscreenCanvas(70, 40);
        const ctx = c.getContext("2d")!;
        ctx.fillStyle = "#20c060";
        ctx.fillRect(0, 0, 70, 40);
        if (holed) ctx.clearRect(30, 15, 10, 10);
        return c.transferToImageBitmap();
      };
      const pictures: Record<string, ImageBitmap> = { holed: picture(true), solid: picture(false) };
      const draw = async (layer: unknown, times: number[], whole: boolean) => {
        const r = new m.MotionRenderer({
          width: 640,
          height: 360,
          fps: 30,
          loadImage: async (id: string) => pictures[id] ?? null,
        });
        try {
          r.setScene(
            m.motionSceneSchema.parse({
              version: 1,
              durationUs: 1_000_000,
              background: { kind: "solid", color: "#f4f1ea" },
              layers: [layer],
            }),
          );
          await r.ready();
          const node = r.nodes[0];
          if (whole && node.shadowShapes) {
            node.shadow.geometry = node.shadowShapes.whole;
            node.shadowShapes = undefined;
          }
          return times.map((t) => {
            r.render(t);
            const ring = Boolean(node.shadowShapes) && node.shadow.geometry === node.shadowShapes.ring;
            return { ring, px: (r.pixels() as Uint8Array).slice() };
          });
        } finally {
          r.dispose();
        }
      };
      const out = [];
      for (const c of cases) {
        const [drawn, reference] = [await draw(c.layer, c.times, false), await draw(c.layer, c.times, true)];
        out.push({
          name: c.name,
          ring: drawn.map((f) => f.ring),
          worst: drawn.map((f, i) => f.px.reduce((w, v, j) => Math.max(w, Math.abs(v - reference[i]!.px[j]!)), 0)),
        });
      }
      return out;
    }, cases);
    for (const [i, c] of cases.entries()) {
      const got = results[i]!;
      for (const w of got.worst) expect(w, c.name).toBeLessThanOrEqual(2);
      expect({ name: got.name, ring: got.ring }).toEqual({ name: c.name, ring: c.ring });
    }
  });

  test("every renderer gives its WebGL context back, so one kept open is never dropped", async () => {
    const result = await session.page.evaluate(async () => {
      const m = (window as any).motion;
      const make = () => new m.MotionRenderer({ width: 64, height: 36, fps: 30, loadImage: async () => null });
      const keeper = make();
      const s = m.motionSceneSchema.parse({
        version: 1,
        durationUs: 1000,
        background: { kind: "none" },
        layers: [{ id: "s", kind: "shape", startUs: 0, endUs: 1000, width: 3000, height: 3000, fill: "#ffffff" }],
      });
      keeper.setScene(s);
      await keeper.ready();
      // Chromium keeps at most 16 contexts; twenty renderers in a row would drop the keeper without release.
      for (let i = 0; i < 20; i++) {
        const r = make();
        try {
          r.setScene(s);
          await r.ready();
          r.render(0);
        } finally {
          r.dispose();
        }
      }
      keeper.render(0);
      const alpha = keeper.pixels()[3];
      const lost = keeper.gl.getContext().isContextLost();
      keeper.dispose();
      let afterDispose = "";
      try {
        keeper.render(0);
      } catch (e) {
        afterDispose = (e as Error).message;
      }
      return { alpha, lost, afterDispose };
    });
    expect(result).toEqual({ alpha: 255, lost: false, afterDispose: "This motion renderer has been disposed" });
  });

  test.each([
    [640, 360],
    [1920, 1080],
  ])(
    "a counter's frames at %i×%i, drawn one after another (only the changed digits sent), are its frames drawn alone",
    async (width, height) => {
      // Frames in the reveal (the number turned and faded), through the count and at its end; one after
      // another, each changes the canvas by a few digits from the last, while a fresh renderer's frame is
      // one paint sent whole (no blur, so no sub-frames of its own).
      const times = [4, 5, 6, 20, 21, 22, 40, 41, 56, 57, 90].map((f) => Math.round((f * 1_000_000) / 30));
      const result = await session.page.evaluate(
        async ({ width, height, times }) => {
          const m = (window as any).motion;
          const s = {
            ...m.buildMotionScene("stat-counter", {}, m.sceneUnits(width, height)),
            background: { kind: "none" },
          };
          const draw = async (r: any, t: number) => {
            r.render(t, { motionBlur: false });
            return (r.pixels() as Uint8Array).slice();
          };
          const make = async () => {
            const r = new m.MotionRenderer({ width, height, fps: 30, loadImage: async () => null });
            r.setScene(s);
            await r.ready();
            return r;
          };
          const running = await make();
          const out: { worst: number; apart: number; inked: number }[] = [];
          try {
            for (const t of times) {
              const a = await draw(running, t);
              const alone = await make();
              let b: Uint8Array;
              try {
                b = await draw(alone, t);
              } finally {
                alone.dispose();
              }
              let [worst, apart, inked] = [0, 0, 0];
              for (let i = 0; i < a.length; i += 4) {
                if (b[i + 3]! > 128) inked++;
                // Premultiplied: a colour counts as far as it is seen.
                let d = Math.abs(a[i + 3]! - b[i + 3]!);
                for (let c = 0; c < 3; c++)
                  d = Math.max(d, Math.abs(a[i + c]! * a[i + 3]! - b[i + c]! * b[i + 3]!) / 255);
                worst = Math.max(worst, d);
                if (d > 2) apart++;
              }
              out.push({ worst, apart, inked });
            }
          } finally {
            running.dispose();
          }
          return out;
        },
        { width, height, times },
      );
      // The first frames are before the number fades in; the rest show it.
      expect(result.filter((r) => r.inked > 1000).length, JSON.stringify(result)).toBeGreaterThanOrEqual(8);
      // Within 2 levels: a level's texels made again by the box's pass round as generateMipmap's do, or by one.
      for (const r of result) expect(r.worst, JSON.stringify(result)).toBeLessThanOrEqual(2);
    },
  );

  test("the text and shape templates render at their halfway point", async () => {
    const frames = await session.page.evaluate(async () => {
      const m = (window as any).motion;
      const r = new m.MotionRenderer({ width: 320, height: 180, fps: 30, loadImage: async () => null });
      try {
        const out: number[] = [];
        for (const id of ["text", "shape"]) {
          const s = m.buildMotionScene(id, { background: "dark" }, m.sceneUnits(320, 180));
          r.setScene(s);
          await r.ready();
          r.render(s.durationUs / 2, { motionBlur: true });
          const px = r.pixels() as Uint8Array;
          let lit = 0;
          for (let i = 0; i < px.length; i += 4) if (px[i]! + px[i + 1]! + px[i + 2]! > 200) lit++;
          out.push(lit);
        }
        return out;
      } finally {
        r.dispose();
      }
    });
    for (const lit of frames) expect(lit).toBeGreaterThan(200);
  });
});
