import { beforeEach, describe, expect, test, vi } from "vitest";

const errors = vi.hoisted(() => [] as string[]);
vi.mock("@/foundations/toast", () => ({
  toast: { error: (t: string) => errors.push(t), success: vi.fn(), info: vi.fn() },
}));

const { usePlaybackStore, useProjectStore, useUiStore } = await import("@/foundations");
const { activeSeq, clip, countingIds, fixtureDoc, track } = await import("@/foundations/testing");
const { editMotion, insertMotionAtPlayhead, insertMotionEdit } = await import("./edits");

const state = () => useProjectStore.getState();

beforeEach(() => {
  errors.length = 0;
  // V2 is empty, V1 holds c_one and c_two over 0..4 s.
  state().load({ dir: "/p", name: "P" }, fixtureDoc(), 1);
  useUiStore.setState({ selection: [], sideTab: "transcript" });
  usePlaybackStore.getState().seek(0);
});

describe("insertMotionEdit placement", () => {
  type Case = [string, (doc: ReturnType<typeof fixtureDoc>) => void, number, string, string?];
  const cases: Case[] = [
    ["the topmost free video track", () => {}, 0, "t_v2"],
    ["a lower track when the top one is locked", (d) => void (track(d, "t_v2").locked = true), 5_000_000, "t_v1"],
    [
      "a lower track when the top one is in the way",
      (d) => track(d, "t_v2").clips.push(clip("c_top", 5_000_000, 2_000_000)),
      6_000_000,
      "t_v1",
    ],
    ["a new track V3 when none is free", (d) => void (track(d, "t_v2").locked = true), 1_000_000, "t_gen2", "V3"],
  ];
  test.each(cases)("%s", (_, arrange, playheadUs, trackId, newTrack) => {
    const doc = fixtureDoc();
    arrange(doc);
    const { built, assetId, clipId } = insertMotionEdit(
      activeSeq(doc),
      "text",
      { text: "Hello" },
      playheadUs,
      countingIds(),
      42,
    );
    if (!built.ok) throw new Error(built.error);
    const ops = built.edit.ops;
    expect(built.edit.label).toBe("Add Text: Hello");
    expect(ops[0]).toMatchObject({
      type: "asset.add",
      asset: { id: assetId, kind: "motion", addedAt: 42, motion: { template: "text" } },
    });
    expect(ops.filter((o) => o.type === "track.add")).toEqual(
      newTrack ? [{ type: "track.add", track: { id: trackId, kind: "video", name: newTrack } }] : [],
    );
    expect(ops.at(-1)).toEqual({
      type: "clip.add",
      trackId,
      clip: { id: clipId, assetId, startUs: playheadUs, durationUs: 3_000_000, sourceInUs: 0, fit: "fill" },
    });
  });

  test("the start is snapped to a frame and the length stays within the graphic at 29.97 fps", () => {
    const doc = fixtureDoc();
    activeSeq(doc).fps = { num: 30000, den: 1001 };
    const { built } = insertMotionEdit(activeSeq(doc), "text", {}, 1_000_000, countingIds(), 0);
    if (!built.ok) throw new Error(built.error);
    const add = built.edit.ops.at(-1) as { clip: { startUs: number; durationUs: number } };
    // 1 s is 29.97 frames: the playhead goes to frame 30; 3 s holds 89 whole frames (rounding up to 90 runs past its end).
    expect(add.clip).toMatchObject({ startUs: 1_001_000, durationUs: 2_969_633 });
  });
});

describe("insertMotionAtPlayhead", () => {
  test("adds in one undo step, selects the clip, shows the inspector and answers the asset id", () => {
    usePlaybackStore.getState().seek(500_000);
    const id = insertMotionAtPlayhead("text");
    expect(id).toMatch(/^a_/);
    const doc = state().doc!;
    expect(doc.assets[id!]).toMatchObject({ kind: "motion", name: "Text: Your text" });
    const placed = track(doc, "t_v2").clips[0]!;
    expect(placed).toMatchObject({ assetId: id, startUs: 500_000, fit: "fill" });
    expect(useUiStore.getState()).toMatchObject({ selection: [placed.id], sideTab: "inspector" });
    expect(state().past.map((e) => e.label)).toEqual(["Add Text: Your text"]);
    state().undo();
    expect(state().doc!.assets[id!]).toBeUndefined();
  });

  test("an unknown template, or no project, changes nothing", () => {
    expect(insertMotionAtPlayhead("nope")).toBeNull();
    expect(errors).toEqual(['There is no motion template "nope"']);
    expect(state().past).toEqual([]);
    state().clear();
    expect(insertMotionAtPlayhead("text")).toBeNull();
    expect(errors).toHaveLength(1);
  });
});

describe("editMotion", () => {
  const placed = () => {
    const id = insertMotionAtPlayhead("text")!;
    return { id, clipId: useUiStore.getState().selection[0]! };
  };

  test("a burst with one coalesce key is one undo step; the clip follows a new length", () => {
    const { id, clipId } = placed();
    for (const text of ["H", "He", "Hel", "Hell", "Hello"])
      expect(editMotion(id, { text }, `motion:${id}:text`)).toBe(true);
    expect(editMotion(id, { seconds: 5 })).toBe(true);
    const doc = state().doc!;
    expect(doc.assets[id]).toMatchObject({ name: "Text: Hello", motion: { params: { text: "Hello", seconds: 5 } } });
    expect(track(doc, "t_v2").clips.find((c) => c.id === clipId)!.durationUs).toBe(5_000_000);
    expect(state().past.map((e) => e.label)).toEqual([
      "Add Text: Your text",
      "Edit motion graphic",
      "Edit motion graphic",
    ]);
    state().undo();
    state().undo();
    expect(state().doc!.assets[id]!.motion!.params.text).toBe("Your text");
  });

  test.each([
    ["a refused dispatch (its clip's track is locked)", { seconds: 6 }, "Track V2 is locked"],
    ["a text the template refuses", { text: "x".repeat(401) }, undefined],
  ])("%s is shown and the document is unchanged", (_, params, message) => {
    const { id } = placed();
    if (message)
      state().dispatch([{ type: "track.update", trackId: "t_v2", patch: { locked: true } }], { label: "Lock" });
    const before = state().doc;
    expect(editMotion(id, params)).toBe(false);
    expect(state().doc).toBe(before);
    expect(errors).toHaveLength(1);
    if (message) expect(errors[0]).toBe(message);
  });

  test("an asset that is gone", () => {
    expect(editMotion("a_nothing", { text: "x" })).toBe(false);
    expect(errors).toEqual(["That motion graphic isn't in the project"]);
  });
});
