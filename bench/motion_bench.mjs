// Frames per second of the motion renderer at 1080p in Debian's headless Chromium (WebGL through
// SwiftShader, so on the processor), with and without motion blur, for a scene shaped like a template: a
// title revealing word by word with an accent word, a subtitle, a marker bar that grows under it, a picture
// card with a shadow, a counter, a gradient background and a camera push. Each frame is rendered and its
// pixels read, as the export's pre-render does before it sends them to the backend.
// Run: node bench/motion_bench.mjs   (after `npm ci` in interface/ and e2e/). Prints one JSON report.
//
// Each pass renders 45 frames at 30 fps (BENCH_FRAMES changes it): the entrance (from 0 s, the reveal and
// the counter moving) and a settled stretch (from 2 s, only the camera moving).
// Figures (1920×1080, 8 cores shared with other builds at a load of 40 to 45, so runs vary widely):
//   First version (the frame drawn from the WebGL canvas onto the output canvas, the background drawn by the
//   2-D canvas under it, the pixels read back from the output canvas): entrance 1.2 fps without blur and
//   0.25 with it; settled 1.0 and 0.31.
//   Now (the background drawn by WebGL, one readPixels a frame, the pixels kept as read, text textures only
//   drawn and uploaded when their glyph states change): entrance 1.1 and 0.19; settled 1.3 and 0.32. On
//   that machine a frame's WebGL rendering and read-back alone took 400 to 650 ms, so these runs say
//   little about the goal (10 fps without blur); it wants a quiet machine.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const fromE2e = createRequire(join(here, "..", "e2e", "package.json"));
const playwright = await import(pathToFileURL(fromE2e.resolve("playwright-core")).href);
const chromium = playwright.chromium ?? playwright.default.chromium;
const { serveMotionPage } = await import(pathToFileURL(join(here, "..", "e2e", "motion-page", "serve.mjs")).href);

const frames = Number(process.env.BENCH_FRAMES ?? 45);
const server = await serveMotionPage();
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--enable-unsafe-swiftshader"] });
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]", { state: "attached" });
  const report = await page.evaluate(async (frames) => {
    const m = window.motion;
    const us = (ms) => Math.round(ms * 1000);
    const d = 4_000_000;
    const scene = m.motionSceneSchema.parse({
      version: 1,
      durationUs: d,
      background: { kind: "gradient", from: "#3b82f6", to: "#0b0b0d", angle: 135 },
      motionBlur: true,
      camera: { z: [{ t: 0, v: 0, ease: "linear" }, { t: d, v: 140 }] },
      layers: [
        { id: "card", kind: "image", assetId: "a_pic", startUs: 0, endUs: d, width: 900, height: 560, radius: 28, shadow: { blur: 40, opacity: 0.35, y: 24 },
          transform: { x: 420, y: 60, ry: [{ t: 0, v: -18, ease: "out" }, { t: us(900), v: -8 }], opacity: [{ t: 0, v: 0, ease: "out" }, { t: us(400), v: 1 }] } },
        { id: "bar", kind: "shape", startUs: us(300), endUs: d, width: 620, height: 26, radius: 13, fill: "#3b82f6", fill2: "#a855f7", origin: "left",
          transform: { x: -820, y: 80, sx: [{ t: 0, v: 0, ease: "expo" }, { t: us(700), v: 1 }] } },
        { id: "title", kind: "text", text: "Launching today, everywhere", font: "heading", family: "inter", size: 110, weight: 800, color: "#ffffff",
          emphasis: ["today"], accentColor: "#facc15", align: "left", origin: "left", maxWidth: 900, startUs: 0, endUs: d,
          reveal: { by: "words", style: "blur-up", durationUs: us(600), staggerUs: us(80), exit: true }, transform: { x: -850, y: -120 } },
        { id: "sub", kind: "text", text: "Translate, dub and share in minutes", font: "body", size: 44, weight: 400, color: "#e5e7eb", align: "left", origin: "left",
          startUs: us(500), endUs: d, reveal: { by: "line", style: "fade", durationUs: us(500), staggerUs: 0 }, transform: { x: -850, y: 160 } },
        { id: "count", kind: "text", text: "0", font: "heading", size: 90, weight: 700, color: "#ffffff", startUs: 0, endUs: d,
          count: { from: 0, to: 10000, durationUs: us(1500), suffix: "+" }, transform: { x: -560, y: 330 } },
      ],
    });
    const picture = new OffscreenCanvas(1200, 750);
    const ctx = picture.getContext("2d");
    const g = ctx.createLinearGradient(0, 0, 1200, 750);
    g.addColorStop(0, "#f97316");
    g.addColorStop(1, "#0ea5e9");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 1200, 750);
    const bitmap = picture.transferToImageBitmap();
    const r = new m.MotionRenderer({ width: 1920, height: 1080, fps: 30, loadImage: async () => bitmap });
    try {
      r.setScene(scene);
      await r.ready();
      const pass = (blur, from) => {
        let checksum = 0;
        const start = performance.now();
        for (let e = 0; e < frames; e++) {
          r.render(from + (e * 1_000_000) / 30, { motionBlur: blur });
          const px = r.pixels();
          checksum += px[(540 * 1920 + 960) * 4 + 3] + px.length;
        }
        const ms = performance.now() - start;
        return { frames, ms: Math.round(ms), fps: Number(((frames * 1000) / ms).toFixed(2)), checksum };
      };
      pass(false, 0); // warm up: shaders, first uploads
      // From 0 s the reveal and the counter move every frame; from 2 s on only the camera does.
      return {
        size: "1920x1080",
        entrance: { noBlur: pass(false, 0), blur: pass(true, 0) },
        settled: { noBlur: pass(false, 2_000_000), blur: pass(true, 2_000_000) },
      };
    } finally {
      r.dispose();
    }
  }, frames);
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.close();
  await server.close();
}
