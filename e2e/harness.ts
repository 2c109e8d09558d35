// Starts the real `zuv --headless` and drives it from Debian's Chromium.
import { execFileSync, spawn, spawnSync, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Locator, type Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";

export const zuvBinary = process.env.ZUV_BINARY ?? fileURLToPath(new URL("../build/zuv", import.meta.url));

export type Zuv = {
  proc: ChildProcess;
  launchUrl: string;
  origin: string;
  port: number;
  dir: string;
  runtimeDir: string;
  stderr: () => string;
  stop: () => Promise<void>;
};

/** `program`: another build of the application to start in place of `zuv` (a test program), with its own leading arguments. */
export async function startZuv(
  extraArgs: string[] = [],
  env: Record<string, string> = {},
  program?: { binary: string; args: string[] },
): Promise<Zuv> {
  const dir = mkdtempSync(join(tmpdir(), "zuv-e2e-"));
  const urlFile = join(dir, "url");
  // Its own runtime folder: the single-instance guard of one run never meets another's.
  const runtimeDir = join(dir, "run");
  mkdirSync(runtimeDir, { mode: 0o700 });
  const proc = spawn(
    program?.binary ?? zuvBinary,
    [...(program?.args ?? []), "--headless", "--url-file", urlFile, "--bridge-probe", ...extraArgs],
    {
      stdio: ["ignore", "pipe", "pipe"],
      // The platform server is never the real one in tests: a closed port unless a test gives its stand-in.
      env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir, ZUV_PLATFORM_URL: "http://127.0.0.1:9", ...env },
    },
  );
  let err = "";
  let stopping = false;
  proc.stderr!.on("data", (d) => (err += d.toString()));
  proc.stdout!.on("data", () => {});
  // A backend that fails (a crash, a fatal exit) shows in the page only as a lost connection: say how it
  // ended. The ends tests cause themselves (SIGKILL, SIGTERM's clean exit) say nothing.
  proc.once("exit", (code, signal) => {
    const failed = signal ? signal !== "SIGKILL" && signal !== "SIGTERM" : code !== 0;
    if (!stopping && failed)
      console.error(
        `zuv failed (${signal ?? `exit ${code}`}); its last lines:\n${err.split("\n").slice(-20).join("\n")}`,
      );
  });
  const deadline = Date.now() + 45_000;
  while (!existsSync(urlFile)) {
    if (proc.exitCode !== null) throw new Error(`zuv exited with ${proc.exitCode}: ${err}`);
    if (Date.now() > deadline) throw new Error(`zuv did not start: ${err}`);
    await new Promise((r) => setTimeout(r, 25));
  }
  const launchUrl = readFileSync(urlFile, "utf8").trim();
  const u = new URL(launchUrl);
  return {
    proc,
    launchUrl,
    origin: u.origin,
    port: Number(u.port),
    dir,
    runtimeDir,
    stderr: () => err,
    stop: async () => {
      stopping = true;
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once("exit", r));
        proc.kill("SIGTERM");
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (proc.exitCode === null) proc.kill("SIGKILL");
      }
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--enable-unsafe-swiftshader",
];

export type Browser = { context: BrowserContext; close: () => Promise<void> };

export async function openBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "zuv-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: chromiumArgs,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Opens the launch address (trading the secret for the session cookie) and waits for the interface.
export async function openApp(context: BrowserContext, zuv: Zuv): Promise<Page> {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(zuv.launchUrl);
  return page;
}

export type Keyring = { env: Record<string, string>; stop: () => Promise<void> };

const keyringTools = ["dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"];
export const keyringMissing = keyringTools.filter((t) => spawnSync("sh", ["-c", `command -v ${t}`]).status !== 0);

async function stopChild(p: ChildProcess): Promise<void> {
  if (p.exitCode !== null || p.signalCode !== null) return;
  const exited = new Promise((r) => p.once("exit", r));
  p.kill("SIGTERM");
  await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
  if (p.exitCode === null && p.signalCode === null) p.kill("SIGKILL");
}

// A private session bus with an unlocked keyring in fresh folders, holding a saved session for `accountId`
// (none for null): the recent list is kept per account, and only with a session. Its folders (and the
// configuration folder zuv uses with it) outlive restarts of zuv; stop() ends the bus and the keyring.
export async function startKeyring(
  accountId: string | null = "e2e-account",
  refreshToken = "e2e-refresh",
): Promise<Keyring> {
  const dir = mkdtempSync(join(tmpdir(), "zuv-keyring-"));
  const run = join(dir, "run");
  mkdirSync(run, { mode: 0o700 });
  const base = { XDG_DATA_HOME: join(dir, "data"), XDG_CONFIG_HOME: join(dir, "config"), XDG_RUNTIME_DIR: run };
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
    env: { ...process.env, ...base },
  });
  const address = await new Promise<string>((resolve, reject) => {
    let out = "";
    bus.stdout!.on("data", (d) => {
      out += d.toString();
      if (out.includes("\n")) resolve(out.trim());
    });
    bus.once("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  // zuv keeps its own runtime folder: only the bus and the folders are shared with it.
  const env = {
    XDG_DATA_HOME: base.XDG_DATA_HOME,
    XDG_CONFIG_HOME: base.XDG_CONFIG_HOME,
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    stdio: ["pipe", "ignore", "ignore"],
    env: { ...process.env, ...base, DBUS_SESSION_BUS_ADDRESS: address },
  });
  keyring.stdin!.end("e2e-password");
  // Asking before it owns its name on the bus would have the bus start another, locked, keyring.
  const owned = () =>
    spawnSync(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.secrets",
      ],
      { env: { ...process.env, ...env } },
    )
      .stdout?.toString()
      .includes("boolean true");
  const deadline = Date.now() + 45_000;
  while (!owned()) {
    if (keyring.exitCode !== null || Date.now() > deadline) {
      await stopChild(keyring);
      await stopChild(bus);
      throw new Error("the keyring did not come up on the private bus");
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const stop = async () => {
    await stopChild(keyring);
    await stopChild(bus);
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  if (accountId === null) return { env, stop };
  // secret-tool waits for the keyring to claim its name on the bus.
  const session = JSON.stringify({
    refresh_token: refreshToken,
    account: { id: accountId, name: "E2E", email: "e2e@example.test", image: null },
  });
  try {
    // Under Zuv's own schema, as Zuv itself saves it: an item of another schema is never read as the session.
    const attributes = [
      "xdg:schema",
      "com.talvor.zuv.Credential",
      "service",
      "com.talvor.zuv",
      "user",
      "talvor-session",
    ];
    execFileSync("secret-tool", ["store", "--label=Zuv", ...attributes], {
      input: session,
      env: { ...process.env, ...env },
      timeout: 15_000,
    });
  } catch (e) {
    await stop();
    throw e;
  }
  return { env, stop };
}

export type IpcCall = { cmd: string; args: unknown };

// Calls commands one after another over a fresh /ipc socket of the page; the messages of channel 7 are
// gathered in arrival order beside the replies.
export async function ipcSession(page: Page, calls: IpcCall[]): Promise<{ events: unknown[]; replies: any[] }> {
  return page.evaluate(async (calls) => {
    const ws = new WebSocket(`ws://${location.host}/ipc`);
    const events: unknown[] = [];
    const replies: any[] = [];
    await new Promise<void>((r) => (ws.onopen = () => r()));
    for (let i = 0; i < calls.length; i++) {
      const reply = await new Promise((resolve) => {
        ws.onmessage = (m) => {
          const msg = JSON.parse(m.data);
          if (msg.channel === 7) events.push(msg.message);
          else if (msg.id === i + 1) resolve(msg);
        };
        ws.send(JSON.stringify({ id: i + 1, cmd: calls[i].cmd, args: calls[i].args }));
      });
      replies.push(reply);
    }
    ws.close();
    return { events, replies };
  }, calls);
}

export type Platform = {
  url: string;
  /** POST /__control/<what>: scripts the stand-in (see ARCHITECTURE.md). */
  control: (what: string, args?: unknown) => Promise<any>;
  /** Every request it received, in order. */
  requests: () => Promise<
    Array<{ method: string; path: string; query: string; headers: Record<string, string>; body: string }>
  >;
  stop: () => Promise<void>;
};

// The stand-in platform server (tools/platform_server.py) on a loopback port of the system's choosing.
export async function startPlatform(): Promise<Platform> {
  const script = fileURLToPath(new URL("../tools/platform_server.py", import.meta.url));
  const proc = spawn(existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3", [script], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise<number>((resolve, reject) => {
    let out = "";
    proc.stdout!.on("data", (d) => {
      out += d.toString();
      const m = /^port (\d+)\n/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    proc.once("exit", (code) => reject(new Error(`the platform stand-in exited with ${code}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    control: async (what, args = {}) =>
      (await fetch(`${url}/__control/${what}`, { method: "POST", body: JSON.stringify(args) })).json(),
    requests: async () => (await fetch(`${url}/__control/requests`)).json(),
    stop: () => stopChild(proc),
  };
}

export type SignedIn = { platform: Platform; keyring: Keyring; env: Record<string, string>; stop: () => Promise<void> };

// The stand-in platform server and a keyring holding a session it knows, as if the user had signed in
// before: zuv started with `env` reaches the platform signed in.
export async function startSignedIn(): Promise<SignedIn> {
  const platform = await startPlatform();
  try {
    const session = await platform.control("session");
    const keyring = await startKeyring(session.user.id, session.refresh_token);
    const stop = async () => {
      await keyring.stop();
      await platform.stop();
    };
    return { platform, keyring, env: { ...keyring.env, ZUV_PLATFORM_URL: platform.url }, stop };
  } catch (e) {
    await platform.stop();
    throw e;
  }
}

/** A fresh folder for one test file, `zuv-e2e-NAME-…`, made at once: the file's session removes it. */
export function workFolder(name: string): string {
  return mkdtempSync(join(tmpdir(), `zuv-e2e-${name}-`));
}

export type SessionOptions = {
  /** The file's folder (workFolder), removed after its tests. */
  work?: string;
  /** zuv's arguments, and its environment beyond what the stand-ins give it. */
  args?: string[];
  env?: Record<string, string>;
  /** Another build of the application in place of `zuv` (see startZuv). */
  program?: { binary: string; args: string[] };
  /** A keyring on a private bus (startKeyring): "empty" holds no session, "session" one for a test account. */
  keyring?: "empty" | "session";
  /** Where the keyring's programs are missing nothing starts and the tests skip on `keyringMissing`; with
   * this, zuv starts without a keyring instead. */
  keyringOptional?: boolean;
  /** The stand-in platform server; "signed-in" adds a keyring holding a session it knows (startSignedIn). */
  platform?: boolean | "signed-in";
  /** After the stand-ins, before zuv: the files zuv is started on. */
  before?: (app: ZuvSession) => unknown;
  /** Beside zuv's and the browser's start. */
  beside?: () => Promise<unknown>;
  /** Once zuv has stopped, before the stand-ins and the work folder go. */
  after?: () => unknown;
};

export type ZuvSession = {
  readonly zuv: Zuv;
  readonly browser: Browser;
  /** The page the tests drive; a test may put another in its place. */
  page: Page;
  readonly keyring: Keyring;
  readonly platform: Platform;
  /**
   * Stops zuv and starts it again on the same environment, with `args` (the first start's by default), and
   * opens the app in the same browser, or with `newBrowser` in a new one, as a new run of the program would.
   */
  restart: (opts?: { args?: string[]; newBrowser?: boolean }) => Promise<Page>;
};

/**
 * The lifetime of one test file: before its tests the stand-ins asked for, zuv and Chromium with the app
 * open; after them all of it stopped, and the work folder removed. The answer's fields are there inside the
 * tests.
 */
export function zuvSession(options: SessionOptions = {}): ZuvSession {
  let zuv: Zuv | undefined;
  let browser: Browser | undefined;
  let page: Page | undefined;
  let keyring: Keyring | undefined;
  let platform: Platform | undefined;
  let env: Record<string, string> = {};
  const started = <T>(thing: T | undefined, what: string): T => {
    if (thing === undefined) throw new Error(`this file's session has no ${what}`);
    return thing;
  };
  // zuv and, unless one is open, the browser side by side; each is kept as soon as it is up, so that the
  // tear-down finds it whatever else failed.
  const launch = async (args: string[], beside?: Promise<unknown>): Promise<Page> => {
    const up = await Promise.allSettled([
      startZuv(args, env, options.program).then((z) => (zuv = z)),
      browser ?? openBrowser().then((b) => (browser = b)),
      beside,
    ]);
    const failed = up.find((r) => r.status === "rejected");
    if (failed) throw failed.reason;
    page = await openApp(browser!.context, zuv!);
    return page;
  };
  const app: ZuvSession = {
    get zuv() {
      return started(zuv, "zuv");
    },
    get browser() {
      return started(browser, "browser");
    },
    get page() {
      return started(page, "page");
    },
    set page(p) {
      page = p;
    },
    get keyring() {
      return started(keyring, "keyring");
    },
    get platform() {
      return started(platform, "platform");
    },
    restart: async ({ args = options.args ?? [], newBrowser = false } = {}) => {
      if (newBrowser) {
        await browser?.close();
        browser = undefined;
      }
      await zuv?.stop();
      zuv = undefined;
      return launch(args);
    },
  };
  beforeAll(async () => {
    const needsKeyring =
      options.platform === "signed-in" || (options.keyring !== undefined && !options.keyringOptional);
    if (needsKeyring && keyringMissing.length) return;
    if (options.platform === "signed-in") ({ keyring, platform } = await startSignedIn());
    else {
      if (options.platform) platform = await startPlatform();
      if (options.keyring && !keyringMissing.length)
        keyring = await startKeyring(options.keyring === "empty" ? null : undefined);
    }
    env = { ...keyring?.env, ...(platform ? { ZUV_PLATFORM_URL: platform.url } : {}), ...options.env };
    await options.before?.(app);
    await launch(options.args ?? [], options.beside?.());
  }, 120_000);
  afterAll(async () => {
    await browser?.close();
    await zuv?.stop();
    await options.after?.();
    await keyring?.stop();
    await platform?.stop();
    // A process the test made (the page's browser, a fake browser it opened) may still be writing its last files
    // while it ends: the removal waits for it rather than failing a run whose tests all passed.
    if (options.work) rmSync(options.work, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
  });
  return app;
}

/** The fake browser (`e2e/fake-browser/xdg-open`) first on PATH; each visit is appended to `log` as a JSON line. */
export function fakeBrowserEnv(log: string): Record<string, string> {
  const bin = fileURLToPath(new URL("./fake-browser", import.meta.url));
  return { PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`, ZUV_FAKE_BROWSER_LOG: log };
}

/** Signs in from the title bar through the fake browser and waits for the account to show. */
export async function signIn(page: Page, name = "Ada Stand-in"): Promise<void> {
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByTestId("account-button").waitFor({ timeout: 30_000 });
  const shown = await page.getByTestId("account-button").textContent();
  if (!shown?.includes(name)) throw new Error(`signed in as ${shown}, not ${name}`);
}

/** Creates a project from the welcome screen and waits for the editor. */
export async function createProject(page: Page, name: string, folder: string): Promise<void> {
  await page.fill("#np-name", name);
  await page.fill("#np-dir", folder);
  await page.getByRole("button", { name: "Create project" }).click();
  await page.waitForSelector('[data-testid="editor"]');
}

/** The stand-in speech engine built beside zuv. */
export const fakeWhisper = process.env.ZUV_FAKE_WHISPER ?? join(dirname(zuvBinary), "fake_whisper");

/**
 * Places the stand-in speech engine and a model under the data folder `dataHome` (XDG_DATA_HOME), as a user who
 * already has both would: no download. `scenario` (the stand-in's script) sets what it hears; returns the
 * engine's folder, where a test may rewrite scenario.txt between runs.
 */
export function placeSpeechEngine(dataHome: string, scenario?: string): string {
  const speech = join(dataHome, "com.talvor.zuv", "asr");
  const engine = join(speech, "engines", "cpu");
  mkdirSync(engine, { recursive: true });
  copyFileSync(fakeWhisper, join(engine, "whisper-cli"));
  if (scenario !== undefined) writeFileSync(join(engine, "scenario.txt"), scenario);
  mkdirSync(join(speech, "models"), { recursive: true });
  writeFileSync(join(speech, "models", "ggml-base.bin"), Buffer.alloc(256, 1));
  return engine;
}

/** Imports the file the dialog answers with, waits until it is prepared and puts it on the timeline; gives its card. */
export async function importOntoTimeline(page: Page): Promise<Locator> {
  await page.getByRole("button", { name: "Import" }).click();
  const card = page.locator('[data-testid="media-card"]');
  await expect.poll(() => card.getAttribute("data-state"), { timeout: 240_000 }).toBe("ready");
  await card.click();
  await page.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => page.locator('[data-testid="timeline-clip"]').count()).toBe(1);
  return card;
}

/** Transcribes the media card's clip from its own button and waits for its transcript. */
export async function transcribeCard(card: Locator): Promise<void> {
  await card.getByRole("button", { name: "Transcribe" }).click();
  await card.getByText(/^Transcript \(/).waitFor({ timeout: 60_000 });
}
