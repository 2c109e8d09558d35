// Frame times of the timeline with 1,000 clips while it scrolls and zooms, in Debian's Chromium.
// Run: node bench/timeline_bench.mjs   (after `npm ci` in interface/ and e2e/). Prints one JSON report.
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
