import { afterEach, describe, expect, test } from "vitest";
import { Bridge, Channel, InvokeError, frameBinary, parseBinary, setBridge } from "./ipc";

// A socket the test plays the backend on.
class FakeSocket {
  static last: FakeSocket | null = null;
  binaryType = "blob";
  sent: Array<string | Uint8Array> = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(public url: string) {
    FakeSocket.last = this;
    queueMicrotask(() => this.onopen?.());
  }
  send(data: string | Uint8Array) {
    this.sent.push(data);
  }
  push(data: unknown) {
    this.onmessage?.({ data });
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function install() {
  (globalThis as unknown as { WebSocket: unknown }).WebSocket = FakeSocket;
  const b = new Bridge("ws://test/ipc");
  setBridge(b);
  return b;
}

afterEach(() => setBridge(null));

describe("binary frames", () => {
  test("round-trip a header and a payload", () => {
    const body = new Uint8Array([0, 1, 2, 255]);
    const framed = frameBinary({ id: 3, cmd: "x", headers: { "x-job": "j" } }, body);
    const parsed = parseBinary(framed.buffer as ArrayBuffer)!;
    expect(parsed.header).toEqual({ id: 3, cmd: "x", headers: { "x-job": "j" } });
    expect(Array.from(parsed.body)).toEqual([0, 1, 2, 255]);
  });

  test.each([
    ["too short", new Uint8Array([1, 0])],
    ["a length past the end", new Uint8Array([200, 0, 0, 0, 123])],
    ["a header that is not JSON", new Uint8Array([1, 0, 0, 0, 0x7b])],
  ])("refuse %s", (_n, bytes) => {
    expect(parseBinary(bytes.buffer as ArrayBuffer)).toBeNull();
  });
});

describe("the bridge", () => {
  test("resolves with the value and rejects with the backend's own text", async () => {
    const b = install();
    const ok = b.invoke("tools_info");
    const bad = b.invoke("project_open", { dir: "/x" });
    await tick();
    const sock = FakeSocket.last!;
    const [a, c] = sock.sent.map((s) => JSON.parse(s as string));
    expect(c).toEqual({ id: c.id, cmd: "project_open", args: { dir: "/x" } });
    sock.push(JSON.stringify({ id: c.id, err: "That folder isn't a Zuv project (no project.db inside)" }));
    sock.push(JSON.stringify({ id: a.id, ok: { ffmpeg: null } }));
    await expect(ok).resolves.toEqual({ ffmpeg: null });
    await expect(bad).rejects.toThrow(new InvokeError("That folder isn't a Zuv project (no project.db inside)"));
  });

  test("hands channel messages to their channel in order and sends the channel as {channel}", async () => {
    const b = install();
    const seen: number[] = [];
    const ch = new Channel<number>((m) => seen.push(m));
    const done = b.invoke("prepare_asset", { req: {}, onEvent: ch });
    await tick();
    const sock = FakeSocket.last!;
    const call = JSON.parse(sock.sent[0] as string);
    expect(call.args.onEvent).toEqual({ channel: ch.id });
    for (let i = 0; i < 5; i++) sock.push(JSON.stringify({ channel: ch.id, message: i }));
    sock.push(JSON.stringify({ channel: ch.id + 100, message: 99 }));
    sock.push(JSON.stringify({ id: call.id, ok: null }));
    await done;
    expect(seen).toEqual([0, 1, 2, 3, 4]);
  });

  test("sends raw bodies as binary frames and resolves raw replies with their bytes", async () => {
    const b = install();
    const p = b.invokeRaw("motion_render_frame", new Uint8Array([9, 8, 7]), { "x-job": "r1" });
    await tick();
    const sock = FakeSocket.last!;
    const parsed = parseBinary((sock.sent[0] as Uint8Array).buffer as ArrayBuffer)!;
    expect(parsed.header).toMatchObject({ cmd: "motion_render_frame", headers: { "x-job": "r1" } });
    expect(Array.from(parsed.body)).toEqual([9, 8, 7]);
    const reply = frameBinary({ id: parsed.header.id as number, raw: true }, new Uint8Array([1, 2]));
    sock.push(reply.buffer);
    const bytes = await p;
    expect(Array.from(new Uint8Array(bytes as ArrayBuffer))).toEqual([1, 2]);
  });

  test("rejects every waiting call when the connection is lost", async () => {
    const b = install();
    const p = b.invoke("export_start", {});
    await tick();
    FakeSocket.last!.onclose?.();
    await expect(p).rejects.toThrow("The connection to Zuv's backend was lost");
  });

  test("delivers window events to their listeners", async () => {
    const b = install();
    const got: unknown[] = [];
    b.listen("zuv://drag-drop", (p) => got.push(p));
    await tick();
    FakeSocket.last!.push(JSON.stringify({ event: "zuv://drag-drop", payload: { paths: ["/a.mp4"] } }));
    expect(got).toEqual([{ paths: ["/a.mp4"] }]);
  });
});

describe("window events", () => {
  test("the focus event hands over its focused flag", async () => {
    install();
    const { onFocus } = await import("./window");
    const seen: boolean[] = [];
    onFocus((f) => seen.push(f));
    await tick();
    for (const payload of [{ focused: false }, { focused: true }, "junk"])
      FakeSocket.last!.push(JSON.stringify({ event: "zuv://focus", payload }));
    expect(seen).toEqual([false, true]);
  });
});
