// Waveform peaks files, read once per path through the project file command and kept for the session.
import { useEffect, useState } from "react";
import { api } from "@/foundations/api";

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
