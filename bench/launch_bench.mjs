// Launch to the start screen painted, from the moment zuv is started, each run with a fresh profile (new
// HOME, XDG folders and web-view data, so no cache of the web view helps):
//   window:   zuv in window mode under Xvfb (1920×1080); the page tells, through the --bridge-probe script
//             socket, the time of the first frame after the start screen was in the document.
//   headless: zuv --headless; Debian's Chromium, started before the clock runs, opens the launch address
//             as soon as zuv writes it; the same time, taken in Chromium.
// Also the interface's script as served: bytes on the wire with and without Accept-Encoding: br.
//   node bench/launch_bench.mjs [build folder] [runs]
// Needs Xvfb and Debian's Chromium (and the e2e folder's packages); not a test.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import http from "node:http";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, "..", "build"));
const runs = Number(process.argv[3] ?? 5);
const zuvBinary = join(build, "zuv");
const fromE2e = createRequire(join(here, "..", "e2e", "package.json"));
const playwright = await import(pathToFileURL(fromE2e.resolve("playwright-core")).href);
const chromium = playwright.chromium ?? playwright.default.chromium;

// The web view's helper processes may still be writing their caches for a moment after zuv has gone.
const removeProfile = (dir) => rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, f, limit = 180_000) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await f();
    if (v !== undefined && v !== false) return v;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(5);
  }
}

// The page's clock of its first frame with the start screen in it, in milliseconds since the epoch.
const painted = `
  await new Promise((r) => { const check = () => document.querySelector("[data-testid=recent-projects]") ? r() : setTimeout(check, 2); check(); });
  await new Promise((r) => requestAnimationFrame(() => r()));
  return performance.timeOrigin + performance.now();`;

function profile() {
  const dir = mkdtempSync(join(tmpdir(), "zuv-launch-"));
  const env = { ...process.env, HOME: join(dir, "home") };
  for (const [k, sub] of [["XDG_CONFIG_HOME", "config"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_STATE_HOME", "state"], ["XDG_RUNTIME_DIR", "run"]]) {
    env[k] = join(dir, sub);
    mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  delete env.WAYLAND_DISPLAY;
  return { dir, env };
}

function probe(socket, js) {
  return new Promise((resolve, reject) => {
    const c = createConnection(socket);
    let buf = "";
    c.on("data", (d) => {
      buf += d.toString();
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        c.end();
        const m = JSON.parse(buf.slice(0, nl));
        if ("err" in m) reject(new Error(m.err));
        else resolve(m.ok);
      }
    });
    c.on("error", reject);
    c.write(JSON.stringify({ js }) + "\n");
  });
}

async function stop(proc) {
  if (proc.exitCode !== null) return;
  const exited = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  await Promise.race([exited, sleep(5000)]);
  if (proc.exitCode === null) proc.kill("SIGKILL");
}

async function windowRun(display) {
  const { dir, env } = profile();
  env.DISPLAY = display;
  const socket = join(dir, "probe");
  const t0 = Date.now();
  const zuv = spawn(zuvBinary, ["--bridge-probe", "--probe-socket", socket], { env, stdio: ["ignore", "ignore", "ignore"] });
  try {
    const at = await until("the start screen", async () => {
      if (!existsSync(socket)) return undefined;
      try {
        return await probe(socket, painted);
      } catch {
        return undefined;
      }
    });
    return at - t0;
  } finally {
    await stop(zuv);
    removeProfile(dir);
  }
}

const launchAddress = (urlFile) =>
  until("the launch address", () => {
    const text = existsSync(urlFile) ? readFileSync(urlFile, "utf8").trim() : "";
    return text.startsWith("http") ? text : undefined;
  });

async function headlessRun(browser) {
  const { dir, env } = profile();
  const urlFile = join(dir, "url");
  const page = await browser.newPage();
  const t0 = Date.now();
  const zuv = spawn(zuvBinary, ["--headless", "--url-file", urlFile], { env, stdio: ["ignore", "ignore", "ignore"] });
  try {
    const url = await launchAddress(urlFile);
    await page.goto(url);
    const at = await page.evaluate(`(async () => { ${painted} })()`);
    return at - t0;
  } finally {
    await page.close();
    await stop(zuv);
    removeProfile(dir);
  }
}

// The script's bytes on the wire, asked with and without brotli, and the time to fetch it both ways.
async function scriptBytes(browser) {
  const { dir, env } = profile();
  const urlFile = join(dir, "url");
  const zuv = spawn(zuvBinary, ["--headless", "--url-file", urlFile], { env, stdio: ["ignore", "ignore", "ignore"] });
  const page = await browser.newPage();
  try {
    const url = await launchAddress(urlFile);
    await page.goto(url);
    const seen = await page.evaluate(`(async () => { ${painted} })()`);
    const src = await page.evaluate(() => document.querySelector("script[src]").src);
    const onLoad = await page.evaluate((s) => {
      const e = performance.getEntriesByName(s)[0];
      return e ? { encodedBodySize: e.encodedBodySize, decodedBodySize: e.decodedBodySize } : null;
    }, src);
    const cookie = (await page.context().cookies()).map((c) => `${c.name}=${c.value}`).join("; ");
    const u = new URL(src);
    const out = { seen: seen > 0, onLoad };
    for (const enc of ["br", "identity"]) {
      const t = performance.now();
      out[enc] = await new Promise((resolve, reject) => {
        http.get({ host: u.hostname, port: u.port, path: u.pathname, headers: { Cookie: cookie, "Accept-Encoding": enc } }, (res) => {
          let n = 0;
          res.on("data", (d) => (n += d.length));
          res.on("end", () => resolve({ status: res.statusCode, encoding: res.headers["content-encoding"] ?? null, bytesOnTheWire: n, ms: performance.now() - t }));
        }).on("error", reject);
      });
    }
    return out;
  } finally {
    await page.close();
    await stop(zuv);
    removeProfile(dir);
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// Libraries loaded and time spent before main, headless (the dynamic loader's own statistics).
function loaderStats() {
  const { dir, env } = profile();
  const r = spawnSync(zuvBinary, ["--port", "x"], { env: { ...env, LD_DEBUG: "statistics" }, encoding: "utf8", timeout: 10_000 });
  removeProfile(dir);
  const text = r.stderr ?? "";
  const libs = /number of objects loaded:\s*(\d+)/.exec(text)?.[1];
  const total = /total startup time in dynamic loader:\s*([\d,.]+ \w+)/.exec(text)?.[1];
  return { libraries: Number(libs), loaderTime: total };
}

const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
let num = "";
xvfb.stdio[3].on("data", (d) => (num += d.toString()));
await until("Xvfb", () => (num.includes("\n") ? true : undefined));
const display = `:${num.trim()}`;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
try {
  const win = [], head = [];
  for (let i = 0; i < runs; ++i) {
    win.push(await windowRun(display));
    head.push(await headlessRun(browser));
  }
  const bytes = await scriptBytes(browser);
  console.log(JSON.stringify({ build, runs, windowMs: win.map(Math.round), headlessMs: head.map(Math.round), windowMedianMs: Math.round(median(win)), headlessMedianMs: Math.round(median(head)), script: bytes, loader: loaderStats() }, null, 1));
} finally {
  await browser.close();
  xvfb.kill("SIGTERM");
}
