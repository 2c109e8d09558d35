// Launch to the start screen painted, from the moment zuv is started, each run with a fresh profile (new
// HOME, XDG folders and web-view data, so no cache of the web view helps: every run a first start ever), or
// with --kept-profile every window run in one profile that a first, uncounted, run made (a real cold start:
// the page cache dropped, the profile and its caches kept):
//   window:   zuv in window mode under Xvfb (1920×1080); the page tells, through the --bridge-probe script
//             socket, the time of the first frame after the start screen was in the document.
//   headless: zuv --headless; Debian's Chromium, started before the clock runs, opens the launch address
//             as soon as zuv writes it; the same time, taken in Chromium.
// Also the first paint's scripts as served: bytes on the wire with and without Accept-Encoding: br, and the
// shared objects a headless run maps (/proc/PID/maps) beside the dynamic loader's start-up time.
//   node bench/launch_bench.mjs [build folder] [runs] [--warm] [--kept-profile]
// "Cold" as far as a shared machine allows: before each run the page cache of zuv, of every library it and
// its window module map, of the web view's helper programs and of every file under /usr, /etc or /var that
// the window's processes mapped in a first, uncounted, window run (what they load at run time: Mesa's
// software rasteriser with LLVM, modules, fonts) is dropped file by file (POSIX_FADV_DONTNEED through dd's
// nocache flag; pages other processes have mapped stay), and each run has a fresh profile unless
// --kept-profile. --warm skips the dropping. Every wait has a time limit: a run that does not reach the
// start screen fails with zuv's last words, and the whole benchmark ends within its overall limit. The
// window runs with a session bus and an unlocked keyring, as on a desktop.
// Needs Xvfb and Debian's Chromium (and the e2e folder's packages); not a test.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import http from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { probe as probeAt } from "./probe.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const positional = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const warm = process.argv.includes("--warm");
// --kept-profile: every window run in one profile, made by a first run that is not counted (a user's second
// start and later): the web view's data and the caches its media and GL stacks build on a first start are
// there, the page cache is still dropped. Without it each run is a first start ever.
const keptProfile = process.argv.includes("--kept-profile");
const build = resolve(positional[0] ?? join(here, "..", "build"));
const runs = Number(positional[1] ?? 5);
const zuvBinary = join(build, "zuv");
const fromE2e = createRequire(join(here, "..", "e2e", "package.json"));
const playwright = await import(pathToFileURL(fromE2e.resolve("playwright-core")).href);
const chromium = playwright.chromium ?? playwright.default.chromium;

const RUN_LIMIT = 120_000; // one launch, start to start screen
const TOTAL_LIMIT = 30 * 60_000;
const STEP_LIMIT = 10_000; // one probe request, one page script

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = new Set();
function track(proc) {
  children.add(proc);
  proc.once("exit", () => children.delete(proc));
  return proc;
}
function endChildren() {
  for (const p of children) if (p.exitCode === null && p.signalCode === null) p.kill("SIGKILL");
}
process.on("exit", endChildren);
// Nothing may keep the benchmark waiting for ever: past the overall limit it ends its children and fails.
setTimeout(() => {
  console.error(`launch_bench: over ${TOTAL_LIMIT / 60_000} minutes; giving up`);
  process.exit(2);
}, TOTAL_LIMIT).unref();

// `p`, or a failure naming `what` after `ms`.
function within(what, ms, p) {
  let timer;
  const late = new Promise(
    (_, reject) => (timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms)),
  );
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}

async function until(what, f, limit = RUN_LIMIT) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await within(what, Math.max(1, end - Date.now()), Promise.resolve(f()));
    if (v !== undefined && v !== false) return v;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what} after ${limit} ms`);
    await sleep(5);
  }
}

// The processes still running with a profile folder in their environment: the web view's helpers, which
// outlive zuv for a moment while they write their caches.
function profileUsers(dir) {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, "latin1").includes(dir)) pids.push(Number(name));
    } catch {}
  }
  return pids;
}

// Waits (a while) for the run's helpers to end, so they neither write into the folder while it is removed
// nor take the CPU from the next run; a folder that still cannot be removed is left with a warning.
async function helpersEnded(dir) {
  for (let i = 0; i < 200 && profileUsers(dir).length > 0; ++i) await sleep(50);
}
async function removeProfile(dir) {
  await helpersEnded(dir);
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    console.error(`launch_bench: could not remove ${dir}: ${e.message}`);
  }
}

// zuv's standard error, kept for the failure message of a run that goes wrong.
function zuvSpawn(args, env) {
  const zuv = track(spawn(zuvBinary, args, { env, stdio: ["ignore", "ignore", "pipe"] }));
  zuv.log = "";
  zuv.stderr.on("data", (d) => (zuv.log = (zuv.log + d.toString()).slice(-4000)));
  return zuv;
}
function alive(zuv, what) {
  if (zuv.exitCode !== null || zuv.signalCode !== null)
    throw new Error(`zuv ended (${zuv.exitCode ?? zuv.signalCode}) before ${what}:\n${zuv.log}`);
}

// Drops the page cache of the files a launch reads: zuv, the libraries it maps, the window's libraries
// and the web view's helper programs with theirs.
function libsOf(file) {
  const r = spawnSync("ldd", [file], { encoding: "utf8", timeout: 10_000 });
  return [...(r.stdout ?? "").matchAll(/=> (\/\S+)/g)].map((m) => m[1]);
}
function coldFiles() {
  const files = new Set([zuvBinary, ...libsOf(zuvBinary)]);
  const webkit = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1";
  for (const lib of ["libwebkit2gtk-4.1.so.0", "libgtk-3.so.0"]) {
    const path = `/usr/lib/x86_64-linux-gnu/${lib}`;
    if (existsSync(path)) for (const f of [path, ...libsOf(path)]) files.add(f);
  }
  if (existsSync(webkit))
    for (const name of readdirSync(webkit)) {
      const f = join(webkit, name);
      files.add(f);
      if (name.startsWith("WebKit")) for (const l of libsOf(f)) files.add(l);
    }
  return [...files];
}
const coldList = new Set(warm ? [] : coldFiles());
function dropCaches() {
  for (const f of coldList)
    spawnSync("dd", [`if=${f}`, "iflag=nocache", "count=0", "status=none"], { timeout: 10_000 });
}
// What the window's processes load at run time and no ldd list names (Mesa's software rasteriser with LLVM,
// GIO and pixbuf modules, fonts, icon caches): read from their maps while a first, uncounted, run is up,
// and dropped before every counted run as well.
function learnMapped(pids) {
  if (warm) return;
  for (const pid of pids) {
    try {
      for (const m of readFileSync(`/proc/${pid}/maps`, "utf8").matchAll(/ (\/(?:usr|etc|var)\/\S+)$/gm))
        coldList.add(m[1]);
    } catch {}
  }
}

// The page's clock of its first frame with the start screen in it, and of the start of its navigation (the
// launch address asked for), in milliseconds since the epoch.
const painted = `
  const late = !!document.querySelector("[data-testid=recent-projects]");
  await new Promise((r) => { const check = () => document.querySelector("[data-testid=recent-projects]") ? r() : setTimeout(check, 2); check(); });
  await new Promise((r) => requestAnimationFrame(() => r()));
  return { painted: performance.timeOrigin + performance.now(), navigation: performance.timeOrigin, late };`;

function profile() {
  const dir = mkdtempSync(join(tmpdir(), "zuv-launch-"));
  const env = { ...process.env, HOME: join(dir, "home") };
  for (const [k, sub] of [
    ["XDG_CONFIG_HOME", "config"],
    ["XDG_DATA_HOME", "data"],
    ["XDG_CACHE_HOME", "cache"],
    ["XDG_STATE_HOME", "state"],
    ["XDG_RUNTIME_DIR", "run"],
  ]) {
    env[k] = join(dir, sub);
    mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  delete env.WAYLAND_DISPLAY;
  return { dir, env };
}

// One script run in the window's page; no answer within the limit fails the request (the caller asks again).
function probe(socket, js, limit = STEP_LIMIT) {
  return probeAt(socket, js, limit);
}

async function stop(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  await Promise.race([exited, sleep(5000)]);
  if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
}

let kept = null;
async function windowRun(display) {
  const { dir, env } = keptProfile ? (kept ??= profile()) : profile();
  env.DISPLAY = display;
  env.DBUS_SESSION_BUS_ADDRESS = busAddress;
  const socket = join(dir, "probe");
  dropCaches();
  const t0 = Date.now();
  const zuv = zuvSpawn(["--bridge-probe", "--probe-socket", socket], env);
  try {
    // A script the web view starts before the page has navigated (about:blank, then the launch address) is
    // answered only some 107 s later: ask cheaply, briefly, until the page is the application's, and only
    // then wait for the start screen in it.
    await until("the application's page in the window", async () => {
      alive(zuv, "the application's page");
      if (!existsSync(socket)) return undefined;
      try {
        return (await probe(socket, "return location.protocol", 250)) === "http:" ? true : undefined;
      } catch {
        return undefined;
      }
    });
    const at = await probe(socket, painted, RUN_LIMIT);
    learnMapped([zuv.pid, ...profileUsers(dir)]);
    return { ms: at.painted - t0, navigationMs: at.navigation - t0, late: at.late };
  } finally {
    await stop(zuv);
    if (keptProfile) await helpersEnded(dir);
    else await removeProfile(dir);
  }
}

const launchAddress = (urlFile, zuv) =>
  until("the launch address", () => {
    alive(zuv, "the launch address");
    const text = existsSync(urlFile) ? readFileSync(urlFile, "utf8").trim() : "";
    return text.startsWith("http") ? text : undefined;
  });
const pagePainted = (page) =>
  within("the start screen in Chromium", RUN_LIMIT, page.evaluate(`(async () => { ${painted} })()`));

async function headlessRun(browser) {
  const { dir, env } = profile();
  const urlFile = join(dir, "url");
  const page = await browser.newPage();
  dropCaches();
  const t0 = Date.now();
  const zuv = zuvSpawn(["--headless", "--url-file", urlFile], env);
  try {
    const url = await launchAddress(urlFile, zuv);
    // Only until the document is the application's: waiting for its load event would let the start screen
    // paint before the script looks (every run "late", its time an upper bound).
    await page.goto(url, { timeout: RUN_LIMIT, waitUntil: "commit" });
    const at = await pagePainted(page);
    return { ms: at.painted - t0, navigationMs: at.navigation - t0, late: at.late };
  } finally {
    await page.close();
    await stop(zuv);
    await removeProfile(dir);
  }
}

// The first paint's scripts (the entry and the module preloads the entry page names), each asked with and
// without brotli: their bytes on the wire, summed, and the time to fetch them one after another both ways.
async function scriptBytes(browser) {
  const { dir, env } = profile();
  const urlFile = join(dir, "url");
  const zuv = zuvSpawn(["--headless", "--url-file", urlFile], env);
  const page = await browser.newPage();
  try {
    const url = await launchAddress(urlFile, zuv);
    await page.goto(url, { timeout: RUN_LIMIT });
    const seen = await pagePainted(page);
    // The entry page's own scripts: asked for while it was parsed, before the page's code added any.
    const srcs = await page.evaluate(() => {
      const parsed = performance.getEntriesByType("navigation")[0].domInteractive;
      return performance
        .getEntriesByType("resource")
        .filter((e) => e.name.endsWith(".js") && e.startTime <= parsed)
        .map((e) => e.name);
    });
    const onLoad = await page.evaluate((list) => {
      const entries = list.map((s) => performance.getEntriesByName(s)[0]).filter(Boolean);
      const sum = (k) => entries.reduce((n, e) => n + e[k], 0);
      return {
        scripts: entries.length,
        encodedBodySize: sum("encodedBodySize"),
        decodedBodySize: sum("decodedBodySize"),
      };
    }, srcs);
    const cookie = (await page.context().cookies()).map((c) => `${c.name}=${c.value}`).join("; ");
    const fetchOne = (u, enc) =>
      new Promise((resolve, reject) => {
        http
          .get(
            {
              host: u.hostname,
              port: u.port,
              path: u.pathname,
              headers: { Cookie: cookie, "Accept-Encoding": enc },
              timeout: STEP_LIMIT,
            },
            (res) => {
              let n = 0;
              res.on("data", (d) => (n += d.length));
              res.on("end", () =>
                resolve({ status: res.statusCode, encoding: res.headers["content-encoding"] ?? null, n }),
              );
            },
          )
          .on("error", reject)
          .on("timeout", function () {
            this.destroy(new Error("the script did not come"));
          });
      });
    const out = { seen: seen.painted > 0, scripts: srcs.length, onLoad };
    for (const enc of ["br", "identity"]) {
      const t = performance.now();
      let bytes = 0;
      const statuses = new Set();
      const encodings = new Set();
      for (const s of srcs) {
        const r = await fetchOne(new URL(s), enc);
        bytes += r.n;
        statuses.add(r.status);
        encodings.add(r.encoding);
      }
      out[enc] = { status: [...statuses], encoding: [...encodings], bytesOnTheWire: bytes, ms: performance.now() - t };
    }
    return out;
  } finally {
    await page.close();
    await stop(zuv);
    await removeProfile(dir);
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// Headless: the shared objects mapped once the launch address is out (/proc/PID/maps), and the dynamic
// loader's own time before main (LD_DEBUG=statistics, printed at start).
async function loaderStats() {
  const { dir, env } = profile();
  const urlFile = join(dir, "url");
  const zuv = zuvSpawn(["--headless", "--url-file", urlFile], env);
  let mapped;
  try {
    await launchAddress(urlFile, zuv);
    const maps = readFileSync(`/proc/${zuv.pid}/maps`, "utf8");
    mapped = new Set([...maps.matchAll(/ (\/\S+\.so[.\d]*)$/gm)].map((m) => m[1])).size;
  } finally {
    await stop(zuv);
    await removeProfile(dir);
  }
  const p = profile();
  const r = spawnSync(zuvBinary, ["--port", "x"], {
    env: { ...p.env, LD_DEBUG: "statistics" },
    encoding: "utf8",
    timeout: STEP_LIMIT,
  });
  await removeProfile(p.dir);
  const total = /total startup time in dynamic loader:\s*([\d,.]+ \w+)/.exec(r.stderr ?? "")?.[1];
  return { sharedObjectsMapped: mapped, loaderTime: total };
}

const xvfb = track(
  spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  }),
);
let num = "";
xvfb.stdio[3].on("data", (d) => (num += d.toString()));
await until("Xvfb", () => (num.includes("\n") ? true : undefined), STEP_LIMIT);
const display = `:${num.trim()}`;
// The window runs as on a desktop: a session bus with an unlocked keyring on it (one of each for the whole
// benchmark, in a folder of its own, ended with it). Without a bus GLib starts one per run through
// dbus-launch, which outlives the run; a bus without an unlocked keyring would start a locked one, whose
// lookups prompt on the display.
const desk = mkdtempSync(join(tmpdir(), "zuv-launch-desk-"));
const deskEnv = {
  ...process.env,
  XDG_DATA_HOME: join(desk, "data"),
  XDG_CONFIG_HOME: join(desk, "config"),
  XDG_RUNTIME_DIR: join(desk, "run"),
};
mkdirSync(deskEnv.XDG_RUNTIME_DIR, { mode: 0o700 });
process.on("exit", () => rmSync(desk, { recursive: true, force: true }));
const bus = track(
  spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
    env: deskEnv,
  }),
);
let busAddress = "";
bus.stdout.on("data", (d) => (busAddress += d.toString()));
await until("the session bus", () => (busAddress.includes("\n") ? true : undefined), STEP_LIMIT);
busAddress = busAddress.trim();
const keyring = track(
  spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    stdio: ["pipe", "ignore", "ignore"],
    env: { ...deskEnv, DBUS_SESSION_BUS_ADDRESS: busAddress },
  }),
);
keyring.stdin.end("launch-bench");
// Asked before it owns its name, the bus would start another, locked, keyring.
await until(
  "the keyring on the bus",
  () => {
    if (keyring.exitCode !== null) throw new Error("the keyring ended");
    const r = spawnSync(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.secrets",
      ],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress }, timeout: STEP_LIMIT },
    );
    return r.stdout?.toString().includes("boolean true") ? true : undefined;
  },
  45_000,
);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const win = [],
    head = [];
  // The first start, not counted: it makes the kept profile, and it tells what the window's processes load
  // beyond the ldd lists, so that every counted run finds that cold too.
  await windowRun(display);
  for (let i = 0; i < runs; ++i) {
    win.push(await windowRun(display));
    head.push(await headlessRun(browser));
  }
  const bytes = await scriptBytes(browser);
  const loader = await loaderStats();
  // late: runs whose start screen was up before the script looked (their time is the look's, an upper bound).
  const figures = (v) => ({
    ms: v.map((r) => Math.round(r.ms)),
    medianMs: Math.round(median(v.map((r) => r.ms))),
    navigationMs: v.map((r) => Math.round(r.navigationMs)),
    late: v.filter((r) => r.late).length,
  });
  if (kept) await removeProfile(kept.dir);
  console.log(
    JSON.stringify(
      { build, runs, cold: !warm, keptProfile, window: figures(win), headless: figures(head), script: bytes, loader },
      null,
      1,
    ),
  );
} catch (e) {
  console.error(`launch_bench: ${e.message}`);
  process.exitCode = 1;
} finally {
  await within("closing Chromium", STEP_LIMIT, browser.close()).catch(() => {});
  xvfb.kill("SIGTERM");
}
process.exit();
