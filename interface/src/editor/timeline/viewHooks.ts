// The timeline's view: the scrollerRef's width, the drawn window that follows its scrolling, and zooming.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { usePlaybackStore } from "@/foundations";
import { useEditorStore } from "../store";
import { frameLatest } from "./frames";
import { chunkAt, type TimelineView, xOfUs, zoomAbout } from "./geometry";

/** Where the scrollerRef is, kept without rendering. */
export const scrollPosition = { left: 0 };

/** The mounted timeline's zoom, for zooms started from the keyboard (about the playhead, as the buttons). */
export const keyboardZoom: { zoom: ((factor: number) => void) | null } = { zoom: null };

/** The scrollerRef's width, followed as it is resized. */
export function useViewportWidth(scrollerRef: RefObject<HTMLDivElement | null>): number {
  const [viewportW, setViewportW] = useState(1000);
  useLayoutEffect(() => {
    const el = scrollerRef.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setViewportW(el.clientWidth || 1000));
    ro.observe(el);
    setViewportW(el.clientWidth || 1000);
    return () => ro.disconnect();
  }, [scrollerRef]);
  return viewportW;
}

/**
 * The chunk of the content to draw. A zoom sets the view in the store and the scrollerRef follows it; plain
 * scrolling stays in the scrollerRef and only moves the drawn window, a half screen at a time, so most scroll
 * frames render nothing. The window of a new view is worked out from the view itself, in the same render: a
 * zoom step costs one render and one layout. `scrolled` holds where the scrollerRef went since, for the view it
 * moved from.
 */
export function useScrollWindow(scrollerRef: RefObject<HTMLDivElement | null>, view: TimelineView, viewportW: number) {
  const half = Math.max(200, viewportW / 2);
  const [scrolled, setScrolled] = useState<{ view: TimelineView; half: number; chunk: number } | null>(null);
  const chunk =
    scrolled && scrolled.view === view && scrolled.half === half ? scrolled.chunk : chunkAt(view.scrollX, half);

  const onScroll = useCallback(() => {
    const el = scrollerRef.current;
    if (!el) return;
    scrollPosition.left = el.scrollLeft;
    const next = { view: useEditorStore.getState().view, half, chunk: chunkAt(el.scrollLeft, half) };
    setScrolled((prev) =>
      prev && prev.view === next.view && prev.half === next.half && prev.chunk === next.chunk ? prev : next,
    );
  }, [scrollerRef, half]);

  useLayoutEffect(() => {
    const el = scrollerRef.current;
    if (!el) return;
    el.scrollLeft = view.scrollX;
    // The scrollerRef may stop short of the view's offset (zoomed out near the end): draw where it is.
    if (chunkAt(el.scrollLeft, half) !== chunkAt(view.scrollX, half)) onScroll();
    else scrollPosition.left = el.scrollLeft;
  }, [scrollerRef, view, half, onScroll]);

  return { half, chunk, onScroll };
}

/**
 * Zooming by a factor about a point of the scrollerRef (the playhead when none is given), and Ctrl or the wheel
 * zooming about the pointer. Zoom steps that arrive between two frames (a wheel or a touchpad sends several)
 * are applied one after the other to a pending view, which the next animation frame puts in the store: one
 * render a frame. A view set meanwhile by other means (Fit, the keyboard) wins over the pending one.
 */
export function useZoom(
  scrollerRef: RefObject<HTMLDivElement | null>,
  setView: (v: TimelineView) => void,
  floor: () => number,
) {
  const floorRef = useRef(floor);
  useLayoutEffect(() => {
    floorRef.current = floor;
  });
  const pendingZoom = useMemo(
    () =>
      frameLatest<{ from: TimelineView; view: TimelineView }>(
        (p) => useEditorStore.getState().view === p.from && setView(p.view),
      ),
    [setView],
  );
  useEffect(() => () => pendingZoom.cancel(), [pendingZoom]);

  const zoom = useCallback(
    (factor: number, anchorX?: number) => {
      const el = scrollerRef.current;
      const stored = useEditorStore.getState().view;
      const pending = pendingZoom.pending();
      const v =
        pending && pending.from === stored
          ? pending.view
          : { pxPerSec: stored.pxPerSec, scrollX: el?.scrollLeft ?? stored.scrollX };
      const anchor = anchorX ?? xOfUs(usePlaybackStore.getState().playheadUs, v.pxPerSec) - v.scrollX;
      pendingZoom.set({
        from: stored,
        view: zoomAbout(v, factor, Math.max(0, Math.min(anchor, el?.clientWidth ?? anchor)), floorRef.current()),
      });
    },
    [scrollerRef, pendingZoom],
  );

  // React's wheel listeners are passive, so this one is our own to be able to keep the web view from
  // zooming the page.
  useEffect(() => {
    const el = scrollerRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      zoom(e.deltaY < 0 ? 1.25 : 0.8, e.clientX - rect.left);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [scrollerRef, zoom]);

  useEffect(() => {
    keyboardZoom.zoom = (factor) => zoom(factor);
    return () => {
      if (keyboardZoom.zoom) keyboardZoom.zoom = null;
    };
  }, [zoom]);

  return zoom;
}
