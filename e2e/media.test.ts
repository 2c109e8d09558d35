import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { makeClip } from "./editor-media";
import { ipcSession, openApp, startZuv, workFolder, zuvSession, type IpcCall } from "./harness";

const dir = workFolder("media");
const app = zuvSession({
  work: dir,
  before: () => makeClip(join(dir, "clip.mp4"), "160x90", 25, 1),
});

// Calls commands over the page's own /ipc socket; messages of channel 7 are gathered in arrival order.
const session = (calls: IpcCall[]) => ipcSession(app.page, calls);

// The preparation of the one-second clip (or what stands at `path`), its events on channel 7.
const prepareClip = (assetId: string, path: string, proxy: string): IpcCall => ({
  cmd: "prepare_asset",
  args: {
    req: {
      assetId,
      path,
      kind: "video",
      durationUs: 1000000,
      width: 160,
      height: 90,
      hasAudio: true,
      hdr: false,
      vfr: false,
      fps: { num: 25, den: 1 },
      proxy,
    },
    onEvent: { channel: 7 },
  },
});

test("import and prepare stream the preparation's events in order", async () => {
  const clip = join(dir, "clip.mp4");
  const { events, replies } = await session([
    { cmd: "project_create", args: { parentDir: dir, name: "Media" } },
    { cmd: "import_media", args: { paths: [clip] } },
    prepareClip("clip_1", clip, "video"),
  ]);
  const imported = (replies[1] as any).ok;
  expect(imported[0].probe.kind).toBe("video");
  expect((replies[2] as any).ok).toBeNull();
  const types = (events as any[]).map((e) => e.type).filter((t, i, a) => t !== "progress" || a[i - 1] !== "progress");
  expect(types).toEqual([
    "poster",
    "progress",
    "proxy",
    "sprite",
    "peaks",
    "speech",
    "analysis",
    "analysis",
    "analysis",
    "analysis",
  ]);
  expect((events as any[]).filter((e) => e.type === "analysis").map((e) => e.kind)).toEqual([
    "silences",
    "scenes",
    "shots",
    "rhythm",
  ]);
  expect((events as any[]).find((e) => e.type === "proxy").path).toBe(join(dir, "Media", "proxies", "clip_1.mp4"));
});

// A playlist and a list of other files picked as media: their readers would open the clip outside the
// project they name. Both are refused at import by their reader's name and never become the project's.
test("a playlist or a list of other files is refused at import and the clip beside it still imports", async () => {
  const clip = join(dir, "clip.mp4");
  const playlist = join(dir, "trip.m3u8");
  const list = join(dir, "cuts.ffconcat");
  writeFileSync(playlist, `#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n${clip}\n#EXT-X-ENDLIST\n`);
  writeFileSync(list, `ffconcat version 1.0\nfile '${clip}'\n`);
  const { replies } = await session([
    { cmd: "project_create", args: { parentDir: dir, name: "Playlists" } },
    { cmd: "import_media", args: { paths: [playlist, list, clip] } },
    prepareClip("list_1", playlist, "none"),
  ]);
  const items = (replies[1] as any).ok;
  expect(items.map((i: any) => i.error)).toEqual([
    "That file type isn't supported: hls",
    "That file type isn't supported: concat",
    null,
  ]);
  expect(items[2].probe.kind).toBe("video");
  expect((replies[2] as any).err).toBe("That file isn't part of this project");
});

// ---- children at quit, restart and crash ------------------------------------------------------------------

// Processes whose command line names `folder` (FFmpeg reading or writing in it), by pid and state.
function runsIn(folder: string): Array<{ pid: number; state: string; cmd: string }> {
  const out: Array<{ pid: number; state: string; cmd: string }> = [];
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const cmd = readFileSync(`/proc/${e}/cmdline`, "utf8").split("\0").join(" ");
      const state = readFileSync(`/proc/${e}/stat`, "utf8").replace(/^.*\) /, "")[0];
      if (cmd.includes(folder) && cmd.includes("ffmpeg")) out.push({ pid: Number(e), state, cmd });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// The children of a process (zombies included), by their command names.
function childrenOf(pid: number): string[] {
  const names: string[] = [];
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    for (const c of readFileSync(`/proc/${pid}/task/${t}/children`, "utf8").trim().split(/\s+/).filter(Boolean)) {
      try {
        names.push(readFileSync(`/proc/${c}/stat`, "utf8").replace(/^\d+ \((.*)\) (\S).*$/s, "$1:$2"));
      } catch {
        // gone meanwhile
      }
    }
  }
  return names;
}

function partFiles(folder: string): string[] {
  return (readdirSync(folder, { recursive: true }) as string[]).filter((f) => f.includes(".part."));
}

// A project with the long clip whose preview copy is being made: resolves once FFmpeg reports progress.
async function proxyRunning(p: Page, parent: string, name: string, clip: string) {
  await p.evaluate(
    async ({ parent, name, clip }) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      await new Promise<void>((r) => (ws.onopen = () => r()));
      (window as any).keep = ws;
      let next = 1;
      const call = (cmd: string, args: unknown) =>
        new Promise((resolve) => {
          const id = next++;
          ws.addEventListener("message", (m) => {
            const msg = JSON.parse(m.data);
            if (msg.id === id) resolve(msg);
          });
          ws.send(JSON.stringify({ id, cmd, args }));
        });
      await call("project_create", { parentDir: parent, name });
      await call("import_media", { paths: [clip] });
      await new Promise<void>((resolve) => {
        ws.addEventListener("message", (m) => {
          const msg = JSON.parse(m.data);
          if (msg.channel === 9 && msg.message.type === "progress") resolve();
        });
        ws.send(
          JSON.stringify({
            id: next++,
            cmd: "prepare_asset",
            args: {
              req: {
                assetId: "long_1",
                path: clip,
                kind: "video",
                durationUs: 120000000,
                width: 640,
                height: 360,
                hasAudio: false,
                hdr: false,
                vfr: false,
                fps: { num: 30, den: 1 },
                proxy: "video",
                hwDecode: false,
              },
              onEvent: { channel: 9 },
            },
          }),
        );
      });
    },
    { parent, name, clip },
  );
}

test("quitting, restarting or dying during a preparation leaves no FFmpeg and, when it can, no part file", async () => {
  const long = join(dir, "long.mp4");
  execFileSync("ffmpeg", [
    "-nostdin",
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=s=640x360:r=30:d=120",
    "-c:v",
    "mpeg4",
    "-q:v",
    "20",
    long,
  ]);

  // SIGTERM: the job is cancelled, FFmpeg killed and reaped, its part file removed, before zuv exits.
  const quitting = await startZuv();
  const quitPage = await openApp(app.browser.context, quitting);
  await proxyRunning(quitPage, dir, "Quit", long);
  expect(runsIn(join(dir, "Quit")).length).toBe(1);
  const exited = new Promise((r) => quitting.proc.once("exit", r));
  quitting.proc.kill("SIGTERM");
  await exited;
  expect(runsIn(join(dir, "Quit"))).toEqual([]);
  expect(partFiles(join(dir, "Quit"))).toEqual([]);
  await quitPage.close();
  await quitting.stop();

  // A restart: the new image starts with no child, running or a zombie, and no part file is left.
  const restarting = await startZuv();
  const before = readFileSync(join(restarting.dir, "url"), "utf8");
  const restartPage = await openApp(app.browser.context, restarting);
  await proxyRunning(restartPage, dir, "Restart", long);
  void restartPage.evaluate(() =>
    (window as any).keep.send(JSON.stringify({ id: 99, cmd: "plugin:process|restart", args: {} })),
  );
  await expect.poll(() => readFileSync(join(restarting.dir, "url"), "utf8"), { timeout: 30_000 }).not.toBe(before);
  expect(restarting.proc.exitCode).toBeNull();
  expect(childrenOf(restarting.proc.pid!)).toEqual([]);
  expect(runsIn(join(dir, "Restart"))).toEqual([]);
  expect(partFiles(join(dir, "Restart"))).toEqual([]);
  await restartPage.close();
  await restarting.stop();

  // Killed outright, zuv cannot clean up: the parent-death signal still ends FFmpeg.
  const dying = await startZuv();
  const dyingPage = await openApp(app.browser.context, dying);
  await proxyRunning(dyingPage, dir, "Crash", long);
  const killed = new Promise((r) => dying.proc.once("exit", r));
  dying.proc.kill("SIGKILL");
  await killed;
  await expect.poll(() => runsIn(join(dir, "Crash")).filter((r) => r.state !== "Z"), { timeout: 10_000 }).toEqual([]);
  await dyingPage.close();
  await dying.stop();
}, 180_000);
