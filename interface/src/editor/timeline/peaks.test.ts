import { describe, expect, test } from "vitest";
import { clip } from "@/foundations/testing/fixtures";
import { xOfUs } from "./geometry";
import { peakBetween, waveLevels, waveResolution, waveResolutionFor, waveSlice } from "./peaks";

describe("waveform drawing", () => {
  test.each([
    [0.5, 0.5],
    [40, 32],
    [50, 32],
    [64, 64],
    [2000, 1024],
  ])("at %d px/s the waveform is drawn at %d columns a second", (pxPerSec, res) => {
    expect(waveResolution(pxPerSec)).toBe(res);
  });

  test.each<[string, number, number | null, boolean, number]>([
    ["nothing drawn yet: the zoom's own", 100, null, false, 64],
    ["settled: the zoom's own", 100, 512, true, 64],
    ["zooming in keeps what is drawn, stretched up to 4 times", 200, 64, false, 64],
    ["zooming in past that draws again", 300, 64, false, 256],
    ["zooming out keeps what is drawn, squeezed up to 2 times", 32, 64, false, 64],
    ["zooming out past that draws again", 30, 64, false, 16],
  ])("resolution while zooming: %s", (_, pxPerSec, drawn, settled, want) => {
    expect(waveResolutionFor(pxPerSec, drawn, settled)).toBe(want);
  });

  test("a whole clip is the same slice at every zoom of one resolution, so zooming there redraws nothing", () => {
    const c = clip("c", 4_000_000, 3_300_000, 7_000_000);
    const slices = [33, 40, 50, 63.9].map((px) => waveSlice(c, px, 0, xOfUs(c.durationUs, px)));
    for (const s of slices) expect(s).toEqual({ fromUs: 7_000_000, toUs: 10_300_000, columns: 106 });
    expect(waveSlice(c, 64, 0, xOfUs(c.durationUs, 64)).columns).toBe(211);
    expect(waveSlice(c, 64, 0, xOfUs(c.durationUs, 64), 32).columns).toBe(106);
  });

  test("a part of a clip at double speed covers twice the file time, with columns for its length on the timeline", () => {
    const c = clip("c", 0, 4_000_000, 1_000_000, { speed: 2 });
    expect(waveSlice(c, 100, 50, 150)).toEqual({ fromUs: 2_000_000, toUs: 4_000_000, columns: 64 });
  });

  test("each column takes the loudest peak under it", () => {
    // 100 levels a second: 1 s of quiet with one loud 10 ms, then 1 s at half.
    const peaks = new Uint8Array(200).map((_, i) => (i < 100 ? (i === 42 ? 255 : 0) : 128));
    const levels = waveLevels(peaks, { fromUs: 0, toUs: 2_000_000, columns: 4 });
    expect([...levels].map((v) => Number(v.toFixed(3)))).toEqual([1, 0, 0.502, 0.502]);
    expect(peakBetween(peaks, 420_000, 425_000)).toBe(1);
  });
});
