import { beforeAll, describe, expect, test } from "vitest";
import { request } from "node:http";
import { zuvSession } from "./harness";

const app = zuvSession();

// Sends frames over a fresh /ipc socket from inside the page and gathers replies until `count` call replies
// (messages with an id) have arrived.
// A `raw` frame is sent as the text given, for what JSON.stringify cannot write (a key given twice).
async function exchange(
  frames: Array<{ text?: unknown; raw?: string; binary?: { header: unknown; body: number[] } }>,
  count: number,
) {
  return app.page.evaluate(
    async ({ frames, count }) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      ws.binaryType = "arraybuffer";
      const got: any[] = [];
      await new Promise<void>((resolve, reject) => {
        ws.onerror = () => reject(new Error("socket error"));
        ws.onopen = () => {
          for (const f of frames) {
            if (f.raw !== undefined) ws.send(f.raw);
            else if (f.text !== undefined) ws.send(JSON.stringify(f.text));
            else {
              const h = new TextEncoder().encode(JSON.stringify(f.binary!.header));
              const out = new Uint8Array(4 + h.length + f.binary!.body.length);
              new DataView(out.buffer).setUint32(0, h.length, true);
              out.set(h, 4);
              out.set(f.binary!.body, 4 + h.length);
              ws.send(out);
            }
          }
        };
        let replies = 0;
        ws.onmessage = (ev) => {
          if (typeof ev.data === "string") {
            const m = JSON.parse(ev.data);
            got.push({ kind: "text", data: m });
            if (typeof m.id === "number") replies++;
          } else {
            const buf = ev.data as ArrayBuffer;
            const n = new DataView(buf).getUint32(0, true);
            const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
            got.push({ kind: "binary", header, body: Array.from(new Uint8Array(buf, 4 + n)) });
            replies++;
          }
          if (replies >= count) resolve();
        };
      });
      ws.close();
      return got;
    },
    { frames, count },
  );
}

describe("the page", () => {
  test("loads from the executable and its first command answers", async () => {
    await expect.poll(() => app.page.url()).toBe(`${app.zuv.origin}/`);
    const bg = await app.page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    expect(bg).toBe("rgb(11, 11, 12)");
    // The start screen's recent-projects list: its entries or the command's own failure text, a real
    // answer from the backend either way.
    const answer = app.page.getByTestId("recent-projects");
    await expect.poll(() => answer.getAttribute("data-state"), { timeout: 15_000 }).not.toBe("waiting");
    const text = await answer.textContent();
    expect(text && text.length).toBeGreaterThan(0);
  });

  test("an interface route of two levels gets the entry page", async () => {
    const res = await app.page.request.get(`${app.zuv.origin}/editor/timeline`);
    expect(res.status()).toBe(200);
    expect(res.headers()["content-type"]).toContain("text/html");
    expect(await res.text()).toContain('id="root"');
  });
});

describe("calls", () => {
  test("a command round-trips its JSON", async () => {
    const args = { text: "naïve café ✓", n: 42, list: [1, 2, 3], nested: { ok: true } };
    const got = await exchange([{ text: { id: 7, cmd: "plugin:probe|echo", args } }], 1);
    expect(got).toEqual([{ kind: "text", data: { id: 7, ok: args } }]);
  });

  test("unknown names are refused, letter case and trailing characters included", async () => {
    const got = await exchange(
      [
        { text: { id: 1, cmd: "Project_open", args: {} } },
        { text: { id: 2, cmd: "project_open_", args: {} } },
        { text: { id: 3, cmd: "nope", args: {} } },
      ],
      3,
    );
    const byId = Object.fromEntries(got.map((g: any) => [g.data.id, g.data]));
    expect(byId[1].err).toBe("Command Project_open not found");
    expect(byId[2].err).toBe("Command project_open_ not found");
    expect(byId[3].err).toBe("Command nope not found");
  });

  test("a key given twice anywhere in the arguments makes them unreadable", async () => {
    const entry = '{"label":"Trim","source":"user","opsJson":"[]"}';
    const twice = '{"label":"Trim","source":"user","label":"Cut","opsJson":"[]"}';
    const req =
      '{"assetId":"a_1","path":"/x.mp4","kind":"video","durationUs":1,"width":0,"height":0,"hasAudio":false,' +
      '"hdr":false,"vfr":false,"proxy":"none","fps":{"num":25,"den":1,"num":30}}';
    const got = await exchange(
      [
        { raw: `{"id":1,"cmd":"project_save","args":{"docJson":"{}","version":1,"ops":[${entry},${twice}]}}` },
        { raw: `{"id":2,"cmd":"project_save","args":{"docJson":"{}","version":1,"ops":[${entry}]}}` },
        { raw: `{"id":3,"cmd":"prepare_asset","args":{"req":${req},"onEvent":{"channel":4}}}` },
        { raw: '{"id":4,"cmd":"project_open","args":{"dir":"/a","dir":"/b"}}' },
        { raw: '{"id":5,"cmd":"plugin:window|set_fullscreen","args":{"value":false,"value":false}}' },
      ],
      5,
    );
    const byId = Object.fromEntries(got.map((g: any) => [g.data.id, g.data.err]));
    expect(byId).toEqual({
      1: "invalid args `ops` for command `project_save`: duplicate field `label`",
      2: "No project is open", // the same call without the repeated key reaches the command
      3: "invalid args `req` for command `prepare_asset`: duplicate field `num`",
      4: "invalid args `dir` for command `project_open`: duplicate field `dir`",
      5: "invalid args `value` for command `plugin:window|set_fullscreen`: duplicate field `value`",
    });
  });

  test("arguments nested far too deep are answered with the reader's error, and the server lives on", async () => {
    const head = '{"id":1,"cmd":"plugin:probe|echo","args":{"a":';
    const deep = head + "[".repeat(131_000) + "]".repeat(131_000) + "}}";
    const got = await exchange([{ raw: deep }, { text: { id: 2, cmd: "plugin:probe|echo", args: { v: 1 } } }], 2);
    const byId = Object.fromEntries(got.map((g: any) => [g.data.id, g.data]));
    // The message and its arguments are two levels; the 127th bracket is the 129th level.
    expect(byId[1]).toEqual({
      id: 1,
      err:
        "invalid args `args` for command `plugin:probe|echo`: bad JSON: line 1, column " +
        (head.length + 127) +
        ": more than 128 levels of nesting",
    });
    expect(byId[2].ok).toBeDefined();
  });

  test("a text message past its cap ends that connection only", async () => {
    const closed = await app.page.evaluate(async () => {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      await new Promise<void>((r) => (ws.onopen = () => r()));
      const code = new Promise<number>((r) => (ws.onclose = (e) => r(e.code)));
      ws.send('{"id":1,"cmd":"plugin:probe|echo","args":{"v":"' + "x".repeat(65 << 20) + '"}}');
      return code;
    });
    expect(closed).toBe(1009);
    const got = await exchange([{ text: { id: 3, cmd: "plugin:probe|echo", args: { v: 2 } } }], 1);
    expect(got[0].data.id).toBe(3);
  });

  test("zuv's updater asks only https addresses, whatever the platform address says", async () => {
    // The harness points the platform at plain http on loopback; only the test program trusts that.
    const got = await exchange([{ text: { id: 1, cmd: "plugin:updater|check", args: {} } }], 1);
    expect(got[0].data).toEqual({
      id: 1,
      err: "the update address http://127.0.0.1:9/api/releases/zuv/update/linux/x86_64/0.1.0 is not an https address",
    });
  });

  test("a channel delivers every message in send order, before the reply", async () => {
    const n = 2000;
    const got = await exchange(
      [{ text: { id: 5, cmd: "plugin:probe|stream", args: { count: n, onEvent: { channel: 9 } } } }],
      1,
    );
    const messages = got.filter((g: any) => g.data.channel === 9).map((g: any) => g.data.message);
    expect(messages).toEqual(Array.from({ length: n }, (_, i) => i));
    expect(got[got.length - 1].data).toEqual({ id: 5, ok: n });
  });

  test("a raw body with its header and a raw reply round-trip", async () => {
    const body = Array.from({ length: 300_000 }, (_, i) => (i * 31 + 7) & 0xff);
    const got = await exchange(
      [{ binary: { header: { id: 11, cmd: "plugin:probe|raw", headers: { "X-Job": "job_1" } }, body } }],
      1,
    );
    expect(got[0].kind).toBe("binary");
    expect(got[0].header).toEqual({ id: 11, raw: true });
    const expected = [...Array.from(new TextEncoder().encode("job_1:")), ...body];
    expect(got[0].body.length).toBe(expected.length);
    expect(got[0].body).toEqual(expected);
  });
});

// Plain HTTP from outside the browser, to send what a browser would not.
function get(path: string, headers: Record<string, string>): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port: app.zuv.port, path, headers, method: "GET" }, (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode ?? 0);
    });
    req.on("error", reject);
    req.end();
  });
}

describe("the server refuses", () => {
  let cookie = "";
  beforeAll(async () => {
    const cookies = await app.browser.context.cookies(app.zuv.origin);
    const c = cookies.find((c) => c.name === "zuv_session")!;
    expect(c.httpOnly).toBe(true);
    expect(c.sameSite).toBe("Strict");
    cookie = `${c.name}=${c.value}`;
  });

  const ws = {
    Connection: "Upgrade",
    Upgrade: "websocket",
    "Sec-WebSocket-Version": "13",
    "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
  };

  test.each([
    ["a page without the cookie", "/", () => ({ Host: `127.0.0.1:${app.zuv.port}` }), 403],
    ["a page with a wrong cookie", "/", () => ({ Host: `127.0.0.1:${app.zuv.port}`, Cookie: "zuv_session=00" }), 403],
    ["a foreign Host", "/", () => ({ Host: `evil.example:${app.zuv.port}`, Cookie: cookie }), 403],
    ["localhost as Host", "/", () => ({ Host: `localhost:${app.zuv.port}`, Cookie: cookie }), 403],
    [
      "a media file outside the scope",
      "/asset/%2Fetc%2Fpasswd",
      () => ({ Host: `127.0.0.1:${app.zuv.port}`, Cookie: cookie }),
      403,
    ],
    [
      "the socket without the cookie",
      "/ipc",
      () => ({ ...ws, Host: `127.0.0.1:${app.zuv.port}`, Origin: app.zuv.origin }),
      403,
    ],
    [
      "the socket from a foreign Origin",
      "/ipc",
      () => ({ ...ws, Host: `127.0.0.1:${app.zuv.port}`, Origin: "http://evil.example", Cookie: cookie }),
      403,
    ],
    ["the socket without an Origin", "/ipc", () => ({ ...ws, Host: `127.0.0.1:${app.zuv.port}`, Cookie: cookie }), 403],
  ])("%s", async (_name, path, headers, status) => {
    expect(await get(path, headers())).toBe(status);
  });

  test("the socket from its own origin with the cookie is accepted", async () => {
    expect(
      await get("/ipc", { ...ws, Host: `127.0.0.1:${app.zuv.port}`, Origin: app.zuv.origin, Cookie: cookie }),
    ).toBe(101);
  });

  test("the launch secret works once only", async () => {
    expect(
      await get(new URL(app.zuv.launchUrl).pathname + new URL(app.zuv.launchUrl).search, {
        Host: `127.0.0.1:${app.zuv.port}`,
      }),
    ).toBe(403);
  });
});
