import { describe, expect, test } from "vitest";
import { clip } from "@/foundations/testing";
import { peakBetween, waveLevels, waveSlice } from "./peaks";

describe("waveform drawing", () => {
  test("a part of a clip at double speed covers twice the file time, with columns for its length on the timeline", () => {
    const c = clip("c", 0, 4_000_000, 1_000_000, { speed: 2 });
    expect(waveSlice(c, 100, 50, 150)).toEqual({ fromUs: 2_000_000, toUs: 4_000_000, columns: 100 });
  });

  test("each column takes the loudest peak under it", () => {
    // 100 levels a second: 1 s of quiet with one loud 10 ms, then 1 s at half.
    const peaks = new Uint8Array(200).map((_, i) => (i < 100 ? (i === 42 ? 255 : 0) : 128));
    const levels = waveLevels(peaks, { fromUs: 0, toUs: 2_000_000, columns: 4 });
    expect([...levels].map((v) => Number(v.toFixed(3)))).toEqual([1, 0, 0.502, 0.502]);
    expect(peakBetween(peaks, 420_000, 425_000)).toBe(1);
  });
});
