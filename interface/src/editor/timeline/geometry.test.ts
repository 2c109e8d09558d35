import { describe, expect, test } from "vitest";
import { activeSeq, clip, fixtureDoc, track } from "@/foundations/testing";
import {
  chunkAt,
  clickSelection,
  clipAt,
  clipsInRange,
  drawnWindow,
  hitTest,
  maxPxPerSec,
  playheadAt,
  rulerHeight,
  rulerStepUs,
  trackHeight,
  trimTarget,
  usOfX,
  visibleSlice,
  xOfUs,
  zoomAbout,
  zoomToFit,
  snapMove,
  snapEdges,
  cutRanges,
} from "./geometry";

const fps30 = { num: 30, den: 1 };
const ntsc = { num: 30000, den: 1001 };
// A track of 1,000 one-second clips with a one-second gap after each.
const longTrack = { clips: Array.from({ length: 1000 }, (_, i) => clip(`c_${i}`, i * 2_000_000, 1_000_000, 0)) };

describe("placement and zoom", () => {
  test("time and pixels convert both ways", () => {
    expect(xOfUs(2_500_000, 100)).toBe(250);
    expect(usOfX(250, 100)).toBe(2_500_000);
  });

  test("zooming keeps the time under the pointer in place and clamps", () => {
    const view = { pxPerSec: 100, scrollX: 1000 };
    const z = zoomAbout(view, 2, 300);
    expect(usOfX(z.scrollX + 300, z.pxPerSec)).toBeCloseTo(usOfX(1300, 100));
    expect(zoomAbout(view, 1e9, 0).pxPerSec).toBe(maxPxPerSec);
    // Zooming out near the start never scrolls before time zero.
    expect(zoomAbout({ pxPerSec: 100, scrollX: 10 }, 0.1, 300).scrollX).toBe(0);
  });

  test("zooming out stops where the whole sequence shows, or where it already is when that is further out", () => {
    // 60 s in 1,000 px: the floor is 1000 × 0.95 / 60 px a second.
    const floor = zoomToFit(60_000_000, 1000);
    expect(zoomAbout({ pxPerSec: 18, scrollX: 400 }, 0.8, 500, floor)).toEqual({ pxPerSec: floor, scrollX: 0 });
    expect(zoomAbout({ pxPerSec: floor, scrollX: 0 }, 0.8, 0, floor).pxPerSec).toBeCloseTo(floor);
    expect(zoomAbout({ pxPerSec: 5, scrollX: 0 }, 0.8, 0, floor).pxPerSec).toBe(5);
    // Zooming in is not held by the floor, and the playhead's place on screen stays.
    const playheadUs = 30_000_000;
    const view = { pxPerSec: 20, scrollX: 300 };
    const onScreen = xOfUs(playheadUs, view.pxPerSec) - view.scrollX;
    const z = zoomAbout(view, 1.25, onScreen, floor);
    expect(xOfUs(playheadUs, z.pxPerSec) - z.scrollX).toBeCloseTo(onScreen);
  });

  test.each([
    ["the start meets a neighbour's end", 2_100_000, 2_000_000],
    ["the end meets a neighbour's start", 5_950_000, 6_000_000],
    ["the start meets the playhead", 9_040_000, 9_000_000],
    ["too far from any edge", 4_400_000, 4_400_000],
  ])("a moved clip snaps: %s", (_, start, want) => {
    const seq = {
      tracks: [
        {
          clips: [
            clip("c_a", 0, 2_000_000, 0),
            clip("c_m", 3_000_000, 1_000_000, 0),
            clip("c_b", 7_000_000, 1_000_000, 0),
          ],
        },
      ],
    };
    const edges = snapEdges(seq, "c_m", 9_000_000);
    expect(edges).not.toContain(3_000_000);
    expect(snapMove(start, 1_000_000, edges, 100_000).startUs).toBe(want);
  });

  test("what a clip put over its neighbours would cut away", () => {
    const t = {
      clips: [clip("c_a", 0, 2_000_000, 0), clip("c_m", 3_000_000, 1_000_000, 0), clip("c_b", 5_000_000, 2_000_000, 0)],
    };
    expect(cutRanges(t, "c_m", 1_500_000, 5_500_000)).toEqual([
      { clipId: "c_a", fromUs: 1_500_000, toUs: 2_000_000 },
      { clipId: "c_b", fromUs: 5_000_000, toUs: 5_500_000 },
    ]);
    expect(cutRanges(t, "c_m", 2_000_000, 5_000_000)).toEqual([]);
  });

  test.each([
    ["before everything", 0, 500_000, ["c_0"]],
    ["in a gap", 1_200_000, 1_900_000, []],
    ["across several clips", 1_500_000, 6_500_000, ["c_1", "c_2", "c_3"]],
    ["an end is not inside", 999_999_000, 1_000_000_000, []],
    ["the last clip", 1_998_500_000, 2_100_000_000, ["c_999"]],
  ])("clips in view: %s", (_, from, to, ids) => {
    expect(clipsInRange(longTrack.clips, from, to).map((c) => c.id)).toEqual(ids);
  });

  test.each([
    [0, "c_0"],
    [999_999, "c_0"],
    [1_000_000, null],
    [1_998_000_000, "c_999"],
  ])("clip at %i", (us, id) => {
    expect(clipAt(longTrack, us)?.id ?? null).toBe(id);
  });

  test("ruler steps leave room between labels", () => {
    expect(xOfUs(rulerStepUs(100), 100)).toBeGreaterThanOrEqual(80);
    expect(rulerStepUs(1)).toBeGreaterThanOrEqual(60_000_000);
  });
});

describe("hit-testing", () => {
  const doc = fixtureDoc();
  const seq = activeSeq(doc); // V2, V1 (c_one 0–2 s, c_two 2–4 s), A1, A2
  const v1y = rulerHeight + trackHeight * 1 + 10;
  test.each<[string, number, number, unknown]>([
    ["the ruler", 150, 5, { kind: "ruler", us: 1_500_000 }],
    ["the middle of a clip", 100, v1y, { kind: "clip", trackId: "t_v1", clipId: "c_one", part: "body" }],
    ["a clip's start edge", 2, v1y, { kind: "clip", trackId: "t_v1", clipId: "c_one", part: "start" }],
    [
      "just left of a cut: the left clip's end",
      198,
      v1y,
      { kind: "clip", trackId: "t_v1", clipId: "c_one", part: "end" },
    ],
    [
      "just right of a cut: the right clip's start",
      202,
      v1y,
      { kind: "clip", trackId: "t_v1", clipId: "c_two", part: "start" },
    ],
    ["an empty track", 100, rulerHeight + 5, { kind: "track", trackId: "t_v2", us: 1_000_000 }],
    ["below the last track", 100, rulerHeight + trackHeight * 4 + 1, null],
  ])("%s", (_, x, y, want) => {
    expect(hitTest(seq, x, y, 100)).toEqual(want);
  });

  test("a clip a few pixels wide keeps a grabbable middle", () => {
    const tiny = { tracks: [{ ...track(doc, "t_v1"), clips: [clip("c_t", 0, 90_000, 0)] }] };
    // 9 px wide at 100 px/s: the edges take 3 px each.
    expect(hitTest(tiny, 4.5, rulerHeight + 5, 100)).toMatchObject({ clipId: "c_t", part: "body" });
    expect(hitTest(tiny, 1, rulerHeight + 5, 100)).toMatchObject({ clipId: "c_t", part: "start" });
  });
});

describe("snapping and drag limits", () => {
  test.each([
    ["rounds to the nearest frame", 1234, 100, fps30, 12_333_333],
    ["never before zero", -50, 100, fps30, 0],
    ["non-integer frame rates stay on frames", 1001, 1000, ntsc, 1_001_000],
  ])("playhead %s", (_, x, pps, fps, us) => {
    expect(playheadAt(x, pps, fps)).toBe(us);
  });

  const v1 = activeSeq(fixtureDoc()).tracks[1]!;
  const one = v1.clips[0]!;
  const two = v1.clips[1]!;
  test.each<[string, typeof one, "start" | "end", number, number, number]>([
    ["an end stops at the next clip", one, "end", 3_000_000, 10_000_000, 2_000_000],
    ["an end stops at the end of the media", two, "end", 20_000_000, 5_000_000, 5_000_000],
    ["an end keeps at least a frame", one, "end", 0, 10_000_000, 33_333],
    ["a start stops at the previous clip", two, "start", 1_000_000, 10_000_000, 2_000_000],
    [
      "a start stops at the start of the media",
      { ...one, startUs: 500_000, sourceInUs: 200_000 },
      "start",
      0,
      10_000_000,
      300_000,
    ],
    ["a start snaps to a frame", one, "start", 1_010_000, 10_000_000, 1_000_000],
  ])("%s", (_, c, edge, us, mediaUs, want) => {
    const t = { clips: v1.clips.map((x) => (x.id === c.id ? c : x)) };
    expect(trimTarget(t, c, edge, us, mediaUs, fps30)).toBe(want);
  });
});

describe("selection by click", () => {
  test.each([
    ["a click selects one clip", ["c_a", "c_b"], "c_c", false, ["c_c"]],
    ["shift adds a clip", ["c_a"], "c_b", true, ["c_a", "c_b"]],
    ["shift on a selected clip removes it", ["c_a", "c_b"], "c_a", true, ["c_b"]],
  ])("%s", (_, sel, id, shift, want) => {
    expect(clickSelection(sel, id, shift)).toEqual(want);
  });
});

describe("drawn window", () => {
  test("covers the viewport and at least half a screen either side wherever the scroller is", () => {
    const viewportW = 1528;
    const half = viewportW / 2;
    for (const scrollX of [0, 1, half - 1, half, 3 * half + 7, 12_345.5, 200_000]) {
      const w = drawnWindow(chunkAt(scrollX, half), half);
      expect(w.from).toBeLessThanOrEqual(Math.max(0, scrollX - half));
      expect(w.to).toBeGreaterThanOrEqual(scrollX + viewportW + half);
    }
    // Scrolling within a step keeps the same window: those frames render nothing.
    expect(chunkAt(half + 1, half)).toBe(chunkAt(2 * half - 1, half));
  });

  test("a clip's shown part is measured from its own left edge", () => {
    // Wholly inside: all of it, whatever the window, so scrolling leaves its props unchanged.
    expect(visibleSlice(500, 200, 0, 2000)).toEqual({ from: 0, to: 200 });
    expect(visibleSlice(500, 200, 400, 900)).toEqual({ from: 0, to: 200 });
    // Across either edge of the window, or both.
    expect(visibleSlice(500, 200, 550, 2000)).toEqual({ from: 50, to: 200 });
    expect(visibleSlice(500, 200, 0, 620)).toEqual({ from: 0, to: 120 });
    expect(visibleSlice(0, 10_000, 3000, 4000)).toEqual({ from: 3000, to: 4000 });
    // Dragged out of the window: an empty part, never a negative one.
    for (const left of [-5000, 5000]) {
      const s = visibleSlice(left, 200, 1000, 3000);
      expect(s.to).toBe(s.from);
      expect(s.from).toBeGreaterThanOrEqual(0);
      expect(s.from).toBeLessThanOrEqual(200);
    }
  });
});
