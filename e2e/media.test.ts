import { afterAll, beforeAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { ipcSession, openApp, openBrowser, startZuv, type IpcCall, type Zuv } from "./harness";

let zuv: Zuv;
let browser: Awaited<ReturnType<typeof openBrowser>>;
let page: Page;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zuv-e2e-media-"));
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1",
    "-f", "lavfi", "-i", "sine=d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
    join(dir, "clip.mp4")]);
  zuv = await startZuv();
  browser = await openBrowser();
  page = await openApp(browser.context, zuv);
});

afterAll(async () => {
  await browser?.close();
  await zuv?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// Calls commands over the page's own /ipc socket; messages of channel 7 are gathered in arrival order.
const session = (calls: IpcCall[]) => ipcSession(page, calls);

test("import and prepare stream the preparation's events in order", async () => {
  const clip = join(dir, "clip.mp4");
  const { events, replies } = await session([
    { cmd: "project_create", args: { parentDir: dir, name: "Media" } },
    { cmd: "import_media", args: { paths: [clip] } },
    { cmd: "prepare_asset", args: { req: { assetId: "clip_1", path: clip, kind: "video", durationUs: 1000000,
      width: 160, height: 90, hasAudio: true, hdr: false, vfr: false, fps: { num: 25, den: 1 }, proxy: "video" },
      onEvent: { channel: 7 } } },
  ]);
  const imported = (replies[1] as any).ok;
  expect(imported[0].probe.kind).toBe("video");
  expect((replies[2] as any).ok).toBeNull();
  const types = (events as any[]).map((e) => e.type).filter((t, i, a) => t !== "progress" || a[i - 1] !== "progress");
  expect(types).toEqual(["poster", "progress", "proxy", "sprite", "peaks", "speech", "analysis", "analysis", "analysis",
    "analysis"]);
  expect((events as any[]).filter((e) => e.type === "analysis").map((e) => e.kind)).toEqual([
    "silences", "scenes", "shots", "rhythm"]);
  expect((events as any[]).find((e) => e.type === "proxy").path).toBe(join(dir, "Media", "proxies", "clip_1.mp4"));
});
