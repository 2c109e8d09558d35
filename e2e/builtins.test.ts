// The shell's built-in commands in a headless run: prepared dialog answers, the grant check, the bridge closed to
// other origins, a second launch handing over to the running instance, and a restart in place.
import { describe, expect, test } from "vitest";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { workFolder, zuvBinary, zuvSession } from "./harness";

const work = workFolder("builtins");
const answers = join(work, "answers.jsonl");
const app = zuvSession({
  work,
  args: ["--dialog-answers", answers],
  before: () =>
    writeFileSync(
      answers,
      ['"/media/in.mp4"', '["/media/a.mov", "/media/b.wav"]', "null", '"/out/final.mp4"'].join("\n") + "\n",
    ),
});

async function call(cmd: string, args: unknown = {}): Promise<any> {
  return app.page.evaluate(
    async ({ cmd, args }) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      await new Promise((r) => (ws.onopen = r));
      const reply = new Promise(
        (r) =>
          (ws.onmessage = (e) => {
            const m = JSON.parse(e.data);
            if (m.id === 1) r(m);
          }),
      );
      ws.send(JSON.stringify({ id: 1, cmd, args }));
      const m = await reply;
      ws.close();
      return m;
    },
    { cmd, args },
  );
}

describe("headless built-ins", () => {
  test("the dialogs answer from the prepared answers, in order", async () => {
    expect(await call("plugin:dialog|open", { options: { title: "Import" } })).toEqual({ id: 1, ok: "/media/in.mp4" });
    expect(await call("plugin:dialog|open", { options: { multiple: true } })).toEqual({
      id: 1,
      ok: ["/media/a.mov", "/media/b.wav"],
    });
    expect(await call("plugin:dialog|save", { options: { defaultPath: "cut.mp4" } })).toEqual({ id: 1, ok: null });
    expect(await call("plugin:dialog|save", {})).toEqual({ id: 1, ok: "/out/final.mp4" });
    expect(await call("plugin:dialog|open", {})).toEqual({ id: 1, err: "No dialog answer is left" });
  });

  test("window commands act on the virtual window; what is not granted is refused, what is not built is not found", async () => {
    expect(await call("plugin:window|toggle_maximize")).toEqual({ id: 1, ok: null });
    expect(await call("plugin:window|is_maximized")).toEqual({ id: 1, ok: true });
    expect(await call("plugin:window|maximize")).toEqual({
      id: 1,
      err: "Command plugin:window|maximize not allowed by ACL",
    });
    expect(await call("plugin:process|exit")).toEqual({ id: 1, err: "Command plugin:process|exit not allowed by ACL" });
    expect(await call("plugin:app|version")).toEqual({ id: 1, err: "Command plugin:app|version not found" });
    expect(await call("plugin:window|is_maximized")).toEqual({ id: 1, ok: true });
    expect(await call("plugin:opener|open_url", { url: "file:///etc/passwd" })).toEqual({
      id: 1,
      err: "Not allowed to open file:///etc/passwd: only http, https, mailto and tel addresses can be opened",
    });
  });

  test("a page of another origin on the same host reaches no command", async () => {
    // Another local server's page in the same browser, which holds the application's cookie: same site,
    // foreign origin.
    const other = createServer((_, res) => res.end("<!doctype html><title>other</title>"));
    await new Promise<void>((r) => other.listen(0, "127.0.0.1", r));
    const otherPort = (other.address() as AddressInfo).port;
    const foreign = await app.browser.context.newPage();
    try {
      await foreign.goto(`http://127.0.0.1:${otherPort}/`);
      const parent = join(app.zuv.dir, "foreign");
      mkdirSync(parent);
      const outcome = await foreign.evaluate(
        async ({ port, parent }) => {
          const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc`);
          return await new Promise<string>((r) => {
            ws.onopen = () => {
              ws.send(JSON.stringify({ id: 1, cmd: "project_create", args: { parentDir: parent, name: "Taken" } }));
              ws.onmessage = (e) => r(`answered ${e.data}`);
            };
            ws.onerror = () => r("refused");
          });
        },
        { port: app.zuv.port, parent },
      );
      expect(outcome).toBe("refused");
      expect(existsSync(join(parent, "Taken"))).toBe(false);
      // The application's own page still reaches its commands.
      expect(await call("plugin:window|is_maximized")).toEqual({ id: 1, ok: true });
    } finally {
      await foreign.close();
      other.close();
    }
  });

  test("a second launch with a zuv: link hands it to the running instance and exits", () => {
    const second = spawnSync(zuvBinary, ["--headless", "zuv://signed-in"], {
      env: { ...process.env, XDG_RUNTIME_DIR: app.zuv.runtimeDir },
      encoding: "utf8",
      timeout: 20_000,
    });
    expect(second.status).toBe(0);
    expect(second.stdout).toBe(""); // no second server, no second launch address
    return expect.poll(() => app.zuv.stderr()).toContain("a zuv: link arrived");
  });

  test("restart starts the program again in place with a fresh launch address", async () => {
    const before = readFileSync(join(app.zuv.dir, "url"), "utf8");
    void call("plugin:process|restart").catch(() => {});
    await expect.poll(() => readFileSync(join(app.zuv.dir, "url"), "utf8"), { timeout: 20_000 }).not.toBe(before);
    expect(app.zuv.proc.exitCode).toBeNull(); // the same process, started anew
    const url = readFileSync(join(app.zuv.dir, "url"), "utf8").trim();
    app.page = await app.browser.context.newPage();
    await app.page.goto(url);
    expect(await call("plugin:window|is_maximized")).toEqual({ id: 1, ok: false }); // a fresh window state
  });
});
