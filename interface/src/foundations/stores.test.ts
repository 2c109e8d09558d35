import { beforeEach, describe, expect, test } from "vitest";
import { useProjectStore } from "./stores";
import type { EditOp } from "./edits";
import { fixtureDoc, track } from "./testing/fixtures";

const info = { dir: "/p/Trip", name: "Trip" };
const store = () => useProjectStore.getState();
const gain = (db: number): EditOp => ({ type: "clip.update", clipId: "c_one", patch: { gainDb: db } });

beforeEach(() => store().load(info, fixtureDoc(), 5));

describe("dispatch, undo and redo", () => {
  test("one dispatch is one undo entry, one log entry and one version", () => {
    const r = store().dispatch(
      [
        { type: "clip.delete", clipIds: ["c_one"], ripple: true },
        { type: "clip.update", clipId: "c_two", patch: { muted: true } },
      ],
      { label: "Ripple delete", source: "ai" },
    );
    expect(r).toEqual({ ok: true });
    expect(store().past.map((e) => [e.label, e.source])).toEqual([["Ripple delete", "ai"]]);
    expect(store().version).toBe(6);
    expect(store().unsavedLog).toHaveLength(1);
    expect(store().unsavedLog[0]!.label).toBe("Ripple delete");
    expect(JSON.parse(store().unsavedLog[0]!.opsJson)).toHaveLength(2);
  });

  test("a failing dispatch changes nothing and says why", () => {
    const before = store().doc;
    expect(
      store().dispatch([{ type: "clip.split", clipId: "c_one", atUs: 1, newClipId: "c_x" }], { label: "Split" }),
    ).toEqual({
      ok: false,
      error: "Split point is outside the clip",
    });
    expect(store().doc).toBe(before);
    expect(store().past).toEqual([]);
    expect(store().version).toBe(5);
  });

  test("a dispatch that changes nothing records nothing", () => {
    const before = store().doc;
    expect(store().dispatch([gain(0)], { label: "Gain" })).toEqual({ ok: true });
    // Equal values put in place anew: the same transform, a clip moved to where it is, the same frame rate.
    expect(store().dispatch([{ type: "clip.move", clipId: "c_two", startUs: 2_000_000 }], { label: "Move" })).toEqual({
      ok: true,
    });
    expect(
      store().dispatch([{ type: "sequence.update", patch: { fps: { num: 30, den: 1 } } }], { label: "Frame rate" }),
    ).toEqual({ ok: true });
    expect(
      store().dispatch(
        [
          { type: "clip.update", clipId: "c_one", patch: { transform: { x: 0, y: 0, scale: 1 } } },
          { type: "clip.update", clipId: "c_one", patch: { transform: null } },
        ],
        { label: "Reset" },
      ),
    ).toEqual({ ok: true });
    expect(store().doc).toBe(before);
    expect(store().past).toEqual([]);
    expect(store().unsavedLog).toEqual([]);
    expect(store().version).toBe(5);
  });

  test("undo and redo restore the documents exactly", () => {
    const d0 = JSON.parse(JSON.stringify(store().doc));
    store().dispatch(
      [
        {
          type: "clip.add",
          trackId: "t_v1",
          clip: { id: "c_new", assetId: "a_vid", startUs: 500_000, durationUs: 2_000_000 },
        },
      ],
      { label: "Add clip" },
    );
    const d1 = JSON.parse(JSON.stringify(store().doc));
    store().dispatch([{ type: "clip.split", clipId: "c_new", atUs: 1_500_000, newClipId: "c_r" }], { label: "Split" });
    const d2 = JSON.parse(JSON.stringify(store().doc));
    store().undo();
    expect(store().doc).toEqual(d1);
    store().undo();
    expect(store().doc).toEqual(d0);
    store().undo(); // nothing left: no change
    expect(store().doc).toEqual(d0);
    store().redo();
    expect(store().doc).toEqual(d1);
    store().redo();
    expect(store().doc).toEqual(d2);
    expect(store().unsavedLog.map((e) => [e.label, e.opsJson])).toEqual([
      ["Add clip", expect.any(String)],
      ["Split", expect.any(String)],
      ["Undo Split", "[]"],
      ["Undo Add clip", "[]"],
      ["Redo Add clip", "[]"],
      ["Redo Split", "[]"],
    ]);
  });

  test("a new edit after undo drops the redo entries", () => {
    store().dispatch([gain(-1)], { label: "Gain" });
    store().undo();
    store().dispatch([gain(-2)], { label: "Gain" });
    store().redo();
    expect(track(store().doc!, "t_v1").clips[0]!.gainDb).toBe(-2);
    expect(store().future).toEqual([]);
  });

  test("dispatches with the same coalesce key become one undo step and one log entry", () => {
    for (const db of [-1, -2, -3]) store().dispatch([gain(db)], { label: "Gain", coalesce: "gain:c_one" });
    store().dispatch([{ type: "clip.update", clipId: "c_two", patch: { muted: true } }], { label: "Mute" });
    store().dispatch([gain(-4)], { label: "Gain", coalesce: "gain:c_one" });
    expect(store().past.map((e) => e.label)).toEqual(["Gain", "Mute", "Gain"]);
    expect(store().unsavedLog.map((e) => JSON.parse(e.opsJson).length)).toEqual([3, 1, 1]);
    store().undo();
    store().undo();
    store().undo();
    expect(track(store().doc!, "t_v1").clips[0]!.gainDb).toBe(0);
    expect(track(store().doc!, "t_v1").clips[1]!.muted).toBe(false);
  });

  test("the unlogged dispatch changes the document and version only", () => {
    expect(
      store().dispatchUnlogged([
        {
          type: "asset.add",
          asset: { id: "a_new", kind: "audio", name: "VO", path: "/VO.wav", probe: { durationUs: 9 } },
        },
      ]),
    ).toEqual({ ok: true });
    expect(store().doc!.assets.a_new).toBeDefined();
    expect(store().version).toBe(6);
    expect(store().past).toEqual([]);
    expect(store().unsavedLog).toEqual([]);
  });

  test("without an open project nothing is dispatched", () => {
    store().clear();
    expect(store().dispatch([gain(1)], { label: "Gain" })).toEqual({ ok: false, error: "No project is open" });
  });
});
