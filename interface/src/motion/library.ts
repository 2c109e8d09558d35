// The framework of the motion templates: the template record and its fields, the fields most templates
// share, defensive parameter readers and the helpers templates build their scenes with.
import {
  fontIds,
  isFontId,
  type FontId,
  fonts,
  motionSceneSchema,
  type AnimValue,
  type LayerTransform,
  type MotionScene,
  type SceneBackground,
  type SceneLayer,
} from "@/foundations";
import type { SceneEase, TextLayer } from "./evaluate";
import { fitText, fontMeasure, unspaced, type FitBox } from "./fit";

export type FieldType = "text" | "textarea" | "number" | "select" | "color" | "image" | "images";
export type FieldOption = { value: string; label: string };
export type TemplateField = {
  key: string;
  label: string;
  type: FieldType;
  min?: number;
  max?: number;
  step?: number;
  options?: FieldOption[];
  hint?: string;
};

export type TemplateParams = Record<string, unknown>;
export type SceneUnitBox = { w: number; h: number; pxPerUnit: number };

export type MotionTemplate = {
  id: string;
  label: string;
  description: string;
  fields: TemplateField[];
  defaults: TemplateParams;
  build: (params: TemplateParams, units: SceneUnitBox) => MotionScene;
};

/** Select options from [value, label] pairs. */
export const options = (...pairs: [string, string][]): FieldOption[] =>
  pairs.map(([value, label]) => ({ value, label }));

export const fontField: TemplateField = {
  key: "font",
  label: "Font",
  type: "select",
  options: fontIds.map((id) => ({ value: id, label: `${fonts[id].label} (${fonts[id].feel})` })),
};
export const weightField: TemplateField = {
  key: "weight",
  label: "Font style",
  type: "select",
  options: options(["400", "Regular"], ["600", "Semibold"], ["700", "Bold"], ["900", "Black"]),
};
export const textStyleField: TemplateField = {
  key: "textStyle",
  label: "Text animation",
  type: "select",
  options: options(
    ["auto", "Template's own"],
    ["blur-up", "Blur up"],
    ["slide-up", "Slide up"],
    ["pop", "Pop"],
    ["typewriter", "Typewriter"],
    ["fade", "Fade"],
    ["drop", "Drop (bounce)"],
    ["glide", "Glide in"],
    ["scale-down", "Scale down"],
    ["rotate-in", "Rotate in"],
  ),
};
export const backgroundOptions: FieldOption[] = options(
  ["none", "None (over the video)"],
  ["light", "Light"],
  ["dark", "Dark"],
  ["brand", "Brand gradient"],
);
export const alignOptions: FieldOption[] = options(["left", "Left"], ["center", "Centre"], ["right", "Right"]);
export const positionFields: TemplateField[] = [
  {
    key: "x",
    label: "Across (%)",
    type: "number",
    min: -50,
    max: 50,
    step: 1,
    hint: "-50 left edge · 0 centre · 50 right edge",
  },
  { key: "y", label: "Down (%)", type: "number", min: -50, max: 50, step: 1, hint: "-50 top · 0 middle · 50 bottom" },
];

export const commonFields: TemplateField[] = [
  fontField,
  weightField,
  textStyleField,
  {
    key: "pace",
    label: "Pace",
    type: "select",
    options: options(["slow", "Slow (calm, premium)"], ["normal", "Normal"], ["fast", "Fast (punchy, on the beat)"]),
  },
  {
    key: "camera",
    label: "Camera",
    type: "select",
    options: options(["still", "Still"], ["push", "Slow push in"], ["drift", "Drift"], ["orbit", "Orbit (3D swing)"]),
  },
  { key: "background", label: "Background", type: "select", options: backgroundOptions },
  { key: "textColor", label: "Text colour", type: "color" },
  { key: "accent", label: "Accent colour", type: "color", hint: "Emphasised words, highlights" },
  { key: "seconds", label: "Length (s)", type: "number", min: 1, max: 30, step: 0.5 },
];

export const commonDefaults: Readonly<TemplateParams> = Object.freeze({
  font: "inter",
  weight: "700",
  textStyle: "auto",
  pace: "normal",
  camera: "still",
  background: "none",
  textColor: "#ffffff",
  accent: "#3b82f6",
  seconds: 4,
});

// ---- Parameter readers: a missing or malformed value gives the fallback, never an error ------------------

export function textParam(params: TemplateParams, key: string, fallback = ""): string {
  const v = params[key];
  return typeof v === "string" ? v : fallback;
}

export function numberParam(params: TemplateParams, key: string, fallback: number): number {
  const v = params[key];
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function idListParam(params: TemplateParams, key: string): string[] {
  const v = params[key];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.length > 0) : [];
}

const colorPattern = /^#[0-9a-fA-F]{6}$/;
export function colorParam(params: TemplateParams, key: string, fallback: string): string {
  const v = params[key];
  return typeof v === "string" && colorPattern.test(v) ? v : fallback;
}

/** The pieces of a text cut at `separators`, trimmed, without empty ones. */
function pieces(text: string, separators: RegExp): string[] {
  return text
    .split(separators)
    .map((w) => w.trim())
    .filter((w) => w.length > 0);
}

/** Words of a text parameter split at commas and line breaks (accent words, flashed words). */
export function wordListParam(params: TemplateParams, key: string, fallback = ""): string[] {
  return pieces(textParam(params, key, fallback), /[,\n\r]/);
}

/** The non-empty lines of a text parameter, trimmed (list items, chat messages). */
export function lineListParam(params: TemplateParams, key: string, fallback = ""): string[] {
  return pieces(textParam(params, key, fallback), /\r\n|[\n\r]/);
}

/**
 * The asset id of a single-picture field. Without one it is an id no asset has, which draws the placeholder;
 * the empty text (no picture chosen) is kept, and the scene's schema refuses it.
 */
export function pictureParam(params: TemplateParams, key: string): string {
  return textParam(params, key, "missing");
}

/** Whether a text has something other than white space (an optional subtitle, label or title). */
export const hasText = (text: string) => text.trim().length > 0;

// ---- Scene helpers --------------------------------------------------------------------------------------

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
/** Milliseconds as whole microseconds. */
export const ms = (v: number) => Math.round(v * 1000);

export function templateBackground(params: TemplateParams): SceneBackground {
  switch (params.background) {
    case "light":
      return { kind: "solid", color: "#f5f6f8" };
    case "dark":
      return { kind: "solid", color: "#0b0b0d" };
    case "brand":
      return { kind: "gradient", from: accentParam(params), to: "#0b0b0d", angle: 135 };
    default:
      return { kind: "none" };
  }
}

export const isLight = (params: TemplateParams) => params.background === "light";
export const accentParam = (params: TemplateParams) => colorParam(params, "accent", "#3b82f6");
/** The outline of a picture card: a thin grey line on the light background, none otherwise. */
export const cardBorder = (params: TemplateParams): { border?: string } =>
  isLight(params) ? { border: "#e4e6eb" } : {};

export function templateTextColor(params: TemplateParams): string {
  const c = colorParam(params, "textColor", "#ffffff");
  return isLight(params) && c.toLowerCase() === "#ffffff" ? "#111114" : c;
}

export type SceneKey = { t: number; v: number; ease?: SceneEase };

export function makeKey(t: number, v: number, ease?: SceneEase): SceneKey {
  const key: SceneKey = { t: Math.max(0, Math.round(t)), v };
  if (ease) key.ease = ease;
  return key;
}

type Box = { width: number; height: number; radius: number };

/** A picture layer, drawn to cover its box unless `rest` says otherwise. */
export function pictureLayer(
  id: string,
  assetId: string,
  startUs: number,
  endUs: number,
  box: Box,
  rest: Record<string, unknown>,
) {
  return { id, kind: "image", startUs, endUs, assetId, ...box, fit: "cover", ...rest };
}

/** A filled shape layer. */
export function shapeLayer(
  id: string,
  startUs: number,
  endUs: number,
  box: Box & { fill: string },
  rest: Record<string, unknown>,
) {
  return { id, kind: "shape", startUs, endUs, ...box, ...rest };
}

/** Keys in ascending time; keys at the same time keep their order. */
function ascending(value: AnimValue): AnimValue {
  if (!Array.isArray(value)) return value;
  for (let i = 1; i < value.length; i++) if (value[i]!.t < value[i - 1]!.t) return [...value].sort((a, b) => a.t - b.t);
  return value;
}

/**
 * The finished scene, checked by the scene schema (which fills defaults and drops unknown members). Keys
 * placed from both ends of a short layer can cross (a 650 ms entrance in a one-second graphic whose exit
 * starts 500 ms before the end); they are put in time order, which animated values need.
 */
export function wrapScene(params: TemplateParams, layers: unknown[], durationUs: number): MotionScene {
  const input = { version: 1, durationUs, background: templateBackground(params), layers, motionBlur: true };
  const checked = motionSceneSchema.safeParse(input);
  if (!checked.success) throw new SceneRefusal(checked.error.issues, input);
  const scene = checked.data;
  for (const layer of scene.layers) {
    for (const [key, value] of Object.entries(layer.transform))
      if (value !== undefined) layer.transform[key as keyof LayerTransform] = ascending(value);
    if (layer.kind === "image" && layer.scroll !== undefined) layer.scroll = ascending(layer.scroll);
  }
  return scene;
}

/** What the scene's checks found wrong with a built scene, with the scene as it was built (to say which field). */
export class SceneRefusal extends Error {
  constructor(
    readonly issues: readonly SceneIssue[],
    readonly input: unknown,
  ) {
    super(issues[0]?.message ?? "The motion graphic isn't valid");
    this.name = "SceneRefusal";
  }
}
export type SceneIssue = {
  code: string;
  path: PropertyKey[];
  message: string;
  origin?: string;
  minimum?: unknown;
  maximum?: unknown;
};

export function templateWeight(params: TemplateParams, fallback = 700): number {
  const w = Number(params.weight);
  return [400, 600, 700, 900].includes(w) ? w : fallback;
}

export function templateFont(params: TemplateParams): FontId {
  const f = params.font;
  return typeof f === "string" && isFontId(f) ? f : "inter";
}

/** The "seconds" parameter as microseconds, within 1 to 30 seconds. */
export function templateDuration(params: TemplateParams, fallback = 4): number {
  return Math.round(clamp(numberParam(params, "seconds", fallback), 1, 30) * 1_000_000);
}

/** Opacity keys that fade in from 0 and out to 0 at the end. */
export function fadeKeys(durationUs: number, fadeInUs = ms(350), fadeOutUs = ms(350)): AnimValue {
  return [
    makeKey(0, 0, "out"),
    makeKey(fadeInUs, 1),
    makeKey(Math.max(fadeInUs, durationUs - fadeOutUs), 1, "in"),
    makeKey(durationUs, 0),
  ];
}

/** A rough width of a text before it is laid out, for sizing boxes and bars around it. */
export function guessTextWidth(text: string, size: number): number {
  return Math.min(3600, [...text].length * size * 0.52);
}

/** Line height of a text layer, in multiples of its size. */
export const lineHeight = 1.12;

/**
 * A text of the template's font fitted into its box: the size, the layer's text (cut with "…" when it
 * could not fit, else as written), its lines with their widths, the widest, and the block's height.
 */
export function fitIn(p: TemplateParams, text: string, box: FitBox, weight: number, tracking = -0.02) {
  const measure = fontMeasure({ family: templateFont(p), weight, tracking });
  const f = fitText(text, box, measure);
  return {
    size: f.size,
    // A text past the scene's 400 characters stays whole, so the edit is refused rather than cut to fit. A
    // text of a script written without spaces keeps its line breaks, which the renderer's wrapping (at
    // white space) could not find.
    text: [...text].length <= 400 && (f.cut || (f.lines.length > 1 && unspaced.test(text))) ? f.lines.join("\n") : text,
    lines: f.lines.map((line) => ({ line, width: measure(line, f.size) })),
    widest: f.widest,
    height: f.lines.length * lineHeight * f.size,
  };
}

/** A text layer in the template's font, weight and text colour; `overrides` replace any of its members. */
export function textLayer(
  params: TemplateParams,
  id: string,
  text: string,
  overrides: Partial<TextLayer> & Record<string, unknown> = {},
): SceneLayer {
  return {
    id,
    kind: "text",
    text,
    font: "heading",
    family: templateFont(params),
    tracking: -0.02,
    weight: templateWeight(params, 700),
    color: templateTextColor(params),
    emphasis: [],
    align: "center",
    maxWidth: 1600,
    transform: {},
    ...overrides,
  } as SceneLayer;
}

export type Reveal = NonNullable<TextLayer["reveal"]>;

/** A text reveal; times in microseconds. Without `exit` the reveal has no exit member at all. */
export function reveal(
  by: Reveal["by"],
  style: Reveal["style"],
  durationUs: number,
  staggerUs: number,
  exit: boolean,
): Reveal {
  return { by, style, durationUs, staggerUs, ...(exit ? { exit: true } : {}) };
}

/** Keys of one property from [time µs, value, ease?] triples. */
export function keys(...list: [number, number, SceneEase?][]): SceneKey[] {
  return list.map(([t, v, e]) => makeKey(t, v, e));
}

/** A number with negative zero written as zero, so layouts that multiply by an index store plain 0. */
export const plain = (v: number) => v + 0;
