import { describe, expect, test } from "vitest";
import { textLayerSchema } from "@/foundations";
import type { TextLayer } from "./evaluate";
import { revealStates } from "./evaluate";
import { graphemes, letterUnits, textDirection } from "./scripts";
import { layoutText } from "./textLayout";

const layer = (text: string, by?: "words" | "letters" | "line", over: Record<string, unknown> = {}): TextLayer =>
  textLayerSchema.parse({
    id: "t",
    kind: "text",
    startUs: 0,
    endUs: 4_000_000,
    text,
    font: "heading",
    size: 100,
    weight: 700,
    color: "#ffffff",
    maxWidth: 4000,
    ...(by ? { reveal: { by, style: "typewriter", durationUs: 40_000, staggerUs: 45_000 } } : {}),
    ...over,
  });

// Every grapheme ten units wide, a space too: positions are easy to read.
const measure = (t: string) => graphemes(t).length * 10;

/** The glyphs of a layout from the left, as [text, unit, right to left]. */
const seen = (l: TextLayer) =>
  layoutText(l, measure, 0)
    .glyphs.slice()
    .sort((a, b) => a.line - b.line || a.x - b.x)
    .map((g) => [g.text, g.unit, g.rtl === true]);

describe("letter units", () => {
  test.each<[string, string, string[]]>([
    ["a combining mark stays on its letter", "cafe\u0301", ["c", "a", "f", "e\u0301"]],
    ["an emoji keeps its skin tone", "ok👍🏽", ["o", "k", "👍🏽"]],
    ["a family of joined emoji is one", "👩‍👩‍👧!", ["👩‍👩‍👧", "!"]],
    ["a flag is one", "🇫🇷🇯🇵", ["🇫🇷", "🇯🇵"]],
    ["Hebrew letters with their points", "שָׁלוֹם", ["שָׁ", "ל", "וֹ", "ם"]],
    ["an Arabic word is never cut: its letters join", "مرحبا", ["مرحبا"]],
    ["an Arabic word with digits stays whole", "عام2026", ["عام2026"]],
    ["Syriac joins too", "ܫܠܡܐ", ["ܫܠܡܐ"]],
    ["Chinese characters one by one", "你好", ["你", "好"]],
  ])("%s", (_name, word, units) => {
    expect(letterUnits(word)).toEqual(units);
  });

  test("the reveal has one state per unit the layout draws", () => {
    for (const text of ["cafe\u0301 👍🏽 مرحبا بك", "שָׁלוֹם עולם 2026"]) {
      const l = layer(text, "letters");
      const { units, glyphs } = layoutText(l, measure, 0);
      expect(revealStates(l, 0)).toHaveLength(units.length);
      expect(glyphs.map((g) => g.unit).sort((a, b) => a - b)).toEqual(units.map((_, i) => i));
    }
  });
});

describe("reading order", () => {
  test.each<[string, string, "words" | "letters" | "line", (string | number | boolean)[][]]>([
    [
      "a Latin line left to right",
      "one two",
      "words",
      [
        ["one", 0, false],
        ["two", 1, false],
      ],
    ],
    [
      "a Hebrew line from the right",
      "שלום עולם",
      "words",
      [
        ["עולם", 1, true],
        ["שלום", 0, true],
      ],
    ],
    [
      "an Arabic line from the right, a name with its year inside it left to right",
      "مرحبا Zuv 2026 بالعالم",
      "words",
      [
        ["بالعالم", 3, true],
        ["Zuv", 1, true],
        ["2026", 2, true],
        ["مرحبا", 0, true],
      ],
    ],
    [
      "a year between Arabic words",
      "عام 2026 سعيد",
      "words",
      [
        ["سعيد", 2, true],
        ["2026", 1, true],
        ["عام", 0, true],
      ],
    ],
    [
      "a Hebrew word inside a Latin line keeps its place",
      "Hello שלום world",
      "words",
      [
        ["Hello", 0, false],
        ["שלום", 1, false],
        ["world", 2, false],
      ],
    ],
    [
      "Hebrew letters from the right, digits among them left to right",
      "אבג 12",
      "letters",
      [
        ["1", 3, false],
        ["2", 4, false],
        ["ג", 2, true],
        ["ב", 1, true],
        ["א", 0, true],
      ],
    ],
    [
      "Hebrew letters inside a Latin line",
      "ab שלו cd",
      "letters",
      [
        ["a", 0, false],
        ["b", 1, false],
        ["ו", 4, true],
        ["ל", 3, true],
        ["ש", 2, true],
        ["c", 5, false],
        ["d", 6, false],
      ],
    ],
    [
      "Arabic by letters goes by whole words",
      "مرحبا بك",
      "letters",
      [
        ["بك", 1, true],
        ["مرحبا", 0, true],
      ],
    ],
    [
      "brackets in a right-to-left run are drawn right to left (mirrored)",
      "(אב)",
      "letters",
      [
        [")", 3, true],
        ["ב", 2, true],
        ["א", 1, true],
        ["(", 0, true],
      ],
    ],
    [
      "a whole line of Hebrew is one unit, its words from the right",
      "אחת שתיים",
      "line",
      [
        ["שתיים", 0, true],
        ["אחת", 0, true],
      ],
    ],
  ])("%s", (_name, text, by, want) => {
    expect(seen(layer(text, by))).toEqual(want);
  });

  test("a right-to-left word is placed where its line leaves room, spaces between words kept", () => {
    const l = layoutText(layer("שלום עולם", "words"), measure, 5);
    const byUnit = [...l.glyphs].sort((a, b) => a.unit - b.unit);
    // עולם (40) stands at the margin, a space (10), then שלום.
    expect(byUnit.map((g) => g.x)).toEqual([55, 5]);
    expect(l.widest).toBe(90);
  });

  test("right-to-left text wraps in its own order: the first words on the first line, each line from the right", () => {
    const l = layer("אחת שתיים שלוש ארבע", "words", { maxWidth: 100 });
    const { glyphs, lineCount } = layoutText(l, measure, 0);
    expect(lineCount).toBe(2);
    const lines = [0, 1].map((li) =>
      glyphs
        .filter((g) => g.line === li)
        .sort((a, b) => b.x - a.x)
        .map((g) => g.text),
    );
    expect(lines).toEqual([
      ["אחת", "שתיים"],
      ["שלוש", "ארבע"],
    ]);
  });

  test.each<[string, "ltr" | "rtl"]>([
    ["Hello", "ltr"],
    ["שלום world", "rtl"],
    ["2026 مرحبا", "rtl"],
    ["Zuv مرحبا", "ltr"],
    ["", "ltr"],
  ])("%j reads %s", (text, dir) => {
    expect(textDirection(text)).toBe(dir);
  });
});
