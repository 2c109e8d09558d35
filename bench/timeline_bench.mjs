// Frame times of the timeline with 1,000 clips while it scrolls and zooms, in Debian's Chromium.
// Run: node bench/timeline_bench.mjs   (after `npm ci` in interface/ and e2e/). Prints one JSON report.
//
// Figures (ms between frames, 240 frames a phase, 8 cores shared with other builds, so runs vary):
//   before: scroll p50 16.7 / p95 24.3 (5 frames over 33 ms); zoom p50 23 / p95 90 (79 over 33 ms),
//           and under load zoom p95 85 to 127, max 160 to 240.
//   after:  quiet machine  scroll p50 16.7 / p95 20 to 24; zoom p50 16.8 to 16.9 / p95 23.7 to 25.6, max 36 to 38
//           (1 to 3 frames over 33 ms); with the same load as the "before" runs, interleaved with them:
//           zoom p95 33 to 61, 12 to 40 frames over 33 ms.
//   What changed: the clip names' shadow was a CSS filter per clip, about 90 % of raster time in both
//   phases, now a text shadow of the same look; a zoom step renders and lays out once, not twice (the
//   drawn window comes from the view in the same render); wheel steps are applied once an animation
//   frame; clips wholly in the drawn window keep their props when it moves; no wrapper element per clip;
//   each asset's sprite is checked once, not on every redraw.
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const iface = join(here, "..", "interface");
const fromIface = createRequire(join(iface, "package.json"));
const fromE2e = createRequire(join(here, "..", "e2e", "package.json"));
const load = async (req, name) => import(pathToFileURL(req.resolve(name)).href);

const { build, preview } = await load(fromIface, "vite");
const react = (await load(fromIface, "@vitejs/plugin-react")).default;
const tailwind = (await load(fromIface, "@tailwindcss/vite")).default;
const playwright = await load(fromE2e, "playwright-core");
const chromium = playwright.chromium ?? playwright.default.chromium;

const modules = join(iface, "node_modules");
const outDir = mkdtempSync(join(tmpdir(), "zuv-bench-"));
// A production build, as the window runs it: development React is several times slower.
const config = {
  configFile: false,
  root: join(here, "timeline"),
  logLevel: "warn",
  plugins: [react(), tailwind()],
  resolve: {
    alias: [
      { find: "@", replacement: join(iface, "src") },
      // The entry lives outside the interface's folder: its bare imports resolve from there too.
      { find: /^(react|react-dom|zustand|immer|zod)(\/.*)?$/, replacement: `${modules}/$1$2` },
    ],
    dedupe: ["react", "react-dom"],
  },
  cacheDir: join(outDir, ".cache"),
  build: { outDir: join(outDir, "dist"), emptyOutDir: true },
  preview: { host: "127.0.0.1", port: 0 },
};
await build(config);
const server = await preview(config);
const url = server.resolvedUrls.local[0];
if (process.env.BENCH_DEBUG) console.error("serving", url);

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--enable-unsafe-swiftshader"] });
const page = await browser.newPage({ viewport: { width: 1600, height: 500 } });
try {
  if (process.env.BENCH_DEBUG) page.on("console", (m) => console.error("page:", m.text()));
  await page.goto(url);
  if (process.env.BENCH_DEBUG) console.error("loaded");
  await page.waitForSelector('[data-testid="timeline-clip"]');
  if (process.env.BENCH_DEBUG) {
    console.error("clips drawn");
    console.error("count", await page.evaluate(() => document.querySelectorAll('[data-testid="timeline-clip"]').length));
  }

  // Each phase runs for a fixed number of animation frames and records the time between frames.
  const run = (phase) =>
    page.evaluate(async (phase) => {
      const scroller = document.querySelector('[data-testid="timeline-content"]').parentElement;
      const frames = [];
      const rect = scroller.getBoundingClientRect();
      let last = performance.now();
      for (let i = 0; i < 240; i++) {
        if (phase === "scroll") scroller.scrollLeft += 120;
        else scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: i % 40 < 20 ? -100 : 100, ctrlKey: true, clientX: rect.left + 400, bubbles: true, cancelable: true }));
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      return { frames, drawn: document.querySelectorAll('[data-testid="timeline-clip"]').length };
    }, phase);

  const summary = (frames) => {
    const s = [...frames].sort((a, b) => a - b);
    const q = (p) => Number(s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(2));
    return { frames: s.length, p50: q(0.5), p95: q(0.95), max: q(1), over33ms: s.filter((f) => f > 33.4).length };
  };
  const clips = 1000;
  const scroll = await run("scroll");
  const zoom = await run("zoom");
  console.log(JSON.stringify({ clips, scroll: { ...summary(scroll.frames), clipsDrawn: scroll.drawn }, zoom: { ...summary(zoom.frames), clipsDrawn: zoom.drawn } }, null, 2));
} finally {
  await browser.close();
  await new Promise((r) => server.httpServer.close(r));
  rmSync(outDir, { recursive: true, force: true });
}
