// Starts the real `zuv --headless` and drives it from Debian's Chromium.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";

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

export async function startZuv(extraArgs: string[] = [], env: Record<string, string> = {}): Promise<Zuv> {
  const dir = mkdtempSync(join(tmpdir(), "zuv-e2e-"));
  const urlFile = join(dir, "url");
  // Its own runtime folder: the single-instance guard of one run never meets another's.
  const runtimeDir = join(dir, "run");
  mkdirSync(runtimeDir, { mode: 0o700 });
  const proc = spawn(zuvBinary, ["--headless", "--url-file", urlFile, "--bridge-probe", ...extraArgs], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir, ...env },
  });
  let err = "";
  proc.stderr!.on("data", (d) => (err += d.toString()));
  proc.stdout!.on("data", () => {});
  const deadline = Date.now() + 15_000;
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
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once("exit", r));
        proc.kill("SIGTERM");
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (proc.exitCode === null) proc.kill("SIGKILL");
      }
      rmSync(dir, { recursive: true, force: true });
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

export async function openBrowser(): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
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
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the launch address (trading the secret for the session cookie) and waits for the interface.
export async function openApp(context: BrowserContext, zuv: Zuv): Promise<Page> {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(zuv.launchUrl);
  return page;
}

