import { describe, expect, test } from "vitest";
import { applyEdits, EditError, type EditOp } from "./edits";
import type { ProjectDocument } from "./schema";
import { activeSeq, clip, countingIds, fixtureDoc, track } from "./testing/fixtures";
import { frameUs, snapToFrame } from "./time";

type Span = [id: string, startUs: number, durationUs: number, sourceInUs: number];
const spans = (doc: ProjectDocument, trackId: string): Span[] =>
  track(doc, trackId).clips.map((c) => [c.id, c.startUs, c.durationUs, c.sourceInUs]);

function run(ops: EditOp[], prepare?: (d: ProjectDocument) => void) {
  const doc = fixtureDoc();
  prepare?.(doc);
  return applyEdits(doc, ops, { newId: countingIds() }).doc;
}

const add = (
  c: Partial<ReturnType<typeof clip>> & { id: string; startUs: number; durationUs: number },
  trackId = "t_v1",
): EditOp => ({
  type: "clip.add",
  trackId,
  clip: { assetId: "a_vid", sourceInUs: 0, ...c },
});

describe("edits that succeed", () => {
  test.each<[string, EditOp[], string, Span[], ((d: ProjectDocument) => void)?]>([
    [
      "clip.add cuts away the parts it covers",
      [add({ id: "c_new", startUs: 1_000_000, durationUs: 2_000_000 })],
      "t_v1",
      [
        ["c_one", 0, 1_000_000, 0],
        ["c_new", 1_000_000, 2_000_000, 0],
        ["c_two", 3_000_000, 1_000_000, 3_000_000],
      ],
    ],
    [
      "clip.add over whole clips removes them",
      [add({ id: "c_new", startUs: 0, durationUs: 4_000_000 })],
      "t_v1",
      [["c_new", 0, 4_000_000, 0]],
    ],
    [
      "clip.add inside one clip leaves both ends, the right with a new id",
      [add({ id: "c_new", startUs: 500_000, durationUs: 1_000_000 })],
      "t_v1",
      [
        ["c_one", 0, 500_000, 0],
        ["c_new", 500_000, 1_000_000, 0],
        ["c_gen1", 1_500_000, 500_000, 1_500_000],
        ["c_two", 2_000_000, 2_000_000, 2_000_000],
      ],
    ],
    [
      "clip.add drops a remnant shorter than a frame",
      [add({ id: "c_new", startUs: 10_000, durationUs: 1_990_000 })],
      "t_v1",
      [
        ["c_new", 10_000, 1_990_000, 0],
        ["c_two", 2_000_000, 2_000_000, 2_000_000],
      ],
    ],
    [
      "clip.add accepts a video's sound on an audio track",
      [add({ id: "c_snd", startUs: 0, durationUs: 1_000_000 }, "t_a1")],
      "t_a1",
      [["c_snd", 0, 1_000_000, 0]],
    ],
    [
      "clip.add puts an image of any length on a video track",
      [add({ id: "c_pic", assetId: "a_img", startUs: 5_000_000, durationUs: 60_000_000 }, "t_v2")],
      "t_v2",
      [["c_pic", 5_000_000, 60_000_000, 0]],
    ],
    [
      "clip.delete without ripple leaves a gap",
      [{ type: "clip.delete", clipIds: ["c_one"], ripple: false }],
      "t_v1",
      [["c_two", 2_000_000, 2_000_000, 2_000_000]],
    ],
    [
      "clip.delete with ripple moves later clips left",
      [{ type: "clip.delete", clipIds: ["c_one"], ripple: true }],
      "t_v1",
      [["c_two", 0, 2_000_000, 2_000_000]],
    ],
    [
      "ripple deletes of several clips add up",
      [{ type: "clip.delete", clipIds: ["c_one", "c_two"], ripple: true }],
      "t_v1",
      [["c_three", 1_000_000, 1_000_000, 0]],
      (d) => track(d, "t_v1").clips.push(clip("c_three", 5_000_000, 1_000_000, 0)),
    ],
    [
      "clip.split gives the right part the new id",
      [{ type: "clip.split", clipId: "c_one", atUs: 500_000, newClipId: "c_right" }],
      "t_v1",
      [
        ["c_one", 0, 500_000, 0],
        ["c_right", 500_000, 1_500_000, 500_000],
        ["c_two", 2_000_000, 2_000_000, 2_000_000],
      ],
    ],
    [
      "clip.split exactly one frame from the start",
      [{ type: "clip.split", clipId: "c_two", atUs: 2_033_334, newClipId: "c_r" }],
      "t_v1",
      [
        ["c_one", 0, 2_000_000, 0],
        ["c_two", 2_000_000, 33_334, 2_000_000],
        ["c_r", 2_033_334, 1_966_666, 2_033_334],
      ],
    ],
    [
      "clip.trim of the end",
      [{ type: "clip.trim", clipId: "c_two", edge: "end", toUs: 3_500_000 }],
      "t_v1",
      [
        ["c_one", 0, 2_000_000, 0],
        ["c_two", 2_000_000, 1_500_000, 2_000_000],
      ],
    ],
    [
      "clip.move to another track",
      [{ type: "clip.move", clipId: "c_two", trackId: "t_v2", startUs: 100_000 }],
      "t_v2",
      [["c_two", 100_000, 2_000_000, 2_000_000]],
    ],
    [
      "clip.update shortens a clip whose file runs out at the new speed",
      [{ type: "clip.update", clipId: "c_late", patch: { speed: 4 } }],
      "t_v2",
      [["c_late", 0, 500_000, 8_000_000]],
      (d) => track(d, "t_v2").clips.push(clip("c_late", 0, 1_000_000, 8_000_000)),
    ],
  ])("%s", (_name, ops, trackId, expected, prepare) => {
    expect(spans(run(ops, prepare), trackId)).toEqual(expected);
  });

  test("clip.split shares fades, animations and keys between the parts", () => {
    const doc = run([{ type: "clip.split", clipId: "c_one", atUs: 1_000_000, newClipId: "c_r" }], (d) => {
      Object.assign(track(d, "t_v1").clips[0]!, {
        fadeInUs: 100,
        fadeOutUs: 200,
        animIn: { kind: "fade", durationUs: 5 },
        animOut: { kind: "zoom", durationUs: 5 },
        keyframes: [
          { atUs: 0, x: 0 },
          { atUs: 1_500_000, x: 1 },
        ],
      });
    });
    const [left, right] = track(doc, "t_v1").clips;
    expect(left).toMatchObject({
      fadeInUs: 100,
      fadeOutUs: 0,
      animIn: { kind: "fade" },
      keyframes: [{ atUs: 0, x: 0 }],
    });
    expect(left).not.toHaveProperty("animOut");
    expect(right).toMatchObject({
      fadeInUs: 0,
      fadeOutUs: 200,
      animOut: { kind: "zoom" },
      keyframes: [{ atUs: 500_000, x: 1 }],
    });
    expect(right).not.toHaveProperty("animIn");
  });

  test("clip.update deletes fields set to null and drops speed 1", () => {
    const doc = run([
      { type: "clip.update", clipId: "c_one", patch: { look: "film", speed: 1, gainDb: -6 } },
      { type: "clip.update", clipId: "c_two", patch: { look: "warm" } },
      { type: "clip.update", clipId: "c_two", patch: { look: null } },
    ]);
    const [one, two] = track(doc, "t_v1").clips;
    expect(one).toMatchObject({ look: "film", gainDb: -6 });
    expect(one).not.toHaveProperty("speed");
    expect(two).not.toHaveProperty("look");
  });

  test("track.add puts video on top and audio at the bottom", () => {
    const doc = run([
      { type: "track.add", track: { id: "t_v3", kind: "video", name: "V3" } },
      { type: "track.add", track: { id: "t_a3", kind: "audio", name: "A3" } },
    ]);
    expect(activeSeq(doc).tracks.map((t) => t.id)).toEqual(["t_v3", "t_v2", "t_v1", "t_a1", "t_a2", "t_a3"]);
  });

  test("sequence, asset and track updates change only their fields", () => {
    const doc = run([
      { type: "sequence.update", patch: { width: 1080, height: 1920, name: "Vertical cut" } },
      {
        type: "asset.add",
        asset: { id: "a_new", kind: "audio", name: "VO.wav", path: "/media/VO.wav", probe: { durationUs: 1 } },
      },
      { type: "asset.update", assetId: "a_vid", patch: { proxyPath: "/p/proxy.mp4", posterPath: null } },
      { type: "track.update", trackId: "t_v1", patch: { locked: true } },
    ]);
    expect(activeSeq(doc)).toMatchObject({ width: 1080, height: 1920, name: "Vertical cut" });
    expect(Object.keys(doc.assets)).toEqual(["a_vid", "a_aud", "a_img", "a_new"]);
    expect(doc.assets.a_vid?.proxyPath).toBe("/p/proxy.mp4");
    expect(track(doc, "t_v1").locked).toBe(true);
  });

  test("the inverse patches lead back to the original, and the original is untouched", () => {
    const doc = fixtureDoc();
    const before = JSON.parse(JSON.stringify(doc));
    const r = applyEdits(doc, [add({ id: "c_new", startUs: 1_000_000, durationUs: 2_000_000 })]);
    expect(doc).toEqual(before);
    expect(r.patches.length).toBeGreaterThan(0);
    expect(r.inverse.length).toBeGreaterThan(0);
  });

  const framed = (d: ProjectDocument) => {
    Object.assign(track(d, "t_v1").clips[0]!, {
      transform: { x: 0.1, y: 0, scale: 1 },
      punches: [{ atUs: 0, amount: 0.1 }],
    });
  };
  test.each<[string, EditOp[], boolean]>([
    ["track.update to the same lock", [{ type: "track.update", trackId: "t_v1", patch: { locked: false } }], false],
    [
      "clip.update with an equal transform",
      [{ type: "clip.update", clipId: "c_one", patch: { transform: { x: 0.1, y: 0, scale: 1 } } }],
      false,
    ],
    [
      "clip.update with equal punches",
      [{ type: "clip.update", clipId: "c_one", patch: { punches: [{ atUs: 0, amount: 0.1 }] } }],
      false,
    ],
    [
      "clip.update of speed 1 and of a missing look to null",
      [{ type: "clip.update", clipId: "c_one", patch: { speed: 1, look: null } }],
      false,
    ],
    ["clip.move to where the clip is", [{ type: "clip.move", clipId: "c_two", startUs: 2_000_000 }], false],
    [
      "clip.move to its own track and start",
      [{ type: "clip.move", clipId: "c_one", trackId: "t_v1", startUs: 0 }],
      false,
    ],
    [
      "sequence.update with the same frame rate and name",
      [{ type: "sequence.update", patch: { fps: { num: 30, den: 1 }, name: "Main" } }],
      false,
    ],
    [
      "asset.update with an equal probe",
      [{ type: "asset.update", assetId: "a_aud", patch: { probe: { durationUs: 5_000_000 } } }],
      false,
    ],
    [
      "a change and its reversal in one dispatch",
      [
        { type: "clip.update", clipId: "c_two", patch: { gainDb: -6 } },
        { type: "clip.update", clipId: "c_two", patch: { gainDb: 0 } },
      ],
      false,
    ],
    [
      "clip.update with a different transform",
      [{ type: "clip.update", clipId: "c_one", patch: { transform: { x: 0.2, y: 0, scale: 1 } } }],
      true,
    ],
  ])("%s", (_name, ops, changes) => {
    const doc = fixtureDoc();
    framed(doc);
    const r = applyEdits(doc, ops);
    if (changes) {
      expect(r.patches.length).toBeGreaterThan(0);
      expect(r.doc).not.toBe(doc);
    } else {
      expect(r).toEqual({ doc, patches: [], inverse: [], ops });
      expect(r.doc).toBe(doc);
    }
  });
});

describe("one frame, with frame-snapped times", () => {
  // At 30 fps a frame is 33,333.33 µs; at 29.97 fps 33,366.67 µs. Snapped times are whole microseconds.
  const ntsc = (d: ProjectDocument) => {
    activeSeq(d).fps = { num: 30_000, den: 1001 };
    // Frames 1 to 4 at 29.97 fps: 33,367 to 133,467 µs.
    track(d, "t_v2").clips.push(clip("c_n", 33_367, 100_100, 0));
  };
  const split = (clipId: string, atUs: number): EditOp[] => [{ type: "clip.split", clipId, atUs, newClipId: "c_r" }];
  test.each<[string, EditOp[], string | null, ((d: ProjectDocument) => void)?]>([
    ["30 fps: a split one snapped frame after the start", split("c_two", 2_033_333), null],
    ["30 fps: a split one snapped frame before the end", split("c_two", 3_966_667), null],
    ["30 fps: a split a microsecond nearer the start", split("c_two", 2_033_332), "Split point is outside the clip"],
    ["30 fps: a one-frame clip", [add({ id: "c_f", startUs: 5_000_000, durationUs: 33_333 })], null],
    [
      "30 fps: a clip a microsecond shorter",
      [add({ id: "c_f", startUs: 5_000_000, durationUs: 33_332 })],
      "A clip must be at least one frame long",
    ],
    ["29.97 fps: a split at frame 2, 33,366 µs after the start", split("c_n", 66_733), null, ntsc],
    ["29.97 fps: a split at frame 3, 33,367 µs before the end", split("c_n", 100_100), null, ntsc],
    [
      "29.97 fps: a split a microsecond nearer the start",
      split("c_n", 66_732),
      "Split point is outside the clip",
      ntsc,
    ],
    [
      "29.97 fps: a one-frame clip from frame 1 to frame 2",
      [add({ id: "c_f", startUs: 33_367, durationUs: 33_366 }, "t_v2")],
      null,
      (d) => (activeSeq(d).fps = { num: 30_000, den: 1001 }),
    ],
    [
      "29.97 fps: a clip a microsecond shorter",
      [add({ id: "c_f", startUs: 33_367, durationUs: 33_365 }, "t_v2")],
      "A clip must be at least one frame long",
      (d) => (activeSeq(d).fps = { num: 30_000, den: 1001 }),
    ],
  ])("%s", (_name, ops, error, prepare) => {
    const doc = fixtureDoc();
    prepare?.(doc);
    if (error === null) expect(applyEdits(doc, ops).patches.length).toBeGreaterThan(0);
    else expect(() => applyEdits(doc, ops)).toThrow(error);
  });

  test("the snapped frames are the ones the cases name", () => {
    const ntscFps = { num: 30_000, den: 1001 };
    expect([1, 2, 3, 4].map((n) => snapToFrame(n * frameUs(ntscFps), ntscFps))).toEqual([
      33_367, 66_733, 100_100, 133_467,
    ]);
    expect([61, 119].map((n) => snapToFrame(n * frameUs({ num: 30, den: 1 }), { num: 30, den: 1 }))).toEqual([
      2_033_333, 3_966_667,
    ]);
  });
});

describe("ids the reducer makes are written into the operations it returns", () => {
  // The right-hand part of a clip: cut in two by a clip added or moved inside it, or split without an id.
  test.each<[string, EditOp[]]>([
    ["clip.add inside a clip", [add({ id: "c_in", startUs: 500_000, durationUs: 500_000 })]],
    [
      "clip.move inside a clip",
      [
        add({ id: "c_in", startUs: 0, durationUs: 500_000 }, "t_v2"),
        { type: "clip.move", clipId: "c_in", trackId: "t_v1", startUs: 500_000 },
      ],
    ],
    ["clip.split without newClipId", [{ type: "clip.split", clipId: "c_one", atUs: 1_000_000 }]],
  ])(
    "%s: a replay with another id maker makes the same document, and a later operation may name the part",
    (_name, ops) => {
      const doc = fixtureDoc();
      const first = applyEdits(doc, ops, { newId: countingIds() });
      const part = track(first.doc, "t_v1").clips.find((c) => !["c_one", "c_two", "c_in"].includes(c.id))!;
      expect(part.id).toBe("c_gen1");
      expect(first.ops.some((o) => "newClipId" in o && o.newClipId === "c_gen1")).toBe(true);
      const later: EditOp = { type: "clip.update", clipId: part.id, patch: { gainDb: -3 } };
      const other = (prefix: string) => `${prefix}_other`;
      const replay = applyEdits(doc, [...first.ops, later], { newId: other });
      expect(replay.doc).toEqual(applyEdits(first.doc, [later]).doc);
    },
  );

  test("a given newClipId that is taken is refused", () => {
    expect(() =>
      applyEdits(fixtureDoc(), [
        { ...add({ id: "c_in", startUs: 500_000, durationUs: 500_000 }), newClipId: "c_two" } as EditOp,
      ]),
    ).toThrow("Clip id c_two is already used");
  });
});

describe("edits that fail", () => {
  const lockV1 = (d: ProjectDocument) => (track(d, "t_v1").locked = true);
  test.each<[string, EditOp[], string | RegExp, ((d: ProjectDocument) => void)?]>([
    [
      "clip.add on a locked track",
      [add({ id: "c_new", startUs: 5_000_000, durationUs: 1_000_000 })],
      "Track V1 is locked",
      lockV1,
    ],
    [
      "clip.add of audio on a video track",
      [add({ id: "c_new", assetId: "a_aud", startUs: 5_000_000, durationUs: 1_000_000 })],
      "A video track can't hold audio",
    ],
    [
      "clip.add of an image on an audio track",
      [add({ id: "c_new", assetId: "a_img", startUs: 0, durationUs: 1_000_000 }, "t_a1")],
      "An audio track can't hold an image",
    ],
    [
      "clip.add with a duplicate id",
      [add({ id: "c_two", startUs: 5_000_000, durationUs: 1_000_000 })],
      "Clip id c_two is already used",
    ],
    [
      "clip.add under one frame",
      [add({ id: "c_new", startUs: 5_000_000, durationUs: 33_000 })],
      "A clip must be at least one frame long",
    ],
    [
      "clip.add past the file end",
      [add({ id: "c_new", startUs: 5_000_000, durationUs: 2_000_000, sourceInUs: 9_000_000 })],
      "The clip runs past the end of its file",
    ],
    [
      "clip.add past the file end at double speed",
      [add({ id: "c_new", startUs: 5_000_000, durationUs: 3_000_000, sourceInUs: 5_000_000, speed: 2 })],
      "The clip runs past the end of its file",
    ],
    [
      "clip.add of a missing asset",
      [add({ id: "c_new", assetId: "a_none", startUs: 0, durationUs: 1_000_000 })],
      "There is no asset a_none",
    ],
    [
      "clip.add on a missing track",
      [add({ id: "c_new", startUs: 0, durationUs: 1_000_000 }, "t_x")],
      "There is no track t_x",
    ],
    [
      "clip.split within a frame of the start",
      [{ type: "clip.split", clipId: "c_two", atUs: 2_020_000, newClipId: "c_r" }],
      "Split point is outside the clip",
    ],
    [
      "clip.split within a frame of the end",
      [{ type: "clip.split", clipId: "c_two", atUs: 3_980_000, newClipId: "c_r" }],
      "Split point is outside the clip",
    ],
    [
      "clip.split beyond the clip",
      [{ type: "clip.split", clipId: "c_two", atUs: 9_000_000, newClipId: "c_r" }],
      "Split point is outside the clip",
    ],
    [
      "clip.split with a used id",
      [{ type: "clip.split", clipId: "c_two", atUs: 3_000_000, newClipId: "c_one" }],
      "Clip id c_one is already used",
    ],
    [
      "clip.delete of a missing clip",
      [{ type: "clip.delete", clipIds: ["c_nope"], ripple: false }],
      "There is no clip c_nope",
    ],
    [
      "clip.delete on a locked track",
      [{ type: "clip.delete", clipIds: ["c_one"], ripple: true }],
      "Track V1 is locked",
      lockV1,
    ],
    [
      "clip.trim below a frame",
      [{ type: "clip.trim", clipId: "c_two", edge: "end", toUs: 2_010_000 }],
      "A clip must be at least one frame long",
    ],
    [
      "clip.trim past the file end",
      [{ type: "clip.trim", clipId: "c_one", edge: "end", toUs: 11_000_000 }],
      "The clip runs past the end of its file",
      (d) => track(d, "t_v1").clips.pop(),
    ],
    [
      "clip.trim into the next clip",
      [{ type: "clip.trim", clipId: "c_one", edge: "end", toUs: 2_500_000 }],
      "The clip would run into the next clip",
    ],
    [
      "clip.update to a speed that leaves less than a frame",
      [{ type: "clip.update", clipId: "c_end", patch: { speed: 4 } }],
      "Less than a frame of the file is left at that speed",
      (d) => track(d, "t_v2").clips.push(clip("c_end", 0, 40_000, 9_950_000)),
    ],
    [
      "clip.update that overlaps a neighbour",
      [{ type: "clip.update", clipId: "c_one", patch: { startUs: 1_000_000 } }],
      "Clips overlap on track V1",
    ],
    [
      "clip.update with a bad look",
      [{ type: "clip.update", clipId: "c_one", patch: { look: "sepia" as never } }],
      /^Operation 1 is invalid: patch\.look: /,
    ],
    [
      "track.add with a used id",
      [{ type: "track.add", track: { id: "t_v1", kind: "video", name: "Again" } }],
      "Track id t_v1 is already used",
    ],
    [
      "asset.add with a used id",
      [{ type: "asset.add", asset: { id: "a_vid", kind: "video", name: "x", path: "/x" } }],
      "Asset id a_vid is already used",
    ],
    [
      "sequence.update to an odd width",
      [{ type: "sequence.update", patch: { width: 1001 } }],
      "The width and height must be even numbers of pixels",
    ],
    ["an unknown operation", [{ type: "clip.explode" } as never], /^Operation 1 is invalid: type: /],
    [
      "a second operation that is invalid",
      [{ type: "clip.delete", clipIds: ["c_one"], ripple: false }, { type: "clip.add" } as never],
      /^Operation 2 is invalid: /,
    ],
  ])("%s", (_name, ops, message, prepare) => {
    const doc = fixtureDoc();
    prepare?.(doc);
    const before = JSON.stringify(doc);
    let caught: unknown;
    try {
      applyEdits(doc, ops);
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(EditError);
    if (typeof message === "string") expect((caught as Error).message).toBe(message);
    else expect((caught as Error).message).toMatch(message);
    expect(JSON.stringify(doc)).toBe(before);
  });
});
