// From a moment of an asset's media (a transcript sentence, a search hit) to the time on the timeline where
// the asset plays it, and the action that opens such a moment.
import {
  type Sequence,
  activeSequenceOf,
  usePlaybackStore,
  useProjectStore,
  clipSourceLength,
  clipSpeed,
  toast,
} from "@/foundations";
import { useMediaStore } from "../media/store";

/**
 * The earliest timeline time at which a clip of the asset plays part of the media span [fromUs, toUs]
 * (file microseconds): the span's start, or the clip's start when the clip begins inside the span. Null when
 * no clip of the asset plays any of it. Among clips that reach the same time, the first track wins.
 */
export function timelineTimeOf(seq: Sequence, assetId: string, fromUs: number, toUs: number): number | null {
  const spanEnd = Math.max(toUs, fromUs + 1);
  let best: number | null = null;
  for (const track of seq.tracks) {
    for (const clip of track.clips) {
      if (clip.assetId !== assetId) continue;
      const inUs = clip.sourceInUs;
      const outUs = inUs + clipSourceLength(clip);
      const from = Math.max(fromUs, inUs);
      if (from >= Math.min(spanEnd, outUs)) continue;
      const t = Math.min(
        clip.startUs + Math.round((from - inUs) / clipSpeed(clip)),
        clip.startUs + clip.durationUs - 1,
      );
      if (best === null || t < best) best = t;
    }
  }
  return best;
}

/** The media time of the asset that the timeline plays at `atUs`, from the first track with a clip of it there. */
export function sourceTimeAt(seq: Sequence, assetId: string, atUs: number): number | null {
  for (const track of seq.tracks)
    for (const clip of track.clips)
      if (clip.assetId === assetId && atUs >= clip.startUs && atUs < clip.startUs + clip.durationUs)
        return clip.sourceInUs + Math.round((atUs - clip.startUs) * clipSpeed(clip));
  return null;
}

/**
 * Opens a moment: shows its asset's transcript and moves the playhead to where the timeline plays it. False
 * (with a note) when the timeline does not play that part of the asset.
 */
export function openMoment(assetId: string, startUs: number, endUs: number): boolean {
  useMediaStore.getState().selectAsset(assetId);
  const doc = useProjectStore.getState().doc;
  const seq = activeSequenceOf(doc);
  const t = seq ? timelineTimeOf(seq, assetId, startUs, endUs) : null;
  if (t === null) {
    const name = doc?.assets[assetId]?.name ?? "this file";
    toast.error(`This part of ${name} isn't on the timeline`);
    return false;
  }
  usePlaybackStore.getState().seek(t);
  return true;
}
