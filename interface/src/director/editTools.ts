// The Director's speech and timeline tools: each reads the working document and the media map and returns
// operations with a summary (applied by the loop), or answers the model with text.
import {
  applyEdits,
  editOpSchema,
  type EditOp,
  sequenceFormats,
  type Clip,
  type LookId,
  type Sequence,
  assetLength,
  clipEnd,
  findClip,
  frameUs,
  snapToFrame,
  isTransitionKind,
  touchingClipIds,
  transitionDurations,
  transitionKinds,
  transitionOps,
} from "@/foundations";
import { motionEditOps } from "@/motion";
import {
  applyToolResult,
  counted,
  DirectorError,
  fileId,
  sec,
  type DirectorContext,
  type DirectorToolResult,
} from "./context";
import { isTranscribed } from "./media";
import {
  clipOrOnlyClipOf,
  keepIntervals,
  mainTrack,
  mainTrackEnd,
  movedGraphicsText,
  moveGraphicsOut,
  pauseRanges,
  rebuildTrack,
  requireSequence,
  trackEnd,
  type Piece,
} from "./timeline";

/** The shortest stretch of speech worth keeping. */
const shortestPieceUs = 120_000;
/** Kept around a chosen range of sentences, within the file. */
const sentencePaddingUs = 120_000;

const emptyTimeline = "The timeline is empty. Add footage first.";

export function removePausesOps(
  ctx: DirectorContext,
  args: { minPauseMs?: number; paddingMs?: number },
): DirectorToolResult {
  const minimumUs = Math.max(150, args.minPauseMs ?? 500) * 1000;
  const paddingUs = Math.max(0, args.paddingMs ?? 150) * 1000;
  const seq = requireSequence(ctx.doc);
  const track = mainTrack(seq, ctx.doc.assets);
  if (!track) throw new DirectorError(emptyTimeline);
  // A shot or beat analysis alone makes a media entry; only a transcript says where the pauses are.
  if (!track.clips.some((c) => isTranscribed(ctx.media[c.assetId])))
    throw new DirectorError(
      "None of the clips on the timeline has been transcribed yet, so Zuv doesn't know where the pauses are. Transcribe them first.",
    );
  const pieces: Piece[] = [];
  let removedUs = 0;
  let pauses = 0;
  for (const c of track.clips) {
    const a = c.sourceInUs;
    const b = c.sourceInUs + c.durationUs;
    const cuts = pauseRanges(ctx, c.assetId, minimumUs, paddingUs);
    const kept = keepIntervals([a, b], cuts).filter(([s, e]) => e - s >= shortestPieceUs);
    removedUs += c.durationUs - kept.reduce((sum, [s, e]) => sum + (e - s), 0);
    pauses += cuts.filter(([s, e]) => s < b && e > a).length;
    for (const [s, e] of kept) pieces.push({ assetId: c.assetId, sourceInUs: s, durationUs: e - s, from: c });
  }
  // Files of the track that have sound but no transcript keep their pauses: the model should say so.
  const untranscribed = [...new Set(track.clips.map((c) => c.assetId))].filter((id) => {
    const a = ctx.doc.assets[id];
    return a && (a.kind === "video" || a.kind === "audio") && !isTranscribed(ctx.media[id]);
  });
  const kept = untranscribed.length
    ? ` Not transcribed yet, so their pauses stay: ${untranscribed.map((id) => `"${ctx.doc.assets[id]!.name}" (${id})`).join(", ")}.`
    : "";
  if (removedUs < frameUs(seq.fps))
    return { ops: [], summary: `No pauses of ${sec(minimumUs)} s or longer were found.${kept}` };
  const start = track.clips[0]!.startUs;
  const length = start + pieces.reduce((sum, p) => sum + p.durationUs, 0);
  return {
    ops: rebuildTrack(ctx, seq, track, pieces, start),
    summary: `Removed ${pauses} pauses (${sec(removedUs)} s in total). The main track is now ${sec(length)} s long.${kept}`,
  };
}

export type Segment = { asset_id?: unknown; from_sentence?: unknown; to_sentence?: unknown };

export function keepSegmentsOps(
  ctx: DirectorContext,
  args: { segments: readonly unknown[]; removePauses: boolean },
): DirectorToolResult {
  if (args.segments.length === 0) throw new DirectorError("Give at least one segment to keep.");
  const seq = requireSequence(ctx.doc);
  const pieces: Piece[] = [];
  let kind: "video" | "audio" | undefined;
  for (const raw of args.segments) {
    const seg = (raw && typeof raw === "object" ? raw : {}) as Segment;
    const id = fileId(typeof seg.asset_id === "string" ? seg.asset_id : String(seg.asset_id ?? ""));
    const asset = ctx.doc.assets[id];
    if (!asset) throw new DirectorError(`There is no media with id "${id}".`);
    if (asset.kind === "image") throw new DirectorError(`"${asset.name}" is an image; it has no speech.`);
    const entry = ctx.media[id];
    if (!entry) throw new DirectorError(`"${asset.name}" hasn't been transcribed yet.`);
    const from = Number(seg.from_sentence);
    const to = Number(seg.to_sentence);
    const first = entry.sentences.find((s) => s.i === from);
    const last = entry.sentences.find((s) => s.i === to);
    if (!first) throw new DirectorError(`"${asset.name}" has no sentence ${String(seg.from_sentence)}.`);
    if (!last) throw new DirectorError(`"${asset.name}" has no sentence ${String(seg.to_sentence)}.`);
    if (from > to) throw new DirectorError(`from_sentence must not be after to_sentence (${from} > ${to}).`);
    const segKind = asset.kind === "video" ? "video" : "audio";
    if (kind && kind !== segKind) throw new DirectorError("Segments must all be video or all be audio.");
    kind = segKind;
    const range: [number, number] = [
      Math.max(0, first.startUs - sentencePaddingUs),
      Math.min(assetLength(asset), last.endUs + sentencePaddingUs),
    ];
    const parts = args.removePauses ? keepIntervals(range, pauseRanges(ctx, id, 500_000, 150_000)) : [range];
    const source = seq.tracks.flatMap((t) => t.clips).find((c) => c.assetId === id);
    for (const [s, e] of parts)
      if (e - s >= shortestPieceUs) pieces.push({ assetId: id, sourceInUs: s, durationUs: e - s, from: source });
  }
  const main = mainTrack(seq, ctx.doc.assets);
  // Without a main track of that kind, a free track takes the cut (video from the bottom, under the titles),
  // so that what other tracks hold stays.
  const ofKind = seq.tracks.filter((t) => t.kind === kind);
  const inOrder = kind === "video" ? [...ofKind].reverse() : ofKind;
  const target =
    main && main.kind === kind
      ? main
      : (inOrder.find((t) => !t.locked && t.clips.length === 0) ?? inOrder.find((t) => !t.locked) ?? inOrder[0]);
  if (!target) throw new DirectorError(`There is no ${kind} track to put this on.`);
  if (target.locked) throw new DirectorError(`Track "${target.name}" is locked. Unlock it first.`);
  const length = pieces.reduce((sum, p) => sum + p.durationUs, 0);
  // Titles, graphics and pictures on the track move up out of the cut's way; the speech there is replaced.
  const ops: EditOp[] = [];
  const moved = moveGraphicsOut(ctx, seq, [target], ops);
  const rest = { ...target, clips: target.clips.filter((c) => !moved.some((m) => m.clip === c)) };
  ops.push(...rebuildTrack(ctx, seq, rest, pieces, 0));
  return {
    ops,
    summary: `Built the cut from ${counted(args.segments.length, "segment")}: ${sec(length)} s long.${movedGraphicsText(moved, "the cut")}`,
  };
}

/**
 * Removes [start, end) of the timeline on every unlocked track and closes the gap: clips across an edge
 * are split there (with new ids for the right-hand parts) and the parts inside are ripple-deleted.
 */
export function deleteRangeOps(
  ctx: Pick<DirectorContext, "doc" | "newId">,
  args: { startSec: number; endSec: number },
): DirectorToolResult {
  const seq = requireSequence(ctx.doc);
  const start = snapToFrame(Math.max(0, args.startSec) * 1_000_000, seq.fps);
  const end = snapToFrame(Math.max(0, args.endSec) * 1_000_000, seq.fps);
  if (!(end > start)) throw new DirectorError("end_sec must be after start_sec.");
  const ops: EditOp[] = [];
  for (const t of seq.tracks) {
    if (t.locked) continue;
    const inside: string[] = [];
    for (const c of t.clips) {
      if (!(clipEnd(c) > start && c.startUs < end)) continue;
      let id = c.id;
      if (c.startUs < start) {
        const right = ctx.newId("c");
        ops.push({ type: "clip.split", clipId: id, atUs: start, newClipId: right });
        id = right;
      }
      if (clipEnd(c) > end) ops.push({ type: "clip.split", clipId: id, atUs: end, newClipId: ctx.newId("c") });
      inside.push(id);
    }
    if (inside.length) ops.push({ type: "clip.delete", clipIds: inside, ripple: true });
  }
  if (ops.length === 0) return { ops: [], summary: "Nothing is on the timeline in that range." };
  return { ops, summary: `Removed ${sec(end - start)} s from ${sec(start)} s to ${sec(end)} s.` };
}

export function fitToDurationOps(ctx: DirectorContext, args: { seconds: number }): DirectorToolResult {
  if (!Number.isFinite(args.seconds))
    throw new DirectorError(
      "fit_to_duration needs seconds: the length to reach, a number of seconds (at least 1). Nothing was changed.",
    );
  const target = Math.max(1, args.seconds) * 1_000_000;
  const seq = requireSequence(ctx.doc);
  const track = mainTrack(seq, ctx.doc.assets);
  if (!track) throw new DirectorError(emptyTimeline);
  const end = trackEnd(track);
  if (end <= 1.05 * target)
    return { ops: [], summary: `It is already ${sec(end)} s, within the target of ${sec(target)} s.` };
  // A pause pass that fails (nothing transcribed, a locked track) counts as one that found nothing.
  let ops: EditOp[];
  let after: number;
  try {
    ops = removePausesOps(ctx, { minPauseMs: 350, paddingMs: 100 }).ops;
    after = ops.length ? mainTrackEnd(applyEdits(ctx.doc, ops, { newId: ctx.newId }).doc) : end;
  } catch {
    ops = [];
    after = end;
  }
  if (after <= 1.08 * target)
    return { ops, summary: `Tightened the pauses: ${sec(end)} s → ${sec(after)} s (target ${sec(target)} s).` };
  return {
    ops,
    summary: `Tightening pauses brings it from ${sec(end)} s to ${sec(after)} s, still above the ${sec(target)} s target. Choose the strongest sentences adding up to about ${sec(target)} s and call keep_segments with them.`,
  };
}

export function setFormatOps(ctx: DirectorContext, args: { aspect: string }): DirectorToolResult {
  const format = sequenceFormats.find((f) => f.id === args.aspect);
  if (!format) throw new DirectorError(`Unknown format "${args.aspect}". Use 16:9, 9:16, 1:1 or 4:5.`);
  const seq = requireSequence(ctx.doc);
  if (seq.width === format.width && seq.height === format.height)
    return { ops: [], summary: `The sequence is already ${format.id}.` };
  const resize: EditOp = { type: "sequence.update", patch: { width: format.width, height: format.height } };
  const ops: EditOp[] = [resize];
  for (const t of seq.tracks)
    if (t.kind === "video" && !t.locked)
      for (const c of t.clips)
        if (c.fit !== "fill") ops.push({ type: "clip.update", clipId: c.id, patch: { fit: "fill" } });
  // A motion graphic is laid out for the frame it was made in: a title made for 16:9 would run off the sides
  // of a 9:16 frame. Each one on the sequence is laid out again for the new frame.
  const resized = applyEdits(ctx.doc, [resize], { newId: ctx.newId }).doc;
  const graphics = new Set(
    seq.tracks.flatMap((t) => t.clips.map((c) => c.assetId)).filter((id) => ctx.doc.assets[id]?.kind === "motion"),
  );
  for (const id of graphics) {
    try {
      ops.push(...motionEditOps(resized, id, {}));
    } catch {
      // A graphic that cannot be built again keeps its layout; the format still changes.
    }
  }
  return {
    ops,
    summary: `Changed the format to ${format.label} ${format.id} (${format.width}×${format.height}); video fills the frame with a centred crop.`,
  };
}

/** The clips of unlocked video tracks, or those of them listed in `clipIds` when that is a non-empty list. */
export function videoClipTargets(seq: Sequence, clipIds?: readonly unknown[]): Clip[] {
  const all = seq.tracks.filter((t) => t.kind === "video" && !t.locked).flatMap((t) => t.clips);
  if (clipIds && clipIds.length) {
    // A clip by its own id, or a graphic by the file id its tool handed out.
    const wanted = new Set(
      clipIds.map((id) => (typeof id === "string" ? (clipOrOnlyClipOf(seq, fileId(id))?.clip.id ?? id) : id)),
    );
    const chosen = all.filter((c) => wanted.has(c.id));
    if (chosen.length === 0) throw new DirectorError("None of those clips are on an unlocked video track.");
    return chosen;
  }
  if (all.length === 0) throw new DirectorError("There are no video clips on the timeline.");
  return all;
}

export function lookOps(
  ctx: DirectorContext,
  args: { look: string; clipIds?: readonly unknown[] },
): DirectorToolResult {
  const targets = videoClipTargets(requireSequence(ctx.doc), args.clipIds);
  const look = args.look === "none" ? null : (args.look as LookId);
  return {
    ops: targets.map((c) => ({ type: "clip.update", clipId: c.id, patch: { look } })),
    summary:
      look === null
        ? `Removed the look from ${targets.length} clips.`
        : `Gave ${targets.length} clips the ${look} look.`,
  };
}

export function speedOps(ctx: DirectorContext, args: { clipId: string; speed: number }): DirectorToolResult {
  const seq = requireSequence(ctx.doc);
  const found = clipOrOnlyClipOf(seq, args.clipId);
  if (!found) throw new DirectorError(`There is no clip "${args.clipId}".`);
  if (!(args.speed >= 0.25 && args.speed <= 4))
    throw new DirectorError("Speed must be between 0.25 (slow) and 4 (fast).");
  const clipId = found.clip.id;
  const ops: EditOp[] = [{ type: "clip.update", clipId, patch: { speed: args.speed === 1 ? null : args.speed } }];
  // Faster than the file allows, the clip gets shorter (and leaves a gap): the model has to know.
  const after = findClip(requireSequence(applyEdits(ctx.doc, ops, { newId: ctx.newId }).doc), clipId)?.clip;
  const before = found.clip.durationUs;
  const shorter =
    after && after.durationUs < before
      ? ` The file runs out at that speed: the clip is now ${sec(after.durationUs)} s long, not ${sec(before)} s.`
      : "";
  return { ops, summary: `Set ${clipId} to ${args.speed}× speed.${shorter}` };
}

export function transitionToolOps(
  ctx: DirectorContext,
  args: { kind: string; clipId?: string; durationMs?: number },
): DirectorToolResult {
  if (!isTransitionKind(args.kind)) throw new DirectorError(`kind must be one of ${transitionKinds.join(", ")}.`);
  const kind = args.kind;
  const durationUs = args.durationMs ? Math.round(args.durationMs * 1000) : transitionDurations[kind];
  const seq = requireSequence(ctx.doc);
  let cuts: string[];
  if (args.clipId) cuts = [clipOrOnlyClipOf(seq, fileId(args.clipId))?.clip.id ?? args.clipId];
  else {
    const lowest = seq.tracks.filter((t) => t.kind === "video" && !t.locked && t.clips.length > 1).at(-1);
    cuts = lowest ? touchingClipIds(seq, lowest.id) : [];
  }
  if (cuts.length === 0) throw new DirectorError("There are no cuts (clips that touch) to put a transition on.");
  const ops = cuts.flatMap((id) => {
    try {
      return transitionOps(seq, id, kind, durationUs);
    } catch (e) {
      throw new DirectorError(e instanceof Error ? e.message : String(e));
    }
  });
  const n = counted(cuts.length, "cut");
  return { ops, summary: kind === "none" ? `Removed transitions at ${n}.` : `Added ${kind} at ${n}.` };
}

/** The model's free-form operations, checked one by one before any is applied. */
export function editTimeline(ctx: DirectorContext, ops: unknown): string {
  if (!Array.isArray(ops) || ops.length === 0) return "Error: ops must be a non-empty list.";
  const checked: EditOp[] = [];
  for (const [i, op] of ops.entries()) {
    const type = op && typeof op === "object" ? (op as { type?: unknown }).type : undefined;
    if (typeof type === "string" && type.startsWith("asset."))
      return `Error in op ${i + 1}: use import_image or add_motion to add media.`;
    const r = editOpSchema.safeParse(op);
    if (!r.success) {
      const issue = r.error.issues[0];
      const path = issue?.path.map(String).join(".") ?? "";
      return `Error in op ${i + 1}: ${path ? `${path} ` : ""}${issue?.message ?? "invalid"}`;
    }
    checked.push(op as EditOp);
  }
  return applyToolResult(ctx, { ops: checked, summary: `Applied ${counted(checked.length, "timeline operation")}.` });
}

export function getTranscript(
  ctx: DirectorContext,
  args: { assetId: string; fromSec?: number; toSec?: number },
): string {
  const entry = ctx.media[args.assetId];
  if (!isTranscribed(entry)) return `Error: "${args.assetId}" has no transcript.`;
  const from = args.fromSec !== undefined ? args.fromSec * 1_000_000 : 0;
  const to = args.toSec !== undefined ? args.toSec * 1_000_000 : Infinity;
  const lines = (entry?.sentences ?? [])
    .filter((s) => s.endUs >= from && s.startUs <= to)
    .slice(0, 400)
    .map((s) => `${s.i} [${sec(s.startUs)}–${sec(s.endUs)}] ${s.text}`);
  return lines.length ? lines.join("\n") : "No sentences in that range.";
}

export async function searchFootage(ctx: DirectorContext, query: string): Promise<string> {
  const hits = (await ctx.search(query)).slice(0, 20);
  if (hits.length === 0) return "Nothing found. Try other words, or read the transcript.";
  return hits
    .map((h) => `${h.assetId} sentence ${h.sentence} [${sec(h.startUs)}–${sec(h.endUs)}] ${h.text}`)
    .join("\n");
}

export const captionsAnswer =
  "Error: captions on the video aren't available in this version of Zuv yet. Tell the user they're coming soon, and continue with the rest.";
