import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";

// A bridge the test answers by hand: each call waits until the test settles it.
type Call = { cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const calls: Call[] = [];
const channels: Array<{ onmessage: (m: unknown) => void; closed: boolean }> = [];
vi.mock("@/foundations/ipc", () => ({
  isDesktop: true,
  InvokeError: class extends Error {},
  Channel: class {
    closed = false;
    constructor(public onmessage: (m: unknown) => void) {
      channels.push(this);
    }
    close() {
      this.closed = true;
    }
  },
  invokeRaw: vi.fn(),
  listen: () => () => {},
  invoke: vi.fn(
    (cmd: string, args: Record<string, unknown>) =>
      new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
  ),
}));
const toasts: string[] = [];
vi.mock("@/foundations/toast", () => ({
  toast: {
    success: (t: string) => toasts.push(`success: ${t}`),
    error: (t: string) => toasts.push(`error: ${t}`),
    info: (t: string) => toasts.push(`info: ${t}`),
  },
}));
const flushAutosave = vi.fn(async () => {});
vi.mock("@/foundations/autosave", () => ({ flushAutosave: () => flushAutosave(), beforeWindowClose: () => () => {} }));

const { useUpdaterStore, dismissedKey } = await import("./updater");
const { TitleBar } = await import("./TitleBar");
const store = () => useUpdaterStore.getState();
const settle = () => new Promise<void>((r) => queueMicrotask(r)).then(() => vi.advanceTimersByTimeAsync(0));
const last = () => {
  const call = calls.at(-1);
  if (!call) throw new Error("no call was made");
  return call;
};
const offer = {
  rid: 7,
  currentVersion: "0.1.0",
  version: "0.2.0",
  date: "2025-01-01T00:00:00Z",
  body: "Faster export.",
};

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  channels.length = 0;
  toasts.length = 0;
  flushAutosave.mockReset().mockResolvedValue(undefined);
  localStorage.clear();
  useUpdaterStore.setState({ status: "idle", update: null, progress: 0, error: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Starts a check, answers it (a value, or an Error to fail it) and waits for the store to settle. */
async function checkWith(manual: boolean, answer: unknown) {
  const done = store().check(manual);
  expect(store().status).toBe("checking");
  expect(last()).toMatchObject({ cmd: "plugin:updater|check", args: { timeout: 12_000 } });
  if (answer instanceof Error) last().reject(answer);
  else last().resolve(answer);
  await done;
}

describe("checking for updates", () => {
  const unavailable = new Error("plugin:updater|check is not available yet");
  test.each<[string, boolean, string | null, unknown, string, string[]]>([
    ["a manual check without an update", true, null, null, "idle", ["success: Zuv is up to date"]],
    ["an automatic check without an update", false, null, null, "idle", []],
    ["a manual check with an update", true, null, offer, "available", []],
    ["an automatic check with an update", false, null, offer, "available", []],
    ["an automatic check finding the dismissed version", false, "0.2.0", offer, "idle", []],
    ["a manual check finding the dismissed version", true, "0.2.0", offer, "available", []],
    ["an automatic check finding a newer version than the dismissed one", false, "0.1.5", offer, "available", []],
    [
      "a failed manual check",
      true,
      null,
      unavailable,
      "error",
      ["error: Couldn't check for updates: updates can't be checked from this copy of Zuv yet"],
    ],
    ["a failed automatic check (the start-up one)", false, null, unavailable, "error", []],
    [
      "a manual check with an unexpected answer",
      true,
      null,
      { version: 3 },
      "error",
      ["error: Couldn't check for updates: the updater gave an unexpected answer"],
    ],
  ])("%s", async (_name, manual, dismissed, answer, status, shown) => {
    if (dismissed) localStorage.setItem(dismissedKey, dismissed);
    await checkWith(manual, answer);
    expect(store().status).toBe(status);
    expect(toasts).toEqual(shown);
    expect(store().update).toEqual(
      status === "available" ? { rid: 7, version: "0.2.0", notes: "Faster export." } : null,
    );
  });

  test("a check that gets no answer gives up after 12 s", async () => {
    const done = store().check(true);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(store().status).toBe("checking");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(store()).toMatchObject({ status: "error", error: "the update server didn't answer in time" });
    expect(toasts).toEqual(["error: Couldn't check for updates: the update server didn't answer in time"]);
  });

  test("a second check while one is running asks nothing more; a later one starts from the error state", async () => {
    const first = store().check(false);
    await store().check(true);
    expect(calls).toHaveLength(1);
    last().reject(new Error("offline"));
    await first;
    expect(store().status).toBe("error");
    await checkWith(true, null);
    expect(store().status).toBe("idle");
  });
});

describe("installing an update", () => {
  async function offered() {
    await checkWith(true, offer);
    calls.length = 0;
  }

  test("turns the download events into progress, then saves and restarts", async () => {
    await offered();
    const done = store().install();
    expect(store()).toMatchObject({ status: "downloading", progress: 0 });
    const call = last();
    expect(call.cmd).toBe("plugin:updater|download_and_install");
    expect(call.args).toMatchObject({ rid: 7, timeout: 900_000 });
    expect(call.args.onEvent).toBe(channels[0]);
    const seen: number[] = [];
    for (const m of [
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 250 } },
      { event: "Progress", data: { chunkLength: 500 } },
      { event: "Nonsense" },
      { event: "Progress", data: { chunkLength: 400 } },
      { event: "Finished" },
    ]) {
      channels[0]!.onmessage(m);
      seen.push(store().progress);
    }
    expect(seen).toEqual([0, 0.25, 0.75, 0.75, 1, 1]);
    call.resolve(null);
    await settle();
    expect(channels[0]!.closed).toBe(true);
    expect(flushAutosave).toHaveBeenCalledTimes(1);
    expect(last().cmd).toBe("plugin:process|restart");
    last().resolve(null);
    await done;
    expect(toasts).toEqual([]);
  });

  test("without a known length the progress stays at 0 until the download finishes", async () => {
    await offered();
    void store().install();
    const seen: number[] = [];
    for (const m of [
      { event: "Started", data: { contentLength: null } },
      { event: "Progress", data: { chunkLength: 4096 } },
      { event: "Finished" },
    ]) {
      channels[0]!.onmessage(m);
      seen.push(store().progress);
    }
    expect(seen).toEqual([0, 0, 1]);
  });

  test.each<[string, (c: Call) => Promise<unknown>, string]>([
    [
      "a failed install",
      async (c) => c.reject(new Error("the signature doesn't match")),
      "the signature doesn't match",
    ],
    [
      "an install that takes longer than 900 s",
      () => vi.advanceTimersByTimeAsync(900_000),
      "the download didn't finish in time",
    ],
  ])("%s returns to the offer and says why", async (_name, fail, text) => {
    await offered();
    const done = store().install();
    channels[0]!.onmessage({ event: "Started", data: { contentLength: 10 } });
    channels[0]!.onmessage({ event: "Progress", data: { chunkLength: 5 } });
    await fail(last());
    await done;
    expect(store()).toMatchObject({ status: "available", progress: 0, update: { version: "0.2.0" } });
    expect(toasts).toEqual([`error: Couldn't install the update: ${text}`]);
    expect(channels[0]!.closed).toBe(true);
    expect(flushAutosave).not.toHaveBeenCalled();
  });

  test("when the project can't be saved it doesn't restart and says the update waits for the next start", async () => {
    await offered();
    flushAutosave.mockRejectedValue(new Error("disk full"));
    const done = store().install();
    last().resolve(null);
    await done;
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:updater|download_and_install"]);
    expect(store()).toMatchObject({ status: "idle", update: null });
    expect(toasts).toEqual(["info: Zuv 0.2.0 is installed and starts the next time you open Zuv."]);
  });

  test("does nothing unless an update is on offer", async () => {
    await store().install();
    expect(calls).toEqual([]);
    expect(store().status).toBe("idle");
  });
});

describe("dismissing an update", () => {
  test("remembers the version, returns to idle and the next automatic check stays quiet", async () => {
    await checkWith(false, offer);
    store().dismiss();
    expect(localStorage.getItem(dismissedKey)).toBe("0.2.0");
    expect(store()).toMatchObject({ status: "idle", update: null });
    await checkWith(false, offer);
    expect(store().status).toBe("idle");
  });
});

describe("in the title bar", () => {
  const openMenu = (name: string) => fireEvent.keyDown(screen.getByRole("button", { name }), { key: "Enter" });

  test("Help › Check for updates… runs a manual check and shows its failure", async () => {
    render(<TitleBar />);
    openMenu("Help");
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Check for updates…" })));
    const check = calls.find((c) => c.cmd === "plugin:updater|check")!;
    expect(store().status).toBe("checking");
    await act(async () => check.reject(new Error("plugin:updater|check is not available yet")));
    expect(toasts).toEqual(["error: Couldn't check for updates: updates can't be checked from this copy of Zuv yet"]);
  });

  test("offers an available update to install or skip, and shows the download's progress", async () => {
    useUpdaterStore.setState({ status: "available", update: { rid: 7, version: "0.2.0", notes: "" } });
    render(<TitleBar />);
    openMenu("Update available");
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Install Zuv 0.2.0" })));
    expect(calls.some((c) => c.cmd === "plugin:updater|download_and_install")).toBe(true);
    act(() => {
      channels[0]!.onmessage({ event: "Started", data: { contentLength: 200 } });
      channels[0]!.onmessage({ event: "Progress", data: { chunkLength: 84 } });
    });
    expect(screen.getByRole("status").textContent).toBe("Updating Zuv… 42%");
  });

  test("skipping an update remembers it and hides the offer", async () => {
    useUpdaterStore.setState({ status: "available", update: { rid: 7, version: "0.2.0", notes: "" } });
    render(<TitleBar />);
    openMenu("Update available");
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Skip this version" })));
    expect(localStorage.getItem(dismissedKey)).toBe("0.2.0");
    expect(screen.queryByRole("button", { name: "Update available" })).toBeNull();
  });
});
