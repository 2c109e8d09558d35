import { describe, expect, test } from "vitest";
import { applyEdits, type ProjectDocument, frameUs, snapToFrame } from "@/foundations";
import { activeSeq, clip, countingIds, fixtureDoc, track, video } from "@/foundations/testing";
import { applyPatches } from "immer";
import {
  addAssetAtPlayhead,
  appendAsset,
  removeAsset,
  deleteClips,
  moveClip,
  splitAtPlayhead,
  stillDurationUs,
  trimClip,
  updateClipField,
  updateClipTiming,
  type Built,
} from "./commands";

const seqOf = activeSeq;
const spans = (doc: ProjectDocument, trackId: string) =>
  track(doc, trackId).clips.map((c) => [c.id, c.startUs, c.durationUs]);

/** Applies a built edit with the real reducer, so a wrong operation fails here as it would in the app. */
function apply(doc: ProjectDocument, built: Built): ProjectDocument {
  if (!built.ok) throw new Error(built.error);
  return applyEdits(doc, built.edit.ops, { newId: countingIds() }).doc;
}

describe("timeline gestures", () => {
  test("moving a clip to another track is one clip.move with the track", () => {
    const doc = fixtureDoc();
    const built = moveClip(seqOf(doc), "c_two", 5_000_000, "t_v2");
    expect(built).toMatchObject({
      ok: true,
      edit: { label: "Move clip", ops: [{ type: "clip.move", clipId: "c_two", trackId: "t_v2", startUs: 5_000_000 }] },
    });
    const after = apply(doc, built);
    expect(spans(after, "t_v2")).toEqual([["c_two", 5_000_000, 2_000_000]]);
  });

  test("a drag back to where the clip was changes nothing", () => {
    const doc = fixtureDoc();
    expect(moveClip(seqOf(doc), "c_one", 0)).toMatchObject({ ok: true, edit: { ops: [] } });
    expect(trimClip(seqOf(doc), "c_one", "end", 2_000_000)).toMatchObject({ ok: true, edit: { ops: [] } });
  });

  test.each([
    ["plain delete leaves a gap", false, [["c_two", 2_000_000, 2_000_000]], "Delete clip"],
    ["ripple delete closes it", true, [["c_two", 0, 2_000_000]], "Ripple delete clip"],
  ])("%s", (_, ripple, want, label) => {
    const doc = fixtureDoc();
    const built = deleteClips(seqOf(doc), ["c_one", "c_gone"], ripple);
    expect(built).toMatchObject({ ok: true, edit: { label } });
    expect(spans(apply(doc, built), "t_v1")).toEqual(want);
  });

  test("delete with nothing selected is refused", () => {
    expect(deleteClips(seqOf(fixtureDoc()), [], false)).toEqual({ ok: false, error: "Select a clip to delete" });
  });

  test("trimming an end goes through clip.trim", () => {
    const doc = fixtureDoc();
    const after = apply(doc, trimClip(seqOf(doc), "c_two", "end", 3_000_000));
    expect(spans(after, "t_v1")).toEqual([
      ["c_one", 0, 2_000_000],
      ["c_two", 2_000_000, 1_000_000],
    ]);
  });

  describe("split at the playhead", () => {
    const ids = () => countingIds();
    test("with nothing selected, every clip under the playhead on unlocked tracks", () => {
      const doc = fixtureDoc();
      track(doc, "t_a1").clips = [clip("c_snd", 0, 3_000_000, 0)];
      track(doc, "t_v2").clips = [clip("c_lock", 0, 3_000_000, 0)];
      track(doc, "t_v2").locked = true;
      const built = splitAtPlayhead(seqOf(doc), [], 1_000_010, ids());
      expect(built).toMatchObject({ ok: true, edit: { label: "Split clips" } });
      const after = apply(doc, built);
      expect(spans(after, "t_v1")).toEqual([
        ["c_one", 0, 1_000_000],
        ["c_gen1", 1_000_000, 1_000_000],
        ["c_two", 2_000_000, 2_000_000],
      ]);
      expect(spans(after, "t_a1")).toEqual([
        ["c_snd", 0, 1_000_000],
        ["c_gen2", 1_000_000, 2_000_000],
      ]);
      expect(spans(after, "t_v2")).toEqual([["c_lock", 0, 3_000_000]]);
    });

    test("with a selection, only the selected clips", () => {
      const doc = fixtureDoc();
      track(doc, "t_a1").clips = [clip("c_snd", 0, 3_000_000, 0)];
      const built = splitAtPlayhead(seqOf(doc), ["c_snd"], 1_000_000, ids());
      expect(built.ok && built.edit.ops).toEqual([
        { type: "clip.split", clipId: "c_snd", atUs: 1_000_000, newClipId: "c_gen1" },
      ]);
    });

    test("one snapped frame from a clip's start is far enough", () => {
      const doc = fixtureDoc();
      const seq = seqOf(doc);
      const at = snapToFrame(frameUs(seq.fps), seq.fps);
      const after = apply(doc, splitAtPlayhead(seq, ["c_one"], at, ids()));
      expect(spans(after, "t_v1")).toEqual([
        ["c_one", 0, at],
        ["c_gen1", at, 2_000_000 - at],
        ["c_two", 2_000_000, 2_000_000],
      ]);
    });

    test.each([
      ["at a cut", [], 2_000_000, "There is no clip under the playhead"],
      ["within a frame of an end", [], 10_000, "There is no clip under the playhead"],
      ["outside the selected clip", ["c_two"], 1_000_000, "The playhead isn't inside a selected clip"],
    ])("refused %s", (_, sel, at, error) => {
      expect(splitAtPlayhead(seqOf(fixtureDoc()), sel, at, ids())).toEqual({ ok: false, error });
    });
  });

  describe("add to timeline: after the last clip of the asset's track", () => {
    test.each<[string, (d: ProjectDocument) => void, string, string, [string, number, number]]>([
      // A longer sound track (the music) does not push a video past the end of the pictures.
      [
        "a video after V1's last clip, however long A1 runs",
        (d) => void (track(d, "t_a1").clips = [{ ...clip("c_m", 0, 5_000_000), assetId: "a_aud" }]),
        "a_vid",
        "t_v1",
        ["c_gen1", 4_000_000, 10_000_000],
      ],
      [
        "a video on the next track up when V1 is locked",
        (d) => void (track(d, "t_v1").locked = true),
        "a_vid",
        "t_v2",
        ["c_gen1", 0, 10_000_000],
      ],
      [
        "sound after A1's last clip",
        (d) => void (track(d, "t_a1").clips = [{ ...clip("c_m", 0, 5_000_000), assetId: "a_aud" }]),
        "a_aud",
        "t_a1",
        ["c_gen1", 5_000_000, 5_000_000],
      ],
      [
        "a video at 0 on an empty V1",
        (d) => void (track(d, "t_v1").clips = []),
        "a_vid",
        "t_v1",
        ["c_gen1", 0, 10_000_000],
      ],
    ])("%s", (_, arrange, assetId, trackId, added) => {
      const doc = fixtureDoc();
      arrange(doc);
      const after = apply(doc, appendAsset(doc, seqOf(doc), assetId, countingIds()));
      expect(spans(after, trackId)).toContainEqual(added);
    });
  });

  describe("remove an asset from the project", () => {
    test("its clips go with it in one edit, and its undo brings both back", () => {
      const doc = fixtureDoc();
      const built = removeAsset(doc, "a_vid");
      if (!built.ok) throw new Error(built.error);
      expect(built.edit.label).toBe("Remove Interview.mp4");
      const r = applyEdits(doc, built.edit.ops);
      expect(r.doc.assets.a_vid).toBeUndefined();
      expect(spans(r.doc, "t_v1")).toEqual([]);
      expect(applyPatches(r.doc, r.inverse)).toEqual(doc);
    });

    test.each<[string, (d: ProjectDocument) => void, unknown[], string]>([
      [
        "an asset still used by clips, alone",
        () => {},
        [{ type: "asset.remove", assetId: "a_vid" }],
        '"Interview.mp4" is still used by 2 clips',
      ],
      ["clips on a locked track", (d) => void (track(d, "t_v1").locked = true), [], "Track V1 is locked"],
    ])("refused: %s", (_, arrange, ops, error) => {
      const doc = fixtureDoc();
      arrange(doc);
      const built = removeAsset(doc, "a_vid");
      const tried = ops.length ? ops : built.ok ? built.edit.ops : [];
      expect(() => applyEdits(doc, tried)).toThrow(error);
    });
  });

  describe("add the selected asset at the playhead", () => {
    test("on an empty timeline a video goes on V1, the bottom video track; a drop puts it on the track dropped on", () => {
      const doc = fixtureDoc();
      track(doc, "t_v1").clips = [];
      expect(spans(apply(doc, addAssetAtPlayhead(doc, seqOf(doc), "a_vid", 0, countingIds())), "t_v1")).toEqual([
        ["c_gen1", 0, 10_000_000],
      ]);
      expect(
        spans(apply(doc, addAssetAtPlayhead(doc, seqOf(doc), "a_vid", 2_000_000, countingIds(), "t_v2")), "t_v2"),
      ).toEqual([["c_gen1", 2_000_000, 10_000_000]]);
      // A track that cannot hold the asset (sound alone on a video track) or is locked sends it where it fits.
      expect(spans(apply(doc, addAssetAtPlayhead(doc, seqOf(doc), "a_aud", 0, countingIds(), "t_v2")), "t_a1")).toEqual(
        [["c_gen1", 0, 5_000_000]],
      );
      const locked = fixtureDoc();
      track(locked, "t_v1").clips = [];
      track(locked, "t_v2").locked = true;
      expect(
        spans(apply(locked, addAssetAtPlayhead(locked, seqOf(locked), "a_vid", 0, countingIds(), "t_v2")), "t_v1"),
      ).toEqual([["c_gen1", 0, 10_000_000]]);
    });

    test("a video goes on the first free video track from the bottom", () => {
      const doc = fixtureDoc();
      const built = addAssetAtPlayhead(doc, seqOf(doc), "a_vid", 1_000_000, countingIds());
      expect(built).toMatchObject({ ok: true, edit: { label: "Add Interview.mp4" } });
      expect(spans(apply(doc, built), "t_v2")).toEqual([["c_gen1", 1_000_000, 10_000_000]]);
    });

    test("sound goes on an audio track; a still lasts the still length", () => {
      const doc = fixtureDoc();
      const a = apply(doc, addAssetAtPlayhead(doc, seqOf(doc), "a_aud", 0, countingIds()));
      expect(spans(a, "t_a1")).toEqual([["c_gen1", 0, 5_000_000]]);
      const b = apply(doc, addAssetAtPlayhead(doc, seqOf(doc), "a_img", 0, countingIds()));
      expect(spans(b, "t_v2")).toEqual([["c_gen1", 0, stillDurationUs]]);
    });

    test("when every track of the kind is busy or locked, a new track is made on top", () => {
      const doc = fixtureDoc();
      track(doc, "t_v2").locked = true;
      const built = addAssetAtPlayhead(doc, seqOf(doc), "a_vid", 500_000, countingIds());
      expect(built.ok && built.edit.ops[0]).toEqual({
        type: "track.add",
        track: { id: "t_gen1", kind: "video", name: "V3" },
      });
      const after = apply(doc, built);
      expect(seqOf(after).tracks[0]!.id).toBe("t_gen1");
      expect(spans(after, "t_gen1")).toEqual([["c_gen2", 500_000, 10_000_000]]);
    });

    test("a length that is not whole frames is cut to the last whole frame", () => {
      const doc = fixtureDoc();
      doc.assets = { ...doc.assets, a_vid: { ...video, probe: { ...video.probe!, durationUs: 1_010_000 } } };
      const after = apply(doc, addAssetAtPlayhead(doc, seqOf(doc), "a_vid", 0, countingIds()));
      expect(spans(after, "t_v2")).toEqual([["c_gen1", 0, 1_000_000]]);
    });

    test("nothing selected is refused", () => {
      const doc = fixtureDoc();
      expect(addAssetAtPlayhead(doc, seqOf(doc), "a_none", 0, countingIds())).toEqual({
        ok: false,
        error: "Select a media file to add",
      });
    });
  });
});

describe("inspector changes", () => {
  test.each<[string, Built, Record<string, unknown>]>([
    ["gain", updateClipField(seqOf(fixtureDoc()), "c_one", "gainDb", -6), { gainDb: -6 }],
    ["look", updateClipField(seqOf(fixtureDoc()), "c_one", "look", "film"), { look: "film" }],
    ["speed", updateClipField(seqOf(fixtureDoc()), "c_one", "speed", 2), { speed: 2, durationUs: 2_000_000 }],
    [
      "transform",
      updateClipField(seqOf(fixtureDoc()), "c_one", "transform", { x: 0.1, y: 0, scale: 1.5 }),
      { transform: { x: 0.1, y: 0, scale: 1.5 } },
    ],
    [
      "duration trims the end",
      updateClipTiming(seqOf(fixtureDoc()), "c_one", "durationUs", 1_000_000),
      { durationUs: 1_000_000 },
    ],
  ])("%s is a clip change of its own, merged with no other", (_, built, fields) => {
    expect(built.ok && built.edit.coalesce).toBeUndefined();
    const after = apply(fixtureDoc(), built);
    expect(track(after, "t_v1").clips[0]).toMatchObject(fields);
  });

  test("removing the look deletes the field", () => {
    const doc = fixtureDoc();
    track(doc, "t_v1").clips[0]!.look = "mono";
    const after = apply(doc, updateClipField(seqOf(doc), "c_one", "look", null));
    expect(track(after, "t_v1").clips[0]).not.toHaveProperty("look");
  });
});
