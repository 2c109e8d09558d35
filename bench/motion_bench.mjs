// Frames per second of the motion renderer at 1080p in Debian's headless Chromium (WebGL through
// SwiftShader, so on the processor), with and without motion blur, for a scene shaped like a template: a
// title revealing word by word with an accent word, a subtitle, a marker bar that grows under it, a picture
// card with a shadow, a counter, a gradient background and a camera push. Each frame is rendered and its
// pixels read, as the export's pre-render does before it sends them to the backend.
// Run: node bench/motion_bench.mjs   (after `npm ci` in interface/ and e2e/). Prints one JSON report.
//
// Each pass renders 45 frames at 30 fps (BENCH_FRAMES changes it): the entrance (from 0 s, the reveal and
// the counter moving) and a settled stretch (from 2 s, only the camera moving), with and without blur
// (BENCH_ONLY=noBlur, =entrance, … keeps the passes whose name holds it). The load average is reported
// beside each pass, before and after it.
// BENCH_AGAINST=<commit> also builds the motion folder of that commit into the page and renders the scene
// with both renderers in the one browser, in interleaved pairs (BENCH_ROUNDS, default 3, the order swapped
// every round, so the machine's load touches both alike), and reports how far their frames differ (the
// largest difference of any byte, and how many bytes differ at all and by more than 2) at five times.
// Figures (1920×1080, 8 cores shared with other builds at a load of 40 to 45, so runs vary widely):
//   First version (the frame drawn from the WebGL canvas onto the output canvas, the background drawn by the
//   2-D canvas under it, the pixels read back from the output canvas): entrance 1.2 fps without blur and
//   0.25 with it; settled 1.0 and 0.31.
//   Now (the background drawn by WebGL, one readPixels a frame, the pixels kept as read, text textures only
//   drawn and uploaded when their glyph states change): entrance 1.1 and 0.19; settled 1.3 and 0.32. On
//   that machine a frame's WebGL rendering and read-back alone took 400 to 650 ms, so these runs say
//   little about the goal (10 fps without blur); it wants a quiet machine.
//   Same code, 20 frames a pass, load 31 falling to 21: entrance 1.23 fps without blur and 0.25 with it;
//   settled 3.13 and 0.83 (settled without blur is 2.5 times the entrance: the text redraws are the
//   difference). BENCH_PROFILE=1, 10 frames a pass, load 9 to 11 (ms a frame; "render" includes "upload"):
//     entrance, no blur (2.4 fps): upload 192 (the redrawn text canvases rasterised: a canvas blur filter
//       costs in proportion to the whole canvas, not the glyph), GPU drawing 126, read-back 50, compose 45;
//     settled, no blur (2.6 fps): upload 12, GPU drawing 158, read-back 118, compose 91;
//     with blur: entrance 0.31 fps (upload 1667, drawing 1001 for six sub-frames), settled 0.63 fps.
//   The read-back buffers kept from frame to frame (no 8 MB, or 16 MB with blur, made per frame), measured
//   against the code before in one browser, four pairs in both orders at load 6 to 9: entrance 3.05 fps
//   against 2.76 (+10 %), settled 7.19 against 6.27 (+15 %), the pixels identical. With it:
//     30 frames a pass, load 6 to 9: entrance 4.84 fps without blur and 0.58 with it; settled 7.99, 1.45;
//     nearly idle (load 3 to 5, beside other code in one browser): settled 9.5 to 11.6 fps without blur,
//       entrance 3.3 to 4.2;
//     load 2.7 rising to 8.6: entrance 3.43 and 0.64, settled 6.03 and 0.93;
//     BENCH_PROFILE=1 at load 9 to 13, settled without blur: GPU drawing 105 ms, read-back 6, compose (the
//       new frame's bytes written upright) 91; entrance: uploads 405.
//   The goal of 10 fps without blur is reached only by settled frames on a nearly idle machine; the
//   entrance, its blurred text redrawn every frame, stays near 4 fps. SwiftShader's drawing of one 1080p
//   frame takes 105 to 160 ms even at load 10 (about half of it the full-frame background, measured by
//   leaving it out), and writing the new frame upright about 90.
//   Now: WebGL draws the layers alone and each frame is laid over the background's pixels in script (the
//   full-frame background was half of SwiftShader's drawing); the frame's bytes are kept from frame to
//   frame (a fresh 8 MB ImageData filled each frame took 90 to 210 ms: the time went in its new memory, not
//   in the copy, 3 ms into a kept one); a blurred glyph is blurred on a scratch canvas of its own reach,
//   a wide blur at a lower density (the whole-canvas filter was 280 of the title's 285 ms a frame at load
//   20); no depth buffer. BENCH_AGAINST=a4d7785 (the code before), interleaved pairs, fps old → new:
//     30 frames, load 17 to 23: entrance without blur 1.29 → 2.07, 1.63 → 2.46, 1.61 → 2.76, 1.53 → 2.55
//       (× 1.5 to 1.7); settled 2.98 → 6.30, 2.79 → 6.91, 2.99 → 5.72, 2.94 → 6.01 (× 1.9 to 2.5);
//     30 frames, load 5 to 8: entrance 3.76 → 6.16, 2.42 → 7.18; settled 11.53 → 20.46, 5.21 → 7.63 (the
//       load rose to 7.8 during that pair);
//     10 frames with blur, load 10 to 14: entrance 0.21 → 0.44, 0.41 → 0.74; settled 0.92 → 1.99, 1.49 → 1.95.
//   The frames differ from the old code's by at most 5 in 255: in the reveal 0.07 % of the bytes by more than
//   2 (the blurred glyphs' halos), settled frames by 1 or 2 at most (rounding of the background laid under
//   them in script rather than by the GPU's blending).
//   BENCH_PROFILE=1 at load 6, entrance without blur, ms a frame: pose 20 (the blurred glyphs drawn),
//   uploads 36, drawing 100 to 106, read-back 4, compose 7. So the settled frames reach the goal of 10 fps
//   without blur from about load 10 down (18 to 20 fps at load 5 to 9), the entrance does not (5 to 7 fps at
//   load 5 to 9): each re-uploaded text texture has its mipmaps made again by SwiftShader when it is next
//   drawn, about 40 ms a frame for the title's 1185 × 758 texture (42 against 0.1 ms without mipmaps,
//   measured alone), plus its upload (35). Mipmaps made in script or by a shader of ours, or fewer levels,
//   would change the pixels; not done.
//   Tried and dropped, each measured against the code of its time in one browser, with identical pixels:
//   resolving and turning the frame upright on the GPU by two framebuffer blits before reading (slower:
//   the blits cost 115 to 145 ms, the direct read 15 ms once drawing is done); uploading text textures
//   from their pixels turned upright in script (the upload fell from ~160 to ~75 ms, the canvas's
//   rasterisation moved into the read: no net change); drawing each blurred glyph on a scratch canvas of
//   its own size (no gain beyond the noise then; measured alone now, the title's draw and upload fell
//   from 139 to 111 ms, and to 55 with the wide blurs at a lower density, which is what is kept); the background drawn by a plain shader without the sRGB
//   decode and encode (+3 % settled, +7 % entrance at load 3 to 5: within the noise); text and scratch
//   canvases made for frequent reading (the same pixels and the same speed: this Chromium draws 2-D canvases
//   on the processor either way); anisotropic filtering only for planes seen at a slant (no gain beyond
//   the noise, and the pixels differed by 1).
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, "..");
const pageDir = join(repo, "e2e", "motion-page");
const fromE2e = createRequire(join(repo, "e2e", "package.json"));
const playwright = await import(pathToFileURL(fromE2e.resolve("playwright-core")).href);
const chromium = playwright.chromium ?? playwright.default.chromium;
const { serveMotionPage } = await import(pathToFileURL(join(pageDir, "serve.mjs")).href);

const frames = Number(process.env.BENCH_FRAMES ?? 45);
const profile = process.env.BENCH_PROFILE === "1";
const against = process.env.BENCH_AGAINST ?? "";
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const only = process.env.BENCH_ONLY ?? "";
const passes = ["entrance.noBlur", "entrance.blur", "settled.noBlur", "settled.blur"].filter((p) => p.includes(only));

/** A copy of the motion page whose window also holds `BaseRenderer`: the renderer of the motion folder at `ref`. */
function baselinePage(ref) {
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { encoding: "utf8", maxBuffer: 1 << 26 });
  try {
    git("rev-parse", "--verify", "--quiet", `${ref}^{commit}`);
  } catch {
    throw new Error(`BENCH_AGAINST: no commit "${ref}" in this repository`);
  }
  const dir = mkdtempSync(join(tmpdir(), "zuv-motion-bench-"));
  mkdirSync(join(dir, "base"));
  for (const path of git("ls-tree", "--name-only", `${ref}:interface/src/motion`).split("\n")) {
    if (/^[\w-]+\.ts$/.test(path) && !path.endsWith(".test.ts")) writeFileSync(join(dir, "base", path), git("show", `${ref}:interface/src/motion/${path}`));
  }
  copyFileSync(join(pageDir, "index.html"), join(dir, "index.html"));
  const main = readFileSync(join(pageDir, "main.ts"), "utf8");
  writeFileSync(
    join(dir, "main.ts"),
    `${main}\nimport { MotionRenderer as BaseRenderer } from "./base/renderer";\nObject.assign((window as any).motion, { BaseRenderer });\n`,
  );
  return dir;
}

const page_ = against ? baselinePage(against) : pageDir;
const server = await serveMotionPage(page_);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--enable-unsafe-swiftshader"] });
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]", { state: "attached" });
  await page.evaluate(async ([frames, profile, compare]) => {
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
    const renderers = { now: new m.MotionRenderer({ width: 1920, height: 1080, fps: 30, loadImage: async () => bitmap }) };
    if (compare) renderers.base = new m.BaseRenderer({ width: 1920, height: 1080, fps: 30, loadImage: async () => bitmap });
    // With BENCH_PROFILE=1 each pass also reports the milliseconds a frame spends in each step: posing
    // (text redraws included), the canvas textures' uploads (where a redrawn canvas is rasterised),
    // three.js's render call, the GPU's drawing (waited for after each render, which the plain run
    // never does), the read-back and the composition of the frame.
    const spentOf = new Map();
    const instrument = (r) => {
      const spent = {};
      spentOf.set(r, spent);
      const gl = r.gl.getContext();
      const one = new Uint8Array(4);
      const timed = (obj, name, label, after = () => {}) => {
        const f = obj[name];
        if (typeof f !== "function") return;
        obj[name] = function (...a) {
          const s = performance.now();
          const v = f.apply(this, a);
          after();
          spent[label] = (spent[label] ?? 0) + performance.now() - s;
          return v;
        };
      };
      timed(r, "pose", "pose");
      timed(gl, "texSubImage2D", "upload", () => gl.finish());
      timed(gl, "texImage2D", "upload", () => gl.finish());
      timed(r.gl, "render", "render");
      const render = r.gl.render;
      r.gl.render = function (...a) {
        render.apply(this, a);
        const s = performance.now();
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, one);
        spent.draw = (spent.draw ?? 0) + performance.now() - s;
      };
      timed(gl, "readPixels", "readPixels");
      timed(r, "compose", "compose");
    };
    for (const r of Object.values(renderers)) {
      r.setScene(scene);
      await r.ready();
      if (profile) instrument(r);
    }
    const run = (r, blur, from) => {
      const spent = spentOf.get(r) ?? {};
      for (const k in spent) delete spent[k];
      let checksum = 0;
      const start = performance.now();
      for (let e = 0; e < frames; e++) {
        r.render(from + (e * 1_000_000) / 30, { motionBlur: blur });
        const px = r.pixels();
        checksum += px[(540 * 1920 + 960) * 4 + 3] + px.length;
      }
      const ms = performance.now() - start;
      const perFrame = {};
      for (const k in spent) perFrame[k] = Math.round(spent[k] / frames);
      // The one-pixel reads that wait for the GPU are counted as its drawing, not as read-back.
      if (perFrame.readPixels !== undefined) perFrame.readPixels -= perFrame.draw ?? 0;
      return { frames, ms: Math.round(ms), fps: Number(((frames * 1000) / ms).toFixed(2)), checksum, ...(profile ? { msPerFrame: perFrame } : {}) };
    };
    // From 0 s the reveal and the counter move every frame; from 2 s on only the camera does.
    const starts = { entrance: 0, settled: 2_000_000 };
    window.bench = {
      pass: (who, name) => {
        const [from, blur] = name.split(".");
        return run(renderers[who], blur === "blur", starts[from]);
      },
      // The largest difference of any byte between the two renderers' frames, and how many bytes differ by
      // more than 0 and by more than 2, at a few times of the entrance and the settled stretch.
      differences: () =>
        [250_000, 500_000, 800_000, 1_200_000, 2_500_000].flatMap((t) =>
          [false, true].map((blur) => {
            renderers.now.render(t, { motionBlur: blur });
            renderers.base.render(t, { motionBlur: blur });
            const a = renderers.now.pixels();
            const b = renderers.base.pixels();
            let max = 0;
            let over0 = 0;
            let over2 = 0;
            for (let i = 0; i < a.length; i++) {
              const dv = Math.abs(a[i] - b[i]);
              if (dv > max) max = dv;
              if (dv > 0) over0++;
              if (dv > 2) over2++;
            }
            return { t, blur, max, over0, over2 };
          }),
        ),
      dispose: () => Object.values(renderers).forEach((r) => r.dispose()),
    };
    // Warm up: shaders, first uploads.
    for (const r of Object.values(renderers)) run(r, false, 0);
  }, [frames, profile, Boolean(against)]);
  const load = () => Number(loadavg()[0].toFixed(1));
  const pass = async (who, name) => {
    const before = load();
    const result = await page.evaluate(([who, name]) => window.bench.pass(who, name), [who, name]);
    return { ...result, load: [before, load()] };
  };
  let report;
  if (!against) {
    report = { size: "1920x1080", frames };
    for (const name of passes) {
      const [from, blur] = name.split(".");
      (report[from] ??= {})[blur] = await pass("now", name);
    }
  } else {
    // Interleaved pairs, the order swapped every round, so a change of load touches both sides alike.
    const pairs = {};
    for (let k = 0; k < rounds; k++) {
      for (const name of passes) {
        const order = k % 2 === 0 ? ["base", "now"] : ["now", "base"];
        const pair = {};
        for (const who of order) pair[who] = await pass(who, name);
        (pairs[name] ??= []).push({ base: pair.base.fps, now: pair.now.fps, ratio: Number((pair.now.fps / pair.base.fps).toFixed(2)), load: [pair[order[0]].load[0], pair[order[1]].load[1]], first: order[0], ...(profile ? { msPerFrame: { base: pair.base.msPerFrame, now: pair.now.msPerFrame } } : {}) });
      }
    }
    report = { size: "1920x1080", frames, against, pairs, differences: await page.evaluate(() => window.bench.differences()) };
  }
  await page.evaluate(() => window.bench.dispose());
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.close();
  await server.close();
  if (page_ !== pageDir) rmSync(page_, { recursive: true, force: true });
}
