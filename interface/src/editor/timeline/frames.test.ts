import { describe, expect, test } from "vitest";
import { frameLatest } from "./frames";
import { zoomAbout } from "./geometry";

function fakeFrames() {
  const queued = new Map<number, () => void>();
  let next = 1;
  return {
    schedule: (run: () => void) => {
      queued.set(next, run);
      return next++;
    },
    unschedule: (id: number) => void queued.delete(id),
    count: () => queued.size,
    frame: () => {
      const runs = [...queued.values()];
      queued.clear();
      runs.forEach((r) => r());
    },
  };
}

describe("once a frame", () => {
  test("zoom steps between two frames build on each other and reach the store once, as the last view", () => {
    const frames = fakeFrames();
    const applied: Array<{ pxPerSec: number; scrollX: number }> = [];
    const q = frameLatest(applied.push.bind(applied), frames.schedule, frames.unschedule);
    const start = { pxPerSec: 50, scrollX: 300 };
    for (let i = 0; i < 3; i++) q.set(zoomAbout(q.pending() ?? start, 1.25, 400));
    expect(frames.count()).toBe(1);
    expect(applied).toEqual([]);
    frames.frame();
    const stepwise = zoomAbout(zoomAbout(zoomAbout(start, 1.25, 400), 1.25, 400), 1.25, 400);
    expect(applied).toEqual([stepwise]);
    expect(q.pending()).toBeNull();
    // The next step asks for a new frame.
    q.set(start);
    expect(frames.count()).toBe(1);
  });

  test("a cancelled value never arrives", () => {
    const frames = fakeFrames();
    const applied: number[] = [];
    const q = frameLatest((v: number) => applied.push(v), frames.schedule, frames.unschedule);
    q.set(1);
    q.cancel();
    expect(frames.count()).toBe(0);
    frames.frame();
    expect(applied).toEqual([]);
    expect(q.pending()).toBeNull();
  });
});
