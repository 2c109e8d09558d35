import { afterEach, expect, test, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { fixtureDoc } from "@/foundations/testing";
import { usePlaybackStore, useProjectStore } from "@/foundations";
import { Preview } from "./Preview";
import { frameSeekSeconds } from "./sources";

afterEach(cleanup);
// The preview measures its box; jsdom has no layout.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

test("a paused video seeks to the playhead's frame once it has its metadata, even at the very start", () => {
  useProjectStore.getState().load({ dir: "/p/Trip", name: "Trip" }, fixtureDoc(), 1);
  usePlaybackStore.getState().pause();
  usePlaybackStore.getState().seek(0);
  const seeks: number[] = [];
  let at = 0;
  vi.spyOn(HTMLMediaElement.prototype, "currentTime", "get").mockImplementation(() => at);
  vi.spyOn(HTMLMediaElement.prototype, "currentTime", "set").mockImplementation(
    (v: number) => void seeks.push((at = v)),
  );
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  try {
    render(<Preview />);
    const video = screen.getByTestId("preview-video") as HTMLVideoElement;
    // Already within the first frame: the render alone does not seek, so the poster would stay.
    expect(seeks).toEqual([]);
    video.dispatchEvent(new Event("loadedmetadata"));
    expect(seeks).toEqual([frameSeekSeconds(0, { num: 30, den: 1 })]);
  } finally {
    vi.restoreAllMocks();
  }
});
