// Motion blur's sub-frames: how many a frame takes, at which times, and the part of the frame they differ in.
// The count follows how far anything moves on the screen over the half frame the blur spans, so that no two
// samples lie more than about two pixels apart and a fast move leaves a smear, not separate copies; a frame
// in which nothing moves by a pixel takes one. Only the part of the frame where something changes is drawn
// again for each further sub-frame: elsewhere every sub-frame shows the same pixels, whose average they are.
import * as THREE from "three";
import {
  cursorAt,
  layerStateAt,
  revealStates,
  scrollAt,
  countTextAt,
  type GlyphState,
  type TextLayer,
} from "./evaluate";
import type { LayerNode } from "./layers";
import { glyphPlace } from "./textPaint";

/** The widest gap, in output pixels, between the places of two neighbouring samples. */
export const sampleGap = 2;
/** The most sub-frames a frame takes, however fast it moves (beyond it the samples lie further apart). */
export const maxSamples = 40;
/** The times at which a frame's motion is measured. */
const probeCount = 5;

/** The sub-frames a frame takes when the farthest-moving point travels `distance` pixels over its span. */
export function sampleCount(distance: number): number {
  if (!(distance >= 1)) return 1;
  // (A move of exactly k gaps, measured a hair longer, takes k + 1 samples, not k + 2.)
  return Math.min(maxSamples, Math.ceil(distance / sampleGap - 1e-6) + 1);
}

/** n times evenly spread over half a frame around `t` (from t − span/2 to t + span/2), none before 0. */
export function sampleTimes(t: number, fps: number, n: number): number[] {
  if (n <= 1) return [t];
  const span = 1_000_000 / fps / 2;
  return Array.from({ length: n }, (_, k) => Math.max(0, t + (k / (n - 1) - 0.5) * span));
}

/** A rectangle of the output in WebGL's pixels: x from the left, y from the bottom. */
export type PixelBox = { x: number; y: number; w: number; h: number };

/**
 * A node as seen at one time: what decides its picture (`sig`; `look`, the same without where it lies and its
 * opacity: its place, turn and scale), its opacity, points that follow what it shows, and its bounds.
 */
export type Shot = {
  sig: string;
  look: string;
  opacity: number;
  points: number[];
  bounds: [number, number, number, number];
} | null;

const v = new THREE.Vector3();

/**
 * Where a point of a node's mesh lies on the output, in pixels from the bottom left; the mesh's world matrix
 * is up to date.
 */
function project(
  mesh: THREE.Object3D,
  x: number,
  y: number,
  camera: THREE.Camera,
  w: number,
  h: number,
  out: number[],
): void {
  v.set(x, y, 0).applyMatrix4(mesh.matrixWorld).project(camera);
  out.push(((v.x + 1) / 2) * w, ((v.y + 1) / 2) * h);
}

/** The corners of an object's own rectangle (its geometry's bounds), projected. */
function corners(
  mesh: THREE.Mesh,
  camera: THREE.Camera,
  w: number,
  h: number,
  out: number[],
  rect?: { x0: number; y0: number; x1: number; y1: number },
): void {
  let r = rect;
  if (!r) {
    const g = mesh.geometry;
    if (!g.boundingBox) g.computeBoundingBox();
    const b = g.boundingBox!;
    r = { x0: b.min.x, y0: b.min.y, x1: b.max.x, y1: b.max.y };
  }
  for (const [x, y] of [
    [r.x0, r.y0],
    [r.x1, r.y0],
    [r.x0, r.y1],
    [r.x1, r.y1],
  ] as const)
    project(mesh, x, y, camera, w, h, out);
}

/**
 * A node at scene time t, after the renderer has placed it and the camera for t: its signature (its state,
 * its glyphs' states, its counter, scroll and cursor), points that move as its picture does (its corners,
 * each glyph's corners, a scrolling picture's content, the click ring's edge) and the bounds of everything it
 * draws, all in output pixels.
 */
export function nodeShot(node: LayerNode, t: number, camera: THREE.Camera, w: number, h: number): Shot {
  const l = node.layer;
  const s = layerStateAt(l, t);
  if (!s.visible) return null;
  const { local, ...pose } = s;
  const sig: unknown[] = [pose];
  const look: unknown[] = [s.blur];
  const points: number[] = [];
  const rect = { x0: -node.w / 2, y0: -node.h / 2, x1: node.w / 2, y1: node.h / 2 };
  corners(node.mesh, camera, w, h, points, rect);
  if (l.kind === "text") {
    const states = revealStates(l, t, node.units);
    sig.push(states, countTextAt(l, t));
    look.push(states, countTextAt(l, t));
    glyphCorners(node, l, states, camera, w, h, points);
  } else if (l.kind === "image" && node.scrollRatio !== undefined) {
    const scroll = scrollAt(l.scroll, local);
    sig.push(scroll);
    look.push(scroll);
    // The picture slides inside the plane: a point of it, d × the plane's height per unit of offset.
    const d = node.scrollRatio;
    project(node.mesh, 0, (1 - 1 / d) * (1 - scroll) * d * node.h, camera, w, h, points);
  } else if (l.kind === "cursor" && node.ring) {
    sig.push(cursorAt(l.clicks, local));
    look.push(cursorAt(l.clicks, local));
    const b = (node.ring.geometry.parameters as { outerRadius: number }).outerRadius;
    project(node.ring, b, 0, camera, w, h, points);
  }
  const all = [...points];
  if (node.shadow) corners(node.shadow, camera, w, h, all);
  if (node.ring) corners(node.ring, camera, w, h, all);
  let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
  for (let i = 0; i < all.length; i += 2) {
    x0 = Math.min(x0, all[i]!);
    x1 = Math.max(x1, all[i]!);
    y0 = Math.min(y0, all[i + 1]!);
    y1 = Math.max(y1, all[i + 1]!);
  }
  return { sig: JSON.stringify(sig), look: JSON.stringify(look), opacity: s.opacity, points, bounds: [x0, y0, x1, y1] };
}

/** Each glyph's box (its advance by its size, about its turning point) at its state, projected. */
function glyphCorners(
  node: LayerNode,
  layer: TextLayer,
  states: GlyphState[],
  camera: THREE.Camera,
  w: number,
  h: number,
  out: number[],
): void {
  const shape = { layer, margin: node.margin ?? 0, lineHeight: node.lineHeight ?? layer.size, k: 1 };
  (node.glyphs ?? []).forEach((g, i) => {
    const st = states[g.unit] ?? states[0]!;
    const advance = node.parts?.advance[i] ?? 0.6 * layer.size;
    const at = glyphPlace(shape, g, st, advance);
    const cx = at.x + advance / 2;
    const cy = at.y - 0.35 * layer.size;
    const scale = st.scale;
    const [c, sn] = [Math.cos((st.rot * Math.PI) / 180), Math.sin((st.rot * Math.PI) / 180)];
    for (const [ax, ay] of [
      [-advance / 2, -layer.size / 2],
      [advance / 2, -layer.size / 2],
      [-advance / 2, layer.size / 2],
      [advance / 2, layer.size / 2],
    ] as const) {
      const x = cx + (ax * c - ay * sn) * scale;
      const y = cy + (ax * sn + ay * c) * scale;
      project(node.mesh, x - node.w / 2, node.h / 2 - y, camera, w, h, out);
    }
  });
}

/** The times at which a frame's motion is measured: spread over its span as its samples would be. */
export function probeTimes(t: number, fps: number): number[] {
  return sampleTimes(t, fps, probeCount);
}

/** What a blurred frame takes: how far its fastest point moves, where anything changes and which nodes do. */
export type MotionPlan = { distance: number; box: PixelBox | null; changed: boolean[] };

/**
 * From the nodes' shots at the probe times ([probe][node]): the farthest any point travels (the length of
 * its path through the probes, in pixels), the part of a w × h frame where some node changes (null when
 * none does), grown by the pixels the edges' smoothing and a step between probes may reach beyond, and
 * which nodes change.
 */
export function motionPlan(shots: Shot[][], w: number, h: number): MotionPlan {
  let distance = 0;
  const changedNodes: boolean[] = [];
  let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
  let step = 0;
  const nodes = shots[0]?.length ?? 0;
  for (let n = 0; n < nodes; n++) {
    let changed = false;
    let path: number[] | null = null;
    for (let p = 0; p < shots.length; p++) {
      const a = shots[p]![n] ?? null;
      const b = p > 0 ? (shots[p - 1]![n] ?? null) : a;
      if ((a === null) !== (b === null) || (a && b && a.sig !== b.sig)) changed = true;
      if (!a || !b || a === b) continue;
      path ??= new Array<number>(a.points.length / 2).fill(0);
      for (let i = 0; i + 1 < a.points.length && i + 1 < b.points.length; i += 2) {
        const d = Math.hypot(a.points[i]! - b.points[i]!, a.points[i + 1]! - b.points[i + 1]!);
        if (!Number.isFinite(d)) continue;
        path[i / 2] = path[i / 2]! + d;
        step = Math.max(step, d);
        if (d > 0.01) changed = true;
      }
    }
    if (path) distance = Math.max(distance, ...path);
    changedNodes.push(changed);
    if (!changed) continue;
    for (const p of shots) {
      const s = p[n];
      if (!s) continue;
      x0 = Math.min(x0, s.bounds[0]);
      y0 = Math.min(y0, s.bounds[1]);
      x1 = Math.max(x1, s.bounds[2]);
      y1 = Math.max(y1, s.bounds[3]);
    }
  }
  if (!(x1 >= x0 && y1 >= y0)) return { distance, box: null, changed: changedNodes };
  const pad = 4 + step;
  const bx0 = Math.max(0, Math.floor(x0 - pad));
  const by0 = Math.max(0, Math.floor(y0 - pad));
  const bx1 = Math.min(w, Math.ceil(x1 + pad));
  const by1 = Math.min(h, Math.ceil(y1 + pad));
  if (bx1 <= bx0 || by1 <= by0) return { distance, box: null, changed: changedNodes };
  return { distance, box: { x: bx0, y: by0, w: bx1 - bx0, h: by1 - by0 }, changed: changedNodes };
}

/**
 * A projective map of the plane, [a, b, c, d, e, f, g, h]: (x, y) goes to ((a x + b y + c) / w, (d x + e y + f) / w)
 * with w = g x + h y + 1. A plane's picture seen at two poses is one such map of the other.
 */
export type Homography = [number, number, number, number, number, number, number, number];

/** Where `m` takes (x, y). */
export function mapPoint(m: Homography, x: number, y: number): [number, number] {
  const w = m[6] * x + m[7] * y + 1;
  return [(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w];
}

/** The map taking four points (x, y pairs) onto four others, or null when three of them lie on a line. */
export function homography(from: number[], to: number[]): Homography | null {
  // Two rows of the linear system per point, solved by elimination with partial pivoting.
  const rows: number[][] = [];
  for (let i = 0; i < 4; i++) {
    const [x, y, u, v] = [from[2 * i]!, from[2 * i + 1]!, to[2 * i]!, to[2 * i + 1]!];
    rows.push([x, y, 1, 0, 0, 0, -u * x, -u * y, u], [0, 0, 0, x, y, 1, -v * x, -v * y, v]);
  }
  for (let c = 0; c < 8; c++) {
    let best = c;
    for (let r = c + 1; r < 8; r++) if (Math.abs(rows[r]![c]!) > Math.abs(rows[best]![c]!)) best = r;
    if (Math.abs(rows[best]![c]!) < 1e-9) return null;
    [rows[c], rows[best]] = [rows[best]!, rows[c]!];
    const pivot = rows[c]!;
    for (let r = 0; r < 8; r++) {
      if (r === c) continue;
      const row = rows[r]!;
      const k = row[c]! / pivot[c]!;
      if (k !== 0) for (let j = c; j < 9; j++) row[j] = row[j]! - k * pivot[j]!;
    }
  }
  return rows.map((row, i) => row[8]! / row[i]!) as Homography;
}

/** How far, in output pixels, the maps' points may miss for a sub-frame to be taken as the reference moved. */
const warpTolerance = 0.05;
/**
 * How far the run's opacity may stray from the reference's for a sub-frame to be the reference scaled: exact
 * for one plane over nothing, but where planes of the run overlap (a card over its shadow) the lower one
 * shows through by the opacity twice, off by about this much of its share.
 */
const fadeTolerance = 0.1;

/** The fewest sub-frames for which a run's scaled copies are resampled rather than drawn. */
const resampledSamples = 8;

/**
 * How each sub-frame of a run is its reference picture: moved by `maps[k]` (in the part's pixels), its pixels
 * scaled by `weights[k]`. The picture is drawn over `picture`: the part, or more where the run reaches past
 * the frame's edge and a sample shows what lies there at the reference.
 */
export type RunWarps = { ref: number; maps: Homography[]; weights: number[]; picture: PixelBox };

/**
 * When the nodes of a run (`shots`: [sample][node], the run's shots at the sample times) show the same
 * pictures at every sample time and only lie elsewhere, all as one plane seen from elsewhere (one projective
 * map takes every point of every one of them at each sample onto its place at the reference sample), and
 * fade (if at all) together and by little: the reference (the sample where the run is most opaque, the
 * middle one among equals, so that no copy is scaled up), each sample's map in the pixels of `box` (from its
 * bottom left pixel's centre) and weight; else null. A slide, a sweep or a uniform scale of the run as a
 * whole is such a move, with or without a fade; a turn, a stretch along one axis, a reveal, a scroll inside
 * a picture, a change of blur or two layers moving apart is not.
 */
export function runWarps(shots: Shot[][], box: PixelBox): RunWarps | null {
  const mid = shots.length >> 1;
  const shown = (shots[mid] ?? []).map((s, i) => (s ? i : -1)).filter((i) => i >= 0);
  const first = shown[0];
  if (first === undefined) return null;
  const opacity = (k: number) => shots[k]![first]!.opacity;
  for (const sample of shots)
    for (let n = 0; n < sample.length; n++) if ((sample[n] === null) !== (shots[mid]![n] === null)) return null;
  let ref = mid;
  shots.forEach((_, k) => {
    if (
      opacity(k) > opacity(ref) + 1e-9 ||
      (Math.abs(opacity(k) - opacity(ref)) <= 1e-9 && Math.abs(k - mid) < Math.abs(ref - mid))
    )
      ref = k;
  });
  const at = shots[ref]!;
  if (!(opacity(ref) > 0)) return null;
  const local = (points: number[]) => points.map((v, i) => v - (i % 2 === 0 ? box.x : box.y) - 0.5);
  // What the run draws at the reference, in the part's pixels: the part is cut at the frame's edges, so a
  // run reaching past one has more picture there than the part holds.
  let [rx0, ry0, rx1, ry1] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const n of shown) {
    const [x0, y0, x1, y1] = at[n]!.bounds;
    [rx0, ry0, rx1, ry1] = [Math.min(rx0, x0), Math.min(ry0, y0), Math.max(rx1, x1), Math.max(ry1, y1)];
  }
  [rx0, ry0, rx1, ry1] = [rx0 - box.x - 0.5, ry0 - box.y - 0.5, rx1 - box.x - 0.5, ry1 - box.y - 0.5];
  const target = at.map((s) => (s ? local(s.points) : []));
  const maps: Homography[] = [];
  const weights: number[] = [];
  /** How far past the part, left, down, right and up, the reference picture is drawn. */
  const grow: [number, number, number, number] = [0, 0, 0, 0];
  for (const sample of shots) {
    const weight = sample[first]!.opacity / opacity(ref);
    if (Math.abs(sample[first]!.opacity - opacity(ref)) > fadeTolerance) return null;
    for (const n of shown) {
      const [a, b] = [sample[n]!, at[n]!];
      if (a.look !== b.look || a.points.length !== b.points.length) return null;
      // Layers fading apart would change how they cover each other.
      if (Math.abs(a.opacity - b.opacity * weight) > 1e-6) return null;
    }
    const own = sample.map((s) => (s ? local(s.points) : []));
    const m = homography(own[first]!.slice(0, 8), target[first]!.slice(0, 8));
    if (!m) return null;
    for (const n of shown)
      for (let i = 0; i < own[n]!.length; i += 2) {
        const [u, v] = mapPoint(m, own[n]![i]!, own[n]![i + 1]!);
        if (!(Math.hypot(u - target[n]![i]!, v - target[n]![i + 1]!) <= warpTolerance)) return null;
      }
    // Resampled, a copy's edges are smoothed by up to a pixel, which the average washes out only where they
    // move a few pixels over the span. So a turn, in the frame's plane or in perspective, is left to the
    // sub-frames (a plane's top and bottom as it turns about its middle, every edge near the centre of a
    // spin move less), and so is a stretch along one axis: its picture's texture is drawn at another level
    // of detail as the stretch changes, softer across the stretch too, which a moved copy does not follow.
    // A uniform scale (a pop, a zoom) keeps each edge's direction and moves it outwards, and is resampled
    // only when it moves fast enough to take several sub-frames (a slow one costs few).
    if (translation(m, box.w, box.h) === null && (shots.length < resampledSamples || Math.abs(m[0] / m[4] - 1) > 0.02))
      return null;
    let [sx0, sy0, sx1, sy1] = [Infinity, Infinity, -Infinity, -Infinity];
    for (const [x, y] of [
      [0, 0],
      [box.w - 1, 0],
      [0, box.h - 1],
      [box.w - 1, box.h - 1],
    ] as const) {
      const [u, v] = mapPoint(m, x, y);
      if (!(Math.hypot(u - (m[0] * x + m[2]), v - (m[4] * y + m[5])) <= warpTolerance)) return null;
      [sx0, sy0, sx1, sy1] = [Math.min(sx0, u), Math.min(sy0, v), Math.max(sx1, u), Math.max(sy1, v)];
    }
    // This sample's part is taken from the reference picture's pixels under the map. The part is cut at
    // the frame's edges, so where those pixels lie outside it and the run draws there (past the frame's
    // edge at the reference: a card dropping in from above the frame), the picture is drawn that much
    // larger, past the frame; else the copy would be empty where the sample shows the run's rows that came
    // into sight after the reference. A resampled copy also reads the pixel beyond each it falls between;
    // a whole-pixel shift reads its own.
    const reach = translation(m, box.w, box.h) === null ? 1 : 0;
    const [ix0, iy0, ix1, iy1] = [
      Math.max(sx0, rx0) - reach,
      Math.max(sy0, ry0) - reach,
      Math.min(sx1, rx1) + reach,
      Math.min(sy1, ry1) + reach,
    ];
    if (ix1 >= ix0 && iy1 >= iy0) {
      grow[0] = Math.max(grow[0], Math.ceil(-0.5 - ix0));
      grow[1] = Math.max(grow[1], Math.ceil(-0.5 - iy0));
      grow[2] = Math.max(grow[2], Math.ceil(ix1 - (box.w - 0.5)));
      grow[3] = Math.max(grow[3], Math.ceil(iy1 - (box.h - 0.5)));
    }
    maps.push(m);
    weights.push(weight);
  }
  const [l, d, r, u] = grow;
  return { ref, maps, weights, picture: { x: box.x - l, y: box.y - d, w: box.w + l + r, h: box.h + d + u } };
}

/** Sub-pixel steps a move by a whole run's translation is drawn at: a quarter of a pixel each way. */
export const phaseSteps = 4;

/**
 * When `m` moves a w × h part only by a translation (no point of it more than the warp tolerance from one),
 * that translation split into whole pixels and a phase (each in quarters of a pixel, 0 to 3/4); else null.
 */
export function translation(
  m: Homography,
  w: number,
  h: number,
): { whole: [number, number]; phase: [number, number] } | null {
  const [tx, ty] = mapPoint(m, (w - 1) / 2, (h - 1) / 2).map((v, i) => v - ((i === 0 ? w : h) - 1) / 2) as [
    number,
    number,
  ];
  for (const [x, y] of [
    [0, 0],
    [w - 1, 0],
    [0, h - 1],
    [w - 1, h - 1],
  ] as const) {
    const [u, v] = mapPoint(m, x, y);
    if (!(Math.hypot(u - x - tx, v - y - ty) <= warpTolerance)) return null;
  }
  const split = (t: number): [number, number] => {
    // (+ 0: a move rounded to nothing is 0, not −0.)
    const q = Math.round(t * phaseSteps) / phaseSteps + 0;
    const whole = Math.floor(q);
    return [whole, q - whole];
  };
  const [[wx, px], [wy, py]] = [split(tx), split(ty)];
  return { whole: [wx, wy], phase: [px, py] };
}
