// Putting a motion graphic on the timeline and changing its template fields: each is one undoable edit, and a
// template that refuses the parameters changes nothing and says why.
import {
  type EditOp,
  newId,
  type Sequence,
  activeSequenceOf,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  clipEnd,
  errorText,
  snapToFrame,
  toast,
} from "@/foundations";
import { type TemplateParams, motionEditOps, newMotionAsset } from "@/motion";
import { wholeAssetDuration, type Built } from "../commands";
import { runEdit } from "../run";

export type MotionInsert = { built: Built; assetId: string; clipId: string };

/**
 * The edit that adds a new motion asset and its clip at the playhead (on a frame): on the first video track,
 * topmost first, that is not locked and has nothing in that span, or on a new video track above the others.
 * The clip lasts the graphic's length in whole frames that end within it. Throws what the template throws.
 */
export function insertMotionEdit(
  seq: Sequence,
  templateId: string,
  params: TemplateParams,
  playheadUs: number,
  makeId: (prefix: string) => string,
  addedAt: number,
): MotionInsert {
  const assetId = makeId("a");
  const asset = newMotionAsset(assetId, templateId, params, seq, addedAt);
  const startUs = Math.max(0, snapToFrame(playheadUs, seq.fps));
  const durationUs = wholeAssetDuration(asset, seq);
  const endUs = startUs + durationUs;
  const videoTracks = seq.tracks.filter((t) => t.kind === "video");
  const free = videoTracks.find((t) => !t.locked && !t.clips.some((c) => c.startUs < endUs && clipEnd(c) > startUs));
  const ops: EditOp[] = [{ type: "asset.add", asset }];
  let trackId = free?.id;
  if (!trackId) {
    trackId = makeId("t");
    ops.push({ type: "track.add", track: { id: trackId, kind: "video", name: `V${videoTracks.length + 1}` } });
  }
  const clipId = makeId("c");
  ops.push({
    type: "clip.add",
    trackId,
    clip: { id: clipId, assetId, startUs, durationUs, sourceInUs: 0, fit: "fill" },
  });
  return { built: { ok: true, edit: { ops, label: `Add ${asset.name}` } }, assetId, clipId };
}

/**
 * Adds a motion graphic of the template at the playhead of the active sequence, selects its clip and shows
 * the inspector. Answers the new asset's id, or null (no sequence, or the refusal shown as a toast).
 */
export function insertMotionAtPlayhead(templateId: string, params: TemplateParams = {}): string | null {
  const doc = useProjectStore.getState().doc;
  const seq = activeSequenceOf(doc);
  if (!doc || !seq) return null;
  let insert: MotionInsert;
  try {
    insert = insertMotionEdit(seq, templateId, params, usePlaybackStore.getState().playheadUs, newId, Date.now());
  } catch (e) {
    toast.error(errorText(e));
    return null;
  }
  if (!runEdit(insert.built)) return null;
  const ui = useUiStore.getState();
  ui.select([insert.clipId]);
  ui.setSideTab("inspector");
  return insert.assetId;
}

/**
 * Gives a motion asset new parameters: its scene is rebuilt and its clips follow a change of length. Edits
 * with the same coalesce key in a row undo as one step. A refusal is shown and leaves the document as it was.
 */
export function editMotion(assetId: string, params: TemplateParams, coalesceKey?: string): boolean {
  const doc = useProjectStore.getState().doc;
  if (!doc) return false;
  let ops: EditOp[];
  try {
    ops = motionEditOps(doc, assetId, params);
  } catch (e) {
    toast.error(errorText(e));
    return false;
  }
  return runEdit({ ok: true, edit: { ops, label: "Edit motion graphic", coalesce: coalesceKey } });
}
