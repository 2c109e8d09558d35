// How a text of any script is cut and ordered: grapheme clusters (what a reader takes for one character),
// words of joined scripts kept whole, and the pieces of a line in the order they are seen, right-to-left
// runs reversed by the bidirectional algorithm with Latin words and digits inside them left to right.
import bidiFactory from "bidi-js";

let graphemeSegmenter: Intl.Segmenter | null | undefined;

/** The grapheme clusters of a text: a letter with its marks, an emoji with its modifiers and joiners. */
export function graphemes(text: string): string[] {
  if (graphemeSegmenter === undefined)
    graphemeSegmenter =
      typeof Intl !== "undefined" && "Segmenter" in Intl
        ? new Intl.Segmenter(undefined, { granularity: "grapheme" })
        : null;
  return graphemeSegmenter ? Array.from(graphemeSegmenter.segment(text), (s) => s.segment) : [...text];
}

/**
 * Scripts whose letters join up with their neighbours: a letter drawn alone takes another shape than in
 * its word, so a word of them is never cut into letters.
 */
export const joinedScript =
  /[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Nko}\p{Script=Mongolian}\p{Script=Mandaic}\p{Script=Adlam}\p{Script=Hanifi_Rohingya}\p{Script=Sogdian}\p{Script=Manichaean}\p{Script=Psalter_Pahlavi}\p{Script=Phags_Pa}\p{Script=Old_Uyghur}]/u;

/** A word's units when a text is revealed letter by letter: its grapheme clusters, or the whole word of a joined script. */
export function letterUnits(word: string): string[] {
  return joinedScript.test(word) ? [word] : graphemes(word);
}

export type Direction = "ltr" | "rtl";

let bidiAlgorithm: ReturnType<typeof bidiFactory> | undefined;
const bidi = () => (bidiAlgorithm ??= bidiFactory());

/** The direction a text reads in: that of its first letter with a direction of its own, else left to right. */
export function textDirection(text: string): Direction {
  const level = bidi().getEmbeddingLevels(text, "auto").paragraphs[0]?.level ?? 0;
  return level % 2 === 1 ? "rtl" : "ltr";
}

/** A piece of a line: its text, and whether a space stands between it and the piece before it. */
export type LinePiece = { text: string; spaceBefore: boolean };
/** Where a line's piece or space is seen: `piece` its index (null for a space), `rtl` whether it reads right to left. */
export type SeenItem = { piece: number | null; rtl: boolean };

/**
 * The pieces of one line of base direction `dir`, in the order they are seen from the left, with the spaces
 * between them: the line is the pieces joined as they stand in the text, its embedding levels are resolved
 * by the bidirectional algorithm, and each piece stands where its first code unit is seen.
 */
export function seenOrder(pieces: readonly LinePiece[], dir: Direction): SeenItem[] {
  let line = "";
  const at: { start: number; end: number; piece: number | null }[] = [];
  pieces.forEach((p, i) => {
    if (p.spaceBefore && i > 0) {
      at.push({ start: line.length, end: line.length + 1, piece: null });
      line += " ";
    }
    at.push({ start: line.length, end: line.length + p.text.length, piece: i });
    line += p.text;
  });
  if (line === "") return [];
  const algorithm = bidi();
  const levels = algorithm.getEmbeddingLevels(line, dir);
  // Fast path: a line without any right-to-left level is seen as it is written.
  if (dir === "ltr" && levels.levels.every((l) => l === 0)) return at.map((a) => ({ piece: a.piece, rtl: false }));
  const seen = new Array<number>(line.length);
  algorithm.getReorderedIndices(line, levels).forEach((logical, visual) => (seen[logical] = visual));
  return at
    .map((a) => {
      let first = Infinity;
      for (let i = a.start; i < a.end; i++) first = Math.min(first, seen[i]!);
      return { first, piece: a.piece, rtl: levels.levels[a.start]! % 2 === 1 };
    })
    .sort((a, b) => a.first - b.first)
    .map(({ piece, rtl }) => ({ piece, rtl }));
}
