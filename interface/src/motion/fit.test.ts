import { describe, expect, test } from "vitest";
import { breakPieces, estimateWidth, fitText, wrapLines } from "./fit";

// Every character one unit wide at size 1: widths are character counts times the size.
const mono = (text: string, size: number) => [...text].length * size;

describe("line breaks", () => {
  test.each<[string, string[]]>([
    ["Turn books into audio", ["Turn ", "books ", "into ", "audio"]],
    ["Done. 24 s, on the beat.", ["Done. ", "24 ", "s, ", "on ", "the ", "beat."]],
  ])("%s breaks between its words, punctuation kept with the word before", (text, pieces) => {
    expect(breakPieces(text)).toEqual(pieces);
  });

  test("text without spaces (Chinese, Japanese) breaks between its words or characters, never before 。", () => {
    const pieces = breakPieces("我们把书变成有声读物。今天就开始吧");
    expect(pieces.length).toBeGreaterThan(4);
    expect(pieces.join("")).toBe("我们把书变成有声读物。今天就开始吧");
    expect(pieces.some((p) => p.startsWith("。"))).toBe(false);
    const lines = wrapLines("我们把书变成有声读物。今天就开始吧", 6, (t) => mono(t, 1));
    expect(lines.length).toBeGreaterThan(2);
    for (const l of lines) expect(mono(l, 1)).toBeLessThanOrEqual(6);
  });

  test("right-to-left text wraps and is cut in its own order: the first words first, the cut at its end", () => {
    expect(wrapLines("אחת שתיים שלוש ארבע", 10, (t) => mono(t, 1))).toEqual(["אחת שתיים", "שלוש ארבע"]);
    expect(breakPieces("مرحبا بالعالم، كيف الحال")).toEqual(["مرحبا ", "بالعالم، ", "كيف ", "الحال"]);
    const cut = fitText("مرحبا بالعالم كيف الحال اليوم", { width: 14, maxLines: 1, size: 1, minSize: 1 }, mono);
    expect(cut.lines).toEqual(["مرحبا بالعالم…"]);
  });

  test("a written line break always breaks; a word wider than the line is cut only when asked", () => {
    expect(wrapLines("one two\nthree", 100, (t) => mono(t, 1))).toEqual(["one two", "three"]);
    expect(wrapLines("abcdefghij", 4, (t) => mono(t, 1))).toEqual(["abcdefghij"]);
    expect(wrapLines("abcdefghij", 4, (t) => mono(t, 1), true)).toEqual(["abcd", "efgh", "ij"]);
  });
});

describe("fitting a box", () => {
  test.each<
    [
      string,
      { width: number; maxLines: number; size: number; minSize: number },
      { size: number; lines: string[]; cut: boolean },
    ]
  >([
    // Fits at its size.
    ["short title", { width: 20, maxLines: 1, size: 1, minSize: 0.5 }, { size: 1, lines: ["short title"], cut: false }],
    // Wraps before it shrinks.
    [
      "aaaa bbbb cccc",
      { width: 10, maxLines: 2, size: 1, minSize: 0.5 },
      { size: 1, lines: ["aaaa bbbb", "cccc"], cut: false },
    ],
    // Shrinks when the lines are not enough, never below the minimum.
    [
      "aaaa bbbb cccc",
      { width: 10, maxLines: 1, size: 1, minSize: 0.5 },
      { size: expect.closeTo(0.659, 2) as unknown as number, lines: ["aaaa bbbb cccc"], cut: false },
    ],
    // At the minimum, the last line is cut with "…" within the width.
    [
      "aaaa bbbb cccc dddd",
      { width: 10, maxLines: 1, size: 1, minSize: 1 },
      { size: 1, lines: ["aaaa bbbb…"], cut: true },
    ],
    [
      "aaaa bbbb cccc dddd eeee",
      { width: 10, maxLines: 2, size: 1, minSize: 1 },
      { size: 1, lines: ["aaaa bbbb", "cccc dddd…"], cut: true },
    ],
  ])("%s in %j", (text, box, want) => {
    const got = fitText(text, box, mono);
    expect(got).toMatchObject(want);
    for (const l of got.lines) expect(mono(l, got.size)).toBeLessThanOrEqual(box.width + 1e-9);
  });

  test("an 80-character text always ends inside its box", () => {
    const text = "A headline of eighty characters that no layout of fixed offsets would ever hold";
    for (const box of [
      { width: 300, maxLines: 1, size: 58, minSize: 32 },
      { width: 900, maxLines: 2, size: 100, minSize: 50 },
      { width: 200, maxLines: 3, size: 40, minSize: 28 },
    ]) {
      const got = fitText(text, box, estimateWidth);
      expect(got.lines.length).toBeLessThanOrEqual(box.maxLines);
      expect(got.widest).toBeLessThanOrEqual(box.width + 1e-9);
      expect(got.size).toBeGreaterThanOrEqual(box.minSize);
    }
  });

  test("the estimate counts wide characters as a whole em and graphemes once", () => {
    expect(estimateWidth("ab", 100)).toBeCloseTo(104, 6);
    expect(estimateWidth("中文", 100)).toBeCloseTo(200, 6);
    expect(estimateWidth("👍🏽", 100)).toBeCloseTo(100, 6);
  });
});
