import { describe, expect, test } from "vitest";
import { fullScreenToggle, timecode } from "./fullscreen";

function fakeWindow(full: boolean) {
  const calls: boolean[] = [];
  return { calls, win: { isFullscreen: async () => full, setFullscreen: async (v: boolean) => void calls.push(v) } };
}

describe("full screen", () => {
  test.each([
    ["a windowed window is made full screen and restored", false, [true, false]],
    ["a window already full screen is left so", true, []],
  ])("%s", async (_, already, want) => {
    const { calls, win } = fakeWindow(already);
    const fs = fullScreenToggle(win);
    await fs.enter();
    await fs.leave();
    await fs.leave();
    expect(calls).toEqual(want);
  });
});

test.each([
  [0, { num: 30, den: 1 }, "00:00:00:00"],
  [1_033_334, { num: 30, den: 1 }, "00:00:01:01"],
  [3_723_500_000, { num: 25, den: 1 }, "01:02:03:12"],
  [1_001_000, { num: 30000, den: 1001 }, "00:00:01:00"],
])("timecode of %i µs", (us, fps, text) => {
  expect(timecode(us, fps)).toBe(text);
});
