// Time, clip and sequence helpers. Media times are integer microseconds.
import type { Asset, Clip, ClipTransform, Fps, Sequence, Track } from "./schema";

/** One frame in microseconds, not rounded. */
export function frameUs(fps: Fps): number {
  return (fps.den * 1_000_000) / fps.num;
}

/**
 * Whether a length of time counts as at least one frame. Frame-snapped times are whole microseconds, each up
 * to half a microsecond off its frame boundary, so the length between two of them can fall up to 1 µs short
 * of a frame and still be one (33,333 µs at 30 fps; 33,366 or 33,367 µs at 29.97 fps).
 */
export function atLeastOneFrame(us: number, fps: Fps): boolean {
  return us > frameUs(fps) - 1;
}

/** The time of the frame boundary nearest to `us`, in whole microseconds. */
export function snapToFrame(us: number, fps: Fps): number {
  const frame = frameUs(fps);
  return Math.round(Math.round(us / frame) * frame);
}

export function clipEnd(clip: Pick<Clip, "startUs" | "durationUs">): number {
  return clip.startUs + clip.durationUs;
}

export function clipSpeed(clip: Pick<Clip, "speed">): number {
  return clip.speed ?? 1;
}

/** How much of the file the clip plays, in microseconds. */
export function clipSourceLength(clip: Pick<Clip, "durationUs" | "speed">): number {
  return Math.round(clip.durationUs * clipSpeed(clip));
}

export function clipTransform(clip: Pick<Clip, "transform">): ClipTransform {
  return clip.transform ?? { x: 0, y: 0, scale: 1 };
}

export type FoundClip = { track: Track; trackIndex: number; index: number; clip: Clip };

export function findClip(sequence: Sequence, clipId: string): FoundClip | null {
  for (let trackIndex = 0; trackIndex < sequence.tracks.length; trackIndex++) {
    const track = sequence.tracks[trackIndex];
    const index = track?.clips.findIndex((c) => c.id === clipId) ?? -1;
    const clip = track?.clips[index];
    if (track && clip) return { track, trackIndex, index, clip };
  }
  return null;
}

/** The length of an asset's media: endless for a still image. */
export function assetLength(asset: Asset): number {
  if (asset.kind === "image") return Infinity;
  if (asset.probe) return asset.probe.durationUs;
  return asset.motion?.scene.durationUs ?? 0;
}

export function sequenceEnd(sequence: Sequence): number {
  let end = 0;
  for (const t of sequence.tracks) {
    const last = t.clips[t.clips.length - 1];
    if (last) end = Math.max(end, clipEnd(last));
  }
  return end;
}

export const kenBurnsScale = 1.15;
export const zoomAnimationScale = 1.2;
export const punchUs = 180_000;

/** "m:ss", or "h:mm:ss" from one hour, rounded to whole seconds. */
export function formatDuration(us: number): string {
  const total = Math.max(0, Math.round(us / 1_000_000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

/** "30", "29.97". */
export function fpsLabel(fps: Fps): string {
  const v = fps.num / fps.den;
  return Number.isInteger(v) ? String(v) : v.toFixed(2);
}

/** The message of a thrown value. */
export function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}
