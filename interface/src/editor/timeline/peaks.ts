// Waveform peaks files, read once per path through the project file command and kept for the session.
import { useEffect, useState } from "react";
import { api } from "@/foundations/api";
import type { Clip } from "@/foundations/schema";
import { clipSpeed } from "@/foundations/time";

const cache = new Map<string, Uint8Array>();
const pending = new Map<string, Promise<Uint8Array | null>>();

function load(path: string): Promise<Uint8Array | null> {
  let p = pending.get(path);
  if (!p) {
    p = api.readProjectFile(path).then(
      (buf) => {
        const bytes = new Uint8Array(buf);
        cache.set(path, bytes);
        return bytes;
      },
      // A missing or unreadable file just shows no waveform; preparation makes it again.
      () => null,
    );
    pending.set(path, p);
  }
  return p;
}

export function usePeaks(path: string | null | undefined): Uint8Array | null {
  const [bytes, setBytes] = useState<Uint8Array | null>(() => (path ? (cache.get(path) ?? null) : null));
  useEffect(() => {
    if (!path) return setBytes(null);
    const hit = cache.get(path);
    if (hit) return setBytes(hit);
    let live = true;
    void load(path).then((b) => live && setBytes(b));
    return () => {
      live = false;
    };
  }, [path]);
  return bytes;
}

/** The loudest level (0 to 1) of the peaks between two file times, 100 levels a second. */
export function peakBetween(peaks: Uint8Array, fromUs: number, toUs: number): number {
  const a = Math.max(0, Math.floor(fromUs / 10_000));
  const b = Math.min(peaks.length, Math.max(a + 1, Math.ceil(toUs / 10_000)));
  let m = 0;
  for (let i = a; i < b; i++) if (peaks[i] > m) m = peaks[i];
  return m / 255;
}

/** The columns a second of a waveform is drawn with for a zoom: its pixels per second rounded down to a power of two. */
export function waveResolution(pxPerSec: number): number {
  return 2 ** Math.floor(Math.log2(pxPerSec));
}

/**
 * The resolution to draw a waveform at. Once the zoom has settled, the zoom's own; while it changes, the one
 * already drawn as long as that is within a stretch of 4 (zooming in) or a squeeze of 2 (zooming out) of
 * the screen's pixels, so a zoom gesture does not redraw every waveform at each step.
 */
export function waveResolutionFor(pxPerSec: number, drawn: number | null, settled: boolean): number {
  if (settled || drawn === null) return waveResolution(pxPerSec);
  const perPx = drawn / pxPerSec;
  return perPx >= 0.25 && perPx <= 2 ? drawn : waveResolution(pxPerSec);
}

export type WaveSlice = { fromUs: number; toUs: number; columns: number };

/**
 * The file times of the part of a clip's waveform between `fromPx` and `toPx` (pixels from the clip's left
 * edge) and the columns it is drawn with at a resolution. A whole clip gives the same slice at every zoom
 * drawn at one resolution.
 */
export function waveSlice(clip: Pick<Clip, "sourceInUs" | "speed">, pxPerSec: number, fromPx: number, toPx: number, resolution = waveResolution(pxPerSec)): WaveSlice {
  const speed = clipSpeed(clip);
  const at = (px: number) => clip.sourceInUs + Math.round((px / pxPerSec) * 1_000_000 * speed);
  const fromUs = at(fromPx);
  const toUs = at(toPx);
  const columns = Math.max(1, Math.round(((toUs - fromUs) / speed / 1_000_000) * resolution));
  return { fromUs, toUs, columns };
}

/** The level (0 to 1) of each column of a slice: the loudest peak under it. */
export function waveLevels(peaks: Uint8Array, { fromUs, toUs, columns }: WaveSlice): Float32Array {
  const out = new Float32Array(columns);
  const step = (toUs - fromUs) / columns;
  for (let x = 0; x < columns; x++) out[x] = peakBetween(peaks, fromUs + x * step, fromUs + (x + 1) * step);
  return out;
}
