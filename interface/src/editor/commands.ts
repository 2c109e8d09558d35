// The edit each timeline or inspector gesture makes: a list of operations and an undo label, built from the
// document as it stands. Building never changes anything; `runEdit` hands the result to the project store
// as one undoable dispatch and shows a refusal as a toast.
import {
  type EditOp,
  type Asset,
  type Clip,
  type ProjectDocument,
  type Sequence,
  type Track,
  type TrackKind,
  trackAccepts,
  assetLength,
  atLeastOneFrame,
  clipEnd,
  findClip,
  frameUs,
  snapToFrame,
} from "@/foundations";

export type Edit = { ops: EditOp[]; label: string; coalesce?: string };
export type Built = { ok: true; edit: Edit } | { ok: false; error: string };

const fail = (error: string): Built => ({ ok: false, error });
const done = (ops: EditOp[], label: string, coalesce?: string): Built => ({ ok: true, edit: { ops, label, coalesce } });

/** How long a still image lasts when it is put on the timeline. */
export const stillDurationUs = 5_000_000;

export function moveClip(seq: Sequence, clipId: string, startUs: number, trackId?: string): Built {
  const found = findClip(seq, clipId);
  if (!found) return fail("That clip is no longer on the timeline");
  const toTrack = trackId ?? found.track.id;
  if (startUs === found.clip.startUs && toTrack === found.track.id) return done([], "Move clip");
  const op: EditOp = { type: "clip.move", clipId, startUs };
  if (toTrack !== found.track.id) op.trackId = toTrack;
  return done([op], "Move clip");
}

/**
 * Moves several clips by the same time, each on its own track, as one edit. None may go before zero; the
 * clip furthest in the direction of travel goes first, so that the selection never cuts into itself.
 */
export function moveClips(seq: Sequence, clipIds: readonly string[], deltaUs: number): Built {
  const found = clipIds.map((id) => findClip(seq, id)).filter((f) => f !== undefined && f !== null);
  if (found.length === 0) return fail("That clip is no longer on the timeline");
  const shift = Math.max(deltaUs, -Math.min(...found.map((f) => f.clip.startUs)));
  if (shift === 0) return done([], found.length === 1 ? "Move clip" : "Move clips");
  found.sort((a, b) => (shift > 0 ? b.clip.startUs - a.clip.startUs : a.clip.startUs - b.clip.startUs));
  const ops: EditOp[] = found.map((f) => ({ type: "clip.move", clipId: f.clip.id, startUs: f.clip.startUs + shift }));
  return done(ops, found.length === 1 ? "Move clip" : "Move clips");
}

export function trimClip(seq: Sequence, clipId: string, edge: "start" | "end", toUs: number): Built {
  const found = findClip(seq, clipId);
  if (!found) return fail("That clip is no longer on the timeline");
  const current = edge === "start" ? found.clip.startUs : clipEnd(found.clip);
  if (toUs === current) return done([], "Trim clip");
  return done([{ type: "clip.trim", clipId, edge, toUs }], "Trim clip");
}

export function deleteClips(seq: Sequence, clipIds: readonly string[], ripple: boolean): Built {
  const present = clipIds.filter((id) => findClip(seq, id));
  if (present.length === 0) return fail("Select a clip to delete");
  const what = present.length === 1 ? "clip" : "clips";
  return done([{ type: "clip.delete", clipIds: present, ripple }], ripple ? `Ripple delete ${what}` : `Delete ${what}`);
}

/**
 * Splits at the playhead: the selected clips under it, or with nothing selected every clip under it on an
 * unlocked track. Clips within a frame of either end are left alone.
 */
export function splitAtPlayhead(
  seq: Sequence,
  selection: readonly string[],
  playheadUs: number,
  newId: (p: string) => string,
): Built {
  const at = snapToFrame(playheadUs, seq.fps);
  const under: Clip[] = [];
  for (const t of seq.tracks) {
    if (t.locked) continue;
    for (const c of t.clips) if (c.startUs < at && clipEnd(c) > at) under.push(c);
  }
  const targets = selection.length ? under.filter((c) => selection.includes(c.id)) : under;
  const splittable = targets.filter(
    (c) => atLeastOneFrame(at - c.startUs, seq.fps) && atLeastOneFrame(clipEnd(c) - at, seq.fps),
  );
  if (splittable.length === 0)
    return fail(selection.length ? "The playhead isn't inside a selected clip" : "There is no clip under the playhead");
  const ops: EditOp[] = splittable.map((c) => ({ type: "clip.split", clipId: c.id, atUs: at, newClipId: newId("c") }));
  return done(ops, splittable.length === 1 ? "Split clip" : "Split clips");
}

/** The kind of track an asset goes on when it is added: sound alone on an audio track, pictures on a video track. */
export function trackKindFor(asset: Pick<Asset, "kind">): TrackKind {
  return asset.kind === "audio" ? "audio" : "video";
}

/** A clip's length for a whole asset: the media's length on whole frames (never past its end), or the still length. */
export function wholeAssetDuration(asset: Asset, seq: Pick<Sequence, "fps">): number {
  const length = assetLength(asset);
  if (!Number.isFinite(length)) return stillDurationUs;
  const frame = frameUs(seq.fps);
  const frames = Math.floor(length / frame + 1e-9);
  return Math.round(frames * frame);
}

/**
 * Adds a whole asset at a time (on a frame): on `onTrackId` when given and that track is unlocked and can
 * hold the asset (a drop on a track), else on the first track of its kind that is not locked and has
 * nothing in the way, counting video tracks from the bottom one (V1) up and audio tracks from the top one
 * (A1) down; without one, a new track of that kind.
 */
export function addAssetAtPlayhead(
  doc: ProjectDocument,
  seq: Sequence,
  assetId: string,
  playheadUs: number,
  newId: (p: string) => string,
  onTrackId?: string,
): Built {
  const asset = doc.assets[assetId];
  if (!asset) return fail("Select a media file to add");
  if (asset.kind !== "image" && asset.kind !== "motion" && !(asset.probe && asset.probe.durationUs > 0))
    return fail(`"${asset.name}" has no length to put on the timeline`);
  const durationUs = wholeAssetDuration(asset, seq);
  if (!atLeastOneFrame(durationUs, seq.fps)) return fail(`"${asset.name}" is shorter than one frame`);
  const startUs = Math.max(0, snapToFrame(playheadUs, seq.fps));
  const endUs = startUs + durationUs;
  const kind = trackKindFor(asset);
  const ops: EditOp[] = [];
  const usable = (t: Track) => !t.locked && trackAccepts[t.kind].includes(asset.kind);
  const dropped = onTrackId === undefined ? undefined : seq.tracks.find((t) => t.id === onTrackId && usable(t));
  const ofKind = seq.tracks.filter((t) => t.kind === kind);
  const track =
    dropped ??
    (kind === "video" ? [...ofKind].reverse() : ofKind).find(
      (t) => usable(t) && !t.clips.some((c) => c.startUs < endUs && clipEnd(c) > startUs),
    );
  let trackId = track?.id;
  if (!trackId) {
    trackId = newId("t");
    ops.push({
      type: "track.add",
      track: { id: trackId, kind, name: `${kind === "video" ? "V" : "A"}${ofKind.length + 1}` },
    });
  }
  const clipId = newId("c");
  ops.push({ type: "clip.add", trackId, clip: { id: clipId, assetId, startUs, durationUs, sourceInUs: 0 } });
  return done(ops, `Add ${asset.name}`);
}

/**
 * Adds a whole asset after the last clip of the track it would go on (V1 for pictures, A1 for sound: the first
 * unlocked track that can hold it), so that clips added one after another play one after another.
 */
export function appendAsset(doc: ProjectDocument, seq: Sequence, assetId: string, newId: (p: string) => string): Built {
  const asset = doc.assets[assetId];
  if (!asset) return fail("Select a media file to add");
  const kind = trackKindFor(asset);
  const ofKind = seq.tracks.filter((t) => t.kind === kind);
  const track = (kind === "video" ? [...ofKind].reverse() : ofKind).find(
    (t) => !t.locked && trackAccepts[t.kind].includes(asset.kind),
  );
  const endUs = track ? Math.max(0, ...track.clips.map(clipEnd)) : 0;
  return addAssetAtPlayhead(doc, seq, assetId, endUs, newId, track?.id);
}

/**
 * Takes an asset out of the project together with its clips on the active sequence. Clips of it on another
 * sequence, or on a locked track, keep it: the edit is refused with the reason.
 */
export function removeAsset(doc: ProjectDocument, assetId: string): Built {
  const asset = doc.assets[assetId];
  if (!asset) return fail("That media file is no longer in the project");
  const elsewhere = Object.entries(doc.sequences).some(
    ([id, s]) => id !== doc.activeSequenceId && s.tracks.some((t) => t.clips.some((c) => c.assetId === assetId)),
  );
  if (elsewhere) return fail(`"${asset.name}" is used on another sequence`);
  const seq = doc.sequences[doc.activeSequenceId];
  const clipIds = (seq?.tracks ?? []).flatMap((t) => t.clips.filter((c) => c.assetId === assetId).map((c) => c.id));
  const ops: EditOp[] = clipIds.length ? [{ type: "clip.delete", clipIds, ripple: false }] : [];
  ops.push({ type: "asset.remove", assetId });
  return done(ops, `Remove ${asset.name}`);
}

/**
 * The clip fields the inspector edits. Each committed change is its own undo entry: a choice of look or fit,
 * a switch, or a typed number (committed once, when it is entered) is one gesture and is never merged
 * with the one before it.
 */
export type ClipField = "speed" | "gainDb" | "muted" | "fadeInUs" | "fadeOutUs" | "fit" | "look" | "transform";

const fieldLabels: Record<ClipField | "startUs" | "durationUs" | "sourceInUs", string> = {
  speed: "Change speed",
  gainDb: "Change gain",
  muted: "Mute clip",
  fadeInUs: "Change fade in",
  fadeOutUs: "Change fade out",
  fit: "Change fit",
  look: "Change look",
  transform: "Change transform",
  startUs: "Move clip",
  durationUs: "Change duration",
  sourceInUs: "Change source in",
};

/** A change of one inspector field; a null value removes the field (no look, default transform). */
export function updateClipField<F extends ClipField>(
  seq: Sequence,
  clipId: string,
  field: F,
  value: Clip[F] | null,
): Built {
  const found = findClip(seq, clipId);
  if (!found) return fail("That clip is no longer on the timeline");
  const label = field === "muted" && value === false ? "Unmute clip" : fieldLabels[field];
  return done([{ type: "clip.update", clipId, patch: { [field]: value } }], label);
}

/** The inspector's timing fields: start moves the clip, duration trims its end, source in slides the media. */
export function updateClipTiming(
  seq: Sequence,
  clipId: string,
  field: "startUs" | "durationUs" | "sourceInUs",
  us: number,
): Built {
  const found = findClip(seq, clipId);
  if (!found) return fail("That clip is no longer on the timeline");
  const value = Math.max(0, Math.round(us));
  if (field === "startUs")
    return done([{ type: "clip.move", clipId, startUs: snapToFrame(value, seq.fps) }], fieldLabels.startUs);
  if (field === "durationUs")
    return done(
      [{ type: "clip.trim", clipId, edge: "end", toUs: found.clip.startUs + snapToFrame(value, seq.fps) }],
      fieldLabels.durationUs,
    );
  return done([{ type: "clip.update", clipId, patch: { sourceInUs: value } }], fieldLabels.sourceInUs);
}
