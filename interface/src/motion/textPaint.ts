// Text on a layer's canvas: the layer's font, where each glyph goes in its reveal state, and a whole text (or
// a counter's text) painted over its pill.
import { clampFontWeight, fontStack, type FontId } from "@/foundations";
import type { GlyphPictures } from "./blur";
import { deg, roundRect, type Ctx } from "./canvas2d";
import type { GlyphState, TextLayer } from "./evaluate";
import type { Box, GlyphTurn, Ink } from "./glyphs";

/** A glyph of a text: its text, its reveal unit, where it starts (its left edge) and whether it reads right to left. */
export type Glyph = { text: string; unit: number; x: number; line: number; accent: boolean; rtl?: boolean };

/**
 * Sets the direction a glyph is drawn in, left-aligned either way: a right-to-left word is shaped and
 * ordered as in its line, its ink starting at the glyph's x.
 */
export function glyphDirection(ctx: Ctx, rtl: boolean | undefined): void {
  ctx.direction = rtl ? "rtl" : "ltr";
  ctx.textAlign = "left";
}

/** A glyph's ink around its drawing point and its advance, in canvas pixels, drawn in its direction. */
export function measureGlyph(ctx: Ctx, g: Pick<Glyph, "text" | "rtl">): Ink & { width: number } {
  glyphDirection(ctx, g.rtl);
  const m = ctx.measureText(g.text);
  return {
    left: m.actualBoundingBoxLeft,
    right: m.actualBoundingBoxRight,
    ascent: m.actualBoundingBoxAscent,
    descent: m.actualBoundingBoxDescent,
    width: m.width,
  };
}

/** How far past its ink a glyph's part of the rest picture reaches: the mipmaps' reach when text is drawn small. */
export const regionPad = 16;
/** The least blur, in units of the text's size, that a glyph is blurred by; below it the glyph is sharp. */
export const leastBlur = 0.005;

export function turnGlyph(ctx: Ctx, t: GlyphTurn): void {
  ctx.translate(t.x, t.y);
  ctx.rotate(t.rot);
  ctx.scale(t.scale, t.scale);
  ctx.translate(-t.x, -t.y);
}

/**
 * Draws a glyph on a canvas whose pixel (0, 0) is the text canvas's (ox, oy), in the font of `style` (a
 * context the text's style is set on), turned as its place says.
 */
export function fillGlyph(
  ctx: Ctx,
  ox: number,
  oy: number,
  style: Ctx,
  text: string,
  fill: string,
  at: { x: number; y: number; turn: GlyphTurn | null; rtl?: boolean },
): void {
  ctx.translate(-ox, -oy);
  if (at.turn) turnGlyph(ctx, at.turn);
  ctx.font = style.font;
  ctx.letterSpacing = style.letterSpacing;
  ctx.textBaseline = "alphabetic";
  glyphDirection(ctx, at.rtl);
  ctx.fillStyle = fill;
  ctx.fillText(text, at.x, at.y);
}

/** What places a text's glyphs on its canvas: the layer, its margin and line height in units, its pixels a unit. */
export type TextShape = { layer: TextLayer; margin: number; lineHeight: number; k: number };

/**
 * Where a glyph in a state is drawn on its text's canvas (its baseline's start, in pixels), how it is
 * turned and how far it is blurred; `width` is its advance in units.
 */
export function glyphPlace(
  text: TextShape,
  g: Glyph,
  st: GlyphState,
  width: number,
): { x: number; y: number; turn: GlyphTurn | null; radius: number; rtl: boolean } {
  const { layer, k } = text;
  const x = g.x + st.dx * layer.size;
  const y = text.margin + g.line * text.lineHeight + 0.9 * layer.size + st.dy * layer.size;
  const turn =
    st.scale !== 1 || st.rot !== 0
      ? { x: (x + width / 2) * k, y: (y - 0.35 * layer.size) * k, rot: st.rot * deg, scale: st.scale }
      : null;
  return { x: x * k, y: y * k, turn, radius: st.blur * layer.size * k, rtl: g.rtl === true };
}

/**
 * Whether a glyph drawn glyph by glyph is drawn on its own this frame rather than from the rest picture: when
 * blurred, turned or moved sideways (the canvas places a sharp glyph sideways at a quarter of a pixel).
 */
export function ownPicture(st: GlyphState): boolean {
  return st.blur > leastBlur || st.scale !== 1 || st.rot !== 0 || st.dx !== 0;
}

export function sameState(a: GlyphState, b: GlyphState): boolean {
  return (
    a.opacity === b.opacity &&
    a.dx === b.dx &&
    a.dy === b.dy &&
    a.blur === b.blur &&
    a.scale === b.scale &&
    a.rot === b.rot
  );
}

function layerFamily(layer: TextLayer): FontId {
  return layer.family ?? (layer.font === "body" ? "plex" : "archivo");
}

/** The CSS font of a text layer at a pixel size. */
export function layerFont(layer: TextLayer, px: number): string {
  const family = layerFamily(layer);
  return `${clampFontWeight(family, layer.weight)} ${px}px ${fontStack(family)}`;
}

export function textStyle(ctx: Ctx, layer: TextLayer, scale: number): void {
  ctx.font = layerFont(layer, layer.size * scale);
  ctx.letterSpacing = `${(layer.tracking ?? 0) * layer.size * scale}px`;
}

const digit = /\p{Nd}/u;

/**
 * A counter's text with tabular digits: every digit stands in a cell as wide as the widest digit, so the
 * number neither shakes nor reflows as it counts (a canvas has no font-variant-numeric of its own).
 */
export function tabularWidth(ctx: Pick<Ctx, "measureText">, text: string): number {
  const cell = Math.max(...Array.from("0123456789", (d) => ctx.measureText(d).width));
  let w = 0;
  for (const ch of text) w += digit.test(ch) ? cell : ctx.measureText(ch).width;
  return w;
}

/** Fills a text as `tabularWidth` lays it out, each digit centred in its cell; gives where each was drawn. */
function fillTabular(ctx: Ctx, text: string, x: number, y: number): { ch: string; x: number }[] {
  const cell = Math.max(...Array.from("0123456789", (d) => ctx.measureText(d).width));
  const drawn: { ch: string; x: number }[] = [];
  for (const ch of text) {
    const w = ctx.measureText(ch).width;
    const at = digit.test(ch) ? x + (cell - w) / 2 : x;
    ctx.fillText(ch, at, y);
    drawn.push({ ch, x: at });
    x += digit.test(ch) ? cell : w;
  }
  return drawn;
}

/**
 * Something a paint drew and the canvas pixels it may have touched: painted again with the same key it
 * gives the same pixels, so between two paints only the boxes of keys not in both differ.
 */
export type Painted = { key: string; box: Box };

/** A box (canvas pixels) around ink turned as `turn` says, grown by the filtering's reach. */
function turnedBox(box: Box, turn: GlyphTurn | null): Box {
  const pad = 2;
  if (!turn) return { x0: box.x0 - pad, y0: box.y0 - pad, x1: box.x1 + pad, y1: box.y1 + pad };
  const c = Math.cos(turn.rot) * turn.scale;
  const s = Math.sin(turn.rot) * turn.scale;
  const xs: number[] = [];
  const ys: number[] = [];
  for (const [x, y] of [
    [box.x0, box.y0],
    [box.x1, box.y0],
    [box.x0, box.y1],
    [box.x1, box.y1],
  ] as const) {
    xs.push(turn.x + c * (x - turn.x) - s * (y - turn.y));
    ys.push(turn.y + s * (x - turn.x) + c * (y - turn.y));
  }
  return {
    x0: Math.min(...xs) - pad,
    y0: Math.min(...ys) - pad,
    x1: Math.max(...xs) + pad,
    y1: Math.max(...ys) + pad,
  };
}

/**
 * Paints a text's glyphs (or its counter's text) in their states, over its pill, on an empty canvas; gives
 * what it drew, each with its box.
 */
export function paintText(
  ctx: Ctx,
  text: TextShape & { w: number; glyphs: Glyph[]; lineCount: number; countWidth: number | undefined },
  states: GlyphState[],
  count: string | null,
  pictures: GlyphPictures,
): Painted[] {
  const { layer, k, margin, lineHeight } = text;
  const painted: Painted[] = [];
  const pillOpacity = Math.max(...states.map((s) => s.opacity));
  if (layer.pill && pillOpacity > 0) {
    const pad = layer.pill.padding;
    ctx.globalAlpha = pillOpacity;
    ctx.fillStyle = layer.pill.color;
    const inset = 0.6 * layer.size;
    const [pw, ph] = [(text.w - 2 * inset) * k, (text.lineCount * lineHeight + 2 * pad) * k];
    roundRect(ctx, inset * k, inset * k, pw, ph, (lineHeight / 2 + pad) * k);
    ctx.fill();
    ctx.globalAlpha = 1;
    painted.push({
      key: `pill ${pillOpacity}`,
      box: turnedBox({ x0: inset * k, y0: inset * k, x1: inset * k + pw, y1: inset * k + ph }, null),
    });
  }
  textStyle(ctx, layer, k);
  ctx.textBaseline = "alphabetic";
  for (const g of text.glyphs) {
    const st: GlyphState = states[g.unit] ?? states[0]!;
    if (st.opacity <= 0.001) continue;
    const shown = count ?? g.text;
    glyphDirection(ctx, g.rtl);
    const width = (count !== null ? tabularWidth(ctx, shown) : ctx.measureText(shown).width) / k;
    let glyph = g;
    if (count !== null && text.countWidth !== undefined) {
      const free = text.countWidth - width;
      glyph = { ...g, x: margin + (layer.align === "left" ? 0 : layer.align === "right" ? free : free / 2) };
    }
    const at = glyphPlace(text, glyph, st, width);
    const fill = g.accent && layer.accentColor ? layer.accentColor : layer.color;
    if (st.blur > leastBlur) {
      const ink = measureGlyph(ctx, { text: shown, rtl: g.rtl });
      const pic = pictures.picture(ctx, shown, ink, at, fill, ctx.canvas.width, ctx.canvas.height);
      if (!pic) continue;
      ctx.save();
      ctx.globalAlpha = st.opacity;
      ctx.imageSmoothingEnabled = true;
      ctx.drawImage(pic.canvas, 1, 1, pic.sw, pic.sh, pic.x0, pic.y0, pic.sw * pic.f, pic.sh * pic.f);
      ctx.restore();
      const [x1, y1] = [pic.x0 + pic.sw * pic.f, pic.y0 + pic.sh * pic.f];
      painted.push({
        key: JSON.stringify(["blurred", shown, at, fill, st.opacity]),
        box: turnedBox({ x0: pic.x0, y0: pic.y0, x1, y1 }, null),
      });
      continue;
    }
    ctx.save();
    ctx.globalAlpha = st.opacity;
    ctx.fillStyle = fill;
    if (at.turn) turnGlyph(ctx, at.turn);
    // Each of a counter's characters is its own thing drawn, so a count that changes only its last digits
    // differs from the last paint only in their cells.
    const drawn =
      count !== null
        ? fillTabular(ctx, shown, at.x, at.y)
        : (ctx.fillText(shown, at.x, at.y), [{ ch: shown, x: at.x }]);
    ctx.restore();
    for (const d of drawn) {
      const ink = measureGlyph(ctx, { text: d.ch, rtl: g.rtl });
      painted.push({
        key: JSON.stringify([d.ch, d.x, at.y, at.turn, fill, st.opacity, g.rtl === true]),
        box: turnedBox(
          { x0: d.x - ink.left, y0: at.y - ink.ascent, x1: d.x + ink.right, y1: at.y + ink.descent },
          at.turn,
        ),
      });
    }
  }
  return painted;
}
