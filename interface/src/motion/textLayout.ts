// Where a text layer's glyphs stand on its plane: the words wrapped greedily into lines, each line seen in
// its script's order (right-to-left runs from the right, Latin and digits inside them left to right), one
// glyph per reveal unit — a word, or a grapheme cluster of a word whose script does not join its letters.
import { isEmphasised, layoutWords, revealUnits, type TextLayer } from "./evaluate";
import { letterUnits, seenOrder, textDirection, type LinePiece } from "./scripts";
import type { Glyph } from "./textPaint";

export type TextLayout = {
  /** The words laid out, in the text's order, and the reveal's units made from them. */
  words: string[];
  units: string[];
  glyphs: Glyph[];
  lineCount: number;
  /** The widest line's width in units. */
  widest: number;
};

/**
 * Lays a text layer out at its size: `measure` gives a text's width in units, `margin` is the room left of
 * the widest line. A line breaks before a word that would take it past the layer's `maxWidth`.
 */
export function layoutText(layer: TextLayer, measure: (text: string) => number, margin: number): TextLayout {
  const by = layer.reveal?.by ?? "line";
  const words = layoutWords(layer, measure);
  const widths = words.map(measure);
  const space = measure(" ");
  const lines: { words: number[]; width: number }[] = [];
  words.forEach((_, i) => {
    const line = lines[lines.length - 1];
    const w = widths[i]!;
    if (!line || (line.words.length > 0 && line.width + space + w > layer.maxWidth))
      lines.push({ words: [i], width: w });
    else {
      line.words.push(i);
      line.width += space + w;
    }
  });
  const widest = Math.max(0, ...lines.map((l) => l.width));
  const dir = textDirection(words.join(" "));
  const glyphs: Glyph[] = [];
  let letter = 0;
  lines.forEach((line, li) => {
    // The line's pieces in the text's order: its words, or the letter units of its words.
    const pieces: (LinePiece & { unit: number; accent: boolean; width: number; whole: boolean })[] = [];
    for (const i of line.words) {
      const word = words[i]!;
      const accent = isEmphasised(word, layer.emphasis);
      if (by === "letters") {
        const units = letterUnits(word);
        units.forEach((u, j) =>
          pieces.push({
            text: u,
            spaceBefore: j === 0,
            unit: letter++,
            accent,
            width: units.length === 1 ? widths[i]! : measure(u),
            whole: units.length === 1,
          }),
        );
      } else
        pieces.push({
          text: word,
          spaceBefore: true,
          unit: by === "words" ? i : 0,
          accent,
          width: widths[i]!,
          whole: true,
        });
    }
    let x =
      margin + (layer.align === "left" ? 0 : layer.align === "right" ? widest - line.width : (widest - line.width) / 2);
    for (const seen of seenOrder(pieces, dir)) {
      if (seen.piece === null) {
        x += space;
        continue;
      }
      const p = pieces[seen.piece]!;
      // A word is drawn in the line's direction, as it reads within its line; a letter alone in its own,
      // which mirrors a bracket inside a right-to-left run.
      const rtl = p.whole ? dir === "rtl" : seen.rtl;
      glyphs.push({ text: p.text, unit: p.unit, x, line: li, accent: p.accent, ...(rtl ? { rtl } : {}) });
      x += p.width;
    }
  });
  return { words, units: revealUnits(layer, words), glyphs, lineCount: lines.length, widest };
}
