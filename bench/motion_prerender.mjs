// The motion pre-render end to end, as an export does it: every template at its defaults, 1920×1080 at
// 30 fps with motion blur, drawn by the renderer in Debian's headless Chromium (WebGL through SwiftShader)
// and posted frame by frame to the real `zuv --headless` sink, which encodes ProRes 4444. Beside it, the two
// ceilings: the sink taking ready frames from the page (no drawing), and FFmpeg's own ProRes 4444 encoder
// reading the same size of frames from a file. With BENCH_WINDOW=1, run under `xvfb-run -a`, the same
// runs in the real window (WebKitGTK, WebGL on the processor too) instead of headless Chromium.
// Run: ZUV_BINARY=build/zuv node bench/motion_prerender.mjs   (BENCH_TEMPLATES=a,b keeps those templates,
// BENCH_FRAMES=N renders only a template's first N frames, BENCH_SINK_FRAMES the frames of the sink pass,
// default 60, BENCH_TIME_LIMIT the seconds the templates may take together, default 900: a template begun
// when time is up is cut short and the rest are listed as skipped, so a loaded machine still gets a report).
// Each template reports its frames per second end to end, the milliseconds a frame spent drawing (render and
// pixels) and waiting (posting it: the blob's copy and the request made; then waiting for a place among the
// frames in flight, BENCH_DEPTH, by default as many as the page's own upload keeps), and the sub-frames its
// blurred frames averaged; then the same frames drawn again without sending, with and without blur, for
// what blur costs (BENCH_RATIO=0 skips that). The sink passes come in rounds (BENCH_SINK_ROUNDS, default 2),
// each beside the encoder reading the same frames from a file just before it, so a ratio is of figures
// taken under one load: ready frames sent as many at once as the export does (and, in the first round,
// once more one at a time); then frames transparent but for a band across the middle (300 rows, as a
// title's), posted as the export posts them, only the band (the part its layers drew on), and once more
// whole. The templates post the part of each frame that is drawn on, as the export does (BENCH_PARTS=0:
// whole frames). BENCH_BASE=<worktree> (its interface's packages installed) also loads that worktree's
// motion page into the same page and runs each template, and each round of the sink passes, with its
// renderer and upload too, one after the other (the order swapped every time, so the machine's load
// touches both alike); the report gives both and their ratio. Prints one JSON report.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { probe as probeAt } from "./probe.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, "..");
const fromE2e = createRequire(join(repo, "e2e", "package.json"));
const playwright = await import(pathToFileURL(fromE2e.resolve("playwright-core")).href);
const chromium = playwright.chromium ?? playwright.default.chromium;
const { serveMotionPage } = await import(pathToFileURL(join(repo, "e2e", "motion-page", "serve.mjs")).href);

const binary = process.env.ZUV_BINARY ?? join(repo, "build", "zuv");
const only = (process.env.BENCH_TEMPLATES ?? "").split(",").filter(Boolean);
const sinkFrames = Number(process.env.BENCH_SINK_FRAMES ?? 60);
const frameCap = Number(process.env.BENCH_FRAMES ?? 0);
const timeLimit = Number(process.env.BENCH_TIME_LIMIT ?? 900);
const ratio = process.env.BENCH_RATIO !== "0";
// Frames in flight at once (BENCH_DEPTH); 0, the default, keeps as many as the page's own upload does
// (motion/upload.ts's uploadDepth), so a base page keeps its own.
const depth = Number(process.env.BENCH_DEPTH ?? 0);
const sinkRounds = Number(process.env.BENCH_SINK_ROUNDS ?? 2);
const parts = process.env.BENCH_PARTS !== "0";
const base = process.env.BENCH_BASE ?? "";
// The band frames: transparent but for rows bandTop to bandTop + bandRows, whose bytes are (i × 7) & 255.
const [bandTop, bandRows] = [390, 300];
const [width, height, fps] = [1920, 1080, 30];
const load = () => Number(loadavg()[0].toFixed(1));
// Progress on standard error, so a slow run shows where it is.
const say = (what) => console.error(`[${new Date().toISOString().slice(11, 19)}] ${what} (load ${load()})`);

/** The benchmark inside the page: the sink from the page, then every template pre-rendered and posted. */
const inPage = async (args) => {
  const { width, height, fps, sinkFrames, only, projects, frameCap, timeLimit, ratio, depth, parts } = args;
  const { bandTop, bandRows, module, sink, project } = args;
  const m = window[module];
  const ws = new WebSocket(`ws://${location.host}/ipc`);
  await new Promise((r) => (ws.onopen = r));
  let id = 0;
  const waiting = new Map();
  ws.onmessage = (e) => {
    const msg = JSON.parse(e.data);
    waiting.get(msg.id)?.(msg);
  };
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const n = ++id;
      waiting.set(n, (msg) => (waiting.delete(n), "err" in msg ? reject(new Error(msg.err)) : resolve(msg.ok)));
      ws.send(JSON.stringify({ id: n, cmd, args }));
    });
  // The time spent posting (the blob's copy and the request made, before the first wait), over every post.
  let posting = 0;
  // As the export posts a frame (foundations/ipc.ts's postRaw): a blob, the job, the frame's index and the
  // part of the frame the bytes are.
  const post = async (job, bytes, index, part) => {
    const s = performance.now();
    const headers = { "x-job": job, "x-frame": String(index) };
    if (part) headers["x-rect"] = `${part.x},${part.y},${part.w},${part.h}`;
    const sent = fetch("/ipc/motion_render_frame", { method: "POST", body: new Blob([bytes]), headers });
    posting += performance.now() - s;
    const msg = await (await sent).json();
    if ("err" in msg) throw new Error(msg.err);
  };
  const upload = (job, depth) =>
    new m.FrameUpload((bytes, index, part) => post(job, bytes, index, part), depth || undefined);
  await call("project_create", { parentDir: projects, name: project });
  const out = { sink: null, templates: [], skipped: [] };
  const pass = sink ? sinkPasses : async () => undefined;
  await pass();
  async function sinkPasses() {
    console.log("the sink from the page");
    // Ready frames, as many in flight as the export keeps (and, for comparison, one at a time): what the
    // upload and the encoder allow.
    const frame = new Uint8Array(width * height * 4);
    for (let i = 0; i < frame.length; i++) frame[i] = (i * 7) & 255;
    const sinkPass = async (depth, what = "whole", bytes = frame, part = undefined) => {
      const job = `sink${depth}${what}${project}`;
      await call("motion_render_start", {
        jobId: job,
        name: `motion_sinkbench${depth}${what}${project}`,
        width,
        height,
        fps: `${fps}/1`,
      });
      const up = upload(job, depth);
      const s = performance.now();
      for (let e = 0; e < sinkFrames; e++) await up.send(bytes, part);
      await up.finish();
      await call("motion_render_finish", { jobId: job });
      const rate = +(sinkFrames / ((performance.now() - s) / 1000)).toFixed(2);
      return { frames: sinkFrames, depth: up.depth, fps: rate };
    };
    out.sink = await sinkPass(depth);
    if (args.oneAtATime) out.sinkOneAtATime = await sinkPass(1);
    const bandFrame = new Uint8Array(width * height * 4);
    const bandStart = bandTop * width * 4;
    for (let i = bandStart; i < bandStart + bandRows * width * 4; i++) bandFrame[i] = (i * 7) & 255;
    const band = bandFrame.subarray(bandStart, bandStart + bandRows * width * 4);
    out.bandAsPart = await sinkPass(depth, "part", band, { x: 0, y: bandTop, w: width, h: bandRows });
    if (args.oneAtATime) out.bandWhole = await sinkPass(depth, "band", bandFrame);
  }
  let t;

  const deadline = Date.now() + timeLimit * 1000;
  for (const template of m.motionTemplates) {
    if (only.length && !only.includes(template.id)) continue;
    if (Date.now() > deadline) {
      out.skipped.push(template.id);
      continue;
    }
    console.log(template.id);
    const scene = m.buildMotionScene(template.id, {}, m.sceneUnits(width, height));
    const all = Math.max(1, Math.ceil((scene.durationUs / 1e6) * fps));
    const frames = Math.min(all, frameCap || all);
    const r = new m.MotionRenderer({ width, height, fps, loadImage: async () => null });
    r.setScene(scene);
    await r.ready();
    const job = `bench_${module}_${template.id}`;
    t = performance.now();
    await call("motion_render_start", {
      jobId: job,
      name: `${module}_${template.id.replace(/[^a-z]/g, "")}`.slice(0, 80),
      width,
      height,
      fps: `${fps}/1`,
    });
    const up = upload(job, depth);
    let drawing = 0;
    let waiting = 0;
    posting = 0;
    let samples = 0;
    let most = 0;
    let done = 0;
    let sent = 0;
    for (let e = 0; e < frames && Date.now() <= deadline; e++, done++) {
      const s = performance.now();
      r.render(Math.round((e * 1e6) / fps), { motionBlur: true });
      const { rect, bytes } = parts ? r.drawnPart() : { rect: undefined, bytes: r.pixels() };
      const w = performance.now();
      drawing += w - s;
      samples += r.samples;
      most = Math.max(most, r.samples);
      sent += bytes.length;
      await up.send(bytes, rect);
      waiting += performance.now() - w;
    }
    await up.finish();
    await call("motion_render_finish", { jobId: job });
    const seconds = (performance.now() - t) / 1000;
    const entry = {
      id: template.id,
      frames: done,
      ...(done < all ? { of: all } : {}),
      fps: +(done / seconds).toFixed(2),
      msDrawing: +(drawing / done).toFixed(1),
      msWaiting: +(waiting / done).toFixed(1),
      msPosting: +(posting / done).toFixed(1),
      depth: up.depth,
      samples: +(samples / done).toFixed(2),
      mostSamples: most,
      mbSent: +(sent / done / 1e6).toFixed(2),
    };
    // The same frames drawn again without sending, without and then with blur, one after the other.
    if (ratio && Date.now() <= deadline) {
      const drawAll = (blur) => {
        const s = performance.now();
        for (let e = 0; e < done; e++) {
          r.render(Math.round((e * 1e6) / fps), { motionBlur: blur });
          r.pixels();
        }
        return (performance.now() - s) / done;
      };
      const plain = drawAll(false);
      const blurred = drawAll(true);
      Object.assign(entry, {
        msPlain: +plain.toFixed(1),
        msBlurred: +blurred.toFixed(1),
        blurCost: +(blurred / plain).toFixed(2),
      });
    }
    r.dispose();
    out.templates.push(entry);
  }
  ws.close();
  return out;
};

const work = mkdtempSync(join(tmpdir(), "zuv-prerender-bench-"));
const env = {
  ...process.env,
  HOME: work,
  XDG_CONFIG_HOME: join(work, "config"),
  XDG_DATA_HOME: join(work, "data"),
  XDG_CACHE_HOME: join(work, "cache"),
  XDG_RUNTIME_DIR: join(work, "run"),
};
mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
const urlFile = join(work, "url");
// BENCH_WINDOW=1 (under xvfb-run): the real window, driven through its test socket (--bridge-probe).
const inWindow = process.env.BENCH_WINDOW === "1";
const probeSocket = join(work, "probe");
const probe = (js) => probeAt(probeSocket, js);
const zuv = inWindow
  ? spawn(binary, ["--bridge-probe", "--probe-socket", probeSocket], { stdio: ["ignore", "ignore", "pipe"], env })
  : spawn(binary, ["--headless", "--url-file", urlFile], { stdio: ["ignore", "ignore", "pipe"], env });
let zuvErr = "";
zuv.stderr.on("data", (d) => (zuvErr += d));
const report = { machine: { cores: (await import("node:os")).cpus().length }, size: `${width}x${height}`, fps };
try {
  const deadline = Date.now() + 45_000;
  while (!existsSync(inWindow ? probeSocket : urlFile)) {
    if (zuv.exitCode !== null || Date.now() > deadline) throw new Error(`zuv did not start: ${zuvErr}`);
    await new Promise((r) => setTimeout(r, 25));
  }
  say("zuv started; the frames for the encoder from a file");

  // FFmpeg's encoder from a file, the ceiling of any sink, on the frames the sink pass sends: byte i of a
  // frame is (i × 7) & 255.
  const raw = join(work, "frames.rgba");
  const readyFrame = Buffer.alloc(width * height * 4);
  for (let i = 0; i < readyFrame.length; i++) readyFrame[i] = (i * 7) & 255;
  writeFileSync(raw, Buffer.concat(Array.from({ length: sinkFrames }, () => readyFrame)));
  // The sink's own FFmpeg arguments, but reading a file.
  const encodeArgs = (from) => [
    ...["-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", `${width}x${height}`, "-r", String(fps)],
    ...["-i", from, "-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le", "-vendor", "apl0"],
    ...["-f", "mov"],
  ];
  // The same encoder on the band frames the sink pass posts as parts.
  const rawBand = join(work, "band.rgba");
  const bandFrame = Buffer.alloc(width * height * 4);
  for (let i = bandTop * width * 4; i < (bandTop + bandRows) * width * 4; i++) bandFrame[i] = (i * 7) & 255;
  writeFileSync(rawBand, Buffer.concat(Array.from({ length: sinkFrames }, () => bandFrame)));
  const encodeFps = (from, to) => {
    const t = performance.now();
    execFileSync("ffmpeg", [...encodeArgs(from), join(work, to)]);
    return +(sinkFrames / ((performance.now() - t) / 1000)).toFixed(2);
  };
  // Run before each round of the sink passes, so each ratio is of figures taken under one load.
  const encoders = () => ({ whole: encodeFps(raw, "file.mov"), band: encodeFps(rawBand, "band.mov"), load: load() });

  const projects = join(work, "projects");
  mkdirSync(projects);
  const args = { width, height, fps, sinkFrames, only, projects, frameCap, timeLimit, ratio, depth, parts };
  Object.assign(args, { bandTop, bandRows, sinkRounds });
  const result = inWindow ? await windowRun(args, encoders) : await headlessRun(args, encoders);
  if (result.base) {
    report.base = base;
    report.baseTemplates = result.base;
    report.againstBase = result.templates.map((t) => {
      const b = result.base.find((x) => x.id === t.id);
      return { id: t.id, fps: t.fps, baseFps: b?.fps ?? null, times: b ? +(t.fps / b.fps).toFixed(2) : null };
    });
  }
  // Each round: the encoder from a file, then the page's passes (this tree's, and the base's with
  // BENCH_BASE), each over the encoder of its round.
  const over = (a, b) => +(a / b).toFixed(2);
  report.sinkRounds = result.rounds.map(({ encoder, passes }) => ({
    encoder,
    passes: passes.map((p) => ({
      module: p.module,
      depth: p.sink.depth,
      whole: p.sink.fps,
      wholeOverEncoder: over(p.sink.fps, encoder.whole),
      bandAsPart: p.bandAsPart.fps,
      bandAsPartOverEncoder: over(p.bandAsPart.fps, encoder.band),
      ...(p.sinkOneAtATime
        ? { oneAtATime: p.sinkOneAtATime.fps, oneAtATimeOverEncoder: over(p.sinkOneAtATime.fps, encoder.whole) }
        : {}),
      ...(p.bandWhole ? { bandWhole: p.bandWhole.fps, bandWholeOverEncoder: over(p.bandWhole.fps, encoder.band) } : {}),
      load: p.load,
    })),
  }));
  const median = (xs) => {
    const v = [...xs].sort((a, b) => a - b);
    return v.length
      ? v.length % 2
        ? v[(v.length - 1) / 2]
        : +((v[v.length / 2 - 1] + v[v.length / 2]) / 2).toFixed(2)
      : null;
  };
  const ratios = (module, key) =>
    median(report.sinkRounds.flatMap((r) => r.passes.filter((p) => p.module === module).map((p) => p[key])));
  report.sinkOverEncoder = ratios("motion", "wholeOverEncoder");
  report.bandAsPartOverEncoder = ratios("motion", "bandAsPartOverEncoder");
  if (base) {
    report.baseSinkOverEncoder = ratios("motionBase", "wholeOverEncoder");
    report.baseBandAsPartOverEncoder = ratios("motionBase", "bandAsPartOverEncoder");
  }
  report.templates = result.templates;
  report.skipped = result.skipped;
  const all = result.templates.map((t) => t.fps);
  report.slowest = all.length ? Math.min(...all) : null;
} finally {
  zuv.kill("SIGTERM");
  await new Promise((r) => setTimeout(r, 300));
  rmSync(work, { recursive: true, force: true });
}
report.loadAfter = load();
console.log(JSON.stringify(report, null, 2));

/**
 * The sink passes once, then every template: with BENCH_BASE, with each renderer in turn (the order swapped
 * every template). `run` evaluates `inPage` in the page with the arguments given; `ids` are the templates.
 */
async function runAll(run, ids, args, encoders) {
  let project = 0;
  const call = (module, extra) => run({ ...args, module, project: `Bench${++project}`, ...extra });
  const rounds = [];
  for (let round = 0; round < args.sinkRounds; round++) {
    say(`the encoder from a file, round ${round + 1}`);
    const encoder = encoders();
    const passes = [];
    const order = !base ? ["motion"] : round % 2 ? ["motionBase", "motion"] : ["motion", "motionBase"];
    for (const module of order) {
      say(`the sink from the page, round ${round + 1} (${module === "motion" ? "this tree" : "base"})`);
      const r = await call(module, { sink: true, only: ["(none)"], oneAtATime: round === 0 && module === "motion" });
      passes.push({ module, ...r, load: load() });
    }
    rounds.push({ encoder, passes });
  }
  const out = { rounds };
  const templates = [];
  const baseTemplates = [];
  const skipped = [];
  const deadline = Date.now() + args.timeLimit * 1000;
  for (const [i, id] of ids.filter((id) => !args.only.length || args.only.includes(id)).entries()) {
    const left = (deadline - Date.now()) / 1000;
    if (left <= 0) {
      skipped.push(id);
      continue;
    }
    const order = !base ? ["motion"] : i % 2 ? ["motionBase", "motion"] : ["motion", "motionBase"];
    for (const module of order) {
      say(`${id} (${module === "motion" ? "this tree" : "base"})`);
      const r = await call(module, { only: [id], timeLimit: left });
      (module === "motion" ? templates : baseTemplates).push(...r.templates);
    }
  }
  return { ...out, templates, skipped, ...(base ? { base: baseTemplates } : {}) };
}

/** The served base page (BENCH_BASE) under `prefix`, or null without one. */
async function serveBase(prefix) {
  if (!base) return null;
  const serve = await import(pathToFileURL(join(base, "e2e", "motion-page", "serve.mjs")).href);
  return serve.serveMotionPage(undefined, { base: prefix });
}

/** The module script a served motion page starts from. */
async function entryOf(url) {
  const html = await (await fetch(url)).text();
  return new URL(/<script type="module"[^>]*src="([^"]+)"/.exec(html)[1], url).href;
}

/** Loads the base's page module as `window.motionBase`, keeping this tree's as `window.motion`. */
async function loadBase(entry) {
  const own = window.motion;
  await import(entry);
  window.motionBase = window.motion;
  window.motion = own;
  return Boolean(window.motionBase);
}

/**
 * In the window: the app's own page (its fonts loaded) takes the motion page's module from its own server on
 * another loopback port (a module script, allowed there by the server's CORS rule for loopback pages), then
 * runs the benchmark.
 */
async function windowRun(args, encoders) {
  const served = await serveMotionPage();
  const servedBase = await serveBase("/");
  try {
    const end = Date.now() + 60_000;
    for (;;) {
      try {
        if (await probe(`return document.readyState === "complete" ? true : null`)) break;
      } catch {}
      if (Date.now() > end) throw new Error(`the window's page did not load: ${zuvErr}`);
      await new Promise((r) => setTimeout(r, 200));
    }
    await probe(`await import(${JSON.stringify(await entryOf(served.url))}); return Boolean(window.motion);`);
    if (servedBase)
      await probe(`return await (${loadBase.toString()})(${JSON.stringify(await entryOf(servedBase.url))});`);
    say("page ready (window)");
    const ids = await probe(`return window.motion.motionTemplates.map((t) => t.id);`);
    return await runAll(
      (a) => probe(`return await (${inPage.toString()})(${JSON.stringify(a)});`),
      ids,
      args,
      encoders,
    );
  } finally {
    await served.close();
    await servedBase?.close();
  }
}

/** In headless Chromium: the motion page, routed into the backend's own origin. */
async function headlessRun(args, encoders) {
  const { width, height } = args;
  const launch = readFileSync(urlFile, "utf8").trim();
  const origin = new URL(launch).origin;
  say("building the page");
  // The page is served under the backend's own origin, so it holds the session cookie and may post.
  const page_ = await serveMotionPage(undefined, { base: "/motion-bench/" });
  const basePage = await serveBase("/motion-base/");
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    // The page comes from the route below, not from a server of the loopback address: Chromium would then
    // refuse its socket to the loopback server as a public page reaching a local one.
    args: ["--no-sandbox", "--enable-unsafe-swiftshader", "--disable-features=LocalNetworkAccessChecks"],
  });
  try {
    const context = await browser.newContext();
    await context.route(
      (url) => url.origin === origin && /^\/motion-(bench|base)\//.test(url.pathname),
      async (route) => {
        const path = new URL(route.request().url()).pathname;
        const from = path.startsWith("/motion-base/") ? basePage.url : page_.url;
        const res = await fetch(new URL(path, from));
        await route.fulfill({
          status: res.status,
          contentType: res.headers.get("content-type") ?? undefined,
          body: Buffer.from(await res.arrayBuffer()),
        });
      },
    );
    const page = await context.newPage();
    page.on("pageerror", (e) => console.error(`page: ${e.message}`));
    page.on("console", (m) => say(`page: ${m.text()}`));
    page.on("requestfailed", (r) => console.error(`request failed: ${r.url()} ${r.failure()?.errorText}`));
    await page.goto(launch);
    await page.goto(`${origin}/motion-bench/`);
    if (process.env.BENCH_DEBUG) console.error(page.url(), (await page.content()).slice(0, 300));
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    // While a route is set every request passes through this process, the frames' 8 MB bodies too (a
    // frame took seconds): the templates' fonts are loaded, and then the route is taken away.
    await page.evaluate(
      async ({ width, height }) => {
        const m = window.motion;
        const fonts = new Set();
        for (const t of m.motionTemplates)
          for (const l of m.buildMotionScene(t.id, {}, m.sceneUnits(width, height)).layers)
            if (l.kind === "text") fonts.add(m.layerFont(l, 40));
        await Promise.all([...fonts].map((f) => document.fonts.load(f)));
      },
      { width, height },
    );
    if (basePage) {
      const entry = new URL(new URL(await entryOf(basePage.url)).pathname, origin).href;
      await page.evaluate(loadBase, entry);
    }
    await context.unrouteAll();
    say("page ready");
    const ids = await page.evaluate(() => window.motion.motionTemplates.map((t) => t.id));
    return await runAll((a) => page.evaluate(inPage, a), ids, args, encoders);
  } finally {
    await browser.close();
    await page_.close();
    await basePage?.close();
  }
}
