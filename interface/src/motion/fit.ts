// Fitting a text into a box: line breaks where the script allows them, then a smaller size down to a
// minimum, then the last line cut with "…". Templates lay out their cards around what this gives; widths
// come from the text's own font where the page can measure it, else from an estimate that errs wide.
import { clampFontWeight, fontStack, type FontId } from "@/foundations";
import { graphemes } from "./scripts";

/** The width in scene units of a text drawn at `size` units. */
export type Measure = (text: string, size: number) => number;

export type FitBox = { width: number; maxLines: number; size: number; minSize: number };
export type Fitted = { size: number; lines: string[]; widest: number; cut: boolean };

const ellipsis = "…";
// Scripts written without spaces, broken between their characters (or the segmenter's words).
export const unspaced = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/u;
const wide = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Extended_Pictographic}]/u;

/**
 * The pieces a line may break between, each with the white space after it: words of spaced scripts, and the
 * segmenter's words (or single characters) of scripts written without spaces. Punctuation stays with the
 * piece before it, so no line starts with a comma or a "。".
 */
export function breakPieces(text: string): string[] {
  const segments: { segment: string; isWordLike?: boolean }[] =
    typeof Intl !== "undefined" && "Segmenter" in Intl
      ? Array.from(new Intl.Segmenter(undefined, { granularity: "word" }).segment(text))
      : text
          .split(/(\s+)/u)
          .filter((s) => s.length > 0)
          .map((segment) => ({ segment, isWordLike: /\S/u.test(segment) }));
  const pieces: string[] = [];
  for (const { segment, isWordLike } of segments) {
    const last = pieces.at(-1);
    const startsNew =
      last === undefined ||
      (isWordLike !== false && (/\s$/u.test(last) || unspaced.test(segment[0]!) || unspaced.test(last.at(-1)!)));
    if (startsNew) pieces.push(segment);
    else pieces[pieces.length - 1] = last + segment;
  }
  return pieces;
}

/**
 * Greedy lines of at most `width`: a line break in the text always breaks; a piece wider than the whole
 * width stays on a line of its own, or with `breakLong` is cut between graphemes.
 */
export function wrapLines(text: string, width: number, measure: (text: string) => number, breakLong = false): string[] {
  const lines: string[] = [];
  for (const paragraph of text.split(/\r\n|[\n\r]/u)) {
    let line = "";
    const push = (piece: string) => {
      const next = line + piece;
      if (line !== "" && measure(next.trimEnd()) > width) {
        lines.push(line.trimEnd());
        line = piece.trimStart();
      } else line = next;
    };
    for (const piece of breakPieces(paragraph.trim())) {
      if (breakLong && measure(piece.trimEnd()) > width) for (const g of graphemes(piece)) push(g);
      else push(piece);
    }
    if (line.trim() !== "" || lines.length === 0) lines.push(line.trimEnd());
  }
  return lines.filter((l, _, all) => l !== "" || all.length === 1);
}

/** The line cut at its end until it and "…" fit. */
function cutLine(line: string, width: number, measure: (text: string) => number): string {
  const gs = graphemes(line);
  while (gs.length > 0 && measure(gs.join("").trimEnd() + ellipsis) > width) gs.pop();
  return gs.join("").trimEnd() + ellipsis;
}

/** The text wrapped into the box: at its size when it fits, else smaller down to `minSize`, else cut with "…". */
export function fitText(text: string, box: FitBox, measure: Measure): Fitted {
  const { width, maxLines } = box;
  const min = Math.min(box.size, box.minSize);
  for (let size = box.size; ; size = Math.max(min, size * 0.92)) {
    const m = (t: string) => measure(t, size);
    const last = size <= min + 1e-9;
    let lines = wrapLines(text, width, m, last);
    let cut = false;
    if (lines.length > maxLines || lines.some((l) => m(l) > width)) {
      if (!last) continue;
      const kept = lines.slice(0, maxLines);
      const overflow = lines.length > maxLines ? `${kept.pop()!} ${lines.slice(maxLines).join(" ")}` : kept.pop()!;
      lines = [...kept, m(overflow) > width || lines.length > maxLines ? cutLine(overflow, width, m) : overflow];
      cut = true;
    }
    return { size, lines, widest: Math.max(0, ...lines.map(m)), cut };
  }
}

/**
 * An estimate of a text's width: about half an em for most characters, a whole em for wide ones; tighter
 * tracking is not taken off, so the estimate errs wide.
 */
export function estimateWidth(text: string, size: number, tracking = 0): number {
  let units = 0;
  for (const g of graphemes(text)) units += (wide.test(g) ? 1 : 0.52) + Math.max(0, tracking);
  return units * size;
}

type FontStyle = { family: FontId; weight: number; tracking?: number };

let measuring: CanvasRenderingContext2D | null | undefined;
function measuringContext(): CanvasRenderingContext2D | null {
  if (measuring !== undefined) return measuring;
  measuring = null;
  // jsdom has no canvas drawing and says so on the console at every attempt.
  if (typeof document === "undefined" || (typeof navigator !== "undefined" && /jsdom/i.test(navigator.userAgent)))
    return null;
  try {
    const ctx = document.createElement("canvas").getContext("2d");
    if (ctx && ctx.measureText("M").width > 0) measuring = ctx;
  } catch {
    measuring = null;
  }
  return measuring;
}

/**
 * A measure in the text's own font where the page can draw text, else the estimate. A font not loaded yet
 * measures as its fallback, which is wider than the bundled faces, so a layout made then errs on the roomy side.
 */
export function fontMeasure(style: FontStyle): Measure {
  const ctx = measuringContext();
  const tracking = style.tracking ?? 0;
  if (!ctx) return (text, size) => estimateWidth(text, size, tracking);
  const font = `${clampFontWeight(style.family, style.weight)} 100px ${fontStack(style.family)}`;
  const cache = new Map<string, number>();
  return (text, size) => {
    let w = cache.get(text);
    if (w === undefined) {
      ctx.font = font;
      ctx.letterSpacing = `${tracking * 100}px`;
      w = Math.max(ctx.measureText(text).width, estimateWidth(text, 100, tracking) * 0.6);
      cache.set(text, w);
    }
    return (w * size) / 100;
  };
}
