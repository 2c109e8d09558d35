// Read-back: WebGL's frames (premultiplied, rows from the bottom) averaged when there are several, turned the
// right way up and laid over the scene's background, or without one turned into straight alpha.
import type { Homography, PixelBox } from "./subframes";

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

  /**
   * Adds one sub-frame of a w × h part that lies in a larger picture (RGBA bytes, `stride` pixels a row,
   * 4-byte aligned) with its bottom left pixel at (x, y): several sub-frames read back at once.
   */
  addTile(bytes: Uint8Array, stride: number, x: number, y: number, w: number, h: number): void {
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 2);
    const { even, odd } = this;
    for (let row = 0; row < h; row++) {
      const from = (y + row) * stride + x;
      const to = row * w;
      for (let i = 0; i < w; i++) {
        const v = words[from + i]!;
        even[to + i] = even[to + i]! + (v & 0x00ff00ff);
        odd[to + i] = odd[to + i]! + ((v >>> 8) & 0x00ff00ff);
      }
    }
  }
}

/**
 * A w × h part's premultiplied RGBA (rows from the bottom) with a ring of one empty pixel around it, as
 * 32-bit words: what `PackedSum.addWarped` samples, so that a sample at the part's edge needs no test.
 */
export function ringed(bytes: Uint8Array, w: number, h: number, into: Uint32Array | null): Uint32Array {
  const size = (w + 2) * (h + 2);
  const out = (into?.length ?? 0) >= size ? into! : new Uint32Array(size);
  out.fill(0, 0, size);
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, w * h);
  for (let y = 0; y < h; y++) out.set(words.subarray(y * w, (y + 1) * w), (y + 1) * (w + 2) + 1);
  return out;
}

/**
 * Where a moved copy's picture lies: its size, and where the part's bottom left pixel is in it (a picture
 * drawn past the part's edges has the part inside it). The part itself when absent.
 */
export type Source = { w: number; h: number; x: number; y: number };

/**
 * Adds to a sum of a w × h part a picture `ref` (from `ringed`; the part's, or `source`'s) seen through `m` and
 * scaled by `weight` (0 to 1): each pixel (its centre at x, y from the part's bottom left pixel's) takes the
 * picture at m(x, y), bilinearly between its four nearest pixels, transparent outside. The weights are in
 * 256ths and the channels two to a word as in `add`, so a sample costs four reads and a few
 * multiplications, far less than SwiftShader drawing it.
 */
export function addWarped(
  sum: PackedSum,
  ref: Uint32Array,
  w: number,
  h: number,
  m: Homography,
  weight = 1,
  source: Source = { w, h, x: 0, y: 0 },
): void {
  const { even, odd } = sum;
  const stride = source.w + 2;
  const [a, b, c, d, e, f, g, k] = m;
  const lanes = 0x00ff00ff;
  const half = 0x00800080;
  const scale = Math.round(Math.min(1, Math.max(0, weight)) * 256);
  for (let y = 0; y < h; y++) {
    let nx = b * y + c;
    let ny = e * y + f;
    let nw = k * y + 1;
    for (let x = 0, p = y * w; x < w; x++, p++, nx += a, ny += d, nw += g) {
      const inv = 1 / nw;
      // From the ring's corner: 0 is the empty column left of the picture, source.w + 1 the one right of it.
      const u = nx * inv + 1 + source.x;
      const v = ny * inv + 1 + source.y;
      if (!(u >= 0 && u < source.w + 1 && v >= 0 && v < source.h + 1)) continue;
      const x0 = u | 0;
      const y0 = v | 0;
      const fx = ((u - x0) * 256 + 0.5) | 0;
      const fy = ((v - y0) * 256 + 0.5) | 0;
      const gx = 256 - fx;
      const gy = 256 - fy;
      const q = y0 * stride + x0;
      const v00 = ref[q]!;
      const v01 = ref[q + 1]!;
      const v10 = ref[q + stride]!;
      const v11 = ref[q + stride + 1]!;
      // Each lane holds at most 255 × 256 before the shift: the sums stay within 32 bits.
      const e0 = (((v00 & lanes) * gx + (v01 & lanes) * fx + half) >>> 8) & lanes;
      const e1 = (((v10 & lanes) * gx + (v11 & lanes) * fx + half) >>> 8) & lanes;
      const o0 = ((((v00 >>> 8) & lanes) * gx + ((v01 >>> 8) & lanes) * fx + half) >>> 8) & lanes;
      const o1 = ((((v10 >>> 8) & lanes) * gx + ((v11 >>> 8) & lanes) * fx + half) >>> 8) & lanes;
      let ev = ((e0 * gy + e1 * fy + half) >>> 8) & lanes;
      let od = ((o0 * gy + o1 * fy + half) >>> 8) & lanes;
      if (scale !== 256) {
        ev = ((ev * scale + half) >>> 8) & lanes;
        od = ((od * scale + half) >>> 8) & lanes;
      }
      even[p] = even[p]! + ev;
      odd[p] = odd[p]! + od;
    }
  }
}

/**
 * Adds to a sum of a w × h part a picture (RGBA bytes, rows from the bottom; the part's, or `source`'s) moved
 * by whole pixels: each pixel (x, y) of the part takes the picture's (x + dx, y + dy), transparent outside,
 * scaled by `weight` (0 to 1, in 256ths).
 */
export function addShifted(
  sum: PackedSum,
  bytes: Uint8Array,
  w: number,
  h: number,
  dx: number,
  dy: number,
  weight = 1,
  source: Source = { w, h, x: 0, y: 0 },
): void {
  const { even, odd } = sum;
  const sw = source.w;
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, sw * source.h);
  const lanes = 0x00ff00ff;
  const half = 0x00800080;
  const scale = Math.round(Math.min(1, Math.max(0, weight)) * 256);
  const [ox, oy] = [dx + source.x, dy + source.y];
  const [x0, x1] = [Math.max(0, -ox), Math.min(w, sw - ox)];
  for (let y = Math.max(0, -oy); y < Math.min(h, source.h - oy); y++) {
    const from = (y + oy) * sw + ox;
    const to = y * w;
    if (scale === 256)
      for (let x = x0; x < x1; x++) {
        const v = words[from + x]!;
        even[to + x] = even[to + x]! + (v & lanes);
        odd[to + x] = odd[to + x]! + ((v >>> 8) & lanes);
      }
    else
      for (let x = x0; x < x1; x++) {
        const v = words[from + x]!;
        even[to + x] = even[to + x]! + ((((v & lanes) * scale + half) >>> 8) & lanes);
        odd[to + x] = odd[to + x]! + (((((v >>> 8) & lanes) * scale + half) >>> 8) & lanes);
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
