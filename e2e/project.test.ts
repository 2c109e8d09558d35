// The project store end to end: the real zuv --headless, driven over the page's own bridge from Chromium.
import { describe, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { openApp, openBrowser, startZuv, workFolder, zuvSession } from "./harness";

const work = workFolder("project");
// No session bus: the recent list stays empty and the user's own keyring is never asked.
const app = zuvSession({ work, env: { DBUS_SESSION_BUS_ADDRESS: "" } });

type Answer = { ok?: unknown; err?: string; raw?: number[] };

// One call over the page's WebSocket (the session's own page unless another is given); a binary reply comes
// back as its bytes.
async function call(cmd: string, args: Record<string, unknown> = {}, page: Page = app.page): Promise<Answer> {
  return page.evaluate(
    async ({ cmd, args }) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      ws.binaryType = "arraybuffer";
      const answer = await new Promise<any>((resolve, reject) => {
        ws.onerror = () => reject(new Error("socket error"));
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (ev) => {
          if (typeof ev.data === "string") {
            const m = JSON.parse(ev.data);
            if (m.id === 1) resolve("err" in m ? { err: m.err } : { ok: m.ok });
          } else {
            const buf = ev.data as ArrayBuffer;
            const n = new DataView(buf).getUint32(0, true);
            resolve({ raw: Array.from(new Uint8Array(buf, 4 + n)) });
          }
        };
      });
      ws.close();
      return answer;
    },
    { cmd, args },
  );
}

describe("a project", () => {
  test("is created, saved, closed and reopened with the same document", async () => {
    const created = await call("project_create", { parentDir: work, name: "  Trip  " });
    expect(created).toEqual({ ok: { dir: join(work, "Trip"), name: "Trip" } });

    const doc = JSON.stringify({ assets: { a1: { path: join(work, "Trip", "media", "clip.mp4") } }, title: "naïve ✓" });
    const ops = [{ label: "Cut", source: "user", opsJson: "[1]" }, ["Undo Cut", "user", "[]"]];
    expect(await call("project_save", { docJson: doc, version: 3, ops })).toEqual({ ok: null });
    expect(await call("project_save", { docJson: "{}", version: 2, ops: [] })).toEqual({ ok: null });
    expect((await call("project_save", { docJson: doc, version: 4, ops: [{ label: "x" }] })).err).toBe(
      "invalid args `ops` for command `project_save`: missing field `source`",
    );

    expect(await call("project_close")).toEqual({ ok: null });
    expect(await call("project_save", { docJson: "{}", version: 9, ops: [] })).toEqual({ err: "No project is open" });

    const reopened = await call("project_open", { dir: join(work, "Trip") });
    expect(reopened).toEqual({ ok: { info: { dir: join(work, "Trip"), name: "Trip" }, docJson: doc, version: 3 } });
  });

  test("files inside it are read byte for byte, files outside are refused", async () => {
    const bytes = Array.from({ length: 70_000 }, (_, i) => (i * 31) & 0xff);
    writeFileSync(join(work, "Trip", "peaks", "a.peaks"), Buffer.from(bytes));
    writeFileSync(join(work, "outside.bin"), "x");
    const got = await call("read_project_file", { path: join(work, "Trip", "peaks", "a.peaks") });
    expect(got.raw).toEqual(bytes);
    expect(await call("read_project_file", { path: join(work, "Trip", "..", "outside.bin") })).toEqual({
      err: "Only files inside the project can be read",
    });
  });

  test("a pipe in the project is refused at once, however often, and the server goes on answering", async () => {
    const pipe = join(work, "Trip", "peaks", "pipe.peaks");
    execFileSync("mkfifo", [pipe]);
    // More reads than the blocking pool has threads: a read that waited for a writer would hold one each.
    const reads = await Promise.all(Array.from({ length: 24 }, () => call("read_project_file", { path: pipe })));
    for (const r of reads) expect(r).toEqual({ err: "Not a file" });
    expect((await call("system_info")).ok).toBeDefined();
    expect(await call("project_save", { docJson: "{}", version: 1, ops: [] })).toEqual({ ok: null });
    // The page's own asset route refuses it as well, without opening it.
    await call("plugin:probe|allow", { path: join(work, "Trip") });
    const status = await app.page.evaluate(async (u) => (await fetch(u)).status, `/asset/${encodeURIComponent(pipe)}`);
    expect(status).toBe(404);
    rmSync(pipe);
  });

  test("the Director's chats and notes are kept, and without a session there is no recent list", async () => {
    expect(await call("director_chat_save", { id: "c1", title: "First", runs: '[{"q":"hi"}]' })).toEqual({ ok: null });
    const list = (await call("director_chats_list")).ok as Array<{ id: string; title: string; updatedAt: number }>;
    expect(list.map((c) => [c.id, c.title])).toEqual([["c1", "First"]]);
    expect(await call("director_chat_get", { id: "c1" })).toEqual({ ok: '[{"q":"hi"}]' });
    expect(await call("director_chat_get", { id: "bad id" })).toEqual({ err: "Bad chat id" });
    expect(await call("director_notes_set", { json: "null" })).toEqual({ ok: null });
    expect(await call("director_notes_get")).toEqual({ ok: "null" });
    expect(await call("recent_projects")).toEqual({ ok: [] });
    expect(await call("recent_clear")).toEqual({ ok: null });
  });

  test("save as makes a copy that opens, and rename keeps the folder", async () => {
    const copy = await call("project_save_as", { parentDir: work, name: "Trip 2" });
    expect(copy).toEqual({ ok: join(work, "Trip 2") });
    expect(await call("project_rename", { name: "Holiday" })).toEqual({
      ok: { dir: join(work, "Trip"), name: "Holiday" },
    });
    const opened = (await call("project_open", { dir: join(work, "Trip 2") })).ok as any;
    expect(opened.info).toEqual({ dir: join(work, "Trip 2"), name: "Trip 2" });
    expect(JSON.parse(opened.docJson).assets.a1.path).toBe(join(work, "Trip 2", "media", "clip.mp4"));
    expect(await call("project_open", { dir: join(work, "nothing") })).toEqual({
      err: "That folder isn't a Zuv project (no project.db inside)",
    });
  });
});

describe("a project open in one process", () => {
  test("is refused to a second process until the first closes it or is killed", async () => {
    // Another zuv with its own runtime folder, and a browser of its own (cookies are kept per host, not port).
    const [second, browser] = await Promise.all([startZuv([], { DBUS_SESSION_BUS_ADDRESS: "" }), openBrowser()]);
    try {
      const other = await openApp(browser.context, second);
      const dir = join(work, "Shared");
      expect((await call("project_create", { parentDir: work, name: "Shared" })).ok).toEqual({ dir, name: "Shared" });
      const refused = { err: "This project is open in another Zuv window." };
      expect(await call("project_open", { dir }, other)).toEqual(refused);
      // The refused process has no project, so it cannot write this one.
      expect(await call("project_save", { docJson: "{}", version: 1, ops: [] }, other)).toEqual({
        err: "No project is open",
      });
      // Within the first process the project can be opened again.
      expect((await call("project_open", { dir })).ok).toMatchObject({ info: { dir, name: "Shared" } });

      // Closed by the first, it opens in the second, and is then refused to the first.
      expect(await call("project_close")).toEqual({ ok: null });
      expect((await call("project_open", { dir }, other)).ok).toMatchObject({ info: { dir } });
      expect(await call("project_open", { dir })).toEqual(refused);

      // A killed process leaves no lock behind.
      const gone = new Promise((r) => second.proc.once("exit", r));
      second.proc.kill("SIGKILL");
      await gone;
      expect((await call("project_open", { dir })).ok).toMatchObject({ info: { dir } });
    } finally {
      await browser.close();
      await second.stop();
    }
  });
});
