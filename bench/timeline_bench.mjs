// Frame times of the timeline with 1,000 clips while it scrolls and zooms, in Debian's Chromium.
// Run: node bench/timeline_bench.mjs   (after `npm ci` in interface/ and e2e/). Prints one JSON report.
//
// The page's assets carry real prepared files (generated below with FFmpeg): every video clip draws its
// sprite cells and, having sound, a waveform; stills draw the picture; audio clips draw waveforms. The
// report counts what was drawn and what was served, so a run that drew nothing cannot pass for a fast one.
//
// Figures measured with it are in bench/RESULTS.md.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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

// The prepared files of the page's assets (bench/timeline/main.tsx), made by FFmpeg as preparation makes
// them: the 600 s video's poster and its 10×30 sprite sheet of 128×72 cells, a 1920×1080 still, and peaks
// (one byte per 10 ms) of a 600 s speech-like sound and of 600 s of music.
const fixtures = join(outDir, "fixtures");
mkdirSync(fixtures);
const ffmpeg = (...args) =>
  execFileSync("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-y", ...args], { maxBuffer: 64 << 20 });
const fixture = (name) => join(fixtures, name);
ffmpeg(
  "-f",
  "lavfi",
  "-i",
  "testsrc2=size=1920x1080:rate=30",
  "-frames:v",
  "1",
  "-vf",
  "scale=320:-2",
  "-q:v",
  "3",
  fixture("poster.jpg"),
);
ffmpeg(
  "-f",
  "lavfi",
  "-i",
  "testsrc2=size=480x270:rate=1:duration=600",
  "-vf",
  "fps=1000/2000,scale=128:72:force_original_aspect_ratio=decrease,pad=128:72:(ow-iw)/2:(oh-ih)/2:color=black,tile=10x30",
  "-frames:v",
  "1",
  "-q:v",
  "4",
  fixture("sprite.jpg"),
);
ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1", "-frames:v", "1", fixture("title.png"));
/** The peaks file of a generated sound: mono s16le at 8 kHz, the loudest magnitude of each 80 samples on a square-root scale. */
function peaksOf(expr) {
  const pcm = ffmpeg(
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=${expr}:s=8000:d=600`,
    "-ac",
    "1",
    "-ar",
    "8000",
    "-f",
    "s16le",
    "-c:a",
    "pcm_s16le",
    "pipe:1",
  );
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, Math.floor(pcm.length / 2));
  const out = new Uint8Array(Math.ceil(samples.length / 80));
  for (let g = 0; g < out.length; g++) {
    let peak = 0;
    for (let i = g * 80; i < Math.min(samples.length, (g + 1) * 80); i++) peak = Math.max(peak, Math.abs(samples[i]));
    out[g] = Math.round(Math.sqrt(Math.min(peak, 32767) / 32767) * 255);
  }
  return out;
}
writeFileSync(fixture("speech.peaks"), peaksOf("'0.7*sin(2*PI*180*t)*abs(sin(2*PI*0.7*t))*gt(sin(2*PI*0.13*t),-0.4)'"));
writeFileSync(fixture("music.peaks"), peaksOf("'0.5*sin(2*PI*110*t)*(0.6+0.4*sin(2*PI*2*t))+0.2*sin(2*PI*440*t)'"));
const assetFiles = {
  "/bench/thumbs/a_bench_poster.jpg": ["image/jpeg", fixture("poster.jpg")],
  "/bench/thumbs/a_bench_sprite.jpg": ["image/jpeg", fixture("sprite.jpg")],
  "/bench/title.png": ["image/png", fixture("title.png")],
};
const projectFiles = {
  "/bench/peaks/a_bench.peaks": fixture("speech.peaks"),
  "/bench/peaks/a_music.peaks": fixture("music.peaks"),
};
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

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--enable-unsafe-swiftshader"],
});
const page = await browser.newPage({ viewport: { width: 1600, height: 500 } });
// The asset protocol and the command bridge, as far as the timeline uses them: files by path from
// /asset/<percent-encoded path>, and `read_project_file` answered over /ipc with a raw reply frame
// ([u32 little-endian header length][JSON header {id}][bytes]).
const served = { assets: 0, peaks: 0 };
await page.route("**/asset/**", (route) => {
  const path = decodeURIComponent(new URL(route.request().url()).pathname.slice("/asset/".length));
  const file = assetFiles[path];
  if (!file) return route.fulfill({ status: 404, body: "" });
  served.assets++;
  return route.fulfill({ status: 200, contentType: file[0], body: readFileSync(file[1]) });
});
await page.routeWebSocket("**/ipc", (ws) => {
  ws.onMessage((message) => {
    let call;
    try {
      call = JSON.parse(String(message));
    } catch {
      return;
    }
    const file = call.cmd === "read_project_file" ? projectFiles[call.args?.path] : undefined;
    if (!file) return ws.send(JSON.stringify({ id: call.id, err: `${call.cmd} is not part of the benchmark` }));
    served.peaks++;
    const header = Buffer.from(JSON.stringify({ id: call.id }));
    const length = Buffer.alloc(4);
    length.writeUInt32LE(header.length);
    ws.send(Buffer.concat([length, header, readFileSync(file)]));
  });
});
try {
  if (process.env.BENCH_DEBUG) page.on("console", (m) => console.error("page:", m.text()));
  await page.goto(url);
  if (process.env.BENCH_DEBUG) console.error("loaded");
  await page.waitForSelector('[data-testid="timeline-clip"]');
  // Everything users see is there before timing starts: waveforms drawn, sheets and stills decoded.
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="track-waveform"]')].some((c) => Number(c.dataset.clips) > 0),
  );
  await page.waitForSelector('[data-testid="clip-still"]');
  await page.evaluate(() =>
    Promise.all(
      ["/bench/thumbs/a_bench_sprite.jpg", "/bench/title.png"].map((p) => {
        const img = new Image();
        img.src = `/asset/${encodeURIComponent(p)}`;
        return img.decode();
      }),
    ),
  );
  if (process.env.BENCH_DEBUG) {
    console.error("clips drawn");
    console.error(
      "count",
      await page.evaluate(() => document.querySelectorAll('[data-testid="timeline-clip"]').length),
    );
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
        else
          scroller.dispatchEvent(
            new WheelEvent("wheel", {
              deltaY: i % 40 < 20 ? -100 : 100,
              ctrlKey: true,
              clientX: rect.left + 400,
              bubbles: true,
              cancelable: true,
            }),
          );
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      const count = (sel) => document.querySelectorAll(sel).length;
      return {
        frames,
        drawn: count('[data-testid="timeline-clip"]'),
        // The clips whose waveforms the tracks' canvases drew, and any clip drawing its own.
        waveforms:
          [...document.querySelectorAll('[data-testid="track-waveform"]')].reduce(
            (n, c) => n + Number(c.dataset.clips),
            0,
          ) + count('[data-testid="clip-waveform"]'),
        stills: count('[data-testid="clip-still"]'),
        spriteCells: [...document.querySelectorAll('[data-testid="timeline-clip"] div')].filter((d) =>
          d.style.backgroundImage.includes("sprite"),
        ).length,
      };
    }, phase);

  const summary = (frames) => {
    const s = [...frames].sort((a, b) => a - b);
    const q = (p) => Number(s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(2));
    return { frames: s.length, p50: q(0.5), p95: q(0.95), max: q(1), over33ms: s.filter((f) => f > 33.4).length };
  };
  const clips = 1000;
  const scroll = await run("scroll");
  const zoom = await run("zoom");
  const drawn = (r) => ({ clipsDrawn: r.drawn, waveforms: r.waveforms, stills: r.stills, spriteCells: r.spriteCells });
  console.log(
    JSON.stringify(
      {
        clips,
        served,
        scroll: { ...summary(scroll.frames), ...drawn(scroll) },
        zoom: { ...summary(zoom.frames), ...drawn(zoom) },
      },
      null,
      2,
    ),
  );
} finally {
  await browser.close();
  await new Promise((r) => server.httpServer.close(r));
  rmSync(outDir, { recursive: true, force: true });
}
