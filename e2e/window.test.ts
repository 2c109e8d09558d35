// The desktop window under Xvfb with a small window manager: the real zuv in window mode, observed from the
// outside (xprop, xwininfo, screenshots) and from inside the page through the --bridge-probe script socket.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { spawn, spawnSync, execFileSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { makeEditorMedia } from "./editor-media";
import {
  allPrepared,
  boxOf,
  byTest,
  card,
  clickOn,
  clipOn,
  engineScenarios,
  gestureNames,
  hintAndAdd,
  inspectorSections,
  labelled,
  menuClosed,
  selectionGestures,
  settles,
  spokenSentences,
  tab,
  transcriptFollowsSelection,
  until,
  value,
  type Driver,
  type Point,
} from "./editor-steps";
import { placeSpeechEngine, zuvBinary } from "./harness";
import { clippedOnceSettled } from "./layout";

const tools = ["Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "import", "convert", "ffmpeg"];
const missing = tools.filter((t) => spawnSync("sh", ["-c", `command -v ${t}`]).status !== 0);
const canRun = missing.length === 0 && existsSync(zuvBinary);
if (!canRun) console.warn(`window tests skipped: missing ${missing.join(", ") || zuvBinary}`);

const TITLE = "Zuv — AI video editor";
const SCREEN = { w: 1920, h: 1080 };

let dir = "";
let display = "";
let xvfb: ChildProcess | undefined;
let wm: ChildProcess | undefined;
let zuv: ChildProcess | undefined;
let zuvExit: Promise<number | null>;
let winId = "";
let env: Record<string, string> = {};
let engine = "";
let media = { video: "", song: "", still: "" };
const shots: string[] = []; // the pixels sampled from each screenshot taken while the window came up

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// A tool that hangs (an X server under load can leave one waiting) must not block the worker, whose event loop
// the test timeout needs: each call is bounded.
function x(cmd: string, ...args: string[]): string {
  const r = spawnSync(cmd, args, {
    env: { ...process.env, ...env },
    encoding: "utf8",
    timeout: 10_000,
    killSignal: "SIGKILL",
  });
  return (r.stdout ?? "") + (r.status === 0 ? "" : (r.stderr ?? ""));
}

// One request to the page through the probe socket: an async function body, answered with its JSON result.
// A page that is still loading may never answer: after a while the request fails, naming itself, so that a
// wait can ask again.
function probe(request: Record<string, unknown>, limitMs = 20_000): Promise<any> {
  return new Promise((resolve, reject) => {
    const c = createConnection(join(dir, "probe"));
    const timer = setTimeout(() => {
      c.destroy();
      reject(new Error(`no answer in ${limitMs} ms (to ${JSON.stringify(request).slice(0, 300)})`));
    }, limitMs);
    let buf = "";
    c.on("data", (d) => {
      buf += d.toString();
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        c.end();
        const m = JSON.parse(buf.slice(0, nl));
        // Which request failed: the page's error alone does not say.
        if ("err" in m) reject(new Error(`${m.err} (in ${JSON.stringify(request).slice(0, 300)})`));
        else resolve(m.ok);
      }
    });
    c.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    c.write(JSON.stringify(request) + "\n");
  });
}
const page = (js: string) => probe({ js });

// A call from the page over its own bridge socket; answers the reply frame.
function call(cmd: string, args: unknown = {}): Promise<any> {
  return page(`
    const ws = new WebSocket("ws://" + location.host + "/ipc");
    await new Promise((r, j) => { ws.onopen = r; ws.onerror = () => j(new Error("no socket")); });
    const reply = new Promise((r) => ws.onmessage = (e) => { const m = JSON.parse(e.data); if (m.id === 1) r(m); });
    ws.send(JSON.stringify({ id: 1, cmd: ${JSON.stringify(cmd)}, args: ${JSON.stringify(args)} }));
    const m = await reply; ws.close(); return m;`);
}

const windowIds = (name: string) =>
  x("xdotool", "search", "--name", name)
    .split("\n")
    .filter((l) => /^\d+$/.test(l.trim()))
    .map((l) => l.trim());

const wmState = () => x("xprop", "-id", winId, "WM_STATE", "_NET_WM_STATE");

function sampleWindow(): string {
  const file = join(dir, "shot.png");
  execFileSync("import", ["-window", "root", file], { env: { ...process.env, ...env } });
  const geo = `${1440}x${900}+${(SCREEN.w - 1440) / 2}+${(SCREEN.h - 900) / 2}`;
  return execFileSync(
    "convert",
    [
      file,
      "-crop",
      geo,
      "+repage",
      "-format",
      "%[pixel:p{4,4}] %[pixel:p{1435,895}] %[pixel:p{720,40}] %[fx:mean]",
      "info:",
    ],
    { encoding: "utf8" },
  );
}

// The page's coordinates on the screen: the window's origin plus the point. The origin is read again after
// a resize, which may move the window; asking for it at every pointer step would slow the gestures down.
let origin: Point | null = null;
function onScreen(p: Point): string[] {
  if (!origin) {
    const info = x("xwininfo", "-id", winId);
    origin = {
      x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)![1]),
      y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)![1]),
    };
  }
  return [String(Math.round(origin.x + p.x)), String(Math.round(origin.y + p.y))];
}

// xdotool's names for the browser's key names: "Control+z" is "ctrl+z".
const xKey = (key: string) =>
  key
    .split("+")
    .map((k) => ({ Control: "ctrl", Shift: "shift", Alt: "alt" })[k] ?? k)
    .join("+");

/** The real window as the editor steps' driver: the page by the probe, the pointer and keys by xdotool. */
const ui: Driver = {
  run: (body) => page(body),
  move: async (p) => void x("xdotool", "mousemove", "--sync", ...onScreen(p)),
  down: async () => void x("xdotool", "mousedown", "1"),
  up: async () => void x("xdotool", "mouseup", "1"),
  click: async (p, o = {}) => {
    const press = ["click", "--repeat", String(o.count ?? 1), o.button === "right" ? "3" : "1"];
    const held = o.shift ? { down: ["keydown", "shift"], up: ["keyup", "shift"] } : { down: [], up: [] };
    x("xdotool", ...held.down, "mousemove", "--sync", ...onScreen(p), ...press, ...held.up);
  },
  press: async (key) => void x("xdotool", "key", "--clearmodifiers", xKey(key)),
};

/** Resizes the window and waits until the page has the new size. */
async function resize(w: number, h: number): Promise<void> {
  x("xdotool", "windowsize", "--sync", winId, String(w), String(h));
  origin = null;
  await until(`the page at ${w}×${h}`, async () => (await value(ui, "innerWidth + 'x' + innerHeight")) === `${w}x${h}`);
}

/** The mean and brightest grey of an element's pixels on the screen. */
async function shotOf(find: string): Promise<{ mean: number; max: number }> {
  const r = await boxOf(ui, find);
  const [ox, oy] = onScreen({ x: r.x, y: r.y });
  const file = join(dir, "part.png");
  execFileSync("import", ["-window", "root", "-crop", `${Math.round(r.w)}x${Math.round(r.h)}+${ox}+${oy}`, file], {
    env: { ...process.env, ...env },
  });
  const [mean, max] = execFileSync(
    "convert",
    [file, "-colorspace", "Gray", "-format", "%[fx:mean] %[fx:maxima]", "info:"],
    {
      encoding: "utf8",
    },
  )
    .trim()
    .split(" ")
    .map(Number);
  return { mean: mean!, max: max! };
}

const button = (text: string) =>
  `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;

describe.skipIf(!canRun)("the desktop window", { timeout: 120_000 }, () => {
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "zuv-window-"));
    const runtime = join(dir, "run");
    mkdirSync(runtime, { mode: 0o700 });

    // Xvfb tells its display number on a descriptor of ours.
    xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${SCREEN.w}x${SCREEN.h}x24`, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let num = "";
    xvfb.stdio[3]!.on("data", (d) => (num += d.toString()));
    await until("Xvfb", () => (num.includes("\n") ? true : undefined));
    display = `:${num.trim()}`;
    env = { DISPLAY: display, XDG_RUNTIME_DIR: runtime };
    delete (env as any).WAYLAND_DISPLAY;
    wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, ...env }, stdio: "ignore" });
    await until("the window manager", () =>
      x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").includes("window id") ? true : undefined,
    );

    execFileSync("ffmpeg", [
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=640x360:d=4",
      "-f",
      "lavfi",
      "-i",
      "sine=d=4",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-movflags",
      "+faststart",
      join(dir, "clip.mp4"),
    ]);
    // The editor's files; the song outlasts the video, so the end of the timeline is not the video track's.
    media = Object.fromEntries(
      Object.entries(gestureNames).map(([k, name]) => [k, join(dir, "media", name)]),
    ) as typeof media;
    makeEditorMedia(media, 5);

    // The desktop's default program for web and mail addresses writes down the arguments it was given.
    const apps = join(dir, "share", "applications");
    mkdirSync(apps, { recursive: true });
    writeFileSync(
      join(dir, "record-open"),
      `#!/bin/sh\n{ echo "$#"; for a in "$@"; do printf '%s\\n' "$a"; done; } >> '${join(dir, "opened.log")}'\n`,
      { mode: 0o755 },
    );
    writeFileSync(
      join(apps, "zuv-test-open.desktop"),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${join(dir, "record-open")} %u\n` +
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n",
    );
    writeFileSync(
      join(dir, "mimeapps.list"),
      "[Default Applications]\n" +
        ["http", "https", "mailto"].map((s) => `x-scheme-handler/${s}=zuv-test-open.desktop\n`).join(""),
    );
    env.XDG_DATA_DIRS = `${join(dir, "share")}:${process.env.XDG_DATA_DIRS ?? "/usr/local/share:/usr/share"}`;
    env.XDG_CONFIG_DIRS = dir;
    // Numbers written the user's way: GTK takes the locale at start, and the program's FFmpeg arguments must
    // not follow it (a decimal comma in "-ss 0.400" changes what it says). Only the numbers: the window's words
    // stay the ones these tests read.
    const locales = join(dir, "locale");
    mkdirSync(locales);
    if (spawnSync("localedef", ["-i", "de_DE", "-f", "UTF-8", join(locales, "de_DE.UTF-8")]).status === 0) {
      env.LOCPATH = locales;
      env.LC_NUMERIC = "de_DE.UTF-8";
    } else console.warn("the window runs without a decimal-comma locale: localedef failed");
    // A generous double-click time: a loaded machine can spread xdotool's two clicks past GTK's default.
    mkdirSync(join(dir, "gtk-3.0"));
    writeFileSync(join(dir, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-double-click-time=2000\n");
    // A speech engine placed by hand that never ends, so that Cancel has something to end.
    env.XDG_DATA_HOME = join(dir, "data");
    engine = placeSpeechEngine(env.XDG_DATA_HOME, engineScenarios.hang);

    const e = { ...process.env, ...env };
    delete e.WAYLAND_DISPLAY;
    zuv = spawn(zuvBinary, ["--bridge-probe", "--probe-socket", join(dir, "probe")], {
      env: e,
      stdio: ["ignore", "ignore", "pipe"],
    });
    zuv.stderr!.on("data", () => {});
    zuvExit = new Promise((r) => zuv!.once("exit", (code) => r(code)));

    winId = await until("the window", () => {
      // A window that goes away during the search makes xdotool fail with an X error text: only ids count.
      const id = windowIds(TITLE)[0];
      return id ? id : undefined;
    });
    await until("the window mapped", () => (x("xwininfo", "-id", winId).includes("IsViewable") ? true : undefined));
    // Screenshots from the moment the window maps until the interface has painted.
    await until("the page", async () => {
      shots.push(sampleWindow());
      if (!existsSync(join(dir, "probe"))) return undefined;
      try {
        return (await page(`return document.querySelector("[data-testid=recent-projects]") ? true : undefined`))
          ? true
          : undefined;
      } catch {
        return undefined;
      }
    });
    shots.push(sampleWindow());
  }, 180_000);

  afterAll(async () => {
    if (zuv && zuv.exitCode === null) zuv.kill("SIGTERM");
    await Promise.race([zuvExit, sleep(5000)]);
    wm?.kill("SIGTERM");
    xvfb?.kill("SIGTERM");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("appears undecorated at 1440×900, centred, with a minimum size, and never shows white", () => {
    const info = x("xwininfo", "-id", winId);
    expect(info).toContain("Width: 1440");
    expect(info).toContain("Height: 900");
    expect(info).toContain(`Absolute upper-left X:  ${(SCREEN.w - 1440) / 2}`);
    expect(info).toContain(`Absolute upper-left Y:  ${(SCREEN.h - 900) / 2}`);
    const props = x("xprop", "-id", winId, "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS");
    expect(props).toContain("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0");
    expect(props).toMatch(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/); // decorations: none
    expect(props).toContain("minimum size: 1100 by 680");

    expect(shots.length).toBeGreaterThan(0);
    for (const s of shots) {
      const [a, b, c, mean] = s.trim().split(" ");
      // The window's edges are the boot background in every shot; the whole picture stays dark.
      expect([a, b, c]).toEqual(["srgb(11,11,12)", "srgb(11,11,12)", "srgb(11,11,12)"]);
      expect(Number(mean)).toBeLessThan(0.15);
    }
  });

  test("the page's first command answers", async () => {
    const state = await until("an answer", async () => {
      const s = await page(`return document.querySelector("[data-testid=recent-projects]").dataset.state`);
      return s === "waiting" ? undefined : s;
    });
    expect(["ok", "failed"]).toContain(state);
    expect(await page(`return getComputedStyle(document.body).backgroundColor`)).toBe("rgb(11, 11, 12)");
  });

  test("the title bar's commands act on the real window", async () => {
    expect(await call("plugin:window|toggle_maximize")).toEqual({ id: 1, ok: null });
    await until("maximised", () => (wmState().includes("_NET_WM_STATE_MAXIMIZED_HORZ") ? true : undefined));
    expect(await call("plugin:window|is_maximized")).toEqual({ id: 1, ok: true });
    expect(await call("plugin:window|internal_toggle_maximize")).toEqual({ id: 1, ok: null });
    await until("restored", () => (wmState().includes("MAXIMIZED") ? undefined : true));
    expect(await call("plugin:window|is_maximized")).toEqual({ id: 1, ok: false });

    expect(await call("plugin:window|set_fullscreen", { value: true })).toEqual({ id: 1, ok: null });
    await until("full screen", () => (wmState().includes("_NET_WM_STATE_FULLSCREEN") ? true : undefined));
    expect(await call("plugin:window|is_fullscreen")).toEqual({ id: 1, ok: true });
    await call("plugin:window|set_fullscreen", { value: false });
    await until("windowed", () => (wmState().includes("FULLSCREEN") ? undefined : true));

    expect(await call("plugin:webview|set_webview_zoom", { value: 1.5 })).toEqual({ id: 1, ok: null });
    await until("zoomed", async () => ((await page(`return window.innerWidth`)) === 960 ? true : undefined));
    await call("plugin:webview|set_webview_zoom", { value: 1 });

    expect(await call("plugin:window|minimize")).toEqual({ id: 1, ok: null });
    await until("minimised", () => (wmState().includes("Iconic") ? true : undefined));
  });

  test("a second launch hands over, exits and brings the minimised window back", async () => {
    if (!wmState().includes("Iconic")) {
      await call("plugin:window|minimize");
      await until("minimised", () => (wmState().includes("Iconic") ? true : undefined));
    }
    const e = { ...process.env, ...env };
    delete e.WAYLAND_DISPLAY;
    const second = spawnSync(zuvBinary, ["zuv://signed-in"], { env: e, encoding: "utf8", timeout: 20_000 });
    expect(second.status).toBe(0);
    await until("restored", () => (wmState().includes("window state: Normal") ? true : undefined));
    expect(windowIds(TITLE)).toHaveLength(1);
  });

  test("files dropped on the window reach the page with their real paths", async () => {
    const a = join(dir, "dropped clip #1.mp4");
    const b = join(dir, "süß.wav");
    writeFileSync(a, "x");
    writeFileSync(b, "y");
    await page(`
      window.__drops = [];
      const ws = new WebSocket("ws://" + location.host + "/ipc");
      const answered = new Promise((r) => ws.onmessage = (e) => {
        const m = JSON.parse(e.data);
        if (m.event === "zuv://drag-drop") window.__drops.push(m.payload);
        if (m.id === 1) r();
      });
      await new Promise((r) => ws.onopen = r);
      // A reply proves the server has taken this socket into its list for events.
      ws.send(JSON.stringify({ id: 1, cmd: "plugin:window|is_maximized", args: {} }));
      await answered;`);
    const uris = `${pathToFileURL(a).href}\r\nhttps://example.org/remote.mp4\r\n${pathToFileURL(b).href}\r\n`;
    await probe({ drop: uris });
    const drops = await until("the drop", async () => {
      const d = await page(`return window.__drops`);
      return d.length ? d : undefined;
    });
    expect(drops).toEqual([{ paths: [a, b] }]);
  });

  test.each(["video", "audio"])(
    "an H.264/AAC clip served through the asset protocol plays and seeks in a %s element",
    async (kind) => {
      expect(await call("plugin:probe|allow", { path: dir })).toEqual({ id: 1, ok: null });
      const r = await page(`
      const v = document.createElement(${JSON.stringify(kind)});
      v.preload = "metadata";
      v.src = "/asset/" + encodeURIComponent(${JSON.stringify(join(dir, "clip.mp4"))});
      document.body.appendChild(v);
      const once = (n) => new Promise((res, rej) => {
        v.addEventListener(n, res, { once: true });
        v.addEventListener("error", () => rej(new Error("media error " + (v.error && v.error.code))), { once: true });
      });
      await once("loadedmetadata");
      await v.play();
      while (v.currentTime < 0.3) await new Promise((res) => setTimeout(res, 30));
      v.currentTime = 3;
      await once("seeked");
      const seekedAt = v.currentTime;
      while (v.currentTime < seekedAt + 0.2 && !v.ended) await new Promise((res) => setTimeout(res, 30));
      const result = { duration: v.duration, width: v.videoWidth ?? 0, seekedAt, later: v.currentTime };
      v.pause(); v.remove();
      return result;`);
      expect(r.duration).toBeCloseTo(4, 1);
      if (kind === "video") expect(r.width).toBe(640);
      expect(r.seekedAt).toBeGreaterThanOrEqual(2.9);
      expect(r.later).toBeGreaterThan(r.seekedAt);
    },
  );

  // The motion renderer and the preview draw with WebGL: a WebGL 2 canvas in the window's page draws, reads
  // back what it drew and reaches the screen, whichever way the web view paints its other layers.
  test("a WebGL 2 canvas draws in the window's page and shows on the screen", async () => {
    const r = await page(`
      const c = document.createElement("canvas");
      c.width = 64; c.height = 64;
      c.style.cssText = "position:fixed;left:0;top:0;width:1440px;height:900px;z-index:2147483647";
      document.body.appendChild(c);
      const gl = c.getContext("webgl2", { preserveDrawingBuffer: true });
      if (!gl) return { webgl2: false };
      gl.clearColor(1, 0.2, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const px = new Uint8Array(4);
      gl.readPixels(32, 32, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      return { webgl2: true, px: Array.from(px) };`);
    try {
      expect(r.webgl2).toBe(true);
      expect(r.px).toEqual([255, 51, 0, 255]);
      const shown = await until("the canvas on the screen", () => {
        const [centre] = sampleWindow().trim().split(" ").slice(2, 3);
        return centre === "srgb(255,51,0)" ? centre : undefined;
      });
      expect(shown).toBe("srgb(255,51,0)");
    } finally {
      await page(`document.querySelectorAll("canvas[style*='2147483647']").forEach((c) => c.remove())`);
    }
  });

  test("the open dialog is GTK's file chooser and answers the chosen path", async () => {
    const answer = call("plugin:dialog|open", {
      options: { title: "Pick a clip", filters: [{ name: "Video", extensions: ["mp4"] }], defaultPath: dir },
    });
    const dlg = await until("the dialog", () => windowIds("Pick a clip")[0]);
    x("xdotool", "windowactivate", "--sync", dlg);
    x("xdotool", "key", "--clearmodifiers", "ctrl+l");
    await sleep(200);
    x("xdotool", "type", join(dir, "clip.mp4"));
    x("xdotool", "key", "Return");
    expect(await answer).toEqual({ id: 1, ok: join(dir, "clip.mp4") });
  });

  test("the window keeps to the application's own pages; outside addresses in scope go to the default program", async () => {
    const own = await page(`return location.href`);
    const web = "https://example.org/elsewhere?a=1;touch+pwned&b=$(id)";
    await page(`location.href = "file:///etc/passwd"; return true`);
    await page(`location.href = ${JSON.stringify(web)}; return true`);
    await page(`const a = document.createElement("a"); a.href = "mailto:help@example.org"; a.target = "_blank";
      document.body.appendChild(a); a.click(); a.remove(); return true`);
    const opened = () => {
      if (!existsSync(join(dir, "opened.log"))) return [];
      const lines = readFileSync(join(dir, "opened.log"), "utf8").split("\n");
      const runs: string[][] = [];
      for (let i = 0; i < lines.length && lines[i] !== ""; i += 1 + Number(lines[i]))
        runs.push(lines.slice(i + 1, i + 1 + Number(lines[i])));
      return runs;
    };
    await until("the addresses handed over", () => (opened().length >= 2 ? true : undefined));
    await sleep(300);
    expect(opened().sort()).toEqual([[web], ["mailto:help@example.org"]].sort());
    expect(await page(`return location.href`)).toBe(own);
    expect(await call("plugin:window|is_fullscreen")).toEqual({ id: 1, ok: false });
  });

  // The editor as a user drives it: the pointer and keys by xdotool on the screen, at the page's own
  // coordinates in the window, through the same steps as the Chromium tests.
  test("the start screen: nothing cut off at 1280×720", async () => {
    x("xdotool", "windowactivate", "--sync", winId);
    await resize(1280, 720);
    expect(await clippedOnceSettled(ui)).toEqual([]);
    await resize(1440, 900);
  });

  test("the editor's empty timeline names what puts a clip on it, and Add to timeline ends the video track", async () => {
    // A project made on the start screen: its fields filled in (as React hears typing), then Create clicked.
    const projects = join(dir, "projects");
    mkdirSync(projects);
    const fill = (id: string, value: string) =>
      page(`const el = document.querySelector(${JSON.stringify(id)});
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, ${JSON.stringify(value)});
        el.dispatchEvent(new Event("input", { bubbles: true })); return el.value;`);
    expect(await fill("#np-name", "Window test")).toBe("Window test");
    expect(await fill("#np-dir", projects)).toBe(projects);
    await clickOn(ui, button("Create project"));
    await until("the editor", () => value(ui, `!!${byTest("editor")}`));
    // The files dropped on the window, and prepared.
    await probe({
      drop: Object.values(media)
        .map((f) => `${pathToFileURL(f).href}\r\n`)
        .join(""),
    });
    await allPrepared(ui, 3);
    await hintAndAdd(ui);
  }, 300_000);

  test("dark selects, no web-view menu, undoable track switches, nothing cut off at 1280×720", async () => {
    await clickOn(ui, clipOn("t_v1"));
    await boxOf(ui, byTest("inspector-look"));

    // Native selects draw as the page's own dark fields, not the web view's white box with pale text.
    const look = await page(`const s = ${byTest("inspector-look")}; const cs = getComputedStyle(s);
      return { appearance: cs.appearance || cs.webkitAppearance, scheme: cs.colorScheme,
               background: cs.backgroundColor, color: cs.color, body: getComputedStyle(document.body).backgroundColor };`);
    expect(look.appearance).toBe("none");
    expect(look.scheme).toBe("dark");
    expect(look.background).not.toMatch(/^rgb\(255, 255, 255\)|^rgba\(0, 0, 0, 0\)$/);
    // Read from the screen once the inspector's frame has reached it; a field that never turns dark with
    // light text fails with the last reading.
    let field = { mean: 1, max: 0 };
    const painted = () => field.mean < 0.3 && field.max > 0.6;
    await until(
      "the field painted",
      async () => ((field = await shotOf(byTest("inspector-look"))), painted()),
      15_000,
    ).catch(() => {});
    expect(field.mean).toBeLessThan(0.3); // a dark box...
    expect(field.max).toBeGreaterThan(0.6); // ...with light text

    // A right click: the media card opens its own menu, the preview none, and the web view's never shows.
    await page(
      `window.__menus = []; window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));`,
    );
    const before = await shotOf(byTest("preview"));
    await clickOn(ui, byTest("preview"), { button: "right" });
    await until("the preview's right click", () => value(ui, "window.__menus.length > 0"));
    // Nothing is to come: a grace for a menu that would show, then the screen must be as it was.
    await sleep(500);
    const after = await shotOf(byTest("preview"));
    expect(await value(ui, "window.__menus")).toEqual([true]);
    expect(Math.abs(after.mean - before.mean)).toBeLessThan(0.02);
    await clickOn(ui, card(gestureNames.video), { button: "right" });
    await settles(
      ui,
      "the card's menu",
      `[...${byTest("media-card-menu")}.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent)`,
      ["Add to timeline", "Transcribe", "Show in folder", "Remove from project"],
    );
    await ui.press("Escape");
    await menuClosed(ui);

    // A track switch is one edit, and Ctrl+Z takes it back.
    const muted = `${labelled("Mute A1")}.getAttribute("aria-pressed")`;
    expect(await value(ui, muted)).toBe("false");
    await clickOn(ui, labelled("Mute A1"));
    await settles(ui, "A1 muted", muted, "true");
    await clickOn(ui, byTest("preview"));
    await ui.press("Control+z");
    await settles(ui, "A1 sounding again", muted, "false");

    // At 1280×720 nothing is cut off, with the inspector and then the transcript tab showing.
    await clickOn(ui, clipOn("t_v1"));
    await resize(1280, 720);
    expect(await clippedOnceSettled(ui)).toEqual([]);
    await clickOn(ui, tab("Transcript"));
    await boxOf(ui, byTest("transcript-panel"));
    expect(await clippedOnceSettled(ui)).toEqual([]);
    await resize(1440, 900);
  }, 120_000);

  test("a right click selects, a drag moves the selection, trims show their cursor and time, drops snap", async () => {
    await selectionGestures(ui);
  }, 120_000);

  test("the inspector shows only the sections that apply, and an undo that takes the clip away clears it", async () => {
    await inspectorSections(ui);
  }, 120_000);

  test("Cancel ends the hung engine; the Transcript tab follows the clip selected on the timeline", async () => {
    const video = card(gestureNames.video);
    const song = card(gestureNames.song);
    const pidFile = join(engine, "pid.txt");
    await clickOn(ui, `${video}.querySelector('[aria-label="Transcribe"]')`);
    const pid = await until("the engine", () =>
      existsSync(pidFile) ? Number(readFileSync(pidFile, "utf8")) : undefined,
    );
    expect(existsSync(`/proc/${pid}`)).toBe(true);
    // The engine's progress widens the line and moves its Cancel: click once the progress shows.
    await settles(
      ui,
      "the engine's progress",
      `${video}.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow")`,
      "10",
    );
    await clickOn(ui, `${video}.querySelector('[aria-label="Cancel transcription"]')`);
    await until("the engine ended", () => !existsSync(`/proc/${pid}`), 15_000);
    expect(await value(ui, `${video}.querySelector('[data-testid="transcription"]').textContent`)).toBe(
      "Transcription cancelled",
    );

    // The song heard as a sentence; the video stays without a transcript.
    writeFileSync(join(engine, "scenario.txt"), engineScenarios.speak);
    await clickOn(ui, `${song}.querySelector('[aria-label="Transcribe"]')`);
    await until(
      "the song's transcript",
      () => value(ui, `[...${song}.querySelectorAll("span")].some((s) => s.textContent === "Transcript (en)")`),
      60_000,
    );
    await transcriptFollowsSelection(
      ui,
      { card: song, clip: clipOn("t_a1") },
      { card: video, clip: clipOn("t_v1") },
      spokenSentences,
    );
  }, 120_000);

  test("closing asks the page, which saves and then destroys the window, ending the program", async () => {
    // The close request goes to the page; with nothing left to save the interface destroys the window.
    void page(`const ws = new WebSocket("ws://" + location.host + "/ipc");
      await new Promise((r) => ws.onopen = r);
      ws.send(JSON.stringify({ id: 1, cmd: "plugin:window|close", args: {} }));`).catch(() => {});
    expect(await zuvExit).toBe(0);
    expect(existsSync(join(dir, "run", "com.talvor.zuv", "instance"))).toBe(false);
  });

  test("with no page connected the window closes at once", async () => {
    if (zuv && zuv.exitCode === null) {
      zuv.kill("SIGTERM"); // run alone: the first program goes first
      await zuvExit;
    }
    const e = { ...process.env, ...env };
    delete e.WAYLAND_DISPLAY;
    const again = spawn(zuvBinary, ["--bridge-probe", "--probe-socket", join(dir, "probe")], {
      env: e,
      stdio: ["ignore", "ignore", "pipe"],
    });
    again.stderr!.on("data", () => {});
    const exited = new Promise<number | null>((r) => again.once("exit", (code) => r(code)));
    try {
      const id = await until("the window", () => windowIds(TITLE)[0]);
      await until("the page", async () => {
        if (!existsSync(join(dir, "probe"))) return undefined;
        return (await page(`return document.querySelector("[data-testid=recent-projects]") ? true : undefined`).catch(
          () => undefined,
        ))
          ? true
          : undefined;
      });
      // The interface leaves and its bridge socket with it; nothing is left to answer a close request.
      void page(`location.href = "about:blank";`).catch(() => {});
      await until("the blank page", async () =>
        (await page(`return location.href`).catch(() => undefined)) === "about:blank" ? true : undefined,
      );
      await sleep(300);
      x("xdotool", "windowactivate", "--sync", id);
      x("xdotool", "key", "--clearmodifiers", "alt+F4"); // the window manager's close
      expect(await Promise.race([exited, sleep(15_000).then(() => "still running")])).toBe(0);
    } finally {
      if (again.exitCode === null) again.kill("SIGKILL");
    }
  });
});
