// The timeline: the active sequence's tracks in display order, the clips placed by time (only those in
// view are drawn), the ruler with a draggable playhead, and the gestures that edit clips.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Magnet, Minus, Plus, Scissors, Trash2 } from "lucide-react";
import { newId } from "@/foundations/ids";
import type { Clip, Sequence } from "@/foundations/schema";
import { useActiveSequence, usePlaybackStore, useProjectStore, useUiStore } from "@/foundations/stores";
import { assetLength, clipEnd, findClip, sequenceEnd } from "@/foundations/time";
import { IconButton, cn } from "@/foundations/ui";
import { deleteClips, moveClip, splitAtPlayhead, trimClip } from "../commands";
import { runEdit } from "../run";
import { useEditorStore } from "../store";
import { ClipView } from "./ClipView";
import { TrackWaveform } from "./TrackWaveform";
import { waveBand, type WaveItem } from "./waves";
import { frameLatest } from "./frames";
import {
  clickSelection,
  chunkAt,
  clipsInRange,
  drawnWindow,
  hitTest,
  movedStart,
  playheadAt,
  rulerHeight,
  rulerStepUs,
  trackHeight,
  trackRowAt,
  trimTarget,
  type TimelineView,
  usOfX,
  visibleSlice,
  xOfUs,
  zoomAbout,
  zoomToFit,
} from "./geometry";
import { timecode } from "../preview/fullscreen";

type Drag =
  | { kind: "playhead" }
  | { kind: "move"; clipId: string; originX: number; originY: number; moved: boolean; shift: boolean; dx: number; row: number }
  | { kind: "trim"; clipId: string; edge: "start" | "end"; toUs: number };

const headerW = 72;

/** Where the scroller is, kept without rendering, for zooms started from the keyboard. */
export const scrollPosition = { left: 0 };

export function splitSelectionAtPlayhead(): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!seq) return;
  runEdit(splitAtPlayhead(seq, useUiStore.getState().selection, usePlaybackStore.getState().playheadUs, newId));
}

export function deleteSelection(ripple: boolean): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!seq) return;
  const ui = useUiStore.getState();
  if (runEdit(deleteClips(seq, ui.selection, ripple))) ui.select([]);
}

function Ruler({ pxPerSec, from, to, fps }: { pxPerSec: number; from: number; to: number; fps: Sequence["fps"] }) {
  const step = rulerStepUs(pxPerSec);
  const first = Math.floor(usOfX(from, pxPerSec) / step) * step;
  const ticks = [];
  for (let t = first; xOfUs(t, pxPerSec) < to; t += step) {
    ticks.push(
      <div key={t} className="absolute top-0 h-full border-l border-zinc-600 pl-1 text-[10px] text-zinc-400" style={{ left: xOfUs(t, pxPerSec) }}>
        {timecode(t, fps).replace(/^00:/, "")}
      </div>,
    );
  }
  return (
    <div data-testid="timeline-ruler" className="absolute inset-x-0 top-0 cursor-ew-resize border-b border-zinc-700 bg-zinc-900" style={{ height: rulerHeight }}>
      {ticks}
    </div>
  );
}

export function Timeline() {
  const seq = useActiveSequence();
  if (!seq) return null;
  return <TimelineBody seq={seq} />;
}

function TimelineBody({ seq }: { seq: Sequence }) {
  const assets = useProjectStore((s) => s.doc?.assets ?? {});
  const selection = useUiStore((s) => s.selection);
  const select = useUiStore((s) => s.select);
  const playheadUs = usePlaybackStore((s) => s.playheadUs);
  const view = useEditorStore((s) => s.view);
  const setView = useEditorStore((s) => s.setView);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [viewportW, setViewportW] = useState(1000);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const { pxPerSec } = view;

  const endUs = sequenceEnd(seq);
  const contentW = Math.max(viewportW, xOfUs(endUs, pxPerSec) + viewportW * 0.5);
  const contentH = rulerHeight + seq.tracks.length * trackHeight;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setViewportW(el.clientWidth || 1000));
    ro.observe(el);
    setViewportW(el.clientWidth || 1000);
    return () => ro.disconnect();
  }, []);

  // A zoom sets the view in the store and the scroller follows it; plain scrolling stays in the scroller
  // and only moves the drawn window, a half screen at a time, so most scroll frames render nothing.
  // The window of a new view is worked out from the view itself, in the same render: a zoom step costs
  // one render and one layout. `scrolled` holds where the scroller went since, for the view it moved from.
  const half = Math.max(200, viewportW / 2);
  const [scrolled, setScrolled] = useState<{ view: TimelineView; half: number; chunk: number } | null>(null);
  const chunk = scrolled && scrolled.view === view && scrolled.half === half ? scrolled.chunk : chunkAt(view.scrollX, half);

  const followScroller = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    scrollPosition.left = el.scrollLeft;
    const next = { view: useEditorStore.getState().view, half, chunk: chunkAt(el.scrollLeft, half) };
    setScrolled((prev) => (prev && prev.view === next.view && prev.half === next.half && prev.chunk === next.chunk ? prev : next));
  }, [half]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    el.scrollLeft = view.scrollX;
    // The scroller may stop short of the view's offset (zoomed out near the end): draw where it is.
    if (chunkAt(el.scrollLeft, half) !== chunkAt(view.scrollX, half)) followScroller();
    else scrollPosition.left = el.scrollLeft;
  }, [view, half, followScroller]);

  const onScroll = followScroller;

  // Zoom steps that arrive between two frames (a wheel or a touchpad sends several) are applied one after
  // the other to a pending view, which the next animation frame puts in the store: one render a frame.
  // A view set meanwhile by other means (Fit, the keyboard) wins over the pending one.
  const pendingZoom = useMemo(
    () => frameLatest<{ from: TimelineView; view: TimelineView }>((p) => useEditorStore.getState().view === p.from && setView(p.view)),
    [setView],
  );
  useEffect(() => () => pendingZoom.cancel(), [pendingZoom]);

  const zoom = useCallback(
    (factor: number, anchorX?: number) => {
      const el = scroller.current;
      const stored = useEditorStore.getState().view;
      const pending = pendingZoom.pending();
      const v = pending && pending.from === stored ? pending.view : { pxPerSec: stored.pxPerSec, scrollX: el?.scrollLeft ?? stored.scrollX };
      const anchor = anchorX ?? xOfUs(usePlaybackStore.getState().playheadUs, v.pxPerSec) - v.scrollX;
      pendingZoom.set({ from: stored, view: zoomAbout(v, factor, Math.max(0, Math.min(anchor, el?.clientWidth ?? anchor))) });
    },
    [pendingZoom],
  );

  // Ctrl and the wheel zoom about the pointer. React's wheel listeners are passive, so this one is our own
  // to be able to keep the web view from zooming the page.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      zoom(e.deltaY < 0 ? 1.25 : 0.8, e.clientX - rect.left);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [zoom]);

  // Drawn window: the viewport and at least half a screen either side, so a quick scroll shows no blank strip.
  const { from: viewFrom, to: viewTo } = drawnWindow(chunk, half);
  const fromUs = usOfX(viewFrom, pxPerSec);
  const toUs = usOfX(viewTo, pxPerSec);

  const point = (e: React.PointerEvent | PointerEvent) => {
    const r = content.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  const setDragBoth = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const { x, y } = point(e);
    const hit = hitTest(seq, x, y, pxPerSec);
    (e.target as Element).setPointerCapture?.(e.pointerId);
    if (!hit) return;
    if (hit.kind === "ruler") {
      usePlaybackStore.getState().seek(playheadAt(x, pxPerSec, seq.fps));
      setDragBoth({ kind: "playhead" });
    } else if (hit.kind === "track") {
      if (!e.shiftKey) select([]);
      usePlaybackStore.getState().seek(playheadAt(x, pxPerSec, seq.fps));
    } else if (hit.part === "body") {
      setDragBoth({ kind: "move", clipId: hit.clipId, originX: x, originY: y, moved: false, shift: e.shiftKey, dx: 0, row: trackRowAt(y) });
    } else {
      const c = findClip(seq, hit.clipId)!.clip;
      if (!selection.includes(c.id)) select([c.id]);
      setDragBoth({ kind: "trim", clipId: hit.clipId, edge: hit.part, toUs: hit.part === "start" ? c.startUs : clipEnd(c) });
    }
  };

  const onPointerMove = (e: React.PointerEvent) => {
    const d = dragRef.current;
    if (!d) return;
    const { x, y } = point(e);
    if (d.kind === "playhead") usePlaybackStore.getState().seek(playheadAt(x, pxPerSec, seq.fps));
    else if (d.kind === "move") {
      const moved = d.moved || Math.abs(x - d.originX) > 3 || Math.abs(y - d.originY) > 3;
      setDragBoth({ ...d, moved, dx: x - d.originX, row: trackRowAt(y) });
    } else {
      const found = findClip(seq, d.clipId);
      if (!found) return;
      const asset = assets[found.clip.assetId];
      const mediaUs = asset ? assetLength(asset) : Infinity;
      setDragBoth({ ...d, toUs: trimTarget(found.track, found.clip, d.edge, usOfX(x, pxPerSec), mediaUs, seq.fps) });
    }
  };

  const onPointerUp = () => {
    const d = dragRef.current;
    setDragBoth(null);
    if (!d || d.kind === "playhead") return;
    if (d.kind === "trim") {
      runEdit(trimClip(seq, d.clipId, d.edge, d.toUs));
      return;
    }
    const found = findClip(seq, d.clipId);
    if (!found) return;
    if (!d.moved) {
      select(clickSelection(selection, d.clipId, d.shift));
      return;
    }
    const target = movedTarget(seq, found.clip, found.trackIndex, d);
    runEdit(moveClip(seq, d.clipId, target.startUs, target.trackId));
    if (!selection.includes(d.clipId)) select([d.clipId]);
  };

  const movedTarget = (s: Sequence, c: Clip, fromRow: number, d: Extract<Drag, { kind: "move" }>) => {
    const row = s.tracks[d.row] && s.tracks[d.row].kind === s.tracks[fromRow].kind ? d.row : fromRow;
    return { startUs: movedStart(c, usOfX(d.dx, pxPerSec), s.fps), trackId: s.tracks[row].id, row };
  };

  const selected = useMemo(() => new Set(selection), [selection]);
  const playheadX = xOfUs(playheadUs, pxPerSec);

  return (
    <section data-testid="timeline" className="flex h-full min-h-0 flex-col bg-zinc-950 select-none">
      <div className="flex items-center gap-1 border-b border-zinc-800 px-2 py-1">
        <IconButton label="Split at playhead" onClick={splitSelectionAtPlayhead}>
          <Scissors size={16} />
        </IconButton>
        <IconButton label="Delete" onClick={() => deleteSelection(false)} disabled={selection.length === 0}>
          <Trash2 size={16} />
        </IconButton>
        <IconButton label="Ripple delete" onClick={() => deleteSelection(true)} disabled={selection.length === 0}>
          <Magnet size={16} />
        </IconButton>
        <div className="flex-1" />
        <span className="px-2 font-mono text-xs text-zinc-400" data-testid="timeline-timecode">
          {timecode(playheadUs, seq.fps)}
        </span>
        <IconButton label="Zoom out" onClick={() => zoom(0.8)}>
          <Minus size={16} />
        </IconButton>
        <IconButton label="Zoom in" onClick={() => zoom(1.25)}>
          <Plus size={16} />
        </IconButton>
        <button
          type="button"
          className="rounded px-2 text-xs text-zinc-300 hover:bg-zinc-800"
          onClick={() => setView({ pxPerSec: zoomToFit(endUs, viewportW), scrollX: 0 })}
        >
          Fit
        </button>
      </div>
      <div className="flex min-h-0 flex-1 overflow-y-auto">
        <div className="shrink-0 border-r border-zinc-800 bg-zinc-900" style={{ width: headerW, height: contentH }}>
          <div style={{ height: rulerHeight }} />
          {seq.tracks.map((t) => (
            <div key={t.id} className="flex items-center border-b border-zinc-800 px-2 text-xs text-zinc-300" style={{ height: trackHeight }}>
              <span className="truncate">{t.name || t.id}</span>
              {t.locked && <span className="ml-1 text-zinc-500">locked</span>}
            </div>
          ))}
        </div>
        <div ref={scroller} className="relative min-w-0 flex-1 overflow-x-auto overflow-y-hidden" onScroll={onScroll}>
          <div
            ref={content}
            data-testid="timeline-content"
            className="relative"
            style={{ width: contentW, height: contentH }}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={() => setDragBoth(null)}
          >
            <Ruler pxPerSec={pxPerSec} from={viewFrom} to={viewTo} fps={seq.fps} />
            {seq.tracks.map((t, row) => {
              const waves: WaveItem[] = [];
              const clips = clipsInRange(t.clips, fromUs, toUs).map((c) => {
                let left = xOfUs(c.startUs, pxPerSec);
                let width = xOfUs(c.durationUs, pxPerSec);
                let offsetY = 0;
                if (drag?.kind === "move" && drag.moved && drag.clipId === c.id) {
                  const target = movedTarget(seq, c, row, drag);
                  left = xOfUs(target.startUs, pxPerSec);
                  offsetY = (target.row - row) * trackHeight;
                } else if (drag?.kind === "trim" && drag.clipId === c.id) {
                  if (drag.edge === "start") {
                    width = xOfUs(clipEnd(c) - drag.toUs, pxPerSec);
                    left = xOfUs(drag.toUs, pxPerSec);
                  } else width = xOfUs(drag.toUs - c.startUs, pxPerSec);
                }
                const asset = assets[c.assetId];
                const band = waveBand(t.kind, asset);
                // A clip lifted to another row takes its waveform along on a canvas of its own.
                if (band !== null && offsetY === 0) waves.push({ clip: c, peaks: asset!.peaks!, left, width, band });
                const shown = visibleSlice(left, width, viewFrom, viewTo);
                return (
                  <ClipView
                    key={c.id}
                    clip={c}
                    asset={asset}
                    trackKind={t.kind}
                    pxPerSec={pxPerSec}
                    ownWaveform={offsetY !== 0}
                    left={left}
                    width={width}
                    shownFrom={shown.from}
                    shownTo={shown.to}
                    offsetY={offsetY}
                    selected={selected.has(c.id)}
                  />
                );
              });
              return (
                <div
                  key={t.id}
                  data-testid="timeline-track"
                  data-track-id={t.id}
                  className={cn("absolute inset-x-0 border-b border-zinc-800", t.kind === "audio" ? "bg-zinc-900/40" : "bg-zinc-900/20")}
                  style={{ top: rulerHeight + row * trackHeight, height: trackHeight }}
                >
                  {clips}
                  <TrackWaveform items={waves} pxPerSec={pxPerSec} from={viewFrom} to={Math.min(viewTo, contentW)} />
                </div>
              );
            })}
            <div
              data-testid="timeline-playhead"
              className="pointer-events-none absolute top-0 z-10 w-px bg-red-500"
              style={{ left: playheadX, height: contentH }}
            />
          </div>
        </div>
      </div>
    </section>
  );
}
