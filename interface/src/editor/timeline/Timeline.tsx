// The timeline: the active sequence's tracks in display order, the clips placed by time (only those in
// view are drawn), the ruler with a draggable playhead, and the gestures that edit clips.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Eye, EyeOff, Lock, LockOpen, Magnet, Minus, Plus, Scissors, Trash2, Volume2, VolumeX } from "lucide-react";
import {
  newId,
  type Asset,
  type Clip,
  type Sequence,
  type Track,
  useActiveSequence,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  activeSequenceOf,
  clipEnd,
  findClip,
  sequenceEnd,
  snapToFrame,
  IconButton,
  cn,
} from "@/foundations";
import { deleteClips, splitAtPlayhead, wholeAssetDuration } from "../commands";
import { runEdit } from "../run";
import { useEditorStore } from "../store";
import { ClipView } from "./ClipView";
import { TransitionMenu } from "./TransitionMenu";
import { movedTarget, useClipDrag, type Drag, type MoveTarget } from "./drag";
import { TrackWaveform } from "./TrackWaveform";
import { waveBand, type WaveItem } from "./waves";
import {
  snapEdges,
  snapMove,
  snapPx,
  trackRowAt,
  clipsInRange,
  cutRanges,
  drawnWindow,
  playheadAt,
  rulerHeight,
  rulerStepUs,
  trackHeight,
  usOfX,
  visibleSlice,
  xOfUs,
  zoomToFit,
} from "./geometry";
import { scrollPosition, useScrollWindow, useViewportWidth, useZoom } from "./viewHooks";
import { timecode } from "../preview/fullscreen";
import { assetDragType, placeAsset } from "../media/MediaPanel";

const headerW = 112;

export { scrollPosition };

/**
 * A media card dragged over the timeline may be dropped there. WebKit decides from the drag-enter alone
 * when the pointer comes onto a new element (no drag-over follows it there), so both must accept, or a
 * card let go just after it crossed into a track drops nothing.
 */
function acceptAssetDrag(e: React.DragEvent): void {
  if (!e.dataTransfer.types.includes(assetDragType)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = "copy";
}

export function splitSelectionAtPlayhead(): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!seq) return;
  runEdit(splitAtPlayhead(seq, useUiStore.getState().selection, usePlaybackStore.getState().playheadUs, newId));
}

/** Where a dropped asset starts: on a frame, meeting a nearby clip edge or the playhead as a moved clip does. */
function droppedStart(
  seq: Sequence,
  asset: Asset | undefined,
  atUs: number,
  pxPerSec: number,
  playheadUs: number,
): number {
  const free = Math.max(0, snapToFrame(atUs, seq.fps));
  if (!asset) return free;
  const snap = snapMove(free, wholeAssetDuration(asset, seq), snapEdges(seq, "", playheadUs), usOfX(snapPx, pxPerSec));
  return snap.edgeUs === null ? free : Math.max(0, Math.round(snap.startUs));
}

type TrackSwitch = "muted" | "hidden" | "locked";

/** Turns one of a track's switches over, as one undoable edit. */
export function toggleTrack(trackId: string, key: TrackSwitch): void {
  const seq = activeSequenceOf(useProjectStore.getState().doc);
  const t = seq?.tracks.find((t) => t.id === trackId);
  if (!t) return;
  const on = !t[key];
  const words = { muted: ["Mute", "Unmute"], hidden: ["Hide", "Show"], locked: ["Lock", "Unlock"] }[key];
  runEdit({
    ok: true,
    edit: {
      ops: [{ type: "track.update", trackId, patch: { [key]: on } }],
      label: `${on ? words[0] : words[1]} ${t.name || t.id}`,
    },
  });
}

function TrackHeader({ track: t }: { track: Track }) {
  const name = t.name || t.id;
  const toggle = (key: TrackSwitch, on: boolean, label: string, onIcon: ReactNode, offIcon: ReactNode) => (
    <button
      type="button"
      aria-label={`${label} ${name}`}
      aria-pressed={on}
      data-switch={key}
      title={label}
      className={cn(
        "flex h-6 w-6 items-center justify-center rounded hover:bg-zinc-800",
        on ? "text-amber-300" : "text-zinc-500",
      )}
      onClick={() => toggleTrack(t.id, key)}
    >
      {on ? onIcon : offIcon}
    </button>
  );
  return (
    <div
      data-testid="track-header"
      data-track-id={t.id}
      className="flex items-center gap-0.5 border-b border-zinc-800 pl-2 pr-1 text-xs text-zinc-300"
      style={{ height: trackHeight }}
    >
      <span className={cn("min-w-0 flex-1 truncate", t.hidden && "text-zinc-500")}>{name}</span>
      {t.kind === "video"
        ? toggle("hidden", t.hidden, "Hide", <EyeOff size={13} />, <Eye size={13} />)
        : toggle("muted", t.muted, "Mute", <VolumeX size={13} />, <Volume2 size={13} />)}
      {t.kind === "video" && toggle("muted", t.muted, "Mute", <VolumeX size={13} />, <Volume2 size={13} />)}
      {toggle("locked", t.locked, "Lock", <Lock size={13} />, <LockOpen size={13} />)}
    </div>
  );
}

export function deleteSelection(ripple: boolean): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!seq) return;
  const ui = useUiStore.getState();
  if (runEdit(deleteClips(seq, ui.selection, ripple))) ui.select([]);
}

function Ruler({
  pxPerSec,
  from,
  to,
  fps,
  top,
}: {
  pxPerSec: number;
  from: number;
  to: number;
  fps: Sequence["fps"];
  top: number;
}) {
  // Labels in the preview's own hours:minutes:seconds:frames, so that no part can be read as another.
  const step = rulerStepUs(pxPerSec, 96);
  const first = Math.floor(usOfX(from, pxPerSec) / step) * step;
  const ticks = [];
  for (let t = first; xOfUs(t, pxPerSec) < to; t += step) {
    ticks.push(
      <div
        key={t}
        className="absolute top-0 h-full border-l border-zinc-600 pl-1 text-[10px] text-zinc-400"
        style={{ left: xOfUs(t, pxPerSec) }}
      >
        {timecode(t, fps)}
      </div>,
    );
  }
  return (
    <div
      data-testid="timeline-ruler"
      className="absolute inset-x-0 z-[12] cursor-ew-resize border-b border-zinc-700 bg-zinc-900"
      style={{ height: rulerHeight, top }}
    >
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
  // A clip taken away (an undo, a delete elsewhere) leaves the selection: the inspector clears with it.
  useEffect(() => {
    const left = selection.filter((id) => findClip(seq, id));
    if (left.length !== selection.length) select(left);
  }, [seq, selection, select]);
  // The tracks scroll up and down under a ruler that stays at the top of the view.
  const [rulerTop, setRulerTop] = useState(0);
  const rulerTopRef = useRef(0);
  const { pxPerSec } = view;

  const viewportW = useViewportWidth(scroller);
  const { half, chunk, onScroll } = useScrollWindow(scroller, view, viewportW);
  const endUs = sequenceEnd(seq);
  const zoom = useZoom(scroller, setView, () => zoomToFit(endUs, viewportW));
  const { drag, onPointerDown, onPointerMove, onPointerUp, onPointerCancel } = useClipDrag({
    seq,
    assets,
    selection,
    select,
    pxPerSec,
    contentRef: content,
    rulerTop: rulerTopRef,
  });

  const contentW = Math.max(viewportW, xOfUs(endUs, pxPerSec) + viewportW * 0.5);
  const contentH = rulerHeight + seq.tracks.length * trackHeight;

  // Drawn window: the viewport and at least half a screen either side, so a quick scroll shows no blank strip.
  const { from: viewFrom, to: viewTo } = drawnWindow(chunk, half);

  const selected = useMemo(() => new Set(selection), [selection]);
  const playheadX = xOfUs(playheadUs, pxPerSec);
  const moving = movingClip(seq, drag, pxPerSec, playheadUs, selection);
  const empty = seq.tracks.every((t) => t.clips.length === 0);

  return (
    <section data-testid="timeline" className="flex h-full min-h-0 flex-col bg-zinc-950 select-none">
      <div className="flex flex-wrap items-center gap-1 border-b border-zinc-800 px-2 py-1">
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
          title="Show the whole sequence"
          className="rounded px-2 text-xs text-zinc-300 hover:bg-zinc-800"
          onClick={() => setView({ pxPerSec: zoomToFit(endUs, viewportW), scrollX: 0 })}
        >
          Zoom to fit
        </button>
      </div>
      <div
        data-testid="timeline-tracks"
        className="flex min-h-0 flex-1 overflow-y-auto"
        onScroll={(e) => {
          rulerTopRef.current = e.currentTarget.scrollTop;
          setRulerTop(e.currentTarget.scrollTop);
        }}
      >
        <div
          className="relative shrink-0 border-r border-zinc-800 bg-zinc-900"
          style={{ width: headerW, height: contentH }}
        >
          <div className="sticky top-0 z-[12] border-b border-zinc-700 bg-zinc-900" style={{ height: rulerHeight }} />
          {seq.tracks.map((t) => (
            <TrackHeader key={t.id} track={t} />
          ))}
        </div>
        <div ref={scroller} className="relative min-w-0 flex-1 overflow-x-auto overflow-y-hidden" onScroll={onScroll}>
          <TransitionMenu
            timeAt={(x, y) => {
              const r = content.current?.getBoundingClientRect();
              if (!r || y - r.top - rulerTopRef.current < rulerHeight) return null;
              return playheadAt(x - r.left, pxPerSec, seq.fps);
            }}
          >
            <div
              ref={content}
              data-testid="timeline-content"
              className="relative"
              style={{ width: contentW, height: contentH }}
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
              onPointerCancel={onPointerCancel}
              onDragEnter={acceptAssetDrag}
              onDragOver={acceptAssetDrag}
              onDrop={(e) => {
                const assetId = e.dataTransfer.getData(assetDragType);
                if (!assetId) return;
                e.preventDefault();
                const r = e.currentTarget.getBoundingClientRect();
                const y = e.clientY - r.top;
                const row = trackRowAt(y);
                placeAsset(
                  assetId,
                  droppedStart(seq, assets[assetId], usOfX(e.clientX - r.left, pxPerSec), pxPerSec, playheadUs),
                  seq.tracks[row]?.id,
                );
              }}
            >
              <Ruler pxPerSec={pxPerSec} from={viewFrom} to={viewTo} fps={seq.fps} top={rulerTop} />
              {seq.tracks.map((t, row) => (
                <TrackLane
                  key={t.id}
                  track={t}
                  row={row}
                  assets={assets}
                  drag={drag}
                  moving={moving}
                  selected={selected}
                  pxPerSec={pxPerSec}
                  viewFrom={viewFrom}
                  viewTo={viewTo}
                  contentW={contentW}
                />
              ))}
              {moving?.snapUs != null && (
                <div
                  data-testid="timeline-snap"
                  className="pointer-events-none absolute top-0 z-10 w-px bg-amber-300"
                  style={{ left: xOfUs(moving.snapUs, pxPerSec), height: contentH }}
                />
              )}
              {drag?.kind === "trim" && <TrimTime seq={seq} drag={drag} pxPerSec={pxPerSec} />}
              {empty && (
                <p
                  data-testid="timeline-empty"
                  className="pointer-events-none absolute left-4 text-xs text-zinc-500"
                  style={{ top: rulerHeight + 8 }}
                >
                  Drag media here from the Media panel, or double-click it there (or right-click it and choose Add to
                  timeline).
                </p>
              )}
              <div
                data-testid="timeline-playhead"
                className="pointer-events-none absolute top-0 z-10 w-px bg-red-500"
                style={{ left: playheadX, height: contentH }}
              />
            </div>
          </TransitionMenu>
        </div>
      </div>
    </section>
  );
}

/** `group`: the clip drags the rest of the selection along. */
type Moving = MoveTarget & { clip: Clip; group: boolean };

/** The clip being moved and where it would land, while a move drag is under way. */
function movingClip(
  seq: Sequence,
  drag: Drag | null,
  pxPerSec: number,
  playheadUs: number,
  selection: readonly string[],
): Moving | null {
  if (drag?.kind !== "move" || !drag.moved) return null;
  const found = findClip(seq, drag.clipId);
  if (!found) return null;
  const group = selection.length > 1 && selection.includes(drag.clipId);
  const target = movedTarget(seq, found.clip, found.track, found.trackIndex, drag, pxPerSec, playheadUs);
  // A selection moves in time only; its clips keep their tracks.
  return { clip: found.clip, group, ...target, ...(group ? { trackId: found.track.id, row: found.trackIndex } : null) };
}

/** While an edge is dragged: the clip's new in or out time on the timeline, by the edge. */
function TrimTime({ seq, drag, pxPerSec }: { seq: Sequence; drag: Extract<Drag, { kind: "trim" }>; pxPerSec: number }) {
  const found = findClip(seq, drag.clipId);
  if (!found) return null;
  const x = xOfUs(drag.toUs, pxPerSec);
  return (
    <div
      data-testid="trim-time"
      className="pointer-events-none absolute z-20 rounded bg-black/80 px-1 font-mono text-[10px] whitespace-nowrap text-amber-200"
      style={{
        left: drag.edge === "start" ? x + 2 : undefined,
        right: drag.edge === "end" ? `calc(100% - ${x - 2}px)` : undefined,
        top: rulerHeight + found.trackIndex * trackHeight - 14,
      }}
    >
      {drag.edge === "start" ? "In " : "Out "}
      {timecode(drag.toUs, seq.fps)}
    </div>
  );
}

type LaneProps = {
  track: Track;
  row: number;
  assets: Record<string, Asset>;
  drag: Drag | null;
  moving: Moving | null;
  selected: ReadonlySet<string>;
  pxPerSec: number;
  viewFrom: number;
  viewTo: number;
  contentW: number;
};

/** One track's row: the clips in the drawn window, placed as the gesture under way shows them, and their waveforms. */
function TrackLane({ track: t, row, assets, drag, moving, selected, pxPerSec, viewFrom, viewTo, contentW }: LaneProps) {
  const fromUs = usOfX(viewFrom, pxPerSec);
  const toUs = usOfX(viewTo, pxPerSec);
  const waves: WaveItem[] = [];
  const clips = clipsInRange(t.clips, fromUs, toUs).map((c) => {
    let left = xOfUs(c.startUs, pxPerSec);
    let width = xOfUs(c.durationUs, pxPerSec);
    let offsetY = 0;
    if (moving && moving.clip.id === c.id) {
      left = xOfUs(moving.startUs, pxPerSec);
      offsetY = (moving.row - row) * trackHeight;
    } else if (moving && moving.group && selected.has(c.id)) {
      left = xOfUs(Math.max(0, c.startUs + moving.startUs - moving.clip.startUs), pxPerSec);
    } else if (drag?.kind === "trim" && drag.clipId === c.id) {
      if (drag.edge === "start") {
        width = xOfUs(clipEnd(c) - drag.toUs, pxPerSec);
        left = xOfUs(drag.toUs, pxPerSec);
      } else width = xOfUs(drag.toUs - c.startUs, pxPerSec);
    }
    const asset = assets[c.assetId];
    const band = waveBand(t.kind, asset);
    // A clip lifted to another row takes its waveform along on a canvas of its own.
    if (band !== null && offsetY === 0 && asset?.peaks) waves.push({ clip: c, peaks: asset.peaks, left, width, band });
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
      data-testid="timeline-track"
      data-track-id={t.id}
      data-track-kind={t.kind}
      data-locked={t.locked || undefined}
      className={cn(
        "absolute inset-x-0 border-b border-zinc-800",
        t.kind === "audio" ? "bg-zinc-900/40" : "bg-zinc-900/20",
        (t.hidden || (t.muted && t.kind === "audio")) && "opacity-50",
        t.locked && "bg-[repeating-linear-gradient(135deg,#27272a55_0_6px,transparent_6px_12px)]",
      )}
      style={{ top: rulerHeight + row * trackHeight, height: trackHeight }}
    >
      {clips}
      {moving && moving.trackId === t.id && (
        <>
          <div
            data-testid="timeline-landing"
            className="pointer-events-none absolute top-0.5 z-[4] rounded border border-dashed border-white/70"
            style={{
              left: xOfUs(moving.startUs, pxPerSec),
              width: Math.max(1, xOfUs(moving.clip.durationUs, pxPerSec)),
              height: trackHeight - 4,
            }}
          />
          {cutRanges(t, moving.clip.id, moving.startUs, moving.startUs + moving.clip.durationUs).map((r) => (
            <div
              key={r.clipId}
              data-testid="timeline-cut"
              data-clip-id={r.clipId}
              title="This part will be cut away"
              className="pointer-events-none absolute top-1 z-[6] rounded-sm bg-[repeating-linear-gradient(135deg,#ef444499_0_6px,#7f1d1d99_6px_12px)] ring-1 ring-red-400"
              style={{
                left: xOfUs(r.fromUs, pxPerSec),
                width: Math.max(1, xOfUs(r.toUs - r.fromUs, pxPerSec)),
                height: trackHeight - 8,
              }}
            />
          ))}
        </>
      )}
      <TrackWaveform items={waves} pxPerSec={pxPerSec} from={viewFrom} to={Math.min(viewTo, contentW)} />
    </div>
  );
}
