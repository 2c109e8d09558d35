// A stand-in for the backend's speech and transcript commands in interface tests: each command answers
// from a handler the test sets, channel arguments deliver what the handler sends, and every call is noted.
import { vi } from "vitest";

export type FakeChannel = { id: number; onmessage: (m: unknown) => void; closed: boolean; close: () => void };
export type Handler = (args: Record<string, unknown>) => unknown;

export const backend = {
  handlers: {} as Record<string, Handler>,
  calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
  reset() {
    this.handlers = {};
    this.calls = [];
  },
  /** The names of the commands called, in order. */
  names(): string[] {
    return this.calls.map((c) => c.cmd);
  },
};

let nextChannel = 1;

/** The module that replaces "@/foundations/ipc". */
export function fakeIpc() {
  class InvokeError extends Error {}
  class Channel {
    id = nextChannel++;
    closed = false;
    onmessage: (m: unknown) => void;
    constructor(onmessage?: (m: unknown) => void) {
      this.onmessage = onmessage ?? (() => {});
    }
    close() {
      this.closed = true;
    }
  }
  return {
    isDesktop: true,
    InvokeError,
    Channel,
    invokeRaw: vi.fn(),
    listen: () => () => {},
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      backend.calls.push({ cmd, args });
      const h = backend.handlers[cmd];
      if (!h) throw new InvokeError(`${cmd} is not available yet`);
      try {
        return await h(args);
      } catch (e) {
        throw new InvokeError(e instanceof Error ? e.message : String(e));
      }
    }),
  };
}

/** Sends a message on a channel argument, as the backend does while a command runs. */
export function send(args: Record<string, unknown>, message: unknown): void {
  const ch = args.onProgress as FakeChannel;
  if (!ch.closed) ch.onmessage(message);
}

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

export const catalog = (installed: string[] = []) =>
  [
    { id: "engine-cpu", label: "Speech engine (any processor)", kind: "engine", sizeBytes: 8573270 },
    { id: "engine-gpu", label: "Speech engine for NVIDIA graphics cards", kind: "engine", sizeBytes: 272982859 },
    { id: "model-small", label: "Small model (fast, English-first)", kind: "model", sizeBytes: 487601967 },
    {
      id: "model-large-v3-turbo",
      label: "Large turbo model (best for Hindi and Hinglish)",
      kind: "model",
      sizeBytes: 574041195,
    },
  ].map((c) => ({
    ...c,
    installed: installed.includes(c.id),
    downloadable: true,
    installPath: `/d/asr/${c.kind === "engine" ? "engines" : "models"}/${c.id}`,
  }));
