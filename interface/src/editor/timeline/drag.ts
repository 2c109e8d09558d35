// The timeline's pointer gestures: the playhead dragged on the ruler, a click on a track, and a clip moved
// or trimmed. A gesture is shown while it lasts and becomes one edit when the pointer is let go.
import { useRef, useState, type RefObject } from "react";
import {
  type Asset,
  type Clip,
  type Sequence,
  type Track,
  usePlaybackStore,
  assetLength,
  clipEnd,
  findClip,
} from "@/foundations";
import { moveClip, moveClips, trimClip } from "../commands";
import { runEdit } from "../run";
import {
  clickSelection,
  hitTest,
  movedStart,
  playheadAt,
  rulerHeight,
  snapEdges,
  snapMove,
  snapPx,
  trackRowAt,
  trimTarget,
  usOfX,
} from "./geometry";

export type MoveDrag = {
  kind: "move";
  clipId: string;
  originX: number;
  originY: number;
  moved: boolean;
  shift: boolean;
  dx: number;
  row: number;
};
export type Drag =
  { kind: "playhead" } | MoveDrag | { kind: "trim"; clipId: string; edge: "start" | "end"; toUs: number };

export type MoveTarget = { startUs: number; trackId: string; row: number; snapUs: number | null };

/**
 * Where a moved clip lands: the row under the pointer when it holds the same kind of track, else its own;
 * its start or end meets a nearby clip edge or the playhead (`snapUs` is the edge met).
 */
export function movedTarget(
  seq: Sequence,
  clip: Clip,
  fromTrack: Track,
  fromRow: number,
  d: MoveDrag,
  pxPerSec: number,
  playheadUs: number,
): MoveTarget {
  const over = seq.tracks[d.row];
  const onto = over && over.kind === fromTrack.kind ? { track: over, row: d.row } : { track: fromTrack, row: fromRow };
  const free = movedStart(clip, usOfX(d.dx, pxPerSec), seq.fps);
  const snap = snapMove(free, clip.durationUs, snapEdges(seq, clip.id, playheadUs), usOfX(snapPx, pxPerSec));
  const startUs = snap.edgeUs === null ? free : Math.max(0, Math.round(snap.startUs));
  return { startUs, trackId: onto.track.id, row: onto.row, snapUs: snap.edgeUs };
}

type DragInput = {
  seq: Sequence;
  assets: Record<string, Asset>;
  selection: string[];
  select: (ids: string[]) => void;
  pxPerSec: number;
  contentRef: RefObject<HTMLDivElement | null>;
  /** How far the tracks are scrolled down under the ruler, which stays in view. */
  rulerTop: RefObject<number>;
};

export function useClipDrag({ seq, assets, selection, select, pxPerSec, contentRef, rulerTop }: DragInput) {
  const [drag, setDrag] = useState<Drag | null>(null);
  // The gesture as the pointer handlers see it, ahead of the render that shows it.
  const dragRef = useRef<Drag | null>(null);

  const setDragBoth = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  const point = (e: React.PointerEvent) => {
    const r = contentRef.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const { x, y } = point(e);
    const onRuler = y >= 0 && y - rulerTop.current < rulerHeight;
    const hit = onRuler ? ({ kind: "ruler" } as const) : hitTest(seq, x, y, pxPerSec);
    (e.target as Element).setPointerCapture?.(e.pointerId);
    if (!hit) return;
    if (hit.kind === "ruler") {
      usePlaybackStore.getState().seek(playheadAt(x, pxPerSec, seq.fps));
      setDragBoth({ kind: "playhead" });
    } else if (hit.kind === "track") {
      if (!e.shiftKey) select([]);
      usePlaybackStore.getState().seek(playheadAt(x, pxPerSec, seq.fps));
    } else if (hit.part === "body") {
      setDragBoth({
        kind: "move",
        clipId: hit.clipId,
        originX: x,
        originY: y,
        moved: false,
        shift: e.shiftKey,
        dx: 0,
        row: trackRowAt(y),
      });
    } else {
      const c = findClip(seq, hit.clipId)?.clip;
      if (!c) return;
      if (!selection.includes(c.id)) select([c.id]);
      setDragBoth({
        kind: "trim",
        clipId: hit.clipId,
        edge: hit.part,
        toUs: hit.part === "start" ? c.startUs : clipEnd(c),
      });
    }
  };

  const onPointerMove = (e: React.PointerEvent) => {
    const d = dragRef.current;
    const { x, y } = point(e);
    if (!d) {
      // A clip's edges take the resize cursor: there a press trims rather than moves.
      const hit = y - rulerTop.current < rulerHeight ? null : hitTest(seq, x, y, pxPerSec);
      const edge = hit?.kind === "clip" && hit.part !== "body";
      if (contentRef.current) contentRef.current.style.cursor = edge ? "ew-resize" : "";
      return;
    }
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
    const target = movedTarget(
      seq,
      found.clip,
      found.track,
      found.trackIndex,
      d,
      pxPerSec,
      usePlaybackStore.getState().playheadUs,
    );
    // A clip of a selection takes the whole selection along, in time; a clip alone may change track too.
    if (selection.length > 1 && selection.includes(d.clipId))
      runEdit(moveClips(seq, selection, target.startUs - found.clip.startUs));
    else runEdit(moveClip(seq, d.clipId, target.startUs, target.trackId));
    if (!selection.includes(d.clipId)) select([d.clipId]);
  };

  const onPointerCancel = () => setDragBoth(null);

  return { drag, onPointerDown, onPointerMove, onPointerUp, onPointerCancel };
}
