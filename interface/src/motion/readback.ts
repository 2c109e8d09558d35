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
 * The sum of sub-frames' premultiplied bytes over a part of the frame, two channels to a 32-bit word (red and
 * blue in `even`, green and alpha in `odd`, 16 bits each): each sub-frame is added by two masks and two
 * additions a pixel rather than four byte-wise ones. 40 sub-frames of 255 sum to 10,200, within 16 bits.
 */
export class PackedSum {
  even = new Uint32Array(0);
  odd = new Uint32Array(0);
  pixels = 0;

  /** Starts a sum of `pixels` pixels from nothing. */
  reset(pixels: number): void {
    if (this.even.length < pixels) {
      this.even = new Uint32Array(pixels);
      this.odd = new Uint32Array(pixels);
    }
    this.pixels = pixels;
    this.even.fill(0, 0, pixels);
    this.odd.fill(0, 0, pixels);
  }

  /** Adds one sub-frame's pixels (RGBA bytes, as many pixels as the sum; 4-byte aligned). */
  add(bytes: Uint8Array): void {
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset, this.pixels);
    const { even, odd } = this;
    for (let i = 0; i < words.length; i++) {
      const v = words[i]!;
      even[i] = even[i]! + (v & 0x00ff00ff);
      odd[i] = odd[i]! + ((v >>> 8) & 0x00ff00ff);
    }
  }
}

/** Premultiplied pixels drawn once, under or over the sub-frames' average (a part of the frame's size). */
export type Layered = { below: Uint8Array | null; above: Uint8Array | null };

/**
 * Writes `px`, a w × h frame, inside `box` (w × h pixels in WebGL's place: y from the bottom) from the sum of
 * n premultiplied WebGL sub-frames there (rows bottom to top): their average, rows top to bottom, over what
 * `layered.below` holds and under what `layered.above` holds (layers that do not change over the frame,
 * drawn once), laid over the background, or without one not premultiplied.
 */
export function composeAverage(
  sum: PackedSum,
  n: number,
  px: Uint8ClampedArray,
  bg: Uint8ClampedArray | null,
  w: number,
  h: number,
  box: PixelBox,
  layered: Layered = { below: null, above: null },
): void {
  const { even, odd } = sum;
  const { below, above } = layered;
  const inv = 1 / n;
  for (let y = 0; y < box.h; y++) {
    const src = y * box.w;
    const dst = ((h - 1 - (box.y + y)) * w + box.x) * 4;
    for (let x = 0; x < box.w; x++) {
      const p = src + x;
      const o = dst + x * 4;
      const e = even[p]!;
      const d = odd[p]!;
      // The average, premultiplied, 0..255.
      let r = (e & 0xffff) * inv;
      let g = (d & 0xffff) * inv;
      let b = (e >>> 16) * inv;
      let a = (d >>> 16) * inv;
      if (below) {
        const q = p * 4;
        const rest = 1 - a / 255;
        r += below[q]! * rest;
        g += below[q + 1]! * rest;
        b += below[q + 2]! * rest;
        a += below[q + 3]! * rest;
      }
      if (above) {
        const q = p * 4;
        const rest = 1 - above[q + 3]! / 255;
        r = above[q]! + r * rest;
        g = above[q + 1]! + g * rest;
        b = above[q + 2]! + b * rest;
        a = above[q + 3]! + a * rest;
      }
      if (bg) {
        const rest = 1 - a / 255;
        px[o] = r + bg[o]! * rest;
        px[o + 1] = g + bg[o + 1]! * rest;
        px[o + 2] = b + bg[o + 2]! * rest;
        px[o + 3] = 255;
      } else if (a === 0) {
        px[o] = px[o + 1] = px[o + 2] = px[o + 3] = 0;
      } else {
        const k = 255 / a;
        px[o] = r * k;
        px[o + 1] = g * k;
        px[o + 2] = b * k;
        px[o + 3] = a;
      }
    }
  }
}

/**
 * Writes `px`, a w × h frame, from one premultiplied WebGL frame (rows bottom to top): turned the right way
 * up and laid over the background, or without one not premultiplied.
 */
export function composeFrame(
  frame: Uint8Array,
  px: Uint8ClampedArray,
  bg: Uint8ClampedArray | null,
  w: number,
  h: number,
): void {
  flipRows(frame, px, w, h);
  if (bg) overBackground(px, bg);
  else unpremultiply(px);
}
