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
// beside each pass, before and after it. Then every template at its defaults: its first frames without blur,
// with blur and without again, and the ratio of blurred to plain (the goal: at most 2), in the one run.
// BENCH_AGAINST=<commit> also builds the motion folder of that commit into the page and renders the scene
// with both renderers in the one browser, in interleaved pairs (BENCH_ROUNDS, default 3, the order swapped
// every round, so the machine's load touches both alike), and reports how far their frames differ (the
// largest difference of any byte, and how many bytes differ at all and by more than 2) at five times; then
// every template's blur ratio with each renderer in turn, and how far their blurred frames differ (as sent
// and premultiplied). BENCH_PROFILE=1 splits each pass's frames, and each template's plain and blurred
// frames, into the steps their time goes to.
// Figures measured with it are in bench/RESULTS.md.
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
// The per-template pass: each template's first BENCH_TEMPLATE_FRAMES frames (default 30, 0 skips it; the
// entrance, where most moves) without and with blur; BENCH_TEMPLATES=a,b keeps those templates.
const templateFrames = Number(process.env.BENCH_TEMPLATE_FRAMES ?? 30);
const onlyTemplates = (process.env.BENCH_TEMPLATES ?? "").split(",").filter(Boolean);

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
    if (/^[\w-]+\.ts$/.test(path) && !path.endsWith(".test.ts"))
      writeFileSync(join(dir, "base", path), git("show", `${ref}:interface/src/motion/${path}`));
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
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--enable-unsafe-swiftshader"],
});
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]", { state: "attached" });
  await page.evaluate(
    async ([frames, profile, compare]) => {
      const m = window.motion;
      const us = (ms) => Math.round(ms * 1000);
      const d = 4_000_000;
      const scene = m.motionSceneSchema.parse({
        version: 1,
        durationUs: d,
        background: { kind: "gradient", from: "#3b82f6", to: "#0b0b0d", angle: 135 },
        motionBlur: true,
        camera: {
          z: [
            { t: 0, v: 0, ease: "linear" },
            { t: d, v: 140 },
          ],
        },
        layers: [
          {
            id: "card",
            kind: "image",
            assetId: "a_pic",
            startUs: 0,
            endUs: d,
            width: 900,
            height: 560,
            radius: 28,
            shadow: { blur: 40, opacity: 0.35, y: 24 },
            transform: {
              x: 420,
              y: 60,
              ry: [
                { t: 0, v: -18, ease: "out" },
                { t: us(900), v: -8 },
              ],
              opacity: [
                { t: 0, v: 0, ease: "out" },
                { t: us(400), v: 1 },
              ],
            },
          },
          {
            id: "bar",
            kind: "shape",
            startUs: us(300),
            endUs: d,
            width: 620,
            height: 26,
            radius: 13,
            fill: "#3b82f6",
            fill2: "#a855f7",
            origin: "left",
            transform: {
              x: -820,
              y: 80,
              sx: [
                { t: 0, v: 0, ease: "expo" },
                { t: us(700), v: 1 },
              ],
            },
          },
          {
            id: "title",
            kind: "text",
            text: "Launching today, everywhere",
            font: "heading",
            family: "inter",
            size: 110,
            weight: 800,
            color: "#ffffff",
            emphasis: ["today"],
            accentColor: "#facc15",
            align: "left",
            origin: "left",
            maxWidth: 900,
            startUs: 0,
            endUs: d,
            reveal: { by: "words", style: "blur-up", durationUs: us(600), staggerUs: us(80), exit: true },
            transform: { x: -850, y: -120 },
          },
          {
            id: "sub",
            kind: "text",
            text: "Translate, dub and share in minutes",
            font: "body",
            size: 44,
            weight: 400,
            color: "#e5e7eb",
            align: "left",
            origin: "left",
            startUs: us(500),
            endUs: d,
            reveal: { by: "line", style: "fade", durationUs: us(500), staggerUs: 0 },
            transform: { x: -850, y: 160 },
          },
          {
            id: "count",
            kind: "text",
            text: "0",
            font: "heading",
            size: 90,
            weight: 700,
            color: "#ffffff",
            startUs: 0,
            endUs: d,
            count: { from: 0, to: 10000, durationUs: us(1500), suffix: "+" },
            transform: { x: -560, y: 330 },
          },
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
      const renderers = {
        now: new m.MotionRenderer({ width: 1920, height: 1080, fps: 30, loadImage: async () => bitmap }),
      };
      if (compare)
        renderers.base = new m.BaseRenderer({ width: 1920, height: 1080, fps: 30, loadImage: async () => bitmap });
      // With BENCH_PROFILE=1 each pass also reports the milliseconds a frame spends in each step: posing
      // (text redraws and the glyph pictures' uploads included), the textures' uploads (where a redrawn
      // canvas is rasterised; a glyph picture's upload is counted in posing too),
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
          // A read of one pixel waits for the drawing (a finish does not, in Chromium): from the target a
          // blurred frame's sub-frame was drawn in, if any (three resolves its samples after the render).
          const s = performance.now();
          const target = r.gl.getRenderTarget();
          if (target) r.gl.readRenderTargetPixels(target, 0, 0, 1, 1, one);
          else gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, one);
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
        return {
          frames,
          ms: Math.round(ms),
          fps: Number(((frames * 1000) / ms).toFixed(2)),
          checksum,
          ...(profile ? { msPerFrame: perFrame } : {}),
        };
      };
      // From 0 s the reveal and the counter move every frame; from 2 s on only the camera does.
      const starts = { entrance: 0, settled: 2_000_000 };
      // Every template at its defaults (pictures the placeholder): its first frames drawn without blur, then
      // with it, then without it again (the load's drift touches both sides alike), and the ratio.
      const template = async (id, count, who = "now") => {
        const Renderer = who === "base" ? m.BaseRenderer : m.MotionRenderer;
        const r = new Renderer({ width: 1920, height: 1080, fps: 30, loadImage: async () => null });
        try {
          r.setScene(m.buildMotionScene(id, {}, m.sceneUnits(1920, 1080)));
          await r.ready();
          // With BENCH_PROFILE=1, where a blurred frame's time goes, in the steps of the passes' profile.
          if (profile) instrument(r);
          const spent = spentOf.get(r) ?? {};
          const draw = (blur) => {
            for (const k in spent) delete spent[k];
            let samples = 0;
            const s = performance.now();
            for (let e = 0; e < count; e++) {
              r.render(Math.round((e * 1e6) / 30), { motionBlur: blur });
              r.pixels();
              samples += r.samples;
            }
            const msPerFrame = {};
            for (const k in spent) msPerFrame[k] = +(spent[k] / count).toFixed(1);
            if (msPerFrame.readPixels !== undefined)
              msPerFrame.readPixels = +(msPerFrame.readPixels - (msPerFrame.draw ?? 0)).toFixed(1);
            return { ms: (performance.now() - s) / count, samples: samples / count, msPerFrame };
          };
          draw(false);
          const a = draw(false);
          const blurred = draw(true);
          const b = draw(false);
          const plain = (a.ms + b.ms) / 2;
          return {
            id,
            msPlain: +plain.toFixed(1),
            msBlurred: +blurred.ms.toFixed(1),
            ratio: +(blurred.ms / plain).toFixed(2),
            samples: +blurred.samples.toFixed(2),
            ...(profile ? { msPerFrame: { plain: b.msPerFrame, blurred: blurred.msPerFrame } } : {}),
          };
        } finally {
          r.dispose();
        }
      };
      // How far the two renderers' blurred frames of a template differ over its first frames: the largest
      // difference of any byte, and the share of bytes more than 2 and more than 8 apart; and the same of the
      // bytes premultiplied (`seen`: a colour counts as far as its alpha shows it). Over no background the
      // frames are straight alpha, where a nearly empty pixel's colour is its premultiplied level times
      // 255 / alpha: one level apart at alpha 1 is 255 apart, which shows nothing anyone sees.
      const templateDifference = async (id, count) => {
        const make = (Renderer) => new Renderer({ width: 1920, height: 1080, fps: 30, loadImage: async () => null });
        const [a, b] = [make(m.MotionRenderer), make(m.BaseRenderer)];
        try {
          for (const r of [a, b]) {
            r.setScene(m.buildMotionScene(id, {}, m.sceneUnits(1920, 1080)));
            await r.ready();
          }
          let [max, over2, over8, bytes] = [0, 0, 0, 0];
          let [seenMax, seenOver2, seenOver8] = [0, 0, 0];
          for (let e = 0; e < count; e++) {
            const t = Math.round((e * 1e6) / 30);
            a.render(t, { motionBlur: true });
            b.render(t, { motionBlur: true });
            const [pa, pb] = [a.pixels(), b.pixels()];
            for (let i = 0; i < pa.length; i++) {
              const dv = Math.abs(pa[i] - pb[i]);
              if (dv > max) max = dv;
              if (dv > 2) over2++;
              if (dv > 8) over8++;
              const alpha = i - (i % 4) + 3;
              const ds = i === alpha ? dv : Math.abs(pa[i] * pa[alpha] - pb[i] * pb[alpha]) / 255;
              if (ds > seenMax) seenMax = ds;
              if (ds > 2) seenOver2++;
              if (ds > 8) seenOver8++;
            }
            bytes += pa.length;
          }
          const share = (k) => +((k / bytes) * 100).toFixed(4);
          return {
            max,
            over2: share(over2),
            over8: share(over8),
            seen: { max: +seenMax.toFixed(1), over2: share(seenOver2), over8: share(seenOver8) },
          };
        } finally {
          a.dispose();
          b.dispose();
        }
      };
      window.bench = {
        templateIds: () => m.motionTemplates.map((t) => t.id),
        template,
        templateDifference,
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
    },
    [frames, profile, Boolean(against)],
  );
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
    if (templateFrames > 0) {
      report.templates = { frames: templateFrames, loadBefore: load(), rows: [] };
      for (const id of await page.evaluate(() => window.bench.templateIds())) {
        if (onlyTemplates.length && !onlyTemplates.includes(id)) continue;
        report.templates.rows.push(
          await page.evaluate(([id, n]) => window.bench.template(id, n), [id, templateFrames]),
        );
        console.error(JSON.stringify(report.templates.rows.at(-1)));
      }
      report.templates.loadAfter = load();
      const ratios = report.templates.rows.map((r) => r.ratio);
      report.templates.worstRatio = Math.max(...ratios);
    }
  } else {
    // Interleaved pairs, the order swapped every round, so a change of load touches both sides alike.
    const pairs = {};
    for (let k = 0; k < rounds; k++) {
      for (const name of passes) {
        const order = k % 2 === 0 ? ["base", "now"] : ["now", "base"];
        const pair = {};
        for (const who of order) pair[who] = await pass(who, name);
        (pairs[name] ??= []).push({
          base: pair.base.fps,
          now: pair.now.fps,
          ratio: Number((pair.now.fps / pair.base.fps).toFixed(2)),
          load: [pair[order[0]].load[0], pair[order[1]].load[1]],
          first: order[0],
          ...(profile ? { msPerFrame: { base: pair.base.msPerFrame, now: pair.now.msPerFrame } } : {}),
        });
      }
    }
    report = {
      size: "1920x1080",
      frames,
      against,
      pairs,
      differences: await page.evaluate(() => window.bench.differences()),
    };
    // Every template: each renderer's blur ratio in turn (the order swapped from one template to the next),
    // and how far their blurred frames differ (percentages of the bytes).
    if (templateFrames > 0) {
      report.templates = { frames: templateFrames, loadBefore: load(), rows: [] };
      const ids = await page.evaluate(() => window.bench.templateIds());
      for (const [k, id] of ids.entries()) {
        if (onlyTemplates.length && !onlyTemplates.includes(id)) continue;
        const row = { id };
        const before = load();
        for (const who of k % 2 === 0 ? ["base", "now"] : ["now", "base"])
          row[who] = await page.evaluate(
            ([id, n, who]) => window.bench.template(id, n, who),
            [id, templateFrames, who],
          );
        row.load = [before, load()];
        row.difference = await page.evaluate(([id, n]) => window.bench.templateDifference(id, n), [id, templateFrames]);
        report.templates.rows.push(row);
        console.error(JSON.stringify(row));
      }
      report.templates.loadAfter = load();
    }
  }
  await page.evaluate(() => window.bench.dispose());
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.close();
  await server.close();
  if (page_ !== pageDir) rmSync(page_, { recursive: true, force: true });
}
