import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";

const errors: string[] = [];
vi.mock("@/foundations/toast", () => ({
  toast: { error: (t: string) => errors.push(t), success: vi.fn(), info: vi.fn() },
}));

const { usePlaybackStore, useProjectStore, useUiStore } = await import("@/foundations");
const { clip, fixtureDoc, track } = await import("@/foundations/testing");
const { TransitionMenu, transitionToNextClip } = await import("./TransitionMenu");

beforeEach(() => {
  errors.length = 0;
  const doc = fixtureDoc();
  // c_one and c_two touch; c_far stands apart.
  track(doc, "t_v1").clips.push(clip("c_far", 6_000_000, 1_000_000, 6_000_000));
  useProjectStore.getState().load({ dir: "/p", name: "P" }, doc, 1);
});
afterEach(cleanup);

describe("Transition to Next Clip", () => {
  test("puts the kind's default transition on both sides of the cut as one undoable edit", () => {
    expect(transitionToNextClip("c_one", "dip-black")).toBe(true);
    const [one, two] = track(useProjectStore.getState().doc!, "t_v1").clips;
    expect(one!.dipOut).toEqual({ color: "black", durationUs: 250_000 });
    expect(two!.dipIn).toEqual({ color: "black", durationUs: 250_000 });
    expect(useProjectStore.getState().past.map((e) => e.label)).toEqual(["Transition to next clip"]);
  });

  test.each([
    ["c_two", "A transition needs the next clip to start right where this one ends"],
    ["c_gone", "That clip isn't on the timeline"],
  ])("on %s it says why not and changes nothing", (id, text) => {
    expect(transitionToNextClip(id, "flash")).toBe(false);
    expect(errors).toEqual([text]);
    expect(useProjectStore.getState().past).toEqual([]);
  });

  test("over a clip it offers transitions; anywhere over the tracks, a motion graphic at the clicked time", () => {
    const timeAt = (x: number) => (x < 0 ? null : x * 1000);
    render(
      <TransitionMenu timeAt={timeAt}>
        <div data-testid="lane">
          <div data-clip-id="c_one">clip</div>
        </div>
      </TransitionMenu>,
    );
    fireEvent.contextMenu(screen.getByTestId("lane"), { clientX: -5 });
    expect(screen.queryByText("Add Motion Graphic Here…")).toBeNull();
    fireEvent.contextMenu(screen.getByText("clip"), { clientX: 10 });
    expect(screen.getByText("Transition to Next Clip")).toBeTruthy();
    cleanup();
    render(
      <TransitionMenu timeAt={timeAt}>
        <div data-testid="lane" />
      </TransitionMenu>,
    );
    fireEvent.contextMenu(screen.getByTestId("lane"), { clientX: 1500 });
    expect(screen.queryByText("Transition to Next Clip")).toBeNull();
    fireEvent.click(screen.getByText("Add Motion Graphic Here…"));
    expect(usePlaybackStore.getState().playheadUs).toBe(1_500_000);
    expect(useUiStore.getState().dialog).toBe("motionGallery");
  });
});
