// What a motion scene shows at a time, without drawing anything: eases, animated values, the state of each
// layer, the text reveal of every unit, counters, the camera and the cursor's clicks. Times are integer
// microseconds; a layer's keys count from the layer's start, the camera's from the scene's start.
import { ease, type AnimValue, type MotionScene, type SceneLayer } from "@/foundations";
import { letterUnits } from "./scripts";

export type SceneEase = "linear" | "in" | "out" | "inOut" | "back" | "expo";
export type TextLayer = Extract<SceneLayer, { kind: "text" }>;
export type CursorLayer = Extract<SceneLayer, { kind: "cursor" }>;

/** The ease curve of a scene key; a key without an ease eases in and out. */
export function sceneEase(kind: SceneEase | undefined, progress: number): number {
  return ease(kind ?? "inOut", progress);
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The value of an animated property at `t`; keys are in ascending time, a key's ease shapes the segment after it. */
export function animValueAt(value: AnimValue | undefined, t: number, fallback: number): number {
  if (value === undefined) return fallback;
  if (typeof value === "number") return value;
  const first = value[0];
  const last = value[value.length - 1];
  if (!first || !last) return fallback;
  if (t <= first.t) return first.v;
  if (t >= last.t) return last.v;
  for (let i = 0; i + 1 < value.length; i++) {
    const a = value[i]!;
    const b = value[i + 1]!;
    if (t >= a.t && t < b.t) return a.v + (b.v - a.v) * sceneEase(a.ease, (t - a.t) / (b.t - a.t));
  }
  return last.v;
}

export type LayerState = {
  visible: boolean;
  local: number;
  x: number;
  y: number;
  z: number;
  rx: number;
  ry: number;
  rz: number;
  scale: number;
  sx: number;
  sy: number;
  opacity: number;
  blur: number;
};

const neutral = { x: 0, y: 0, z: 0, rx: 0, ry: 0, rz: 0, scale: 1, sx: 1, sy: 1, opacity: 1, blur: 0 } as const;
type TransformKey = keyof typeof neutral;
const transformKeys = Object.keys(neutral) as TransformKey[];

export function layerStateAt(layer: SceneLayer, t: number): LayerState {
  const local = t - layer.startUs;
  const v = {} as Record<TransformKey, number>;
  for (const k of transformKeys) v[k] = animValueAt(layer.transform[k], local, neutral[k]);
  v.opacity = clamp01(v.opacity);
  v.blur = Math.max(0, v.blur);
  const visible = layer.startUs <= t && t < layer.endUs && v.opacity > 0.001;
  return { visible, local, ...v };
}

// ---- Text reveal ---------------------------------------------------------------------------------------

export type GlyphState = { opacity: number; dx: number; dy: number; blur: number; scale: number; rot: number };
export const neutralGlyph: GlyphState = { opacity: 1, dx: 0, dy: 0, blur: 0, scale: 1, rot: 0 };

/** The counter's text at a scene time, or null for a layer that does not count. */
export function countTextAt(layer: TextLayer, t: number): string | null {
  const c = layer.count;
  if (!c) return null;
  const r = sceneEase("out", (t - layer.startUs - c.delayUs) / c.durationUs);
  const n = c.from + (c.to - c.from) * r;
  const digits = n.toLocaleString("en-US", { minimumFractionDigits: c.decimals, maximumFractionDigits: c.decimals });
  return `${c.prefix}${digits}${c.suffix}`;
}

/**
 * The words a text layer lays out: a counter is one word, the wider of its two end texts (so it does not
 * reflow while counting); any other text is cut at runs of white space, so doubled spaces and blank lines
 * make no empty words. `measure` gives a text's width; without it the longer text counts as the wider.
 */
export function layoutWords(layer: TextLayer, measure?: (text: string) => number): string[] {
  if (layer.count) {
    const a = countTextAt(layer, layer.startUs + layer.count.delayUs) ?? "";
    const b = countTextAt(layer, layer.endUs) ?? "";
    const width = measure ?? ((s: string) => [...s].length);
    return [width(b) > width(a) ? b : a];
  }
  return layer.text
    .trim()
    .split(/\s+/u)
    .filter((w) => w.length > 0);
}

/**
 * The reveal units of a text layer, from the same words as its layout: one unit for the whole text (no
 * reveal, or by line), one per word, or one per letter of the words, white space excluded: a letter is a
 * grapheme cluster (a mark or an emoji's modifier never comes apart from what it sits on), and a word of a
 * script that joins its letters is one unit, since its letters drawn apart would lose their joined shapes.
 */
export function revealUnits(layer: TextLayer, words: readonly string[] = layoutWords(layer)): string[] {
  const by = layer.reveal?.by ?? "line";
  if (by === "line") return [layer.text];
  if (by === "words") return [...words];
  return words.flatMap(letterUnits);
}

/** The state of a unit at reveal progress q (0 hidden, 1 in place) for each reveal style. */
export const revealStyles: Record<NonNullable<TextLayer["reveal"]>["style"], (q: number) => Partial<GlyphState>> = {
  "blur-up": (q) => {
    const e = sceneEase("out", q);
    return { opacity: e, dy: 0.35 * (1 - e), blur: 0.25 * (1 - e) };
  },
  "slide-up": (q) => ({ opacity: clamp01(3 * q), dy: 0.6 * (1 - sceneEase("expo", q)) }),
  fade: (q) => ({ opacity: sceneEase("inOut", q) }),
  pop: (q) => ({ opacity: clamp01(4 * q), scale: 0.6 + 0.4 * sceneEase("back", q) }),
  typewriter: (q) => ({ opacity: q > 0 ? 1 : 0 }),
  drop: (q) => ({ opacity: clamp01(3 * q), dy: -0.9 * (1 - sceneEase("back", q)) }),
  glide: (q) => {
    const e = sceneEase("expo", q);
    return { opacity: clamp01(2.5 * q), dx: 1.4 * (1 - e), blur: 0.12 * (1 - e) };
  },
  "scale-down": (q) => {
    const e = sceneEase("expo", q);
    return { opacity: clamp01(2 * q), scale: 1 + 0.9 * (1 - e), blur: 0.15 * (1 - e) };
  },
  "rotate-in": (q) => {
    const e = sceneEase("back", q);
    return { opacity: clamp01(3 * q), dy: 0.4 * (1 - e), rot: -28 * (1 - e) };
  },
};

/** One state per reveal unit of a text layer at a scene time. */
export function revealStates(layer: TextLayer, t: number, units: readonly string[] = revealUnits(layer)): GlyphState[] {
  const n = Math.max(1, units.length);
  const reveal = layer.reveal;
  if (!reveal) return Array.from({ length: n }, () => ({ ...neutralGlyph }));
  const { durationUs: d, staggerUs: s } = reveal;
  const local = t - layer.startUs;
  const exitAt = layer.endUs - layer.startUs - d - s * (n - 1);
  const style = revealStyles[reveal.style];
  return Array.from({ length: n }, (_, k) => {
    const q = clamp01((local - s * k) / d);
    const out = reveal.exit && local >= exitAt ? 1 - clamp01((local - exitAt - s * k) / d) : 1;
    if (out >= q) return { ...neutralGlyph, ...style(q) };
    // Leaving, a unit that came in sideways goes out the other way: units leave in the order they came,
    // so going back the way it came would run the first into those still in place.
    const state = { ...neutralGlyph, ...style(out) };
    return { ...state, dx: -state.dx + 0 };
  });
}

/**
 * Whether a laid-out word is one of the layer's emphasised words (case and punctuation aside, Arabic's
 * comma, semicolon and question mark among it).
 */
export function isEmphasised(word: string, emphasis: readonly string[]): boolean {
  const w = word
    .trim()
    .toLowerCase()
    .replace(/[.,!?;:"'()،؛؟]/g, "");
  if (!w) return false;
  return emphasis.some((e) => e.trim().toLowerCase() === w);
}

// ---- Camera, scrolling, cursor --------------------------------------------------------------------------

export type CameraState = { x: number; y: number; z: number; ry: number; rz: number };

export function cameraAt(scene: Pick<MotionScene, "camera">, t: number): CameraState {
  const c = scene.camera ?? {};
  return {
    x: animValueAt(c.x, t, 0),
    y: animValueAt(c.y, t, 0),
    z: animValueAt(c.z, t, 0),
    ry: animValueAt(c.ry, t, 0),
    rz: animValueAt(c.rz, t, 0),
  };
}

/** How far a scrolling picture has moved at layer time `local`: 0 shows its top, 1 its bottom. */
export function scrollAt(scroll: AnimValue | undefined, local: number): number {
  return clamp01(animValueAt(scroll, local, 0));
}

export type CursorState = { press: number; ring: number; ringOpacity: number };

const pressUs = 130_000;
const ringUs = 520_000;

/** The press and the click ring of a cursor at layer time `local`; a later click overrides an earlier ring. */
export function cursorAt(clicks: readonly number[], local: number): CursorState {
  let press = 0;
  let ring = 0;
  let ringOpacity = 0;
  for (const c of clicks) {
    const d = local - c;
    if (d >= -pressUs && d < pressUs) press = Math.max(press, 1 - Math.abs(d) / pressUs);
    if (d >= 0 && d < ringUs) {
      const s = d / ringUs;
      ring = sceneEase("out", s);
      ringOpacity = 1 - s;
    }
  }
  return { press, ring, ringOpacity };
}
