// The Director's music and shot tools: a song's beat analysis in words, the best shots of the footage, a
// whole beat-cut montage built in one step, and zoom punches on the beats of the song on the timeline.
import {
  type Rhythm,
  applyEdits,
  type EditOp,
  type Clip,
  type LookId,
  type Sequence,
  type Track,
  type TrackKind,
  assetLength,
  atLeastOneFrame,
  clipEnd,
  clipSpeed,
  snapToFrame,
  transitionOps,
  type TransitionKind,
} from "@/foundations";
import { DirectorError, sec, type DirectorContext, type DirectorToolResult } from "./context";
import { videoClipTargets } from "./editTools";
import { rankShots, type RankableAsset, type RankedShot } from "./media";
import { moveGraphicsOut, movedGraphicsText, requireSequence } from "./timeline";

export const musicStyles = ["hype", "chill", "cinematic"] as const;
export type MusicStyle = (typeof musicStyles)[number];
type Beat = Rhythm["beats"][number];

/** Beats per cut for a beat of energy ≥ 0.66, ≥ 0.4, and lower. */
export const musicStyleSteps: Record<MusicStyle, readonly [number, number, number]> = {
  hype: [1, 2, 4],
  chill: [2, 4, 4],
  cinematic: [2, 4, 8],
};
export const styleLooks: Record<MusicStyle, LookId> = { hype: "punchy", chill: "warm", cinematic: "film" };
export const styleTransitions: Record<MusicStyle, TransitionKind | null> = {
  hype: "flash",
  chill: null,
  cinematic: "dip-black",
};

/** Two cuts are never closer than this. */
const shortestCutUs = 300_000;
const beatsNeeded = 8;
const loudEnergy = 0.6;
const montagePunch = 0.07;
const montageDownbeatPunch = 0.105;
const dropFlashUs = 160_000;
const songFadeOutUs = 400_000;
/** The largest zoom a punch may have: the top of the punch range a clip holds. */
const largestPunch = 0.4;
const punchesPerClip = 64;

/** The first candidate with the highest score; a later one wins only when higher by more than 1e-9. */
function best<T>(items: readonly T[], score: (item: T) => number): T | undefined {
  let top: T | undefined;
  let topScore = -Infinity;
  for (const item of items) {
    const s = score(item);
    if (top === undefined || s > topScore + 1e-9) {
      top = item;
      topScore = s;
    }
  }
  return top;
}

/** The item nearest to `t` (the first on a tie). */
function nearest<T>(items: readonly T[], t: number, at: (item: T) => number): T | undefined {
  return best(items, (item) => -Math.abs(at(item) - t));
}

function meanEnergy(beats: readonly Beat[], a: number, b: number): number {
  const inside = beats.filter((x) => x.tUs >= a && x.tUs < b);
  return inside.length ? inside.reduce((sum, x) => sum + x.energy, 0) / inside.length : 0;
}

/** [start, end] in file microseconds of the song: the stretch of about `targetUs` that suits the style. */
export function chooseSongWindow(
  rhythm: Rhythm,
  targetUs: number,
  style: MusicStyle,
  requestedUs?: number,
): [number, number] {
  const beats = rhythm.beats;
  if (beats.length === 0) return [0, 0];
  const last = beats[beats.length - 1]!.tUs;
  const downbeats = beats.filter((b) => b.downbeat);
  const starts = (downbeats.length ? downbeats : beats).map((b) => b.tUs).filter((c) => c + 0.8 * targetUs <= last);
  if (starts.length === 0) return [beats[0]!.tUs, last];
  const T = targetUs;
  const drop = rhythm.dropUs;
  const dropIn = (a: number, b: number, closed: boolean) =>
    drop !== null && drop >= a && (closed ? drop <= b : drop < b);
  const score = (c: number): number => {
    switch (style) {
      case "hype":
        return meanEnergy(beats, c, c + T) + (dropIn(c + 0.15 * T, c + 0.5 * T, true) ? 0.5 : 0);
      case "chill":
        return 1 - Math.abs(meanEnergy(beats, c, c + T) - 0.5);
      case "cinematic":
        return (
          meanEnergy(beats, c + T / 2, c + T) -
          meanEnergy(beats, c, c + T / 2) +
          (dropIn(c + 0.4 * T, c + T, false) ? 0.3 : 0)
        );
    }
  };
  const start = requestedUs !== undefined ? nearest(starts, requestedUs, (c) => c)! : best(starts, score)!;
  const ideal = start + T;
  const later = beats.filter((b) => b.tUs > start + T / 2);
  const barUs = (4 * 60 * 1_000_000) / Math.max(1, rhythm.bpm);
  const downbeat = nearest(
    later.filter((b) => b.downbeat),
    ideal,
    (b) => b.tUs,
  );
  if (downbeat && Math.abs(downbeat.tUs - ideal) <= Math.min(barUs, 0.1 * T)) return [start, downbeat.tUs];
  return [start, nearest(later, ideal, (b) => b.tUs)?.tUs ?? last];
}

function stepFor(style: MusicStyle, energy: number): number {
  const [loud, mid, quiet] = musicStyleSteps[style];
  return energy >= 0.66 ? loud : energy >= 0.4 ? mid : quiet;
}

/** The cut times (file microseconds) inside the window: every beat or every few, by loudness, landing on the drop. */
export function beatCutPoints(rhythm: Rhythm, [start, end]: readonly [number, number], style: MusicStyle): number[] {
  const beats = rhythm.beats.filter((b) => b.tUs >= start && b.tUs < end);
  const drop = rhythm.dropUs === null ? -1 : beats.findIndex((b) => b.tUs === rhythm.dropUs);
  const cuts: number[] = [];
  for (let i = 0; i < beats.length;) {
    const at = beats[i]!;
    cuts.push(at.tUs);
    let step = stepFor(style, at.energy);
    if (drop > i && drop < i + step) step = drop - i;
    while (i + step < beats.length && beats[i + step]!.tUs - at.tUs < shortestCutUs) step++;
    i += step;
  }
  return cuts;
}

export type Slot = { startUs: number; durUs: number; energy: number };
export type ShotAssignment = { shot: RankedShot; inUs: number };

/** The shot for each slot: good-looking, moving on loud slots, never the previous one, each reuse a slot further along. */
export function assignShots(slots: readonly Slot[], shots: readonly RankedShot[]): ShotAssignment[] {
  if (shots.length === 0) throw new DirectorError("There is no footage to cut: import some video or images first.");
  const uses = new Map<RankedShot, number>();
  const out: ShotAssignment[] = [];
  let previous: RankedShot | undefined;
  for (const slot of slots) {
    const long = shots.filter((s) => s.still || s.endUs - s.startUs >= slot.durUs);
    const eligible = long.length ? long : shots;
    const shot = best(eligible, (s) => {
      const look = slot.energy >= loudEnergy ? 0.3 * s.motion : 0.15 * (1 - s.motion);
      return (
        s.quality +
        look -
        0.6 * (uses.get(s) ?? 0) -
        (s === previous ? 1 : 0) -
        (previous && s.assetId === previous.assetId ? 0.12 : 0)
      );
    })!;
    const u = uses.get(shot) ?? 0;
    let inUs: number;
    if (shot.still) inUs = 0;
    else if (shot.endUs - shot.startUs >= slot.durUs) {
      const wanted = shot.bestUs - slot.durUs / 2 + u * slot.durUs * (u % 2 === 1 ? 1 : -1);
      inUs = Math.min(shot.endUs - slot.durUs, Math.max(shot.startUs, wanted));
    } else inUs = shot.startUs;
    out.push({ shot, inUs: Math.max(0, inUs) });
    uses.set(shot, u + 1);
    previous = shot;
  }
  return out;
}

/** The track a montage writes to: for video the lowest unlocked one, for audio the first unlocked one. */
export function editTrackFor(seq: Sequence, kind: TrackKind): Track | undefined {
  const open = seq.tracks.filter((t) => t.kind === kind && !t.locked);
  return kind === "video" ? open.at(-1) : open[0];
}

function songAnalysis(ctx: DirectorContext, id: string) {
  const asset = ctx.doc.assets[id];
  return { asset, rhythm: asset ? ctx.media[id]?.music : undefined };
}

export function analyzeMusic(ctx: DirectorContext, assetId: string): string {
  const { asset, rhythm } = songAnalysis(ctx, assetId);
  if (!asset) throw new DirectorError(`there is no file "${assetId}".`);
  if (!rhythm)
    throw new DirectorError(`"${asset.name}" has no beat analysis (still being prepared, or no clear beat).`);
  const sections = rhythm.sections.map((s) => `${sec(s.startUs)}–${sec(s.endUs)} s ${s.label}`).join("; ") || "none";
  const drop = rhythm.dropUs === null ? "none found" : `${sec(rhythm.dropUs)} s`;
  return `"${asset.name}": ${Math.round(rhythm.bpm)} BPM, ${rhythm.beats.length} beats, ${sec(assetLength(asset))} s long. Sections: ${sections}. Drop: ${drop}.`;
}

function rankable(ctx: DirectorContext, ids: readonly string[]): RankableAsset[] {
  return ids.flatMap((id) => {
    const a = ctx.doc.assets[id];
    return a ? [{ id: a.id, kind: a.kind, durationUs: a.kind === "image" ? 0 : assetLength(a) }] : [];
  });
}

/**
 * Footage named by file ids ("a_x") or by the shot ids list_shots hands out ("a_x#3"): the files, and for
 * each file named by shots only, those shots.
 */
export function footageChoice(ids: readonly unknown[]): { assetIds: string[]; shots: Map<string, Set<number>> } {
  const assetIds: string[] = [];
  const shots = new Map<string, Set<number>>();
  const whole = new Set<string>();
  for (const raw of ids) {
    if (typeof raw !== "string") continue;
    const m = /^(.*)#(-?\d+)$/.exec(raw.trim());
    const id = m ? m[1]! : raw.trim();
    if (!assetIds.includes(id)) assetIds.push(id);
    if (!m) whole.add(id);
    else shots.set(id, (shots.get(id) ?? new Set()).add(Number(m[2])));
  }
  for (const id of whole) shots.delete(id);
  return { assetIds, shots };
}

export function listShots(ctx: DirectorContext, args: { assetIds?: readonly unknown[]; limit: number }): string {
  const chosen = args.assetIds && footageChoice(args.assetIds).assetIds;
  const ids = Object.values(ctx.doc.assets)
    .filter((a) => a.kind !== "audio" && (!chosen || chosen.includes(a.id)))
    .map((a) => a.id);
  const limit = Math.min(80, args.limit > 0 ? Math.floor(args.limit) : 30);
  const shots = rankShots(ctx.media, rankable(ctx, ids)).slice(0, limit);
  if (shots.length === 0) return "No footage yet: import video or images.";
  return shots
    .map((s) =>
      s.still
        ? `${s.assetId} still image, quality ${s.quality.toFixed(2)}`
        : `${s.assetId}#${s.idx} [${sec(s.startUs)}–${sec(s.endUs)} s] quality ${s.quality.toFixed(2)}, ${s.tags.join(", ")}`,
    )
    .join("\n");
}

export type MusicEditArgs = {
  musicAssetId: string;
  footageIds?: readonly unknown[];
  seconds?: number;
  style: MusicStyle;
  startSec?: number;
};

export function musicEditOps(ctx: DirectorContext, args: MusicEditArgs): DirectorToolResult {
  const { asset: song, rhythm } = songAnalysis(ctx, args.musicAssetId);
  if (!song) throw new DirectorError(`There is no file "${args.musicAssetId}".`);
  if (!rhythm || rhythm.beats.length < beatsNeeded)
    throw new DirectorError(
      `"${song.name}" has no beat analysis yet: it is still being prepared, or it has no clear beat.`,
    );
  const seq = requireSequence(ctx.doc);
  const fps = seq.fps;
  const style = args.style;
  const target = Math.min(Math.max(5, args.seconds ?? 20) * 1_000_000, assetLength(song));
  const [ws, we] = chooseSongWindow(
    rhythm,
    target,
    style,
    args.startSec !== undefined ? args.startSec * 1_000_000 : undefined,
  );

  // Cuts and slots in timeline time.
  const cuts = beatCutPoints(rhythm, [ws, we], style);
  // From the song clip's own (whole microsecond) in point, as punch_on_beats reads the beats back later, so
  // that cuts and punches fall on the very same frames.
  const songIn = Math.round(ws);
  const onTimeline = (t: number) => snapToFrame(t - songIn, fps);
  const times = [...cuts, we].map(onTimeline);
  const slots: Slot[] = [];
  cuts.forEach((cut, k) => {
    const durUs = times[k + 1]! - times[k]!;
    if (!atLeastOneFrame(durUs, fps)) return;
    slots.push({ startUs: times[k]!, durUs, energy: nearest(rhythm.beats, cut, (b) => b.tUs)?.energy ?? 0 });
  });

  // Footage, ranked.
  const choice = args.footageIds?.length
    ? footageChoice(args.footageIds)
    : { assetIds: Object.keys(ctx.doc.assets), shots: new Map<string, Set<number>>() };
  const footage = choice.assetIds.filter(
    (id) => id !== song.id && ["video", "image"].includes(ctx.doc.assets[id]?.kind ?? ""),
  );
  const ranked = rankShots(ctx.media, rankable(ctx, footage)).filter(
    (s) => choice.shots.get(s.assetId)?.has(s.idx) ?? true,
  );
  const assignments = assignShots(slots, ranked);

  // Tracks.
  const locked = "Every track is locked. Unlock a video and an audio track first.";
  const lowest = editTrackFor(seq, "video");
  const songTrack = song.kind === "video" ? lowest : editTrackFor(seq, "audio");
  if (!lowest || !songTrack) throw new DirectorError(locked);
  const ops: EditOp[] = [];
  let footageTrackId = lowest.id;
  const cleared: Track[] = [lowest];
  if (song.kind === "video") {
    const above = seq.tracks.filter((t) => t.kind === "video" && !t.locked).at(-2);
    if (above) {
      footageTrackId = above.id;
      cleared.splice(0, 1, above, lowest);
    } else {
      footageTrackId = ctx.newId("t");
      const videoTracks = seq.tracks.filter((t) => t.kind === "video").length;
      ops.push({ type: "track.add", track: { id: footageTrackId, kind: "video", name: `V${videoTracks + 1}` } });
    }
  } else cleared.push(songTrack);
  // Titles, graphics and pictures on the tracks the montage takes move up out of its way; the rest goes.
  const moved = moveGraphicsOut(ctx, seq, cleared, ops);
  const replaced: string[] = [];
  for (const t of cleared) {
    const gone = t.clips.filter((c) => !moved.some((m) => m.clip === c));
    if (gone.length) ops.push({ type: "clip.delete", clipIds: gone.map((c) => c.id), ripple: false });
    if (gone.length) replaced.push(`${gone.map((c) => c.id).join(", ")} on ${t.name || t.id}`);
  }

  // Footage clips, with the style's look, punches on the loud beats and a white flash on the drop.
  const windowBeats = rhythm.beats.filter((b) => b.tUs >= ws && b.tUs < we);
  const dropAt = rhythm.dropUs !== null && rhythm.dropUs >= ws && rhythm.dropUs < we ? onTimeline(rhythm.dropUs) : null;
  const clipIds: string[] = [];
  slots.forEach((slot, k) => {
    const { shot, inUs } = assignments[k]!;
    const clip: Clip = {
      id: ctx.newId("c"),
      assetId: shot.assetId,
      startUs: slot.startUs,
      durationUs: slot.durUs,
      sourceInUs: Math.round(inUs),
      gainDb: 0,
      muted: true,
      fadeInUs: 0,
      fadeOutUs: 0,
      fit: "fill",
      origin: "ai",
      look: styleLooks[style],
    };
    if (style === "hype") {
      const punches = windowBeats
        .filter((b) => b.energy >= loudEnergy)
        .map((b) => ({ at: onTimeline(b.tUs) - slot.startUs, downbeat: b.downbeat }))
        .filter((p) => p.at >= 0 && p.at < slot.durUs)
        .slice(0, punchesPerClip)
        .map((p) => ({ atUs: p.at, amount: p.downbeat ? montageDownbeatPunch : montagePunch }));
      if (punches.length) clip.punches = punches;
    }
    if (dropAt !== null && slot.startUs === dropAt)
      clip.dipIn = { color: "white", durationUs: Math.min(dropFlashUs, slot.durUs) };
    clipIds.push(clip.id);
    ops.push({ type: "clip.add", trackId: footageTrackId, clip });
  });

  // Transitions where a new section of the song begins (the drop has its own flash).
  const kind = styleTransitions[style];
  if (kind && slots.length > 1) {
    const changes = new Set(
      rhythm.sections
        .slice(1)
        .map((s) => onTimeline(s.startUs))
        .filter((t) => t > 0 && t !== dropAt),
    );
    let built: Sequence | undefined;
    try {
      built = requireSequence(applyEdits(ctx.doc, ops, { newId: ctx.newId }).doc);
    } catch {
      built = undefined;
    }
    if (built)
      for (let k = 1; k < slots.length; k++) {
        if (!changes.has(slots[k]!.startUs)) continue;
        try {
          ops.push(...transitionOps(built, clipIds[k - 1]!, kind));
        } catch {
          // A cut that cannot take a transition stays a plain cut.
        }
      }
  }

  // The song under it all.
  const lengthUs = times[times.length - 1]!;
  ops.push({
    type: "clip.add",
    trackId: songTrack.id,
    clip: {
      id: ctx.newId("c"),
      assetId: song.id,
      startUs: 0,
      durationUs: lengthUs,
      sourceInUs: songIn,
      gainDb: 0,
      muted: false,
      fadeInUs: 0,
      fadeOutUs: Math.min(songFadeOutUs, lengthUs),
      fit: "fill",
      origin: "ai",
    },
  });
  const dropText = dropAt !== null ? `, the drop at ${sec(rhythm.dropUs! - ws)} s` : "";
  // What the montage took the place of: the model can tell the user, who may want it back.
  const replacedText = replaced.length ? ` It replaced ${replaced.join(" and ")}.` : "";
  const movedText = movedGraphicsText(moved, "the montage") + replacedText;
  return {
    ops,
    summary: `Cut ${slots.length} shots to "${song.name}" (${Math.round(rhythm.bpm)} BPM), using ${sec(ws)} s–${sec(we)} s of the song: ${sec(lengthUs)} s long${dropText}, every cut on a beat.${movedText}`,
  };
}

export type TimelineBeat = { atUs: number; downbeat: boolean; energy: number };

/** The beats of every song clip on the sequence, in timeline time through each clip's in point and speed. */
export function beatsOnTimeline(ctx: Pick<DirectorContext, "media">, seq: Sequence): TimelineBeat[] {
  const out: TimelineBeat[] = [];
  for (const t of seq.tracks)
    for (const c of t.clips) {
      const rhythm = ctx.media[c.assetId]?.music;
      if (!rhythm) continue;
      for (const b of rhythm.beats) {
        if (b.tUs < c.sourceInUs) continue;
        // On the frame, as the montage's cuts are: a punch never lands a frame early, on the outgoing clip.
        const atUs = snapToFrame(c.startUs + (b.tUs - c.sourceInUs) / clipSpeed(c), seq.fps);
        if (atUs >= clipEnd(c)) break;
        out.push({ atUs, downbeat: b.downbeat, energy: b.energy });
      }
    }
  return out.sort((a, b) => a.atUs - b.atUs);
}

export type PunchArgs = {
  every: "beat" | "downbeat";
  amount?: number;
  loudOnly: boolean;
  clipIds?: readonly unknown[];
};

export function punchOps(ctx: DirectorContext, args: PunchArgs): DirectorToolResult {
  const seq = requireSequence(ctx.doc);
  const beats = beatsOnTimeline(ctx, seq).filter(
    (b) => (args.every !== "downbeat" || b.downbeat) && (!args.loudOnly || b.energy >= loudEnergy),
  );
  if (beats.length === 0) throw new DirectorError("There is no song with a beat analysis on the timeline.");
  const a = Math.min(0.3, Math.max(0.02, args.amount ?? 0.08));
  const round3 = (v: number) => Math.round(v * 1000) / 1000;
  const ops: EditOp[] = [];
  let n = 0;
  // A title zooming on the beat is asked for by naming its clip; by default only the pictures punch.
  const targets = videoClipTargets(seq, args.clipIds).filter(
    (c) => args.clipIds?.length || ctx.doc.assets[c.assetId]?.kind !== "motion",
  );
  for (const c of targets) {
    const punches = beats
      .filter((b) => b.atUs >= c.startUs && b.atUs < clipEnd(c))
      .slice(0, punchesPerClip)
      .map((b) => ({ atUs: b.atUs - c.startUs, amount: round3(b.downbeat ? Math.min(largestPunch, 1.5 * a) : a) }));
    if (punches.length === 0) continue;
    ops.push({ type: "clip.update", clipId: c.id, patch: { punches } });
    n += punches.length;
  }
  if (ops.length === 0) throw new DirectorError("No beats fall inside those clips.");
  return { ops, summary: `Added ${n} punches on the ${args.every === "downbeat" ? "downbeats" : "beats"}.` };
}
