// The geometry of text drawn glyph by glyph: each glyph of a text layer is a quad that shows either its part
// of the text's picture at rest (drawn once, with its mipmaps made once) or its own picture of the frame
// (blurred or turned, drawn alone on a scratch canvas and uploaded into its own place in a texture of such
// pictures). All places are in the pixels of the text's canvas, x to the right and y down from its top left.
import * as THREE from "three";

export type Box = { x0: number; y0: number; x1: number; y1: number };
export type Size = { w: number; h: number };
/** A glyph's ink around the point it is drawn at, in canvas pixels (as `measureText` gives them). */
export type Ink = { left: number; right: number; ascent: number; descent: number };
/** A glyph turned by `rot` radians and scaled by `scale` about a point. */
export type GlyphTurn = { x: number; y: number; rot: number; scale: number };

/** The least radius, in its own pixels, that a blurred glyph worked at a lower density is blurred by. */
export const lowDensityRadius = 4;

export function turnPoint(t: GlyphTurn, x: number, y: number): [number, number] {
  const dx = (x - t.x) * t.scale;
  const dy = (y - t.y) * t.scale;
  const c = Math.cos(t.rot);
  const s = Math.sin(t.rot);
  return [t.x + dx * c - dy * s, t.y + dx * s + dy * c];
}

/**
 * Splits the rest picture of a text into one part per glyph: its ink box grown by `pad` on every side,
 * cut where it would reach a neighbour's part (halfway between two glyphs of a line, halfway between two
 * lines) and at the canvas's edges, so no two parts overlap and every pixel near ink belongs to one.
 * Glyphs come in reading order, each with its line.
 */
export function glyphRegions(inks: readonly (Box & { line: number })[], pad: number, w: number, h: number): Box[] {
  const lines = [...new Set(inks.map((g) => g.line))].sort((a, b) => a - b);
  const extent = new Map<number, { top: number; bottom: number }>();
  for (const g of inks) {
    const e = extent.get(g.line);
    extent.set(
      g.line,
      e ? { top: Math.min(e.top, g.y0), bottom: Math.max(e.bottom, g.y1) } : { top: g.y0, bottom: g.y1 },
    );
  }
  const above = new Map<number, number>();
  const below = new Map<number, number>();
  lines.forEach((l, i) => {
    const next = lines[i + 1];
    const cut = next === undefined ? h : (extent.get(l)!.bottom + extent.get(next)!.top) / 2;
    below.set(l, Math.max(cut, above.get(l) ?? 0));
    if (next !== undefined) above.set(next, below.get(l)!);
  });
  const left = new Array<number>(inks.length).fill(0);
  const right = new Array<number>(inks.length).fill(w);
  for (const l of lines) {
    const on = inks.flatMap((g, i) => (g.line === l ? [i] : []));
    let last = 0;
    for (let j = 0; j + 1 < on.length; j++) {
      const a = inks[on[j]!]!;
      const b = inks[on[j + 1]!]!;
      last = Math.max(last, (a.x1 + b.x0) / 2);
      right[on[j]!] = last;
      left[on[j + 1]!] = last;
    }
  }
  return inks.map((g, i) => {
    const x0 = Math.max(0, left[i]!, g.x0 - pad);
    const y0 = Math.max(0, above.get(g.line) ?? 0, g.y0 - pad);
    const x1 = Math.max(x0, Math.min(w, right[i]!, g.x1 + pad));
    const y1 = Math.max(y0, Math.min(h, below.get(g.line) ?? h, g.y1 + pad));
    return { x0, y0, x1, y1 };
  });
}

/**
 * Places rectangles on shelves in a texture at most `maxSide` a side, the tallest first, one pixel apart;
 * null when they do not fit. An empty size gets no place.
 */
export function packShelves(
  sizes: readonly Size[],
  maxSide: number,
): { places: ({ x: number; y: number } | null)[]; width: number; height: number } | null {
  const gap = 1;
  const used = sizes.filter((s) => s.w > 0 && s.h > 0);
  if (used.length === 0) return { places: sizes.map(() => null), width: 1, height: 1 };
  const area = used.reduce((a, s) => a + (s.w + gap) * (s.h + gap), 0);
  const width = Math.min(maxSide, Math.max(...used.map((s) => s.w), Math.ceil(Math.sqrt(area))));
  if (used.some((s) => s.w > width)) return null;
  const order = sizes.map((_, i) => i).sort((a, b) => sizes[b]!.h - sizes[a]!.h);
  const places: ({ x: number; y: number } | null)[] = sizes.map(() => null);
  let x = 0;
  let y = 0;
  let shelf = 0;
  for (const i of order) {
    const s = sizes[i]!;
    if (s.w <= 0 || s.h <= 0) continue;
    if (x + s.w > width) {
      y += shelf + gap;
      x = 0;
      shelf = 0;
    }
    places[i] = { x, y };
    x += s.w + gap;
    shelf = Math.max(shelf, s.h);
  }
  const height = y + shelf;
  return height > maxSide ? null : { places, width, height };
}

/**
 * Where a glyph blurred by `radius` pixels is worked: the canvas pixels its ink and three radii around it
 * cover (within the canvas), and the density it is blurred at — at radius r ≥ 8 the glyph is halved f times
 * over, f a power of two leaving r / f at least 4 — with the size of its picture at that density.
 */
export function blurPlace(
  ink: Ink,
  x: number,
  y: number,
  turn: GlyphTurn | null,
  radius: number,
  cw: number,
  ch: number,
): (Box & { f: number; sw: number; sh: number }) | null {
  const corners = [
    [x - ink.left, y - ink.ascent],
    [x + ink.right, y - ink.ascent],
    [x - ink.left, y + ink.descent],
    [x + ink.right, y + ink.descent],
  ].map(([cx, cy]) => (turn ? turnPoint(turn, cx!, cy!) : [cx!, cy!]));
  const reach = 3 * radius + 2;
  const x0 = Math.max(0, Math.floor(Math.min(...corners.map((c) => c[0]!)) - reach));
  const y0 = Math.max(0, Math.floor(Math.min(...corners.map((c) => c[1]!)) - reach));
  const x1 = Math.min(cw, Math.ceil(Math.max(...corners.map((c) => c[0]!)) + reach));
  const y1 = Math.min(ch, Math.ceil(Math.max(...corners.map((c) => c[1]!)) + reach));
  if (x1 <= x0 || y1 <= y0) return null;
  const f = radius >= 2 * lowDensityRadius ? 2 ** Math.floor(Math.log2(radius / lowDensityRadius)) : 1;
  return { x0, y0, x1, y1, f, sw: Math.ceil((x1 - x0) / f), sh: Math.ceil((y1 - y0) / f) };
}

/** What one glyph's quad shows this frame, in canvas pixels and texture coordinates. */
export type GlyphQuad = {
  /** The four corners (top left, top right, bottom left, bottom right) in canvas pixels. */
  corners: [number, number][];
  /** The same corners in the texture the quad samples (0 to 1). */
  uv: [number, number][];
  alpha: number;
  /** Whether the quad samples the texture of the glyphs' own pictures rather than the rest picture. */
  own: boolean;
};

/**
 * The glyphs' quads as one mesh: plane coordinates from canvas pixels (k pixels a unit across, kv down,
 * the plane w × h units about its centre), the texture of each quad and its opacity. Quads stay within the
 * canvas, as the whole-canvas picture did.
 */
export class GlyphMesh {
  readonly mesh: THREE.Mesh<THREE.BufferGeometry, THREE.ShaderMaterial>;
  private readonly position: THREE.BufferAttribute;
  private readonly uv: THREE.BufferAttribute;
  private readonly alpha: THREE.BufferAttribute;
  private readonly own: THREE.BufferAttribute;

  constructor(
    readonly count: number,
    private readonly plane: { w: number; h: number; k: number; kv: number },
    rest: THREE.Texture,
    pictures: THREE.Texture | null,
  ) {
    const geometry = new THREE.BufferGeometry();
    const n = Math.max(1, count);
    const index = new Uint32Array(6 * n);
    for (let i = 0; i < n; i++) index.set([4 * i, 4 * i + 2, 4 * i + 1, 4 * i + 1, 4 * i + 2, 4 * i + 3], 6 * i);
    geometry.setIndex(new THREE.BufferAttribute(index, 1));
    const attribute = (name: string, size: number) => {
      const a = new THREE.BufferAttribute(new Float32Array(4 * n * size), size);
      a.setUsage(THREE.DynamicDrawUsage);
      geometry.setAttribute(name, a);
      return a;
    };
    this.position = attribute("position", 3);
    this.uv = attribute("pic", 2);
    this.alpha = attribute("glyphAlpha", 1);
    this.own = attribute("own", 1);
    const material = new THREE.ShaderMaterial({
      uniforms: {
        rest: { value: rest },
        pictures: { value: pictures ?? rest },
        opacity: { value: 1 },
      },
      vertexShader: glyphVertex,
      fragmentShader: glyphFragment,
      transparent: true,
      depthTest: false,
      depthWrite: false,
      toneMapped: false,
    });
    this.mesh = new THREE.Mesh(geometry, material);
    // The quads move every frame; their bounds are never worked out again.
    this.mesh.frustumCulled = false;
  }

  set opacity(v: number) {
    this.mesh.material.uniforms.opacity!.value = v;
  }

  /** Sets glyph i's quad, or hides it (null). */
  set(i: number, q: GlyphQuad | null): void {
    const { w, h, k, kv } = this.plane;
    for (let c = 0; c < 4; c++) {
      const v = 4 * i + c;
      const [px, py] = q ? q.corners[c]! : [0, 0];
      this.position.setXYZ(v, px / k - w / 2, h / 2 - py / kv, 0);
      const [u, t] = q ? q.uv[c]! : [0, 0];
      this.uv.setXY(v, u, t);
      this.alpha.setX(v, q ? q.alpha : 0);
      this.own.setX(v, q?.own ? 1 : 0);
    }
  }

  /** Marks the quads changed, for the next render to upload. */
  update(): void {
    for (const a of [this.position, this.uv, this.alpha, this.own]) a.needsUpdate = true;
  }

  dispose(): void {
    this.mesh.geometry.dispose();
    this.mesh.material.dispose();
  }
}

// The fragment is the one three.js's basic material gives a plane with a map (the texel's colour, its
// alpha times the opacity, written in the output colour space), from the quad's own texture.
const glyphVertex = /* glsl */ `
attribute vec2 pic;
attribute float glyphAlpha;
attribute float own;
varying vec2 vPic;
varying float vAlpha;
varying float vOwn;
void main() {
  vPic = pic;
  vAlpha = glyphAlpha;
  vOwn = own;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}
`;

const glyphFragment = /* glsl */ `
uniform sampler2D rest;
uniform sampler2D pictures;
uniform float opacity;
varying vec2 vPic;
varying float vAlpha;
varying float vOwn;
void main() {
  // Every corner of a quad has the same kind, so a 2 x 2 block of fragments takes one branch.
  vec4 texel = vOwn > 0.5 ? texture2D(pictures, vPic) : texture2D(rest, vPic);
  gl_FragColor = vec4(texel.rgb, opacity * vAlpha * texel.a);
  #include <colorspace_fragment>
}
`;
