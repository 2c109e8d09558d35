// Timeline helpers of the Director's tools: the main track, the parts of a range that cuts leave, a file's
// pauses, and rebuilding a track from pieces of files laid back to back.
import {
  type EditOp,
  type Clip,
  type ProjectDocument,
  type Sequence,
  type Track,
  assetLength,
  clipEnd,
  findClip,
  frameUs,
  sequenceEnd,
  snapToFrame,
  type FoundClip,
} from "@/foundations";
import { DirectorError, type DirectorContext } from "./context";

export function requireSequence(doc: ProjectDocument): Sequence {
  const seq = doc.sequences[doc.activeSequenceId];
  if (!seq) throw new DirectorError("There is no active sequence.");
  return seq;
}

/**
 * The track that carries the footage: the video track holding the most time of video files (the first of
 * equals, topmost first), else the first audio track that has clips. Motion graphics and pictures never make
 * a track main, so a title added on top leaves the talk under it the main track.
 */
export function mainTrack(seq: Sequence, assets: ProjectDocument["assets"]): Track | undefined {
  let main: Track | undefined;
  let most = 0;
  for (const t of seq.tracks) {
    if (t.kind !== "video") continue;
    const footage = t.clips.reduce((sum, c) => sum + (assets[c.assetId]?.kind === "video" ? c.durationUs : 0), 0);
    if (footage > most) {
      main = t;
      most = footage;
    }
  }
  return main ?? seq.tracks.find((t) => t.kind === "audio" && t.clips.length > 0);
}

/**
 * The clip with this id, or, for the id of a file (a motion graphic add_motion made, say) that has exactly
 * one clip on the sequence, that clip: the tools hand out both ids, and either names the clip.
 */
export function clipOrOnlyClipOf(seq: Sequence, id: string): FoundClip | null {
  const found = findClip(seq, id);
  if (found) return found;
  const uses = seq.tracks.flatMap((t) => t.clips.filter((c) => c.assetId === id));
  return uses.length === 1 ? findClip(seq, uses[0]!.id) : null;
}

export function trackEnd(track: Track): number {
  return track.clips.reduce((end, c) => Math.max(end, clipEnd(c)), 0);
}

/** Where the main track of the active sequence ends; without one (only pictures and graphics) the sequence's end. */
export function mainTrackEnd(doc: ProjectDocument): number {
  const seq = doc.sequences[doc.activeSequenceId];
  if (!seq) return 0;
  const t = mainTrack(seq, doc.assets);
  return t ? trackEnd(t) : sequenceEnd(seq);
}

export type Range = [number, number];

/** The parts of [a, b] that none of the cuts covers, in order. */
export function keepIntervals([a, b]: Range, cuts: readonly Range[]): Range[] {
  const clipped = cuts
    .map(([s, e]): Range => [Math.max(a, s), Math.min(b, e)])
    .filter(([s, e]) => e > s)
    .sort((x, y) => x[0] - y[0]);
  const out: Range[] = [];
  let at = a;
  for (const [s, e] of clipped) {
    if (s > at) out.push([at, s]);
    at = Math.max(at, e);
  }
  if (at < b) out.push([at, b]);
  return out;
}

/** The file's silences of at least `minimumUs`, each shrunk by `paddingUs` at both ends. */
export function pauseRanges(
  ctx: Pick<DirectorContext, "media">,
  assetId: string,
  minimumUs: number,
  paddingUs: number,
): Range[] {
  const silences = ctx.media[assetId]?.silences ?? [];
  return silences
    .filter(([s, e]) => e - s >= minimumUs)
    .map(([s, e]): Range => [s + paddingUs, e - paddingUs])
    .filter(([s, e]) => e > s);
}

/** A stretch of a file to lay on a track, and the clip it came from (whose sound settings it keeps). */
export type Piece = { assetId: string; sourceInUs: number; durationUs: number; from?: Clip };

/**
 * The operations that empty a track and lay the pieces on it back to back from `start`. Of the clip a piece
 * came from only its sound, fit, the first fade-in and entrance and the last fade-out and exit survive.
 */
export function rebuildTrack(
  ctx: DirectorContext,
  seq: Sequence,
  track: Track,
  pieces: readonly Piece[],
  start: number,
): EditOp[] {
  if (track.locked) throw new DirectorError(`Track "${track.name}" is locked. Unlock it first.`);
  const ops: EditOp[] = [];
  if (track.clips.length) ops.push({ type: "clip.delete", clipIds: track.clips.map((c) => c.id), ripple: false });
  const frame = frameUs(seq.fps);
  let at = snapToFrame(start, seq.fps);
  pieces.forEach((p, i) => {
    const asset = ctx.doc.assets[p.assetId];
    if (!asset) return;
    const left = snapToFrame(Math.max(0, assetLength(asset) - p.sourceInUs - frame / 2), seq.fps);
    const durationUs = Math.min(snapToFrame(p.durationUs, seq.fps), left);
    if (durationUs < frame - 1) return;
    const from = p.from;
    const first = i === 0;
    const last = i === pieces.length - 1;
    const clip: Clip = {
      id: ctx.newId("c"),
      assetId: p.assetId,
      startUs: at,
      durationUs,
      sourceInUs: Math.round(p.sourceInUs),
      gainDb: from?.gainDb ?? 0,
      muted: from?.muted ?? false,
      fit: from?.fit ?? "fit",
      fadeInUs: first ? Math.min(from?.fadeInUs ?? 0, durationUs) : 0,
      fadeOutUs: last ? Math.min(from?.fadeOutUs ?? 0, durationUs) : 0,
      origin: "ai",
    };
    if (first && from?.animIn) clip.animIn = from.animIn;
    if (last && from?.animOut) clip.animOut = from.animOut;
    ops.push({ type: "clip.add", trackId: track.id, clip });
    at += durationUs;
  });
  return ops;
}

export type MovedClip = { clip: Clip; trackName: string };

/**
 * Moves the motion graphics and pictures of the tracks a tool is about to clear to the nearest unlocked
 * video track above that is free at their time, adding the operations to `ops`; where none is free, to a new
 * track on top (one more for each that still overlaps), so that none of them is lost.
 */
export function moveGraphicsOut(
  ctx: Pick<DirectorContext, "doc" | "newId">,
  seq: Sequence,
  cleared: readonly Track[],
  ops: EditOp[],
): MovedClip[] {
  const keep = cleared.flatMap((t) =>
    t.clips.filter((c) => ["motion", "image"].includes(ctx.doc.assets[c.assetId]?.kind ?? "")),
  );
  if (keep.length === 0) return [];
  const clearedVideo = cleared.filter((t) => t.kind === "video").map((t) => seq.tracks.indexOf(t));
  const lowestCleared = clearedVideo.length ? Math.min(...clearedVideo) : seq.tracks.length;
  // Where each candidate track is taken, as the moves fill it; a track being cleared never takes one.
  const taken = new Map<string, Array<[number, number]>>();
  const candidates: Array<{ id: string; name: string }> = [];
  for (let i = lowestCleared - 1; i >= 0; i--) {
    const t = seq.tracks[i]!;
    if (t.kind !== "video" || t.locked || cleared.includes(t)) continue;
    candidates.push({ id: t.id, name: t.name || t.id });
    taken.set(
      t.id,
      t.clips.map((c): [number, number] => [c.startUs, clipEnd(c)]),
    );
  }
  let videoTracks =
    seq.tracks.filter((t) => t.kind === "video").length +
    ops.filter((o) => o.type === "track.add" && o.track.kind === "video").length;
  const moved: MovedClip[] = [];
  for (const c of [...keep].sort((a, b) => a.startUs - b.startUs)) {
    const range: [number, number] = [c.startUs, clipEnd(c)];
    const free = (id: string) => !(taken.get(id) ?? []).some(([s, e]) => s < range[1] && e > range[0]);
    let target = candidates.find((t) => free(t.id));
    if (!target) {
      videoTracks += 1;
      target = { id: ctx.newId("t"), name: `V${videoTracks}` };
      ops.push({ type: "track.add", track: { id: target.id, kind: "video", name: target.name } });
      candidates.push(target);
      taken.set(target.id, []);
    }
    taken.get(target.id)!.push(range);
    ops.push({ type: "clip.move", clipId: c.id, trackId: target.id, startUs: c.startUs });
    moved.push({ clip: c, trackName: target.name });
  }
  return moved;
}

/** " Kept the graphic c_… by moving it up to V3, above {what}." or nothing when nothing moved. */
export function movedGraphicsText(moved: readonly MovedClip[], what: string): string {
  if (moved.length === 0) return "";
  const one = moved.length === 1;
  const tracks = [...new Set(moved.map((m) => m.trackName))].join(", ");
  return ` Kept ${one ? "the graphic" : `${moved.length} graphics and pictures`} ${moved.map((m) => m.clip.id).join(", ")} by moving ${one ? "it" : "them"} up to ${tracks}, above ${what}.`;
}
