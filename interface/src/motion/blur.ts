// Blurred pictures: a glyph drawn alone on scratch canvases, sharp or blurred (a wide blur worked at a lower
// density), and an image layer drawn again at its blur.
import { context, makeCanvas, type Ctx } from "./canvas2d";
import { blurPlace, type Box, type GlyphTurn, type Ink } from "./glyphs";
import type { LayerNode } from "./layers";
import { fillGlyph } from "./textPaint";

/** The pictures of glyphs drawn alone, on scratch canvases of their own that only grow, for the renderer's life. */
export class GlyphPictures {
  private scratches: Ctx[] = [];

  /** Lets the scratch canvases go. */
  release(): void {
    this.scratches = [];
  }

  /**
   * Draws one glyph alone on the scratch canvases, blurred by `at.radius` pixels or sharp at radius 0, and
   * answers the last of them with the picture's place. A canvas blur filter costs in proportion to the
   * surface it works on, so the glyph is drawn on a scratch canvas that holds only it and its blur's reach
   * (three radii and two pixels, within the text canvas) before it is blurred. A wide blur is
   * worked at a lower density: at radius r the glyph is halved (each step the plain average of 2 × 2
   * pixels) f times over, f a power of two leaving r / f at least 4, blurred by r / f, and scaled back up
   * smoothly where it is drawn; such a blur leaves no detail the halving loses, and the frames stay within a
   * few levels of one blurred at full density (e2e/motion.test.ts compares them). The picture lies at
   * (1, 1) on its canvas, sw × sh pixels inside a ring of one empty pixel.
   */
  picture(
    style: Ctx,
    text: string,
    ink: Ink,
    at: { x: number; y: number; turn: GlyphTurn | null; radius: number },
    fill: string,
    cw: number,
    ch: number,
  ): (Box & { f: number; sw: number; sh: number; canvas: HTMLCanvasElement }) | null {
    const place = blurPlace(ink, at.x, at.y, at.turn, at.radius, cw, ch);
    if (!place) return null;
    const { x0, y0, x1, y1, f, sw, sh } = place;
    if (at.radius === 0) {
      const sharp = this.scratch(3, sw + 2, sh + 2);
      sharp.save();
      fillGlyph(sharp, x0 - 1, y0 - 1, style, text, fill, at);
      sharp.restore();
      return { ...place, canvas: sharp.canvas };
    }
    let src = this.scratch(0, sw * f, sh * f);
    src.save();
    src.beginPath();
    src.rect(0, 0, x1 - x0, y1 - y0);
    src.clip();
    fillGlyph(src, x0, y0, style, text, fill, at);
    src.restore();
    for (let g = f, i = 1; g > 1; g /= 2, i = 3 - i) {
      const to = this.scratch(i, (sw * g) / 2, (sh * g) / 2);
      to.imageSmoothingEnabled = true;
      to.drawImage(src.canvas, 0, 0, sw * g, sh * g, 0, 0, (sw * g) / 2, (sh * g) / 2);
      src = to;
    }
    const blurred = this.scratch(3, sw + 2, sh + 2);
    blurred.save();
    blurred.beginPath();
    blurred.rect(1, 1, sw, sh);
    blurred.clip();
    blurred.filter = `blur(${at.radius / f}px)`;
    blurred.drawImage(src.canvas, 1, 1);
    blurred.restore();
    return { ...place, canvas: blurred.canvas };
  }

  /**
   * Scratch canvas i of `picture` (0 the glyph, 1 and 2 its halvings in turn, 3 the blur), cleared,
   * at least w × h pixels; they only grow, for the renderer's life.
   */
  private scratch(i: number, w: number, h: number): Ctx {
    const c = (this.scratches[i] ??= context(makeCanvas(w, h)));
    if (c.canvas.width < w || c.canvas.height < h) {
      c.canvas.width = Math.max(w, c.canvas.width);
      c.canvas.height = Math.max(h, c.canvas.height);
    } else c.clearRect(0, 0, c.canvas.width, c.canvas.height);
    return c;
  }
}

/** Draws an image layer's canvas again from its sharp picture at `blur` units, when that changed. */
export function blurImage(node: LayerNode, blur: number): void {
  if (!node.base || blur === node.blurDrawn) return;
  node.blurDrawn = blur;
  const ctx = context(node.canvas);
  ctx.clearRect(0, 0, node.canvas.width, node.canvas.height);
  ctx.filter = blur > 0 ? `blur(${blur * (node.canvas.width / node.w)}px)` : "none";
  ctx.drawImage(node.base, 0, 0);
  ctx.filter = "none";
  node.texture.needsUpdate = true;
}
