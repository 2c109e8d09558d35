import { describe, expect, test } from "vitest";
import {
  applyEdits,
  type Asset,
  type Clip,
  type ProjectDocument,
  snapToFrame,
  transitionDurations,
  transitionKinds,
  transitionOps,
} from "@/foundations";
import { newMotionAsset } from "@/motion";
import { activeSeq, clip, countingIds, fixtureDoc, track, video } from "@/foundations/testing";
import type { DirectorContext } from "./context";
import { deleteRangeOps, fitToDurationOps, keepSegmentsOps, removePausesOps } from "./editTools";
import type { DirectorMediaMap } from "./media";
import { context, sentence, talkDoc, talkMedia } from "./testing";
import { keepIntervals } from "./timeline";
import { directorTools, executeDirectorTool } from "./tools";

const fps = { num: 30, den: 1 };
const snap = (us: number) => snapToFrame(us, fps);

/** Runs a tool through the one entry every tool call takes, as the loop does. */
const run = (ctx: DirectorContext, name: string, args: Record<string, unknown> = {}) =>
  executeDirectorTool(ctx, name, args);

/** A tool's own summary, without the list of what it made. */
const summaryOf = (text: string) => text.split("\n")[0];

const v1 = (ctx: DirectorContext) => track(ctx.doc, "t_v1").clips;
const spans = (clips: readonly Clip[]) => clips.map((c) => [c.startUs, c.durationUs, c.sourceInUs]);

function withAsset(doc: ProjectDocument, asset: Asset): ProjectDocument {
  doc.assets[asset.id] = asset;
  return doc;
}

describe("keepIntervals", () => {
  test.each([
    ["no cuts", [0, 10], [], [[0, 10]]],
    [
      "cuts clipped to the range, unsorted, overlapping",
      [2, 10],
      [
        [8, 12],
        [0, 3],
        [4, 5],
        [4.5, 6],
      ],
      [
        [3, 4],
        [6, 8],
      ],
    ],
    ["a cut covering everything", [2, 4], [[0, 9]], []],
    ["an empty cut is dropped", [0, 4], [[2, 2]], [[0, 4]]],
  ] as const)("%s", (_name, range, cuts, want) => {
    expect(
      keepIntervals(
        [range[0], range[1]],
        cuts.map(([s, e]) => [s, e] as [number, number]),
      ),
    ).toEqual(want);
  });
});

describe("remove_pauses", () => {
  test("cuts the long pause with its padding, keeps the short one, and closes the gap from the first clip's start", async () => {
    const ctx = context();
    const text = await run(ctx, "remove_pauses");
    expect(summaryOf(text)).toBe("Removed 1 pauses (0.7 s in total). The main track is now 9.3 s long.");
    // Kept: 0–2.15 s and 2.85–10 s of the file, laid back to back on whole frames.
    const second = Math.min(snap(7_150_000), snap(10_000_000 - 2_850_000 - 1_000_000 / 60));
    expect(spans(v1(ctx))).toEqual([
      [0, snap(2_150_000), 0],
      [snap(2_150_000), second, 2_850_000],
    ]);
    expect(v1(ctx).every((c) => c.origin === "ai")).toBe(true);
    // The answer names the clips it made, so that the model can go on with them.
    expect(text.split("\n")[1]).toBe(
      `New clips: c_gen1 (a_vid from 0.0 s, ${(snap(2_150_000) / 1e6).toFixed(1)} s at 0.0 s on V1), c_gen2 (a_vid from 2.9 s, ${(second / 1e6).toFixed(1)} s at ${(snap(2_150_000) / 1e6).toFixed(1)} s on V1).`,
    );
    // The operations are what the project gets: they give the same document applied to the original.
    expect(applyEdits(talkDoc(), ctx.ops, { newId: countingIds() }).doc).toEqual(ctx.doc);
  });

  test.each([
    // min_pause_ms below 150 uses 150 (the 120 ms silence stays); a negative padding uses 0.
    [{ min_pause_ms: 100, padding_ms: -50 }, "Removed 2 pauses (1.2 s in total). The main track is now 8.8 s long."],
    [{ min_pause_ms: 5000 }, "No pauses of 5.0 s or longer were found."],
  ])("with %j", async (args, summary) => {
    const media = talkMedia();
    media.a_vid!.silences.push([8_000_000, 8_120_000]);
    expect(summaryOf(await run(context(talkDoc(), media), "remove_pauses", args))).toBe(summary);
  });

  test("a kept part shorter than 120 ms between two pauses is dropped and counts as removed", async () => {
    const media = talkMedia();
    media.a_vid!.silences = [
      [2_000_000, 3_000_000],
      [3_100_000, 4_000_000],
    ];
    const ctx = context(talkDoc(), media);
    expect(summaryOf(await run(ctx, "remove_pauses", { padding_ms: 0 }))).toBe(
      "Removed 2 pauses (2.0 s in total). The main track is now 8.0 s long.",
    );
    expect(v1(ctx).map((c) => c.sourceInUs)).toEqual([0, 4_000_000]);
  });

  test("returns normal-speed clips without the look: only sound, fit, the first entrance and the last exit survive", async () => {
    const doc = talkDoc();
    track(doc, "t_v1").clips = [
      clip("c_styled", 1_000_000, 5_000_000, 0, {
        speed: 2,
        look: "warm",
        gainDb: -3,
        muted: true,
        fit: "fill",
        fadeInUs: 500_000,
        fadeOutUs: 400_000,
        animIn: { kind: "fade", durationUs: 300_000 },
        animOut: { kind: "zoom", durationUs: 300_000 },
        punches: [{ atUs: 100_000, amount: 0.1 }],
      }),
    ];
    const ctx = context(doc);
    expect(summaryOf(await run(ctx, "remove_pauses"))).toBe(
      "Removed 1 pauses (0.7 s in total). The main track is now 5.3 s long.",
    );
    const [first, last] = v1(ctx);
    expect(first).toMatchObject({
      startUs: snap(1_000_000),
      gainDb: -3,
      muted: true,
      fit: "fill",
      fadeInUs: 500_000,
      fadeOutUs: 0,
      animIn: { kind: "fade" },
    });
    expect(last).toMatchObject({
      gainDb: -3,
      muted: true,
      fit: "fill",
      fadeInUs: 0,
      fadeOutUs: 400_000,
      animOut: { kind: "zoom" },
    });
    for (const c of v1(ctx)) {
      expect(c.look).toBeUndefined();
      expect(c.speed).toBeUndefined();
      expect(c.punches).toBeUndefined();
    }
    expect(first?.animOut).toBeUndefined();
    expect(last?.animIn).toBeUndefined();
  });

  test.each([
    [
      "an empty timeline",
      (d: ProjectDocument) => (track(d, "t_v1").clips = []),
      talkMedia(),
      "Error: The timeline is empty. Add footage first.",
    ],
    [
      "nothing transcribed",
      () => {},
      {},
      "Error: None of the clips on the timeline has been transcribed yet, so Zuv doesn't know where the pauses are. Transcribe them first.",
    ],
    [
      "a locked main track",
      (d: ProjectDocument) => (track(d, "t_v1").locked = true),
      talkMedia(),
      'Error: Track "V1" is locked. Unlock it first.',
    ],
  ])("%s is refused and nothing changes", async (_name, change, media: DirectorMediaMap, text) => {
    const doc = talkDoc();
    change(doc);
    const ctx = context(doc, media);
    expect(summaryOf(await run(ctx, "remove_pauses"))).toBe(text);
    expect(ctx.doc).toBe(doc);
    expect(ctx.ops).toEqual([]);
  });
});

describe("remove_pauses with a file not transcribed yet", () => {
  test("cuts the pauses of the transcribed talk and names the file whose pauses stay", async () => {
    const doc = talkDoc();
    doc.assets.a_two = { ...video, id: "a_two", name: "B-cam.mp4", path: "/media/B-cam.mp4" };
    track(doc, "t_v1").clips.push(clip("c_bcam", 10_000_000, 4_000_000, 0, { assetId: "a_two" }));
    const ctx = context(doc);
    expect(summaryOf(await run(ctx, "remove_pauses"))).toBe(
      'Removed 1 pauses (0.7 s in total). The main track is now 13.3 s long. Not transcribed yet, so their pauses stay: "B-cam.mp4" (a_two).',
    );
  });
});

describe("keep_segments", () => {
  const second: Asset = {
    ...video,
    id: "a_two",
    name: "Second.mp4",
    path: "/media/Second.mp4",
    probe: { ...video.probe!, durationUs: 30_000_000 },
  };
  const media = (): DirectorMediaMap => ({
    a_vid: {
      sentences: Array.from({ length: 16 }, (_, i) => sentence(i, i * 0.6, i * 0.6 + 0.5)),
      silences: [],
      transcribed: true,
    },
    a_two: {
      sentences: [sentence(3, 10, 12), sentence(4, 12.1, 14), sentence(5, 15, 17)],
      // 14.0–15.0 is a pause inside the range; 12.0–12.1 is too short to cut.
      silences: [
        [12_000_000, 12_100_000],
        [14_000_000, 15_000_000],
      ],
      transcribed: true,
    },
    a_aud: { sentences: [sentence(0, 0, 1)], silences: [], transcribed: true },
  });

  test("builds the main track from 0 in the given order, each range widened by 120 ms and without its inner pauses", async () => {
    const doc = withAsset(talkDoc(), second);
    const ctx = context(doc, media());
    const segments = [
      { asset_id: "a_vid", from_sentence: 12, to_sentence: 14 },
      { asset_id: "a_two", from_sentence: 3, to_sentence: 5 },
    ];
    expect(summaryOf(await run(ctx, "keep_segments", { segments }))).toBe("Built the cut from 2 segments: 8.5 s long.");
    // a_vid 7.2–8.9 s widened to 7.08–9.02; a_two 10–17 s widened to 9.88–17.12, split around 14.15–14.85.
    expect(v1(ctx).map((c) => [c.assetId, c.sourceInUs])).toEqual([
      ["a_vid", 7_080_000],
      ["a_two", 9_880_000],
      ["a_two", 14_850_000],
    ]);
    expect(v1(ctx)[0]?.startUs).toBe(0);
    // Without the pause removal the second range stays whole.
    const whole = context(withAsset(talkDoc(), second), media());
    expect(summaryOf(await run(whole, "keep_segments", { segments: segments.slice(1), remove_pauses: false }))).toBe(
      "Built the cut from 1 segment: 7.2 s long.",
    );
    expect(v1(whole).map((c) => c.sourceInUs)).toEqual([9_880_000]);
  });

  test.each([
    [[], "Error: Give at least one segment to keep."],
    [[{ asset_id: "a_none", from_sentence: 0, to_sentence: 0 }], 'Error: There is no media with id "a_none".'],
    [[{ asset_id: "a_img", from_sentence: 0, to_sentence: 0 }], 'Error: "Logo.png" is an image; it has no speech.'],
    [[{ asset_id: "a_two", from_sentence: 3, to_sentence: 3 }], 'Error: "Second.mp4" hasn\'t been transcribed yet.'],
    [[{ asset_id: "a_vid", from_sentence: 20, to_sentence: 30 }], 'Error: "Interview.mp4" has no sentence 20.'],
    [[{ asset_id: "a_vid", from_sentence: 2, to_sentence: 30 }], 'Error: "Interview.mp4" has no sentence 30.'],
    [
      [{ asset_id: "a_vid", from_sentence: 5, to_sentence: 2 }],
      "Error: from_sentence must not be after to_sentence (5 > 2).",
    ],
    [
      [
        { asset_id: "a_vid", from_sentence: 0, to_sentence: 1 },
        { asset_id: "a_aud", from_sentence: 0, to_sentence: 0 },
      ],
      "Error: Segments must all be video or all be audio.",
    ],
  ])("%j is refused", async (segments, text) => {
    const m = media();
    delete m.a_two;
    const ctx = context(withAsset(talkDoc(), second), m);
    expect(summaryOf(await run(ctx, "keep_segments", { segments }))).toBe(text);
    expect(ctx.ops).toEqual([]);
  });

  test("audio segments go on the first audio track when the main track is video; without one they are refused", () => {
    const ctx = context(talkDoc(), media());
    keepSegmentsOps(ctx, {
      segments: [{ asset_id: "a_aud", from_sentence: 0, to_sentence: 0 }],
      removePauses: true,
    }).ops.forEach((op) => expect(op).toMatchObject({ trackId: "t_a1" }));
    const noAudio = talkDoc();
    activeSeq(noAudio).tracks = activeSeq(noAudio).tracks.filter((t) => t.kind === "video");
    expect(() =>
      keepSegmentsOps(context(noAudio, media()), {
        segments: [{ asset_id: "a_aud", from_sentence: 0, to_sentence: 0 }],
        removePauses: true,
      }),
    ).toThrow("There is no audio track to put this on.");
  });
});

describe("delete_range", () => {
  function rangeDoc() {
    const doc = fixtureDoc();
    track(doc, "t_v1").clips = [clip("c_long", 8_000_000, 7_000_000, 0), clip("c_after", 16_000_000, 1_000_000, 0)];
    const a1 = track(doc, "t_a1");
    a1.locked = true;
    a1.clips = [clip("c_locked", 8_000_000, 7_000_000, 0)];
    return doc;
  }

  test("splits at both edges and ripple-deletes the middle; locked tracks keep their place", async () => {
    const ctx = context(rangeDoc(), {});
    expect(summaryOf(await run(ctx, "delete_range", { start_sec: 10, end_sec: 12 }))).toBe(
      "Removed 2.0 s from 10.0 s to 12.0 s.",
    );
    expect(ctx.ops).toEqual([
      { type: "clip.split", clipId: "c_long", atUs: 10_000_000, newClipId: "c_gen1" },
      { type: "clip.split", clipId: "c_gen1", atUs: 12_000_000, newClipId: "c_gen2" },
      { type: "clip.delete", clipIds: ["c_gen1"], ripple: true },
    ]);
    expect(v1(ctx).map((c) => [c.id, c.startUs, c.durationUs])).toEqual([
      ["c_long", 8_000_000, 2_000_000],
      ["c_gen2", 10_000_000, 3_000_000],
      ["c_after", 14_000_000, 1_000_000],
    ]);
    expect(track(ctx.doc, "t_a1").clips.map((c) => [c.startUs, c.durationUs])).toEqual([[8_000_000, 7_000_000]]);
  });

  test.each([
    [{ start_sec: 5, end_sec: 5 }, "Error: end_sec must be after start_sec."],
    [{ start_sec: 5 }, "Error: end_sec must be after start_sec."],
    [{ start_sec: 0, end_sec: 4 }, "Nothing is on the timeline in that range."],
  ])("%j", async (args, text) => {
    const ctx = context(rangeDoc(), {});
    expect(summaryOf(await run(ctx, "delete_range", args))).toBe(text);
    expect(ctx.ops).toEqual([]);
  });

  test("serves the interface's delete-range action with an empty media map", () => {
    const r = deleteRangeOps({ doc: rangeDoc(), newId: countingIds() }, { startSec: 7, endSec: 9 });
    expect(r.ops.map((o) => o.type)).toEqual(["clip.split", "clip.delete"]);
  });
});

describe("fit_to_duration", () => {
  const long: Asset = { ...video, id: "a_long", probe: { ...video.probe!, durationUs: 60_000_000 } };
  const lengthDoc = (us: number) => {
    const doc = withAsset(talkDoc(), long);
    track(doc, "t_v1").clips = [clip("c_l", 0, us, 0, { assetId: "a_long" })];
    return doc;
  };

  test.each([
    // Within 5 %: nothing to do.
    [lengthDoc(31_200_000), {}, 30, "It is already 31.2 s, within the target of 30.0 s.", false],
    // Above, with no pause to take out: the pause pass gives nothing, and 32 s is within 8 %.
    [lengthDoc(32_000_000), {}, 30, "Tightened the pauses: 32.0 s → 32.0 s (target 30.0 s).", false],
    // The pause pass (350 ms, 100 ms padding) takes 0.8 s out of the 10 s interview.
    [talkDoc(), talkMedia(), 9, "Tightened the pauses: 10.0 s → 9.2 s (target 9.0 s).", true],
    [
      talkDoc(),
      talkMedia(),
      5,
      "Tightening pauses brings it from 10.0 s to 9.2 s, still above the 5.0 s target. Choose the strongest sentences adding up to about 5.0 s and call keep_segments with them.",
      true,
    ],
    // The target never goes below 1 s.
    [
      talkDoc(),
      {},
      0.2,
      "Tightening pauses brings it from 10.0 s to 10.0 s, still above the 1.0 s target. Choose the strongest sentences adding up to about 1.0 s and call keep_segments with them.",
      false,
    ],
  ])("%#: %s", async (doc, media, seconds, text, edits) => {
    const ctx = context(doc, media);
    expect(summaryOf(await run(ctx, "fit_to_duration", { seconds }))).toBe(text);
    expect(ctx.ops.length > 0).toBe(edits);
  });

  test("an empty timeline is refused", () => {
    const doc = talkDoc();
    track(doc, "t_v1").clips = [];
    expect(() => fitToDurationOps(context(doc), { seconds: 10 })).toThrow("The timeline is empty. Add footage first.");
  });
});

describe("set_format", () => {
  test("9:16 on a landscape sequence updates it and fills every clip of the unlocked video tracks; asking again changes nothing", async () => {
    const doc = talkDoc();
    track(doc, "t_v2").clips = [clip("c_top", 0, 1_000_000, 0, { fit: "fill" })];
    track(doc, "t_v2").locked = true;
    track(doc, "t_v1").clips.push(clip("c_more", 10_000_000, 1_000_000, 0));
    const ctx = context(doc);
    expect(await run(ctx, "set_format", { aspect: "9:16" })).toBe(
      "Changed the format to Vertical 9:16 (1080×1920); video fills the frame with a centred crop.",
    );
    expect(ctx.ops).toEqual([
      { type: "sequence.update", patch: { width: 1080, height: 1920 } },
      { type: "clip.update", clipId: "c_talk", patch: { fit: "fill" } },
      { type: "clip.update", clipId: "c_more", patch: { fit: "fill" } },
    ]);
    expect(await run(ctx, "set_format", { aspect: "9:16" })).toBe("The sequence is already 9:16.");
    expect(await run(ctx, "set_format", { aspect: "3:2" })).toBe(
      'Error: Unknown format "3:2". Use 16:9, 9:16, 1:1 or 4:5.',
    );
    expect(ctx.ops).toHaveLength(3);
  });

  test("a title on the sequence is laid out again for the new frame, keeping its text and length", async () => {
    const doc = talkDoc();
    const long = "A title long enough to need the whole width of a wide frame";
    doc.assets.a_title = newMotionAsset("a_title", "text", { text: long, seconds: 3 }, activeSeq(doc));
    track(doc, "t_v2").clips = [clip("c_title", 0, 3_000_000, 0, { assetId: "a_title" })];
    const ctx = context(doc);
    await run(ctx, "set_format", { aspect: "9:16" });
    const title = ctx.doc.assets.a_title!;
    const portrait = newMotionAsset("a_title", "text", { text: long, seconds: 3 }, { width: 1080, height: 1920 });
    expect(title.motion).toEqual(portrait.motion);
    expect(title.motion).not.toEqual(doc.assets.a_title.motion);
    expect([title.probe?.width, title.probe?.height]).toEqual([1080, 1920]);
    expect(track(ctx.doc, "t_v2").clips[0]).toMatchObject({ id: "c_title", durationUs: 3_000_000 });
  });
});

describe("edit_timeline", () => {
  const add = (id: string, startUs: number) => ({
    type: "clip.add",
    trackId: "t_v2",
    clip: { id, assetId: "a_vid", startUs, durationUs: 1_000_000 },
  });

  test.each([
    [[], "Error: ops must be a non-empty list."],
    ["clip.add", "Error: ops must be a non-empty list."],
    [
      [add("c_ok", 0), { type: "asset.add", asset: { id: "a_new", kind: "image", name: "x", path: "/x.png" } }],
      "Error in op 2: use import_image or add_motion to add media.",
    ],
    [
      [add("c_ok", 0), { ...add("c_bad", 0), clip: { id: "c_bad", assetId: "a_vid", startUs: 0, durationUs: 0.5 } }],
      "Error in op 2: clip.durationUs Invalid input: expected int, received number",
    ],
    [
      [add("c_one", 0), add("c_two", 0), { type: "clip.delete", clipIds: ["c_none"] }],
      "Error: There is no clip c_none",
    ],
  ])("%j is refused and nothing is applied", async (ops, text) => {
    const ctx = context();
    expect(summaryOf(await run(ctx, "edit_timeline", { ops }))).toBe(text);
    expect(ctx.ops).toEqual([]);
    expect(ctx.doc).toEqual(talkDoc());
  });

  test("applies all operations together; a split without newClipId gets its id here, so later operations and the project agree", async () => {
    const ctx = context();
    const ops = [add("c_x", 0), { type: "clip.split", clipId: "c_talk", atUs: 5_000_000 }];
    expect(summaryOf(await run(ctx, "edit_timeline", { ops }))).toBe("Applied 2 timeline operations.");
    expect(ctx.ops[1]).toEqual({ type: "clip.split", clipId: "c_talk", atUs: 5_000_000, newClipId: "c_gen1" });
    expect(
      summaryOf(
        await run(ctx, "edit_timeline", { ops: [{ type: "clip.delete", clipIds: ["c_gen1"], ripple: false }] }),
      ),
    ).toBe("Applied 1 timeline operation.");
    // The store applies the same operations with its own id maker and gets the same document.
    expect(applyEdits(talkDoc(), ctx.ops, { newId: (p) => `${p}_other` }).doc).toEqual(ctx.doc);
  });

  test("the tool asks for at most 60 operations at once", () => {
    const t = directorTools.find((x) => x.function.name === "edit_timeline")!;
    expect(t.function.parameters.properties.ops).toMatchObject({ type: "array", minItems: 1, maxItems: 60 });
    expect(t.function.description).toContain("clip.split {clipId, atUs, newClipId?}");
  });
});

describe("set_look and set_speed", () => {
  test.each([
    [{ look: "film" }, "Gave 1 clips the film look.", { look: "film" }],
    [{ look: "none" }, "Removed the look from 1 clips.", { look: null }],
    [{ look: "film", clip_ids: ["c_none"] }, "Error: None of those clips are on an unlocked video track.", null],
    [
      { look: "sepia" },
      'Error: Operation 1 is invalid: patch.look: Invalid option: expected one of "punchy"|"vivid"|"film"|"warm"|"cool"|"mono"|"fade"',
      null,
    ],
  ])("set_look %j", async (args, text, patch) => {
    const ctx = context();
    expect(await run(ctx, "set_look", args)).toBe(text);
    expect(ctx.ops).toEqual(patch ? [{ type: "clip.update", clipId: "c_talk", patch }] : []);
  });

  test("set_look without video clips", async () => {
    const doc = talkDoc();
    track(doc, "t_v1").clips = [];
    expect(await run(context(doc), "set_look", { look: "warm" })).toBe(
      "Error: There are no video clips on the timeline.",
    );
  });

  test.each([
    [{ clip_id: "c_talk", speed: 0.5 }, "Set c_talk to 0.5× speed.", 0.5],
    [{ clip_id: "c_talk", speed: 1 }, "Set c_talk to 1× speed.", null],
    // The whole 10 s file at double speed lasts 5 s: the answer says the clip got shorter.
    [
      { clip_id: "c_talk", speed: 2 },
      "Set c_talk to 2× speed. The file runs out at that speed: the clip is now 5.0 s long, not 10.0 s.",
      2,
    ],
    [{ clip_id: "c_talk", speed: 5 }, "Error: Speed must be between 0.25 (slow) and 4 (fast).", undefined],
    [{ clip_id: "c_talk", speed: "fast" }, "Error: Speed must be between 0.25 (slow) and 4 (fast).", undefined],
    [{ clip_id: "c_none", speed: 2 }, 'Error: There is no clip "c_none".', undefined],
  ])("set_speed %j", async (args, text, speed) => {
    const ctx = context();
    expect(await run(ctx, "set_speed", args)).toBe(text);
    expect(ctx.ops).toEqual(speed === undefined ? [] : [{ type: "clip.update", clipId: "c_talk", patch: { speed } }]);
  });
});

describe("transitions", () => {
  // Clips 1–2 touch, 2–3 have a gap.
  function cutsDoc() {
    const doc = talkDoc();
    track(doc, "t_v1").clips = [
      clip("c_1", 0, 2_000_000, 0),
      clip("c_2", 2_000_000, 600_000, 2_000_000),
      clip("c_3", 3_000_000, 1_000_000, 3_000_000),
    ];
    return doc;
  }

  test.each(transitionKinds.map((k) => [k] as const))("%s has its default length and its patches", (kind) => {
    const [out, into] = transitionOps(activeSeq(talkDocWith()), "c_a", kind) as Array<{
      patch: Record<string, unknown>;
    }>;
    const t = transitionDurations[kind];
    const h = Math.max(1, Math.round(t / 2));
    const want: Record<string, [Record<string, unknown>, Record<string, unknown>]> = {
      flash: [
        { animOut: null, dipOut: null },
        { animIn: null, dipIn: { color: "white", durationUs: 160_000 } },
      ],
      "dip-black": [
        { animOut: null, dipOut: { color: "black", durationUs: h } },
        { animIn: null, dipIn: { color: "black", durationUs: h } },
      ],
      "dip-white": [
        { animOut: null, dipOut: { color: "white", durationUs: h } },
        { animIn: null, dipIn: { color: "white", durationUs: h } },
      ],
      "whip-left": [
        { dipOut: null, animOut: { kind: "slide-left", durationUs: h } },
        { dipIn: null, animIn: { kind: "slide-left", durationUs: h } },
      ],
      "whip-right": [
        { dipOut: null, animOut: { kind: "slide-right", durationUs: h } },
        { dipIn: null, animIn: { kind: "slide-right", durationUs: h } },
      ],
      zoom: [
        { dipOut: null, animOut: { kind: "zoom", durationUs: h } },
        { dipIn: null, animIn: { kind: "zoom", durationUs: h } },
      ],
      none: [
        { animOut: null, dipOut: null },
        { animIn: null, dipIn: null },
      ],
    };
    expect([out?.patch, into?.patch]).toEqual(want[kind]);
  });

  function talkDocWith() {
    const doc = talkDoc();
    track(doc, "t_v1").clips = [clip("c_a", 0, 3_000_000, 0), clip("c_b", 3_000_000, 3_000_000, 3_000_000)];
    return doc;
  }

  test("without clip_id: every cut of the lowest unlocked video track with more than one clip", async () => {
    const ctx = context(cutsDoc());
    expect(await run(ctx, "add_transition", { kind: "flash" })).toBe("Added flash at 1 cut.");
    expect(ctx.ops.map((o) => (o as { clipId: string }).clipId)).toEqual(["c_1", "c_2"]);
    expect(await run(ctx, "add_transition", { kind: "none" })).toBe("Removed transitions at 1 cut.");
  });

  test("a requested 800 ms dip to black is capped at the shorter clip: 0.6 s, 0.3 s on each side", async () => {
    const ctx = context(cutsDoc());
    expect(await run(ctx, "add_transition", { kind: "dip-black", clip_id: "c_1", duration_ms: 800 })).toBe(
      "Added dip-black at 1 cut.",
    );
    expect(track(ctx.doc, "t_v1").clips[0]?.dipOut).toEqual({ color: "black", durationUs: 300_000 });
    expect(track(ctx.doc, "t_v1").clips[1]?.dipIn).toEqual({ color: "black", durationUs: 300_000 });
  });

  test.each([
    [{ kind: "wipe" }, "Error: kind must be one of flash, dip-black, dip-white, whip-left, whip-right, zoom, none."],
    [{ kind: "zoom", clip_id: "c_2" }, "Error: A transition needs the next clip to start right where this one ends"],
    [{ kind: "zoom", clip_id: "c_gone" }, "Error: That clip isn't on the timeline"],
  ])("%j", async (args, text) => {
    expect(await run(context(cutsDoc()), "add_transition", args)).toBe(text);
  });

  test("no touching clips: no cut to put it on", async () => {
    const doc = cutsDoc();
    track(doc, "t_v1").clips.splice(0, 1);
    expect(await run(context(doc), "add_transition", { kind: "flash" })).toBe(
      "Error: There are no cuts (clips that touch) to put a transition on.",
    );
  });

  test("the two plain errors of transitionOps are plain errors for the timeline's menu", () => {
    expect(() => transitionOps(activeSeq(cutsDoc()), "c_3", "flash")).toThrow(
      new Error("A transition needs the next clip to start right where this one ends"),
    );
  });
});

describe("reading tools", () => {
  test("get_transcript reads the sentences overlapping a range of the file", async () => {
    const media: DirectorMediaMap = {
      a_vid: {
        sentences: [
          sentence(0, 20, 27),
          sentence(1, 28, 31, "Across the edge."),
          sentence(2, 35, 39),
          sentence(3, 40.5, 44),
        ],
        silences: [],
        transcribed: true,
      },
    };
    const ctx = context(talkDoc(), media);
    expect(await run(ctx, "get_transcript", { asset_id: "a_vid", from_sec: 30, to_sec: 40 })).toBe(
      "1 [28.0–31.0] Across the edge.\n2 [35.0–39.0] Sentence 2.",
    );
    expect((await run(ctx, "get_transcript", { asset_id: "a_vid", from_sec: "x" })).split("\n")).toHaveLength(4);
    expect(await run(ctx, "get_transcript", { asset_id: "a_vid", from_sec: 100 })).toBe("No sentences in that range.");
    expect(await run(ctx, "get_transcript", { asset_id: "a_aud" })).toBe('Error: "a_aud" has no transcript.');
  });

  test("search_footage lists at most 20 hits", async () => {
    const hit = (n: number) => ({
      assetId: "a_vid",
      sentence: n,
      startUs: n * 1_000_000,
      endUs: n * 1_000_000 + 500_000,
      text: `Hit ${n}.`,
      snippet: "",
    });
    const ctx = {
      ...context(),
      search: async (q: string) => (q === "price" ? Array.from({ length: 25 }, (_, i) => hit(i)) : []),
    };
    const lines = (await run(ctx, "search_footage", { query: "price" })).split("\n");
    expect(lines).toHaveLength(20);
    expect(lines[3]).toBe("a_vid sentence 3 [3.0–3.5] Hit 3.");
    expect(await run(ctx, "search_footage", { query: "nothing" })).toBe(
      "Nothing found. Try other words, or read the transcript.",
    );
  });

  test("add_captions always answers that captions are coming; an unknown tool names itself; a failing search reads as an error", async () => {
    expect(await run(context(), "add_captions", { style: "bold" })).toBe(
      "Error: captions on the video aren't available in this version of Zuv yet. Tell the user they're coming soon, and continue with the rest.",
    );
    expect(await run(context(), "cut_everything")).toBe('Error: there is no tool called "cut_everything".');
    expect(await run(context(), "toString")).toBe('Error: there is no tool called "toString".');
    const failing = { ...context(), search: () => Promise.reject(new Error("No project is open")) };
    expect(await run(failing, "search_footage", { query: "x" })).toBe("Error: No project is open");
  });
});

test("removePausesOps leaves the other tracks where they are", () => {
  const doc = talkDoc();
  track(doc, "t_a1").clips = [clip("c_song", 0, 5_000_000, 0, { assetId: "a_aud" })];
  const ctx = context(doc);
  const r = removePausesOps(ctx, {});
  expect(r.ops.every((o) => o.type === "clip.delete" || (o as { trackId?: string }).trackId === "t_v1")).toBe(true);
});

describe("the main track is the one with the footage", () => {
  // A title on a track above the talk, as add_motion puts it: a motion graphic of 3 s at 1 s on V2.
  const titled = () => {
    const doc = talkDoc();
    doc.assets.a_title = newMotionAsset("a_title", "text", { text: "Rain", seconds: 3 }, activeSeq(doc));
    track(doc, "t_v2").clips = [clip("c_title", 1_000_000, 3_000_000, 0, { assetId: "a_title" })];
    return doc;
  };

  test.each([
    ["remove_pauses", {}, "Removed 1 pauses (0.7 s in total). The main track is now 9.3 s long."],
    [
      "keep_segments",
      { segments: [{ asset_id: "a_vid", from_sentence: 1, to_sentence: 2 }] },
      "Built the cut from 1 segment: 7.1 s long.",
    ],
    ["fit_to_duration", { seconds: 9 }, "Tightened the pauses: 10.0 s → 9.2 s (target 9.0 s)."],
  ])("%s works on the talk under a title and leaves the title where it is", async (tool, args, text) => {
    const ctx = context(titled());
    expect(summaryOf(await run(ctx, tool, args))).toBe(text);
    expect(track(ctx.doc, "t_v2").clips).toEqual(track(titled(), "t_v2").clips);
    expect(v1(ctx).every((c) => c.assetId === "a_vid" && c.origin === "ai")).toBe(true);
  });

  test("a still or a graphic on a track of its own never makes it main, however long", async () => {
    const doc = titled();
    track(doc, "t_v2").clips = [clip("c_logo", 0, 30_000_000, 0, { assetId: "a_img" })];
    const ctx = context(doc);
    expect(summaryOf(await run(ctx, "fit_to_duration", { seconds: 9 }))).toBe(
      "Tightened the pauses: 10.0 s → 9.2 s (target 9.0 s).",
    );
    expect(track(ctx.doc, "t_v2").clips.map((c) => c.id)).toEqual(["c_logo"]);
  });
});

describe("keep_segments keeps what other tracks and the cut's own track show", () => {
  const title = (doc: ProjectDocument) => {
    doc.assets.a_title = newMotionAsset("a_title", "text", { text: "Rain", seconds: 3 }, activeSeq(doc));
    return doc;
  };
  const segments = [{ asset_id: "a_vid", from_sentence: 1, to_sentence: 2 }];

  test("with the talk not on the timeline, the cut goes on the free lowest track and the title on top stays", async () => {
    const doc = title(fixtureDoc());
    track(doc, "t_v1").clips = [];
    track(doc, "t_v2").clips = [clip("c_title", 0, 3_000_000, 0, { assetId: "a_title" })];
    const ctx = context(doc);
    expect(await run(ctx, "keep_segments", { segments })).toMatch(/^Built the cut from 1 segment: 7\.1 s long\.\n/);
    expect(track(ctx.doc, "t_v2").clips.map((c) => c.id)).toEqual(["c_title"]);
    expect(v1(ctx).every((c) => c.assetId === "a_vid")).toBe(true);
  });

  test("a picture and a title on the talk's own track move up, named in the answer; the talk is replaced", async () => {
    const doc = title(talkDoc());
    track(doc, "t_v1").clips.push(
      clip("c_logo", 10_000_000, 2_000_000, 0, { assetId: "a_img" }),
      clip("c_title", 12_000_000, 3_000_000, 0, { assetId: "a_title" }),
    );
    // V2 is taken where the title is, so the title gets a new top track.
    track(doc, "t_v2").clips = [clip("c_broll", 12_500_000, 1_000_000)];
    const ctx = context(doc);
    const text = await run(ctx, "keep_segments", { segments });
    expect(summaryOf(text)).toBe(
      "Built the cut from 1 segment: 7.1 s long. Kept 2 graphics and pictures c_logo, c_title by moving them up to V2, V3, above the cut.",
    );
    const seq = activeSeq(ctx.doc);
    expect(seq.tracks.map((t) => [t.name, t.clips.map((c) => [c.id, c.startUs])])).toEqual([
      ["V3", [["c_title", 12_000_000]]],
      [
        "V2",
        [
          ["c_logo", 10_000_000],
          ["c_broll", 12_500_000],
        ],
      ],
      ["V1", v1(ctx).map((c) => [c.id, c.startUs])],
      ["A1", []],
      ["A2", []],
    ]);
    expect(v1(ctx).every((c) => c.assetId === "a_vid")).toBe(true);
  });
});

describe("the ids the tools hand out name clips in the tools that take clips", () => {
  // A title as add_motion makes it: its answer gives the file id a_title and the clip id c_title.
  const titled = () => {
    const doc = talkDoc();
    doc.assets.a_title = newMotionAsset("a_title", "text", { text: "Rain", seconds: 3 }, activeSeq(doc));
    track(doc, "t_v1").clips = [clip("c_a", 0, 5_000_000), clip("c_b", 5_000_000, 5_000_000, 5_000_000)];
    track(doc, "t_v2").clips = [clip("c_title", 1_000_000, 3_000_000, 0, { assetId: "a_title" })];
    return doc;
  };
  test.each([
    ["set_look", { look: "warm", clip_ids: ["a_title"] }, "Gave 1 clips the warm look.", "c_title"],
    ["set_speed", { clip_id: "a_title", speed: 0.5 }, "Set c_title to 0.5× speed.", "c_title"],
    ["animate_clip", { clip_id: "a_title", preset: "pulse" }, 'Animated c_title with "Pulse".', "c_title"],
  ])("%s %j", async (tool, args, text, changed) => {
    const ctx = context(titled());
    expect(await run(ctx, tool, args)).toBe(text);
    expect(ctx.ops.map((op) => (op.type === "clip.update" ? op.clipId : op.type))).toContain(changed);
  });
});

describe("refusals that change nothing", () => {
  test.each([
    [
      "fit_to_duration without seconds",
      "fit_to_duration",
      {},
      talkMedia(),
      "Error: fit_to_duration needs seconds: the length to reach, a number of seconds (at least 1). Nothing was changed.",
    ],
    [
      "remove_pauses with only a shot analysis",
      "remove_pauses",
      {},
      {
        a_vid: {
          sentences: [],
          silences: [],
          transcribed: false,
          shots: [
            {
              idx: 0,
              startUs: 0,
              endUs: 10_000_000,
              motion: 0.2,
              brightness: 0.5,
              contrast: 0.5,
              colorfulness: 0.5,
              sharpness: 0.5,
              bestUs: 5_000_000,
            },
          ],
        },
      },
      "Error: None of the clips on the timeline has been transcribed yet, so Zuv doesn't know where the pauses are. Transcribe them first.",
    ],
  ] as const)("%s", async (_name, tool, args, media, text) => {
    const ctx = context(talkDoc(), media as DirectorMediaMap);
    expect(await run(ctx, tool, args)).toBe(text);
    expect(ctx.ops).toEqual([]);
    expect(ctx.doc).toEqual(talkDoc());
  });
});
