// The bridge to the backend: one WebSocket per page at /ipc carrying calls, replies, channel messages and
// window events. Text frames are JSON; raw bodies and raw replies travel as binary frames of
// [u32 little-endian header length][JSON header][payload]. Large raw bodies (motion frames) go instead as
// HTTP POST bodies to /ipc/<command>, answered with the reply's JSON.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

/** A channel the page creates and passes as an argument; the backend's messages arrive in send order. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.id = bridge().registerChannel(this as Channel<unknown>);
    this.onmessage = onmessage ?? (() => {});
  }

  /** Stops delivery; messages that arrive later are dropped. */
  close(): void {
    bridge().unregisterChannel(this.id);
  }

  toJSON(): { channel: number } {
    return { channel: this.id };
  }
}

export type WindowEventHandler = (payload: unknown) => void;

/** The text a failed call rejects with: the backend's message, unchanged. */
export class InvokeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "InvokeError";
  }
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function frameBinary(header: Json, body: Uint8Array): Uint8Array {
  const h = encoder.encode(JSON.stringify(header));
  const out = new Uint8Array(4 + h.length + body.length);
  new DataView(out.buffer).setUint32(0, h.length, true);
  out.set(h, 4);
  out.set(body, 4 + h.length);
  return out;
}

export function parseBinary(data: ArrayBuffer): { header: Record<string, unknown>; body: Uint8Array } | null {
  if (data.byteLength < 4) return null;
  const n = new DataView(data).getUint32(0, true);
  if (n > data.byteLength - 4) return null;
  try {
    const header = JSON.parse(decoder.decode(new Uint8Array(data, 4, n)));
    if (typeof header !== "object" || header === null) return null;
    return { header, body: new Uint8Array(data, 4 + n) };
  } catch {
    return null;
  }
}

export class Bridge {
  private socket: WebSocket | null = null;
  private opened: Promise<WebSocket> | null = null;
  private nextId = 1;
  private nextChannel = 1;
  private pending = new Map<number, Pending>();
  private channels = new Map<number, Channel<unknown>>();
  private listeners = new Map<string, Set<WindowEventHandler>>();
  private lostHandlers = new Set<() => void>();
  private readonly url: string;

  constructor(url: string) {
    this.url = url;
  }

  registerChannel(ch: Channel<unknown>): number {
    const id = this.nextChannel++;
    this.channels.set(id, ch);
    return id;
  }

  unregisterChannel(id: number): void {
    this.channels.delete(id);
  }

  listen(event: string, handler: WindowEventHandler): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    void this.connect().catch(() => {});
    return () => set!.delete(handler);
  }

  /** Runs `handler` when an open connection to the backend closes (the backend stopped or went away). */
  onLost(handler: () => void): () => void {
    this.lostHandlers.add(handler);
    return () => this.lostHandlers.delete(handler);
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, cmd, args });
    return this.send<T>(id, (ws) => ws.send(text));
  }

  /** A call whose payload is raw bytes, with request headers (such as "x-job"). */
  invokeRaw<T = unknown>(cmd: string, body: Uint8Array, headers: Record<string, string> = {}): Promise<T> {
    const id = this.nextId++;
    const framed = frameBinary({ id, cmd, headers }, body);
    return this.send<T>(id, (ws) => ws.send(framed));
  }

  private send<T>(id: number, write: (ws: WebSocket) => void): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.connect().then(
        (ws) => {
          try {
            write(ws);
          } catch (e) {
            this.pending.delete(id);
            reject(new InvokeError(String(e)));
          }
        },
        (e) => {
          this.pending.delete(id);
          reject(e);
        },
      );
    });
  }

  private connect(): Promise<WebSocket> {
    if (this.opened) return this.opened;
    this.opened = new Promise<WebSocket>((resolve, reject) => {
      const ws = new WebSocket(this.url);
      ws.binaryType = "arraybuffer";
      ws.onopen = () => {
        this.socket = ws;
        resolve(ws);
      };
      ws.onerror = () => reject(new InvokeError("Could not reach Zuv's backend"));
      ws.onclose = () => {
        const wasOpen = this.socket === ws;
        this.socket = null;
        this.opened = null;
        const lost = new InvokeError("The connection to Zuv's backend was lost");
        for (const p of this.pending.values()) p.reject(lost);
        this.pending.clear();
        if (wasOpen) for (const h of [...this.lostHandlers]) h();
      };
      ws.onmessage = (ev) => this.receive(ev.data);
    });
    return this.opened;
  }

  private receive(data: unknown): void {
    if (typeof data === "string") {
      let m: Record<string, unknown>;
      try {
        m = JSON.parse(data);
      } catch {
        return;
      }
      if (typeof m.channel === "number") {
        this.channels.get(m.channel)?.onmessage(m.message);
        return;
      }
      if (typeof m.event === "string") {
        for (const h of this.listeners.get(m.event) ?? []) h(m.payload);
        return;
      }
      if (typeof m.id === "number") {
        const p = this.pending.get(m.id);
        if (!p) return;
        this.pending.delete(m.id);
        if ("err" in m) p.reject(new InvokeError(String(m.err)));
        else p.resolve(m.ok);
      }
      return;
    }
    if (data instanceof ArrayBuffer) {
      const parsed = parseBinary(data);
      if (!parsed || typeof parsed.header.id !== "number") return;
      const p = this.pending.get(parsed.header.id);
      if (!p) return;
      this.pending.delete(parsed.header.id);
      p.resolve(parsed.body.slice().buffer);
    }
  }

  get connected(): boolean {
    return this.socket !== null;
  }
}

let instance: Bridge | null = null;

function bridge(): Bridge {
  if (!instance) {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    instance = new Bridge(`${scheme}//${location.host}/ipc`);
  }
  return instance;
}

/** For tests: route calls through another bridge. */
export function setBridge(b: Bridge | null): void {
  instance = b;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

export function invokeRaw<T = unknown>(
  cmd: string,
  body: Uint8Array,
  headers: Record<string, string> = {},
): Promise<T> {
  return bridge().invokeRaw<T>(cmd, body, headers);
}

/**
 * A raw call posted over HTTP: the body as the request's body, the headers (such as "x-job") as its headers,
 * the reply's JSON as the response. The web view takes a large body far faster this way than as a WebSocket
 * message, and copies it when the request is made, so the caller may reuse its buffer at once.
 */
export async function postRaw<T = unknown>(
  cmd: string,
  body: Uint8Array,
  headers: Record<string, string> = {},
): Promise<T> {
  let res: Response;
  try {
    // As a blob (which copies the bytes at once): Chromium hands a blob's bytes to its network process
    // several times faster than a byte array's (8 MB frames: 0.6 against 3.6 s a frame on a loaded machine).
    res = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
      method: "POST",
      body: new Blob([body as BlobPart]),
      headers: { "content-type": "application/octet-stream", ...headers },
      credentials: "same-origin",
    });
  } catch (e) {
    throw new InvokeError(`Could not reach Zuv's backend: ${String(e)}`);
  }
  if (!res.ok) throw new InvokeError(`Zuv's backend refused the call (${res.status})`);
  let m: Record<string, unknown>;
  try {
    m = (await res.json()) as Record<string, unknown>;
  } catch {
    throw new InvokeError("Zuv's backend gave an answer that is not JSON");
  }
  if ("err" in m) throw new InvokeError(String(m.err));
  return m.ok as T;
}

export function listen(event: string, handler: WindowEventHandler): () => void {
  return bridge().listen(event, handler);
}

/** Runs `handler` when the page's connection to the backend is lost. */
export function onConnectionLost(handler: () => void): () => void {
  return bridge().onLost(handler);
}

/** True inside Zuv's own window (the page is served by its backend); false in a plain browser. */
export const isDesktop: boolean =
  typeof location !== "undefined" &&
  location.protocol === "http:" &&
  (location.hostname === "127.0.0.1" || location.hostname === "localhost");
