// The 2-D canvas work of the motion layers: canvases within the texture limit, rounded boxes, pictures fitted
// into boxes, placeholders for missing pictures and gradients at an angle.
export type Picture = ImageBitmap | HTMLImageElement | HTMLCanvasElement | OffscreenCanvas;
export type Ctx = CanvasRenderingContext2D;

/** The largest side of a layer's canvas and of a texture. */
export const maxSide = 4096;
export const deg = Math.PI / 180;

export function makeCanvas(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = Math.min(maxSide, Math.max(1, Math.round(w)));
  c.height = Math.min(maxSide, Math.max(1, Math.round(h)));
  return c;
}

export function context(c: HTMLCanvasElement): Ctx {
  const ctx = c.getContext("2d");
  if (!ctx) throw new Error("This window can't draw on a canvas");
  return ctx;
}

export function roundRect(ctx: Ctx, x: number, y: number, w: number, h: number, radius: number): void {
  const r = Math.min(Math.max(0, radius), Math.min(w, h) / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

export function pictureSize(p: Picture): { w: number; h: number } {
  if ("naturalWidth" in p) return { w: p.naturalWidth || p.width, h: p.naturalHeight || p.height };
  return { w: p.width, h: p.height };
}

/** Draws a picture scaled to cover or fit the box, centred in it. */
export function drawFitted(
  ctx: Ctx,
  p: Picture,
  x: number,
  y: number,
  w: number,
  h: number,
  fit: "cover" | "contain",
): void {
  const { w: pw, h: ph } = pictureSize(p);
  if (pw <= 0 || ph <= 0) return;
  const s = fit === "cover" ? Math.max(w / pw, h / ph) : Math.min(w / pw, h / ph);
  ctx.drawImage(p, x + (w - pw * s) / 2, y + (h - ph * s) / 2, pw * s, ph * s);
}

export function placeholder(ctx: Ctx, x: number, y: number, w: number, h: number): void {
  const g = ctx.createLinearGradient(x, y, x + w, y + h);
  g.addColorStop(0, "#d9dce3");
  g.addColorStop(1, "#c4c8d1");
  ctx.fillStyle = g;
  ctx.fillRect(x, y, w, h);
}

/** A linear gradient along `angle` degrees (0 left to right, 90 top to bottom) through the box's centre, spanning its diagonal. */
export function angledGradient(
  ctx: Ctx,
  w: number,
  h: number,
  angle: number,
  from: string,
  to: string,
): CanvasGradient {
  const half = Math.hypot(w, h) / 2;
  const dx = Math.cos(angle * deg) * half;
  const dy = Math.sin(angle * deg) * half;
  const g = ctx.createLinearGradient(w / 2 - dx, h / 2 - dy, w / 2 + dx, h / 2 + dy);
  g.addColorStop(0, from);
  g.addColorStop(1, to);
  return g;
}
