import { describe, expect, test } from "vitest";
import {
  type Rhythm,
  applyEdits,
  type Asset,
  type Clip,
  type ProjectDocument,
  findClip,
  snapToFrame,
} from "@/foundations";
import { activeSeq, clip, countingIds, fixtureDoc, track } from "@/foundations/testing";
import { newMotionAsset } from "@/motion";
import type { DirectorContext } from "./context";
import type { DirectorMediaMap, DirectorShot, RankedShot } from "./media";
import { assignShots, beatCutPoints, chooseSongWindow, type MusicStyle, type Slot } from "./musicTools";
import { runDirector } from "./loop";
import { calls, context, finish, plan, runInput, scriptedModel } from "./testing";
import { executeDirectorTool } from "./tools";

const s = 1_000_000;
const snap = (us: number) => snapToFrame(us, { num: 30, den: 1 });

/**
 * A song of `count` beats every `periodUs`, a downbeat every 4; `energy(i)` per beat; sections and the drop
 * as given.
 */
function rhythm(count: number, energy: (i: number) => number, extra: Partial<Rhythm> = {}, periodUs = 500_000): Rhythm {
  return {
    bpm: 60_000_000 / periodUs,
    beats: Array.from({ length: count }, (_, i) => ({
      tUs: i * periodUs,
      downbeat: i % 4 === 0,
      strength: 1,
      energy: energy(i),
    })),
    sections: [],
    dropUs: null,
    ...extra,
  };
}

// 120 BPM, 64 beats (0–31.5 s): quiet to 8 s, mid to 16 s, loud to 24 s, mid after; the drop at 16 s.
const songEnergy = (i: number) => (i < 16 ? 0.2 : i < 32 ? 0.5 : i < 48 ? 0.9 : 0.5);
const sections = [
  { startUs: 0, endUs: 8 * s, energy: 0.2, label: "low" },
  { startUs: 8 * s, endUs: 16 * s, energy: 0.5, label: "mid" },
  { startUs: 16 * s, endUs: 24 * s, energy: 0.9, label: "high" },
  { startUs: 24 * s, endUs: 32 * s, energy: 0.5, label: "mid" },
];
const song = (extra: Partial<Rhythm> = {}) => rhythm(64, songEnergy, { sections, dropUs: 16 * s, ...extra });

describe("chooseSongWindow", () => {
  test.each([
    // hype: the loudest 10 s with the drop early in them; a requested start takes the nearest downbeat (the first on a tie).
    ["hype", 10, undefined, song(), [14, 24]],
    ["hype", 10, 15, song(), [14, 24]],
    ["hype", 10, 17.2, song(), [18, 28]],
    // Without the drop hype takes the first of the equally loud windows.
    ["hype", 10, undefined, song({ dropUs: null }), [14, 24]],
    // chill: the stretch whose energy is nearest to the middle.
    ["chill", 10, undefined, song(), [6, 16]],
    // cinematic: quiet first half, loud second half, the drop in the second half.
    ["cinematic", 10, undefined, song(), [10, 20]],
    ["cinematic", 10, undefined, song({ dropUs: 23 * s }), [14, 24]],
    // No downbeat within a bar (capped at 0.1 × 7 s) of the ideal end: the nearest beat ends it.
    ["hype", 7, undefined, song(), [14, 21]],
    // Longer than the song allows: from the first beat to the last.
    ["hype", 40, undefined, song(), [0, 31.5]],
  ] as const)("%s, %d s, start %s", (style, target, start, r, want) => {
    const [a, b] = chooseSongWindow(r, target * s, style as MusicStyle, start === undefined ? undefined : start * s);
    expect([a / s, b / s]).toEqual(want);
  });
});

describe("beatCutPoints", () => {
  const flat = (energy: number, extra: Partial<Rhythm> = {}, period = 500_000) =>
    rhythm(33, () => energy, extra, period);
  const every = (step: number, upTo: number) => Array.from({ length: Math.ceil(upTo / step) }, (_, i) => i * step);
  test.each([
    ["hype", 0.9, every(1, 32)],
    ["hype", 0.5, every(2, 32)],
    ["hype", 0.2, every(4, 32)],
    ["chill", 0.9, every(2, 32)],
    ["chill", 0.2, every(4, 32)],
    ["cinematic", 0.9, every(2, 32)],
    ["cinematic", 0.5, every(4, 32)],
    ["cinematic", 0.2, every(8, 32)],
  ] as const)("%s at energy %d cuts every few beats", (style, energy, beats) => {
    expect(beatCutPoints(flat(energy), [0, 16 * s], style)).toEqual(beats.map((i) => i * 500_000));
  });

  test("a step shrinks to land on the drop, and grows until the cut is 300 ms after the last", () => {
    // Quiet cinematic: every 8 beats, but the drop at beat 5 takes a cut of its own.
    expect(beatCutPoints(flat(0.2, { dropUs: 2_500_000 }), [0, 16 * s], "cinematic").map((t) => t / 500_000)).toEqual([
      0, 5, 13, 21, 29,
    ]);
    // 250 ms beats, loud hype: every beat would be closer than 300 ms, so every second beat.
    expect(beatCutPoints(flat(0.9, {}, 250_000), [0, 2 * s], "hype").map((t) => t / 250_000)).toEqual([0, 2, 4, 6]);
  });
});

const ranked = (assetId: string, extra: Partial<RankedShot> = {}): RankedShot => ({
  assetId,
  idx: 0,
  startUs: 0,
  endUs: 10 * s,
  bestUs: 5 * s,
  quality: 0.5,
  motion: 0.2,
  tags: [],
  still: false,
  ...extra,
});
const slots = (n: number, energy = 0.5, durUs = s): Slot[] =>
  Array.from({ length: n }, (_, i) => ({ startUs: i * durUs, durUs, energy }));

describe("assignShots", () => {
  test("one shot fills every slot, from its best frame and then a slot later, two earlier, three later…, within the shot", () => {
    const out = assignShots(slots(6), [ranked("a_one")]);
    expect(out.map((a) => a.inUs / s)).toEqual([4.5, 5.5, 2.5, 7.5, 0.5, 9]);
    expect(assignShots(slots(3), [ranked("a_img", { still: true, endUs: Infinity })]).map((a) => a.inUs)).toEqual([
      0, 0, 0,
    ]);
  });

  test("loud slots take the moving shot, quiet ones the steady one; never the previous shot; short shots only when nothing is long enough", () => {
    const moving = ranked("a_run", { motion: 0.9 });
    const steady = ranked("a_sky", { motion: 0 });
    const pick = (energy: number) => assignShots([{ startUs: 0, durUs: s, energy }], [moving, steady])[0]!.shot.assetId;
    expect([pick(0.8), pick(0.2)]).toEqual(["a_run", "a_sky"]);
    // The better shot twice in a row loses to the other one (−1 for the previous shot, −0.6 for its use).
    const good = ranked("a_good", { quality: 0.9 });
    expect(assignShots(slots(3), [good, ranked("a_ok", { quality: 0.5 })]).map((a) => a.shot.assetId)).toEqual([
      "a_good",
      "a_ok",
      "a_good",
    ]);
    // A 0.5 s shot is passed over for a 2 s slot while a long one exists; alone, it starts at its own start.
    const short = ranked("a_short", { quality: 1, startUs: 3 * s, endUs: 3.5 * s });
    expect(assignShots(slots(1, 0.5, 2 * s), [short, ranked("a_long")])[0]!.shot.assetId).toBe("a_long");
    expect(assignShots(slots(1, 0.5, 2 * s), [short])[0]!.inUs).toBe(3 * s);
    expect(() => assignShots(slots(1), [])).toThrow("There is no footage to cut: import some video or images first.");
  });
});

// ---- the tools on a document -----------------------------------------------------------------------------

const songAsset: Asset = {
  id: "a_song",
  kind: "audio",
  name: "Anthem.mp3",
  path: "/media/Anthem.mp3",
  probe: { durationUs: 32 * s },
};
const shot = (idx: number, startUs: number, endUs: number, extra: Partial<DirectorShot> = {}): DirectorShot => ({
  idx,
  startUs,
  endUs,
  motion: 0.3,
  brightness: 0.5,
  contrast: 0.5,
  colorfulness: 0.5,
  sharpness: 0.7,
  bestUs: (startUs + endUs) / 2,
  ...extra,
});

function musicContext(r: Rhythm = song(), extraAssets: Asset[] = []): DirectorContext {
  const doc = fixtureDoc();
  for (const a of [songAsset, ...extraAssets]) doc.assets[a.id] = structuredClone(a);
  track(doc, "t_a1").clips = [clip("c_old_song", 0, 3 * s, 0, { assetId: "a_aud" })];
  const media: DirectorMediaMap = {
    a_song: { sentences: [], silences: [], transcribed: false, music: r },
    a_vid: {
      sentences: [],
      silences: [],
      transcribed: false,
      shots: [shot(0, 0, 4 * s), shot(1, 4 * s, 10 * s, { motion: 0.8 })],
    },
  };
  return context(doc, media);
}

const run = (ctx: DirectorContext, name: string, args: Record<string, unknown> = {}) =>
  executeDirectorTool(ctx, name, args);
const clipsOf = (ctx: DirectorContext, id: string): Clip[] => track(ctx.doc, id).clips;

describe("make_music_edit", () => {
  test("hype: cuts on the beats, the drop slot flashes white, section changes flash, the song under it fades out", async () => {
    const ctx = musicContext();
    const answer = await run(ctx, "make_music_edit", { music_asset_id: "a_song", seconds: 10 });
    // The window is 14–24 s of the song; the drop at 16 s is 2 s in.
    expect(answer).toMatch(
      /^Cut \d+ shots to "Anthem.mp3" \(120 BPM\), using 14.0 s–24.0 s of the song: 10.0 s long, the drop at 2.0 s, every cut on a beat. It replaced c_one, c_two on V1 and c_old_song on A1.\nNew clips: /,
    );
    const footage = clipsOf(ctx, "t_v1");
    const beatTimes = new Set(song().beats.map((b) => snap(b.tUs - 14 * s)));
    expect(footage.every((c) => beatTimes.has(c.startUs))).toBe(true);
    expect(footage.every((c) => c.muted && c.fit === "fill" && c.origin === "ai" && c.look === "punchy")).toBe(true);
    // Back to back from 0 to the window's end.
    footage.forEach((c, i) =>
      expect(c.startUs).toBe(i === 0 ? 0 : footage[i - 1]!.startUs + footage[i - 1]!.durationUs),
    );
    expect(footage.at(-1)!.startUs + footage.at(-1)!.durationUs).toBe(10 * s);
    const atDrop = footage.find((c) => c.startUs === 2 * s)!;
    expect(atDrop.dipIn).toEqual({ color: "white", durationUs: 160_000 });
    // Loud beats punch (0.105 on downbeats, 0.07 otherwise); the quiet 14–16 s do not.
    expect(footage.filter((c) => c.startUs < 2 * s).some((c) => c.punches)).toBe(false);
    expect(atDrop.punches?.[0]).toEqual({ atUs: 0, amount: 0.105 });
    // The section change at 24 s is the window's end; the drop's own change at 16 s has the white flash only.
    expect(footage.filter((c) => c.dipIn).length).toBe(1);
    const [songClip] = clipsOf(ctx, "t_a1");
    expect(songClip).toMatchObject({
      assetId: "a_song",
      startUs: 0,
      durationUs: 10 * s,
      sourceInUs: 14 * s,
      muted: false,
      fadeOutUs: 400_000,
    });
    expect(applyEdits(musicContext().doc, ctx.ops, { newId: countingIds() }).doc).toEqual(ctx.doc);
  });

  test("section changes inside the window get the style's transition; chill has none, no punches, and the warm look", async () => {
    const ctx = musicContext();
    await run(ctx, "make_music_edit", { music_asset_id: "a_song", seconds: 10, style: "cinematic" });
    // The window 10–20 s; the section at 16 s is the drop, so no dip there; nothing else changes inside.
    const cinematic = clipsOf(ctx, "t_v1");
    expect(cinematic.every((c) => c.look === "film" && !c.punches)).toBe(true);
    const flash = musicContext(song({ dropUs: null }));
    await run(flash, "make_music_edit", { music_asset_id: "a_song", seconds: 10 });
    // Without a drop the 16 s section change (2 s into the 14–24 s window) gets a flash.
    const hype = clipsOf(flash, "t_v1");
    const change = hype.findIndex((c) => c.startUs === 2 * s);
    expect(hype[change]!.dipIn).toEqual({ color: "white", durationUs: 160_000 });
    expect(flash.ops).toContainEqual({
      type: "clip.update",
      clipId: hype[change - 1]!.id,
      patch: { animOut: null, dipOut: null },
    });
    const chill = musicContext();
    await run(chill, "make_music_edit", { music_asset_id: "a_song", seconds: 10, style: "chill" });
    expect(clipsOf(chill, "t_v1").every((c) => c.look === "warm" && !c.punches && !c.dipIn && !c.dipOut)).toBe(true);
  });

  test.each([
    // Below 5 s the target is 5 s; beyond the song it is the song, which no window start leaves room for
    // but the first few downbeats: from the loudest of them to the last beat.
    [3, "5.0 s long"],
    [200, "27.5 s long"],
  ])("seconds %d gives %s", async (seconds, length) => {
    expect(await run(musicContext(), "make_music_edit", { music_asset_id: "a_song", seconds })).toContain(
      `: ${length}`,
    );
  });

  test("a music video is the song on the lowest video track, the footage above it (a new V3 when V2 is locked)", async () => {
    const clipVideo: Asset = {
      id: "a_mv",
      kind: "video",
      name: "Clip.mp4",
      path: "/m/Clip.mp4",
      probe: { durationUs: 32 * s, width: 1920, height: 1080 },
    };
    const ctx = musicContext(song(), [clipVideo]);
    ctx.media.a_mv = ctx.media.a_song!;
    await run(ctx, "make_music_edit", { music_asset_id: "a_mv", seconds: 10 });
    expect(clipsOf(ctx, "t_v1").map((c) => c.assetId)).toEqual(["a_mv"]);
    const above = clipsOf(ctx, "t_v2");
    expect(above.length > 0 && above.every((c) => c.assetId === "a_vid" || c.assetId === "a_img")).toBe(true);
    expect(clipsOf(ctx, "t_a1").map((c) => c.id)).toEqual(["c_old_song"]);
    const lockedAbove = musicContext(song(), [clipVideo]);
    lockedAbove.media.a_mv = lockedAbove.media.a_song!;
    track(lockedAbove.doc, "t_v2").locked = true;
    await run(lockedAbove, "make_music_edit", { music_asset_id: "a_mv", seconds: 10 });
    const top = activeSeq(lockedAbove.doc).tracks[0]!;
    expect([top.name, top.clips.length > 0]).toEqual(["V3", true]);
  });

  test.each([
    ["no such file", (c: DirectorContext) => c, { music_asset_id: "a_none" }, 'Error: There is no file "a_none".'],
    [
      "seven beats",
      (c: DirectorContext) => ((c.media.a_song!.music = rhythm(7, () => 0.5)), c),
      { music_asset_id: "a_song" },
      'Error: "Anthem.mp3" has no beat analysis yet: it is still being prepared, or it has no clear beat.',
    ],
    [
      "every track locked",
      (c: DirectorContext) => (activeSeq(c.doc).tracks.forEach((t) => (t.locked = true)), c),
      { music_asset_id: "a_song" },
      "Error: Every track is locked. Unlock a video and an audio track first.",
    ],
    [
      "only audio as footage",
      (c: DirectorContext) => c,
      { music_asset_id: "a_song", footage_asset_ids: ["a_aud", "a_song"] },
      "Error: There is no footage to cut: import some video or images first.",
    ],
  ])("refused: %s", async (_name, change, args, text) => {
    const ctx = change(musicContext());
    expect(await run(ctx, "make_music_edit", args)).toBe(text);
    expect(ctx.ops).toEqual([]);
  });
});

describe("make_music_edit keeps what it does not cut, and takes the ids others hand out", () => {
  test("a title and a picture on the lowest video track move up above the montage; the answer says so", async () => {
    const ctx = musicContext();
    ctx.doc.assets.a_title = newMotionAsset("a_title", "text", { text: "Rain", seconds: 2 }, activeSeq(ctx.doc));
    track(ctx.doc, "t_v1").clips = [
      clip("c_title", 0, 2 * s, 0, { assetId: "a_title" }),
      clip("c_pic", 6 * s, s, 0, { assetId: "a_img" }),
    ];
    track(ctx.doc, "t_v2").clips = [clip("c_busy", 5_500_000, s, 0, { assetId: "a_img" })];
    const answer = await run(ctx, "make_music_edit", { music_asset_id: "a_song", seconds: 10 });
    expect(answer.split("\n")[0]).toMatch(
      / Kept 2 graphics and pictures c_title, c_pic by moving them up to V2, V3, above the montage\. It replaced c_old_song on A1\.$/,
    );
    // The title fits on V2; the picture's time there is taken, so a new top track takes it.
    expect(clipsOf(ctx, "t_v2").map((c) => [c.id, c.startUs])).toEqual([
      ["c_title", 0],
      ["c_busy", 5_500_000],
    ]);
    const top = activeSeq(ctx.doc).tracks[0]!;
    expect([top.name, top.clips.map((c) => [c.id, c.startUs])]).toEqual(["V3", [["c_pic", 6 * s]]]);
    expect(clipsOf(ctx, "t_v1").every((c) => c.assetId !== "a_title")).toBe(true);
  });

  test("a shot id names its file where a tool takes a file id", async () => {
    const ctx = musicContext();
    expect(await run(ctx, "analyze_music", { asset_id: "a_song#2" })).toMatch(/^"Anthem.mp3": 120 BPM/);
    expect(await run(ctx, "add_motion", { template: "floating-card", fields: { image: "a_vid#1" } })).toMatch(
      /^Added /,
    );
    expect(Object.values(ctx.doc.assets).find((a) => a.kind === "motion")!.motion!.params).toMatchObject({
      image: "a_vid",
    });
  });

  test("shot ids from list_shots choose those shots of the file", async () => {
    const ctx = musicContext();
    const shots = (await run(ctx, "list_shots")).split("\n").map((l) => l.split(" ")[0]!);
    expect(shots).toContain("a_vid#1");
    expect(
      await run(ctx, "make_music_edit", { music_asset_id: "a_song", seconds: 10, footage_asset_ids: ["a_vid#1"] }),
    ).toMatch(/^Cut \d+ shots/);
    const footage = clipsOf(ctx, "t_v1");
    expect(footage.every((c) => c.assetId === "a_vid" && c.sourceInUs >= 4 * s)).toBe(true);
  });

  test("punch_on_beats after a montage punches on the frames it cut on, and a title gets none unless named", async () => {
    // 97 BPM: beats that fall between frames, so an unrounded punch would come before the cut.
    const odd = rhythm(48, () => 0.9, {}, 618_557);
    const ctx = musicContext(odd);
    await run(ctx, "make_music_edit", { music_asset_id: "a_song", seconds: 12, style: "chill" });
    await run(ctx, "add_motion", { template: "text", fields: { text: "Rain" }, at_sec: 1 });
    const title = activeSeq(ctx.doc)
      .tracks.flatMap((t) => t.clips)
      .find((c) => ctx.doc.assets[c.assetId]?.kind === "motion")!;
    await run(ctx, "punch_on_beats", {});
    const footage = clipsOf(ctx, "t_v1");
    // Each clip starts on a beat, so its first punch is at its very start, never a moment before on the clip ahead.
    for (const c of footage) expect(c.punches?.[0]?.atUs, c.id).toBe(0);
    expect(findClip(activeSeq(ctx.doc), title.id)!.clip.punches).toBeUndefined();
    await run(ctx, "punch_on_beats", { clip_ids: [title.id] });
    expect(findClip(activeSeq(ctx.doc), title.id)!.clip.punches?.length).toBeGreaterThan(0);
  });
});

describe("analyze_music and list_shots", () => {
  test("analyze_music describes any beat analysis, even one too short for a music edit", async () => {
    const ctx = musicContext();
    expect(await run(ctx, "analyze_music", { asset_id: "a_song" })).toBe(
      '"Anthem.mp3": 120 BPM, 64 beats, 32.0 s long. Sections: 0.0–8.0 s low; 8.0–16.0 s mid; 16.0–24.0 s high; 24.0–32.0 s mid. Drop: 16.0 s.',
    );
    ctx.media.a_song!.music = rhythm(7, () => 0.5);
    expect(await run(ctx, "analyze_music", { asset_id: "a_song" })).toBe(
      '"Anthem.mp3": 120 BPM, 7 beats, 32.0 s long. Sections: none. Drop: none found.',
    );
    expect(await run(ctx, "analyze_music", { asset_id: "a_vid" })).toBe(
      'Error: "Interview.mp4" has no beat analysis (still being prepared, or no clear beat).',
    );
    expect(await run(ctx, "analyze_music", { asset_id: "a_x" })).toBe('Error: there is no file "a_x".');
  });

  test("list_shots: best first, stills and shots in their forms; at most 80; nothing but audio has no footage", async () => {
    const ctx = musicContext();
    const lines = (await run(ctx, "list_shots")).split("\n");
    expect(lines).toEqual([
      "a_vid#0 [0.0–4.0 s] quality 0.76, sharp, some movement",
      "a_vid#1 [4.0–10.0 s] quality 0.76, sharp, moving",
      "a_img still image, quality 0.60",
    ]);
    ctx.media.a_vid!.shots = Array.from({ length: 100 }, (_, i) => shot(i, i * 100_000, (i + 1) * 100_000));
    expect((await run(ctx, "list_shots", { limit: 500 })).split("\n")).toHaveLength(80);
    expect((await run(ctx, "list_shots", { limit: 0 })).split("\n")).toHaveLength(30);
    expect(await run(ctx, "list_shots", { asset_ids: ["a_aud", "a_song"] })).toBe(
      "No footage yet: import video or images.",
    );
  });
});

describe("punch_on_beats", () => {
  /** A song clip on A1 playing `rhythm` from `inS` at `speed`; footage on V1 covering 0–`lengthS`. */
  function punchContext(r: Rhythm, opts: { inS?: number; speed?: number; lengthS?: number } = {}): DirectorContext {
    const ctx = musicContext(r);
    const doc: ProjectDocument = ctx.doc;
    const lengthUs = (opts.lengthS ?? 10) * s;
    track(doc, "t_v1").clips = [clip("c_foot", 0, lengthUs, 0, { assetId: "a_img" })];
    doc.assets.a_song!.probe = { durationUs: 200 * s };
    track(doc, "t_a1").clips = [
      clip("c_song", 0, lengthUs, (opts.inS ?? 0) * s, {
        assetId: "a_song",
        ...(opts.speed ? { speed: opts.speed } : {}),
      }),
    ];
    return ctx;
  }
  const punches = (ctx: DirectorContext) => track(ctx.doc, "t_v1").clips[0]!.punches ?? [];

  test("the amount is clamped to 0.02–0.3, downbeats get 1.5 × it within the punch range; every/loud_only choose the beats", async () => {
    const ctx = punchContext(rhythm(20, (i) => (i < 10 ? 0.3 : 0.8)));
    expect(await run(ctx, "punch_on_beats", { amount: 0.5 })).toBe("Added 20 punches on the beats.");
    expect(punches(ctx).slice(0, 2)).toEqual([
      { atUs: 0, amount: 0.4 },
      { atUs: 500_000, amount: 0.3 },
    ]);
    const small = punchContext(rhythm(20, () => 0.5));
    await run(small, "punch_on_beats", { amount: 0.001, every: "downbeat" });
    expect(punches(small).map((p) => p.amount)).toEqual([0.03, 0.03, 0.03, 0.03, 0.03]);
    const loud = punchContext(rhythm(20, (i) => (i < 10 ? 0.3 : 0.8)));
    expect(await run(loud, "punch_on_beats", { loud_only: true, every: "downbeat" })).toBe(
      "Added 2 punches on the downbeats.",
    );
    expect(punches(loud)).toEqual([
      { atUs: 6 * s, amount: 0.12 },
      { atUs: 8 * s, amount: 0.12 },
    ]);
  });

  test("beats map through the song clip's in point and speed; at most 64 punches a clip", async () => {
    // From a 10 s in point at speed 2, the beat at 14 s of the file is 2 s after the clip's start.
    const fast = punchContext(
      rhythm(60, () => 0.5),
      { inS: 10, speed: 2 },
    );
    await run(fast, "punch_on_beats");
    expect(punches(fast)[8]).toEqual({ atUs: 2 * s, amount: 0.12 });
    const many = punchContext(
      rhythm(100, () => 0.5),
      { lengthS: 60 },
    );
    expect(await run(many, "punch_on_beats")).toBe("Added 64 punches on the beats.");
    expect(punches(many)).toHaveLength(64);
  });

  test.each([
    [
      "no song on the timeline",
      (c: DirectorContext) => (track(c.doc, "t_a1").clips = []),
      {},
      "Error: There is no song with a beat analysis on the timeline.",
    ],
    [
      "listed clips elsewhere",
      () => {},
      { clip_ids: ["c_song"] },
      "Error: None of those clips are on an unlocked video track.",
    ],
    [
      "beats outside the clips",
      (c: DirectorContext) => (track(c.doc, "t_v1").clips = [clip("c_late", 50 * s, s, 0)]),
      {},
      "Error: No beats fall inside those clips.",
    ],
  ])("refused: %s", async (_name, change, args, text) => {
    const ctx = punchContext(rhythm(20, () => 0.5));
    change(ctx);
    expect(await run(ctx, "punch_on_beats", args)).toBe(text);
  });
});

describe("a hype reel through the loop", () => {
  test("notes, the montage and 9:16 pass the finish check first time; the run's operations rebuild its document", async () => {
    const ctx = musicContext();
    const { model, requests } = scriptedModel([
      calls(
        plan("Read the song", "Cut on the beats", "Go vertical"),
        { name: "write_notes", args: { logline: "A reel on the beat", genre: "reel" } },
        { name: "make_music_edit", args: { music_asset_id: "a_song", seconds: 20 } },
        { name: "set_format", args: { aspect: "9:16" } },
      ),
      calls(finish("Cut on the beat, vertical.")),
    ]);
    const r = await runDirector(
      runInput(model, "Make a 20 s hype reel to my song", { doc: ctx.doc, media: ctx.media, newId: countingIds() }),
    );
    expect(r.summary).toBe("Cut on the beat, vertical.");
    expect(requests).toHaveLength(2);
    const results = requests[1]!.messages.filter((m) => m.role === "tool").map((m) => m.content as string);
    expect(results[2]).toMatch(
      /^Cut \d+ shots to "Anthem.mp3" \(120 BPM\), using \d+\.0 s–\d+\.0 s of the song: 20\.0 s long/,
    );
    const seq = activeSeq(r.doc);
    expect([seq.width, seq.height]).toEqual([1080, 1920]);
    expect(applyEdits(musicContext().doc, r.ops, { newId: countingIds() }).doc).toEqual(r.doc);
  });
});
