import { beforeEach, describe, expect, test, vi } from "vitest";
import { backend, fakeIpc, send } from "../testing";

vi.mock("@/foundations/ipc", () => fakeIpc());

const {
  downloadFraction,
  downloadSpeed,
  installComponent,
  progressText,
  sampleAdd,
  sizeText,
  speedText,
  speedWindowMs,
  useSpeechDownloads,
} = await import("./downloads");

beforeEach(() => backend.reset());

describe("progress in words", () => {
  test.each<[number, number, number]>([
    [0, 0, 0], // the total not known yet
    [50, 200, 0.25],
    [487_601_967, 487_601_967, 1],
    [600, 500, 1], // a body longer than the catalogue said
  ])("%d of %d is %d", (done, total, f) => expect(downloadFraction(done, total)).toBe(f));

  test("sizes and the bytes line", () => {
    expect([
      sizeText(512),
      sizeText(8_573_270),
      sizeText(487_601_967),
      sizeText(1_274_041_195),
      sizeText(41_000),
    ]).toEqual(["512 B", "8.6 MB", "487.6 MB", "1.27 GB", "41 KB"]);
    expect(progressText(4_876_019, 487_601_967)).toBe("4.9 MB of 487.6 MB");
  });
});

describe("speed", () => {
  test("measured over the recent window, unknown at first", () => {
    expect(downloadSpeed([])).toBeNull();
    expect(
      downloadSpeed([
        { at: 1000, done: 10 },
        { at: 1100, done: 5000 },
      ]),
    ).toBeNull(); // too short to tell
    expect(
      downloadSpeed([
        { at: 0, done: 0 },
        { at: 500, done: 1_000_000 },
        { at: 1000, done: 2_000_000 },
      ]),
    ).toBe(2_000_000);
    // Samples older than the window do not count: the speed is today's, not the average since the start.
    const s = [
      { at: 0, done: 0 },
      { at: 10_000, done: 1_000 },
      { at: 11_000, done: 5_001_000 },
    ];
    expect(downloadSpeed(s)).toBe(5_000_000);
    expect(speedText(downloadSpeed(s))).toBe("5.0 MB/s");
    expect(speedText(null)).toBe("");
  });

  test("old samples are dropped as new ones come", () => {
    let s = [{ at: 0, done: 0 }];
    s = sampleAdd(s, { at: speedWindowMs - 1, done: 1 });
    s = sampleAdd(s, { at: speedWindowMs + 1, done: 2 });
    expect(s.map((x) => x.at)).toEqual([speedWindowMs - 1, speedWindowMs + 1]);
  });
});

describe("installComponent", () => {
  test("keeps the download's progress while it runs and forgets it after, failed or not", async () => {
    let finish: (v: unknown) => void = () => {};
    backend.handlers.asr_install = (args) => {
      send(args, { done: 100, total: 1000 });
      send(args, { done: "x" }); // not a progress message: dropped
      return new Promise((r) => (finish = r));
    };
    const seen: number[] = [];
    const running = installComponent("model-small", 1000, (p) => seen.push(p.done));
    await Promise.resolve();
    expect(useSpeechDownloads.getState().running["model-small"]).toMatchObject({ done: 100, total: 1000 });
    finish(null);
    await running;
    expect(seen).toEqual([100]);
    expect(useSpeechDownloads.getState().running).toEqual({});
    expect(backend.calls[0]).toMatchObject({ cmd: "asr_install", args: { id: "model-small" } });

    backend.handlers.asr_install = () => {
      throw new Error("Cancelled");
    };
    await expect(installComponent("engine-cpu", 5)).rejects.toThrow("Cancelled");
    expect(useSpeechDownloads.getState().running).toEqual({});
  });
});
