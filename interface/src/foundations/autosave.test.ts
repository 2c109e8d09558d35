import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const saves: Array<[string, number, unknown[]]> = [];
let failNext = false;
vi.mock("./api", () => ({
  isDesktop: true,
  api: {
    projectSave: vi.fn(async (docJson: string, version: number, ops: unknown[]) => {
      if (failNext) {
        failNext = false;
        throw new Error("disk full");
      }
      saves.push([docJson, version, ops]);
      return null;
    }),
  },
}));
const handlers = new Map<string, (p: unknown) => void>();
const destroy = vi.fn(async () => null);
vi.mock("./window", () => ({
  onCloseRequested: (h: () => void) => {
    handlers.set("close", h);
    return () => handlers.delete("close");
  },
  windowControls: { destroy: () => destroy() },
}));
vi.mock("./toast", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const { beforeWindowClose, startAutosave, flushAutosave, autosaveDelayMs } = await import("./autosave");
const { useProjectStore } = await import("./stores");
const { fixtureDoc } = await import("./testing/fixtures");

const gain = (db: number) =>
  useProjectStore
    .getState()
    .dispatch([{ type: "clip.update", clipId: "c_one", patch: { gainDb: db } }], { label: "Gain" });
let stop: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  saves.length = 0;
  destroy.mockClear();
  useProjectStore.getState().load({ dir: "/p/Trip", name: "Trip" }, fixtureDoc(), 1);
  stop = startAutosave();
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe("autosave", () => {
  test("saves once, 400 ms after the last change, with the version and the log", async () => {
    gain(-1);
    await vi.advanceTimersByTimeAsync(300);
    gain(-2);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs - 1);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(1);
    const [json, version, ops] = saves[0]!;
    expect(JSON.parse(json)).toEqual(useProjectStore.getState().doc);
    expect(version).toBe(3);
    expect(ops).toEqual([
      { label: "Gain", source: "user", opsJson: expect.stringContaining('"gainDb":-1') },
      { label: "Gain", source: "user", opsJson: expect.stringContaining('"gainDb":-2') },
    ]);
    expect(useProjectStore.getState().unsavedLog).toEqual([]);
  });

  test("an unlogged change is saved without log entries", async () => {
    useProjectStore
      .getState()
      .dispatchUnlogged([{ type: "asset.update", assetId: "a_vid", patch: { name: "Renamed" } }]);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(saves.map(([, v, ops]) => [v, ops])).toEqual([[2, []]]);
  });

  test("a failed save keeps its log entries for the next save", async () => {
    failNext = true;
    gain(-1);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(saves).toHaveLength(0);
    gain(-2);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(saves).toHaveLength(1);
    expect(saves[0]?.[2]).toHaveLength(2);
  });

  test("flush saves at once and nothing is saved twice", async () => {
    gain(-1);
    await flushAutosave();
    expect(saves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 2);
    await flushAutosave();
    expect(saves).toHaveLength(1);
  });

  test("a close request saves first, then destroys the window", async () => {
    gain(-1);
    handlers.get("close")!(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(1);
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  test("a close request whose save fails keeps the window; a second one closes it", async () => {
    failNext = true;
    gain(-1);
    handlers.get("close")!(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(destroy).not.toHaveBeenCalled();
    handlers.get("close")!(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  test("a close request waits for the other stores' pending writes, a failed one included, before the window goes", async () => {
    const order: string[] = [];
    let finishWrite = () => {};
    const removeSlow = beforeWindowClose(
      () => new Promise<void>((resolve) => (finishWrite = () => (order.push("chat saved"), resolve()))),
    );
    const removeFailing = beforeWindowClose(() => Promise.reject(new Error("no project")));
    destroy.mockImplementationOnce(async () => (order.push("destroyed"), null));
    handlers.get("close")!(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(destroy).not.toHaveBeenCalled();
    finishWrite();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["chat saved", "destroyed"]);
    removeSlow();
    removeFailing();
  });
});
