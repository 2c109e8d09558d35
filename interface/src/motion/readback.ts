// Read-back: WebGL's frames (premultiplied, rows from the bottom) averaged when there are several, turned the
// right way up and laid over the scene's background, or without one turned into straight alpha.
import type { PixelBox } from "./subframes";

/** Copies RGBA rows from bottom-to-top order into top-to-bottom order. */
function flipRows(src: Uint8Array, dst: Uint8ClampedArray, w: number, h: number): void {
  const to = new Uint8Array(dst.buffer, dst.byteOffset, dst.byteLength);
  const row = w * 4;
  for (let y = 0; y < h; y++) to.set(src.subarray((h - 1 - y) * row, (h - y) * row), y * row);
}

/**
 * Lays premultiplied RGBA over an opaque background of the same size in place (both rows from the top):
 * where nothing was drawn the background shows, where an opaque layer was drawn it stays, and between them
 * the layers' colour gets the background's share left over, so every pixel ends up opaque.
 */
function overBackground(px: Uint8ClampedArray, bg: Uint8ClampedArray): void {
  const px32 = new Uint32Array(px.buffer, px.byteOffset, px.byteLength >> 2);
  const bg32 = new Uint32Array(bg.buffer, bg.byteOffset, bg.byteLength >> 2);
  for (let i = 0, p = 3; i < px32.length; i++, p += 4) {
    const a = px[p]!;
    if (a === 255) continue;
    if (a === 0) {
      px32[i] = bg32[i]!;
      continue;
    }
    const rest = (255 - a) / 255;
    px[p - 3] = px[p - 3]! + bg[p - 3]! * rest;
    px[p - 2] = px[p - 2]! + bg[p - 2]! * rest;
    px[p - 1] = px[p - 1]! + bg[p - 1]! * rest;
    px[p] = 255;
  }
}

/** Turns premultiplied RGBA into straight RGBA in place; opaque and empty pixels stay as they are. */
function unpremultiply(px: Uint8ClampedArray): void {
  for (let i = 3; i < px.length; i += 4) {
    const a = px[i]!;
    if (a === 255 || a === 0) continue;
    const k = 255 / a;
    px[i - 3] = px[i - 3]! * k;
    px[i - 2] = px[i - 2]! * k;
    px[i - 1] = px[i - 1]! * k;
  }
}

/**
 * Writes `px`, a w × h frame, from the sum of n premultiplied WebGL frames (rows bottom to top): their average,
 * rows top to bottom, laid over the background, or without one not premultiplied. With `box` the sum holds
 * only that part of the frame (box.w × box.h pixels, in WebGL's place: y from the bottom), and only that part
 * of `px` is written.
 */
export function composeFrame(
  sum: Uint8Array | Uint16Array,
  n: number,
  px: Uint8ClampedArray,
  bg: Uint8ClampedArray | null,
  w: number,
  h: number,
  box: PixelBox = { x: 0, y: 0, w, h },
): void {
  if (n === 1 && sum instanceof Uint8Array && box.w === w && box.h === h) {
    flipRows(sum, px, w, h);
    if (bg) overBackground(px, bg);
    else unpremultiply(px);
    return;
  }
  const row = box.w * 4;
  const full = 255 * n;
  for (let y = 0; y < box.h; y++) {
    const src = y * row;
    const dst = ((h - 1 - (box.y + y)) * w + box.x) * 4;
    for (let x = 0; x < row; x += 4) {
      const s = src + x;
      const o = dst + x;
      const a = sum[s + 3]!;
      if (bg) {
        const rest = (full - a) / 255;
        px[o] = (sum[s]! + bg[o]! * rest) / n;
        px[o + 1] = (sum[s + 1]! + bg[o + 1]! * rest) / n;
        px[o + 2] = (sum[s + 2]! + bg[o + 2]! * rest) / n;
        px[o + 3] = 255;
      } else if (a === 0) {
        px[o] = px[o + 1] = px[o + 2] = px[o + 3] = 0;
      } else {
        const k = 255 / a;
        px[o] = sum[s]! * k;
        px[o + 1] = sum[s + 1]! * k;
        px[o + 2] = sum[s + 2]! * k;
        px[o + 3] = a / n;
      }
    }
  }
}
