// Where the waveforms of a track's clips are drawn. A track draws the waveforms of all its clips in view
// on one canvas the size of the drawn window, above the clips' pictures and under their names, so clips
// coming into view during a zoom or a scroll cost no canvas of their own.
import type { Asset, Clip, TrackKind } from "@/foundations";
import { trackHeight } from "./geometry";
import { waveLevels, waveSlice, type WaveSlice } from "./peaks";

/** A clip's box in its track row: its top and its border, in pixels. */
export const clipTop = 4;
export const clipBorder = 1;
export const clipHeight = trackHeight - 2 * clipTop;
/** The strip of a clip showing only one thing: its pictures, or on an audio track its waveform. */
export const stripH = 36;
/** A video with sound on a video track: the pictures above, a band of waveform under them. */
export const pictureH = 32;
export const bandH = 14;

/** The waveform's colour, RGBA. */
const waveColour = [167, 243, 208, 217] as const;

/**
 * The height of the band a clip's waveform is drawn in at the bottom of the clip, or null when it shows
 * none: the whole strip on an audio track; on a video track, a video with sound shows it under its pictures
 * (it is heard from there too).
 */
export function waveBand(trackKind: TrackKind, asset: Asset | undefined): number | null {
  if (!asset?.peaks) return null;
  if (trackKind === "audio") return stripH;
  return asset.kind === "video" && asset.probe?.hasAudio ? bandH : null;
}

/** A clip whose waveform a track draws: where it is (content pixels), its band and its peaks file. */
export type WaveItem = {
  clip: Pick<Clip, "id" | "sourceInUs" | "speed">;
  peaks: string;
  left: number;
  width: number;
  band: number;
};

/** One clip's part of a track's waveform canvas: from column `x` on, the file times of `slice`. */
export type WaveRun = WaveSlice & { x: number; top: number; height: number; peaks: string };

/**
 * The runs of a track's waveform canvas spanning content pixels `from` to `to` (whole pixels), one column a
 * pixel: each clip's waveform inside its border, at the bottom of the clip, cut to the canvas.
 */
export function waveRuns(items: readonly WaveItem[], pxPerSec: number, from: number, to: number): WaveRun[] {
  const out: WaveRun[] = [];
  for (const it of items) {
    const a = Math.round(Math.max(from, it.left + clipBorder));
    const b = Math.round(Math.min(to, it.left + it.width - clipBorder));
    if (b <= a) continue;
    const slice = waveSlice(it.clip, pxPerSec, a - it.left, b - it.left);
    out.push({
      ...slice,
      x: a - from,
      top: clipTop + clipHeight - clipBorder - it.band,
      height: it.band,
      peaks: it.peaks,
    });
  }
  return out;
}

export function sameRuns(a: readonly WaveRun[], b: readonly WaveRun[]): boolean {
  if (a.length !== b.length) return false;
  for (const [i, p] of a.entries()) {
    const q = b[i];
    if (
      !q ||
      p.x !== q.x ||
      p.columns !== q.columns ||
      p.fromUs !== q.fromUs ||
      p.toUs !== q.toUs ||
      p.top !== q.top ||
      p.height !== q.height ||
      p.peaks !== q.peaks
    )
      return false;
  }
  return true;
}

/**
 * Writes a waveform into an image as pixels from column `x` and row `top`, a bar `height` high at most,
 * centred, per level (a canvas path of thousands of points costs many times more to rasterise).
 */
export function paintWave(
  image: ImageData,
  x: number,
  top: number,
  height: number,
  peaks: Uint8Array,
  slice: WaveSlice,
): void {
  const levels = waveLevels(peaks, slice);
  const { width, data } = image;
  const n = Math.min(levels.length, width - x);
  for (let c = Math.max(0, -x); c < n; c++) {
    const h = Math.max(1, Math.round((levels[c] ?? 0) * (height - 2)));
    const y0 = top + ((height - h) >> 1);
    for (let y = y0, i = (y0 * width + x + c) * 4; y < y0 + h; y++, i += width * 4) {
      data[i] = waveColour[0];
      data[i + 1] = waveColour[1];
      data[i + 2] = waveColour[2];
      data[i + 3] = waveColour[3];
    }
  }
}
