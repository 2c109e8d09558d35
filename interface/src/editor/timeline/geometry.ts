// Where things are on the timeline: time ↔ pixels, zoom about a point, the clips in view, what lies under
// the pointer, and where a drag may take a clip or one of its ends. Times are integer microseconds.
import { type Clip, type Fps, type Sequence, type Track, clipEnd, frameUs, snapToFrame } from "@/foundations";

/** Horizontal view of the timeline: the zoom in pixels per second and the scroll offset in pixels. */
export type TimelineView = { pxPerSec: number; scrollX: number };

export const minPxPerSec = 0.5;
export const maxPxPerSec = 2000;
export const trackHeight = 56;
export const rulerHeight = 24;
/** How close to a clip's end, in pixels, a press grabs that end rather than the clip. */
export const edgeGrabPx = 6;

export const xOfUs = (us: number, pxPerSec: number): number => (us / 1_000_000) * pxPerSec;
export const usOfX = (x: number, pxPerSec: number): number => (x / pxPerSec) * 1_000_000;

export function clampZoom(pxPerSec: number): number {
  return Math.min(maxPxPerSec, Math.max(minPxPerSec, pxPerSec));
}

/**
 * Zooms by `factor` keeping the time under `anchorX` (pixels from the viewport's left edge) in place.
 * Zooming out stops at `floorPxPerSec` (the zoom that shows the whole sequence), or where it already is
 * when that is further out.
 */
export function zoomAbout(
  view: TimelineView,
  factor: number,
  anchorX: number,
  floorPxPerSec = minPxPerSec,
): TimelineView {
  const wanted = view.pxPerSec * factor;
  const pxPerSec = clampZoom(factor < 1 ? Math.max(wanted, Math.min(floorPxPerSec, view.pxPerSec)) : wanted);
  // Out as far as the floor, the whole sequence shows from its start.
  if (factor < 1 && pxPerSec <= floorPxPerSec) return { pxPerSec, scrollX: 0 };
  const anchorUs = usOfX(view.scrollX + anchorX, view.pxPerSec);
  const scrollX = Math.max(0, xOfUs(anchorUs, pxPerSec) - anchorX);
  return { pxPerSec, scrollX };
}

/** The zoom that shows `durationUs` in `widthPx`, with a little room after the end. */
export function zoomToFit(durationUs: number, widthPx: number): number {
  if (durationUs <= 0 || widthPx <= 0) return 50;
  return clampZoom((widthPx * 0.95) / (durationUs / 1_000_000));
}

/** Index of the first clip of a start-ordered, non-overlapping list that ends after `us`. */
export function firstEndingAfter(clips: readonly Clip[], us: number): number {
  let lo = 0;
  let hi = clips.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const c = clips[mid];
    if (c && clipEnd(c) > us) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The clips of a track that overlap [fromUs, toUs): only these are drawn. */
export function clipsInRange(clips: readonly Clip[], fromUs: number, toUs: number): Clip[] {
  const out: Clip[] = [];
  for (const c of clips.slice(firstEndingAfter(clips, fromUs))) {
    if (c.startUs >= toUs) break;
    out.push(c);
  }
  return out;
}

/** The clip of a track that plays at `us` (its start included, its end not), or null. */
export function clipAt(track: Pick<Track, "clips">, us: number): Clip | null {
  const i = firstEndingAfter(track.clips, us);
  const c = track.clips[i];
  return c && c.startUs <= us ? c : null;
}

export type Hit =
  | { kind: "clip"; trackId: string; clipId: string; part: "body" | "start" | "end" }
  | { kind: "track"; trackId: string; us: number }
  | { kind: "ruler"; us: number }
  | null;

/** What lies at content coordinates (x from the timeline's time zero, y from the top of the ruler). */
export function hitTest(sequence: Pick<Sequence, "tracks">, x: number, y: number, pxPerSec: number): Hit {
  if (x < 0 || y < 0) return null;
  const us = usOfX(x, pxPerSec);
  if (y < rulerHeight) return { kind: "ruler", us };
  const row = Math.floor((y - rulerHeight) / trackHeight);
  const track = sequence.tracks[row];
  if (!track) return null;
  // Near a boundary between two clips the nearer edge wins; a tiny clip keeps its middle third grabbable.
  const slackUs = usOfX(edgeGrabPx, pxPerSec);
  const candidates = clipsInRange(track.clips, us - slackUs, us + slackUs);
  let best: { clip: Clip; part: "start" | "end"; dist: number } | null = null;
  for (const c of candidates) {
    const left = xOfUs(c.startUs, pxPerSec);
    const right = xOfUs(clipEnd(c), pxPerSec);
    const grab = Math.min(edgeGrabPx, (right - left) / 3);
    for (const [part, edgeX] of [
      ["start", left],
      ["end", right],
    ] as const) {
      const dist = Math.abs(x - edgeX);
      const inside = part === "start" ? x >= edgeX : x <= edgeX;
      if (inside && dist <= grab && (!best || dist < best.dist)) best = { clip: c, part, dist };
    }
  }
  if (best) return { kind: "clip", trackId: track.id, clipId: best.clip.id, part: best.part };
  const under = clipAt(track, us);
  if (under) return { kind: "clip", trackId: track.id, clipId: under.id, part: "body" };
  return { kind: "track", trackId: track.id, us };
}

/** The track row at content y, or -1 above the first track. */
export function trackRowAt(y: number): number {
  return y < rulerHeight ? -1 : Math.floor((y - rulerHeight) / trackHeight);
}

/** The playhead time for a pointer at content x: never before zero, on a frame boundary. */
export function playheadAt(x: number, pxPerSec: number, fps: Fps): number {
  return Math.max(0, snapToFrame(usOfX(x, pxPerSec), fps));
}

/** How near, in pixels, a dragged clip's edge must come to another edge or the playhead to meet it. */
export const snapPx = 8;

/**
 * Where a clip of `durationUs` that the pointer would put at `startUs` goes: when its start or its end comes
 * within `thresholdUs` of one of `edges` (other clips' ends, the playhead), it meets the nearest such edge.
 * Gives the start and the edge it met, or null.
 */
export function snapMove(
  startUs: number,
  durationUs: number,
  edges: readonly number[],
  thresholdUs: number,
): { startUs: number; edgeUs: number | null } {
  let best: { startUs: number; edgeUs: number; dist: number } | null = null;
  for (const edge of edges) {
    for (const [own, start] of [
      [startUs, edge],
      [startUs + durationUs, edge - durationUs],
    ] as const) {
      const dist = Math.abs(own - edge);
      if (dist <= thresholdUs && start >= 0 && (!best || dist < best.dist))
        best = { startUs: start, edgeUs: edge, dist };
    }
  }
  return best ? { startUs: best.startUs, edgeUs: best.edgeUs } : { startUs, edgeUs: null };
}

/** The edges a moved clip can meet: every other clip's start and end, on any track, and the playhead. */
export function snapEdges(
  sequence: { tracks: ReadonlyArray<Pick<Track, "clips">> },
  movingId: string,
  playheadUs: number,
): number[] {
  const edges = [0, playheadUs];
  for (const t of sequence.tracks) for (const c of t.clips) if (c.id !== movingId) edges.push(c.startUs, clipEnd(c));
  return edges;
}

/** The parts of a track's other clips that a clip put at [startUs, endUs) would cut away. */
export function cutRanges(
  track: Pick<Track, "clips">,
  movingId: string,
  startUs: number,
  endUs: number,
): Array<{ clipId: string; fromUs: number; toUs: number }> {
  const out = [];
  for (const c of track.clips) {
    if (c.id === movingId || c.startUs >= endUs || clipEnd(c) <= startUs) continue;
    out.push({ clipId: c.id, fromUs: Math.max(c.startUs, startUs), toUs: Math.min(clipEnd(c), endUs) });
  }
  return out;
}

/** Where a clip dragged by `deltaUs` starts: on a frame, never before zero. */
export function movedStart(clip: Pick<Clip, "startUs">, deltaUs: number, fps: Fps): number {
  return Math.max(0, snapToFrame(clip.startUs + deltaUs, fps));
}

/**
 * Where a dragged end of a clip may go: on a frame, at least a frame from the other end, not into the
 * neighbouring clip and not past either end of the media (`mediaUs`, Infinity for a still).
 */
export function trimTarget(
  track: Pick<Track, "clips">,
  clip: Clip,
  edge: "start" | "end",
  us: number,
  mediaUs: number,
  fps: Fps,
): number {
  const frame = frameUs(fps);
  const speed = clip.speed ?? 1;
  const index = track.clips.findIndex((c) => c.id === clip.id);
  const end = clipEnd(clip);
  const snapped = snapToFrame(us, fps);
  if (edge === "end") {
    const next = track.clips[index + 1];
    let hi = clip.startUs + Math.floor((mediaUs - clip.sourceInUs) / speed);
    if (next) hi = Math.min(hi, next.startUs);
    const lo = clip.startUs + frame;
    return Math.round(Math.min(hi, Math.max(lo, snapped)));
  }
  const prev = track.clips[index - 1];
  let lo = Math.max(0, clip.startUs - clip.sourceInUs / speed);
  if (prev) lo = Math.max(lo, clipEnd(prev));
  const hi = end - frame;
  return Math.round(Math.max(Math.ceil(lo), Math.min(hi, snapped)));
}

/** Tick spacing for the ruler: the smallest "nice" step that leaves at least `minPx` between ticks. */
export function rulerStepUs(pxPerSec: number, minPx = 80): number {
  const steps = [
    33_333, 100_000, 250_000, 500_000, 1_000_000, 2_000_000, 5_000_000, 10_000_000, 15_000_000, 30_000_000, 60_000_000,
    120_000_000, 300_000_000, 600_000_000, 1_800_000_000,
  ];
  const widest = 3_600_000_000;
  return steps.find((s) => xOfUs(s, pxPerSec) >= minPx) ?? widest;
}

/** The selection after a click on a clip: the clip alone, or with Shift the clip toggled in or out. */
export function clickSelection(selection: readonly string[], clipId: string, shift: boolean): string[] {
  if (!shift) return [clipId];
  return selection.includes(clipId) ? selection.filter((id) => id !== clipId) : [...selection, clipId];
}

/** Which half-screen step of the content a scroll offset lies in: the drawn window moves a step at a time. */
export function chunkAt(scrollX: number, halfPx: number): number {
  return Math.floor(Math.max(0, scrollX) / halfPx);
}

/** The drawn window, in content pixels, for a scroll step: a step before it and four from it on. */
export function drawnWindow(chunk: number, halfPx: number): { from: number; to: number } {
  return { from: Math.max(0, (chunk - 1) * halfPx), to: (chunk + 4) * halfPx };
}

/**
 * The part of a clip (left edge and width in content pixels) inside the drawn window, in pixels from the
 * clip's left edge. A clip wholly inside gets 0 to its width whatever the window, so it need not redraw.
 */
export function visibleSlice(
  left: number,
  width: number,
  viewFrom: number,
  viewTo: number,
): { from: number; to: number } {
  const from = Math.min(width, Math.max(0, viewFrom - left));
  return { from, to: Math.max(from, Math.min(width, viewTo - left)) };
}
