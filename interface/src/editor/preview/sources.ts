// What the preview shows and plays at a sequence time: the picture of the topmost visible video track, and
// the sound of every audible clip with its gain and fades, as the export mixes them.
import {
  type Asset,
  type Clip,
  type Fps,
  type ProjectDocument,
  type Sequence,
  type Track,
  clipEnd,
  clipSpeed,
} from "@/foundations";
import { clipAt } from "../timeline/geometry";

export type Picture = { clip: Clip; asset: Asset; track: Track; mediaUs: number };
export type Sound = { clip: Clip; asset: Asset; track: Track; mediaUs: number; gain: number };

/** The file time that a clip plays at sequence time `us`. */
export function mediaTimeOf(clip: Clip, us: number): number {
  return clip.sourceInUs + Math.round((us - clip.startUs) * clipSpeed(clip));
}

/**
 * The picture at `us`: video tracks in display order (the topmost first), the first visible clip of a video
 * or image wins. Motion graphics are drawn over it (`motionLayersAt`).
 */
export function pictureAt(
  doc: Pick<ProjectDocument, "assets">,
  seq: Pick<Sequence, "tracks">,
  us: number,
): Picture | null {
  for (const track of seq.tracks) {
    if (track.kind !== "video" || track.hidden) continue;
    const clip = clipAt(track, us);
    if (!clip) continue;
    const asset = doc.assets[clip.assetId];
    if (!asset || asset.kind === "audio" || asset.kind === "motion") continue;
    return { clip, asset, track, mediaUs: mediaTimeOf(clip, us) };
  }
  return null;
}

/**
 * The motion graphics at `us` on the visible video tracks above the picture (all of them without one), in
 * drawing order: the lowest first, so that tracks higher in the list cover the ones below, as in the export.
 */
export function motionLayersAt(
  doc: Pick<ProjectDocument, "assets">,
  seq: Pick<Sequence, "tracks">,
  us: number,
): Picture[] {
  const below = pictureAt(doc, seq, us)?.track;
  const out: Picture[] = [];
  for (const track of seq.tracks) {
    if (track === below) break;
    if (track.kind !== "video" || track.hidden) continue;
    const clip = clipAt(track, us);
    const asset = clip ? doc.assets[clip.assetId] : undefined;
    if (clip && asset?.kind === "motion" && asset.motion)
      out.push({ clip, asset, track, mediaUs: mediaTimeOf(clip, us) });
  }
  return out.reverse();
}

/** The linear gain of a clip at `us`: its gain in decibels times its fade-in and fade-out ramps. */
export function clipGain(clip: Clip, us: number): number {
  let g = Math.pow(10, clip.gainDb / 20);
  const into = us - clip.startUs;
  const left = clipEnd(clip) - us;
  if (clip.fadeInUs > 0 && into < clip.fadeInUs) g *= Math.max(0, into / clip.fadeInUs);
  if (clip.fadeOutUs > 0 && left < clip.fadeOutUs) g *= Math.max(0, left / clip.fadeOutUs);
  return g;
}

/**
 * The sounds at `us`: on video tracks the clips of videos with audio, on audio tracks every clip; neither a
 * muted track nor a muted clip is heard. Hidden video tracks still sound, as in the export.
 */
export function soundsAt(doc: Pick<ProjectDocument, "assets">, seq: Pick<Sequence, "tracks">, us: number): Sound[] {
  const out: Sound[] = [];
  for (const track of seq.tracks) {
    if (track.muted) continue;
    const clip = clipAt(track, us);
    if (!clip || clip.muted) continue;
    const asset = doc.assets[clip.assetId];
    if (!asset) continue;
    if (track.kind === "video" && !(asset.kind === "video" && asset.probe?.hasAudio)) continue;
    out.push({ clip, asset, track, mediaUs: mediaTimeOf(clip, us), gain: clipGain(clip, us) });
  }
  return out;
}

/** The address of a file through the asset protocol. */
export function assetUrl(path: string): string {
  return `/asset/${encodeURIComponent(path)}`;
}

/** The file the preview plays for an asset: its proxy when one is made, else the file itself. */
export function playablePath(asset: Pick<Asset, "path" | "proxyPath">): string {
  return asset.proxyPath || asset.path;
}

/**
 * Seconds to seek a media element to for the frame holding `mediaUs`: the middle of that frame. Times are
 * whole microseconds, rounded from frame times that may lie a fraction of one later (frame 1 at 30 fps is
 * 33,333.3 µs, the playhead there 33,333 µs), so a frame beginning within a microsecond after counts.
 */
export function frameSeekSeconds(mediaUs: number, fps: Fps | null | undefined): number {
  if (!fps) return mediaUs / 1_000_000;
  const frame = (fps.den * 1_000_000) / fps.num;
  const k = Math.floor((mediaUs + 1) / frame);
  return ((k + 0.5) * frame) / 1_000_000;
}

export type Box = { left: number; top: number; width: number; height: number };

/** The sequence frame inside the preview area: whole and centred ("fit"), or covering it ("fill"). */
export function frameBox(areaW: number, areaH: number, seqW: number, seqH: number, mode: "fit" | "fill"): Box {
  if (areaW <= 0 || areaH <= 0) return { left: 0, top: 0, width: 0, height: 0 };
  const scale = mode === "fit" ? Math.min(areaW / seqW, areaH / seqH) : Math.max(areaW / seqW, areaH / seqH);
  const width = seqW * scale;
  const height = seqH * scale;
  return { left: (areaW - width) / 2, top: (areaH - height) / 2, width, height };
}
