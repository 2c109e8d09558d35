// The waveforms of one track's clips in view, drawn on one canvas spanning the drawn window (see waves.ts).
import { memo, useLayoutEffect, useMemo, useRef } from "react";
import { trackHeight } from "./geometry";
import { usePeakFiles } from "./peaks";
import { paintWave, sameRuns, type WaveItem, type WaveRun, waveRuns } from "./waves";

type Props = { items: readonly WaveItem[]; pxPerSec: number; from: number; to: number };

export const TrackWaveform = memo(function TrackWaveform({ items, pxPerSec, from, to }: Props) {
  const paths = useMemo(() => [...new Set(items.map((i) => i.peaks))].sort(), [items]);
  const files = usePeakFiles(paths);
  const left = Math.floor(from);
  const width = Math.max(0, Math.ceil(to) - left);
  const runs = waveRuns(
    items.filter((i) => files.has(i.peaks)),
    pxPerSec,
    left,
    left + width,
  );
  const ref = useRef<HTMLCanvasElement>(null);
  const image = useRef<ImageData | null>(null);
  // What the canvas shows, and which canvas: one made again (after a width of 0) starts blank.
  const drawn = useRef<{ canvas: HTMLCanvasElement; runs: WaveRun[] } | null>(null);
  // Drawn before the frame is shown, so the waveforms never lag behind the clips they belong to; a render
  // that moved nothing (the playhead, a selection) draws nothing.
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas || width === 0) return;
    const last = drawn.current;
    if (last && last.canvas === canvas && canvas.width === width && sameRuns(last.runs, runs)) return;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== trackHeight) canvas.height = trackHeight;
    const g = canvas.getContext("2d");
    if (!g) return;
    let img = image.current;
    if (!img || img.width !== width) img = image.current = g.createImageData(width, trackHeight);
    else img.data.fill(0);
    for (const r of runs) paintWave(img, r.x, r.top, r.height, files.get(r.peaks)!, r);
    g.putImageData(img, 0, 0);
    drawn.current = { canvas, runs };
  });
  if (width === 0) return null;
  return (
    <canvas
      ref={ref}
      data-testid="track-waveform"
      data-clips={runs.length}
      className="pointer-events-none absolute top-0"
      style={{ left, width, height: trackHeight }}
    />
  );
});
