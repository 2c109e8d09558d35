// Waveform peaks files, read once per path through the project file command and kept for the session.
import { useEffect, useState, useSyncExternalStore } from "react";
import { api, type Clip, clipSpeed } from "@/foundations";

const cache = new Map<string, Uint8Array>();
const pending = new Map<string, Promise<Uint8Array | null>>();
// Told each time a file has been read, for the views drawing the waveforms of many files.
const listeners = new Set<() => void>();
let loaded = 0;

function load(path: string): Promise<Uint8Array | null> {
  let p = pending.get(path);
  if (!p) {
    p = api.readProjectFile(path).then(
      (buf) => {
        const bytes = new Uint8Array(buf);
        cache.set(path, bytes);
        loaded++;
        for (const l of listeners) l();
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
  // What the last read for this hook gave, with its path; a file already read comes from the cache.
  const [read, setRead] = useState<{ path: string; bytes: Uint8Array | null } | null>(null);
  useEffect(() => {
    if (!path || cache.has(path)) return;
    let live = true;
    void load(path).then((bytes) => live && setRead({ path, bytes }));
    return () => {
      live = false;
    };
  }, [path]);
  if (!path) return null;
  return cache.get(path) ?? (read?.path === path ? read.bytes : null);
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};
const loadedCount = () => loaded;

/**
 * The peaks of several files, by path, as far as they have been read: the files not read yet are asked for,
 * and the caller renders again as each arrives.
 */
export function usePeakFiles(paths: readonly string[]): ReadonlyMap<string, Uint8Array> {
  const key = paths.join("\n");
  useEffect(() => {
    for (const p of key ? key.split("\n") : []) if (!cache.has(p)) void load(p);
  }, [key]);
  // Renders again as each file arrives.
  useSyncExternalStore(subscribe, loadedCount);
  const out = new Map<string, Uint8Array>();
  for (const p of paths) {
    const hit = cache.get(p);
    if (hit) out.set(p, hit);
  }
  return out;
}

/** The loudest level (0 to 1) of the peaks between two file times, 100 levels a second. */
export function peakBetween(peaks: Uint8Array, fromUs: number, toUs: number): number {
  const a = Math.max(0, Math.floor(fromUs / 10_000));
  const b = Math.min(peaks.length, Math.max(a + 1, Math.ceil(toUs / 10_000)));
  let m = 0;
  for (const v of peaks.subarray(a, b)) if (v > m) m = v;
  return m / 255;
}

export type WaveSlice = { fromUs: number; toUs: number; columns: number };

/**
 * The file times of the part of a clip's waveform between `fromPx` and `toPx` (pixels from the clip's left
 * edge), drawn one column a pixel.
 */
export function waveSlice(
  clip: Pick<Clip, "sourceInUs" | "speed">,
  pxPerSec: number,
  fromPx: number,
  toPx: number,
): WaveSlice {
  const speed = clipSpeed(clip);
  const at = (px: number) => clip.sourceInUs + Math.round((px / pxPerSec) * 1_000_000 * speed);
  return { fromUs: at(fromPx), toUs: at(toPx), columns: Math.max(1, Math.round(toPx - fromPx)) };
}

/** The level (0 to 1) of each column of a slice: the loudest peak under it. */
export function waveLevels(peaks: Uint8Array, { fromUs, toUs, columns }: WaveSlice): Float32Array {
  const out = new Float32Array(columns);
  const step = (toUs - fromUs) / columns;
  for (let x = 0; x < columns; x++) out[x] = peakBetween(peaks, fromUs + x * step, fromUs + (x + 1) * step);
  return out;
}
