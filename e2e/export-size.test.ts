// The runner's bound on the size of an export, against the builder's own output for a timeline of 5,000
// one-second cuts: as one run and in parts, plain and with every effect on every cut, it passes every check
// of export_start (the target is set to one of its own sources, so the last check refuses it and nothing
// runs); a larger graph, or more inputs than that, is refused as too complex.
import { expect, test } from "vitest";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { makeClip } from "./editor-media";
import { ipcSession, workFolder, zuvSession } from "./harness";
import { buildExportArgs, buildExportParts } from "../interface/src/export/builder";
import { asset, docWith, longCuts } from "../interface/src/export/testing";

const dir = workFolder("export-size");
const source = join(dir, "clip.mp4");
const answers = join(dir, "answers.jsonl");
const app = zuvSession({
  work: dir,
  args: ["--dialog-answers", answers],
  before: () => {
    makeClip(source, "160x90", 30, 2);
    // The save dialog answers the source itself: every export then stops at the target's check.
    writeFileSync(answers, JSON.stringify(source) + "\n");
  },
});

/**
 * One call of tens of megabytes over a fresh /ipc socket of the page: its text is fetched by the page from a
 * loopback server of the test's (handing it to the page as an argument of its own would take many times
 * longer), then sent as it is. The reply.
 */
async function callLarge(page: Page, cmd: string, args: unknown): Promise<{ ok?: unknown; err?: string }> {
  const body = JSON.stringify({ id: 1, cmd, args });
  const server = createServer((_, res) => {
    res.writeHead(200, { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" });
    res.end(body);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  try {
    const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    return await page.evaluate(async (url) => {
      const text = await (await fetch(url)).text();
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      await new Promise<void>((r) => (ws.onopen = () => r()));
      const reply = await new Promise<{ ok?: unknown; err?: string }>((resolve) => {
        ws.onmessage = (m) => {
          const msg = JSON.parse(m.data as string);
          if (msg.id === 1) resolve(msg);
        };
        ws.send(text);
      });
      ws.close();
      return reply;
    }, url);
  } finally {
    server.close();
  }
}

const timeline = (n: number, rich: boolean, punches?: number) =>
  docWith([asset("a_src", "video", source)], { t_v1: longCuts(n, ["a_src"], { rich, punches }) });
const options = { width: 1920, height: 1080 };
const graphBytes = (args: string[]) =>
  args.reduce((sum, a, i) => sum + (args[i - 1] === "-filter_complex" ? Buffer.byteLength(a) : 0), 0);

test("the builder's 5,000 cuts pass the runner's bounds, in one run and in parts; a larger export is refused", async () => {
  const plain = timeline(5000, false);
  const rich = timeline(5000, true);
  const lists = {
    plain: buildExportArgs(plain, "s_main", options),
    rich: buildExportArgs(rich, "s_main", options),
    plainParts: buildExportParts(plain, "s_main", options)!,
    richParts: buildExportParts(rich, "s_main", options)!,
    // The same cuts with eight times the beats: a larger graph than any 5,000 cuts of the measure.
    larger: buildExportArgs(timeline(5000, true, 16), "s_main", options),
    moreInputs: buildExportArgs(timeline(6001, false), "s_main", options),
  };
  expect(lists.plainParts.parts.length).toBeGreaterThan(1000);
  expect(graphBytes(lists.rich.args)).toBeGreaterThan(20 * 2 ** 20);
  expect(graphBytes(lists.larger.args)).toBeGreaterThan(36 * 2 ** 20);
  type Built = ReturnType<typeof buildExportArgs> &
    Partial<Pick<NonNullable<ReturnType<typeof buildExportParts>>, "parts" | "soundWindows">>;
  const answer = async (id: string, built: Built) => {
    const reply = await callLarge(app.page, "export_start", {
      jobId: `export_size${id}`,
      args: built.args,
      durationUs: built.durationUs,
      parts: built.parts,
      soundWindows: built.soundWindows,
      onProgress: { channel: 7 },
    });
    return reply.err ?? reply.ok;
  };
  const opened = await ipcSession(app.page, [
    { cmd: "project_create", args: { parentDir: dir, name: "Size" } },
    { cmd: "import_media", args: { paths: [source] } },
    { cmd: "export_pick_path", args: { defaultName: "Size.mp4", defaultDir: null, extension: "mp4" } },
  ]);
  expect(opened.replies[2].ok).toBe(source);
  const ownSource = `The video can't be saved over one of its own sources: ${source}`;
  expect(await answer("0001", lists.plain)).toBe(ownSource);
  expect(await answer("0002", lists.rich)).toBe(ownSource);
  expect(await answer("0003", lists.plainParts)).toBe(ownSource);
  expect(await answer("0004", lists.richParts)).toBe(ownSource);
  expect(await answer("0005", lists.larger)).toBe("That export is too complex.");
  expect(await answer("0006", lists.moreInputs)).toBe("That export is too complex.");
  const { replies } = await ipcSession(app.page, [{ cmd: "export_running", args: {} }]);
  expect(replies[0].ok).toBeNull();
}, 300_000);
