// The framework of the motion templates: the template record and its fields, the fields most templates
// share, defensive parameter readers and the helpers templates build their scenes with.
import { fontIds, isFontId, type FontId } from "@/foundations/fontIds";
import { fonts } from "@/foundations/fonts";
import { motionSceneSchema, type AnimValue, type MotionScene, type SceneBackground, type SceneLayer } from "@/foundations/schema";
import type { SceneEase, TextLayer } from "./evaluate";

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
export const options = (...pairs: [string, string][]): FieldOption[] => pairs.map(([value, label]) => ({ value, label }));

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
    ["auto", "Template's own"], ["blur-up", "Blur up"], ["slide-up", "Slide up"], ["pop", "Pop"], ["typewriter", "Typewriter"],
    ["fade", "Fade"], ["drop", "Drop (bounce)"], ["glide", "Glide in"], ["scale-down", "Scale down"], ["rotate-in", "Rotate in"],
  ),
};
export const backgroundOptions: FieldOption[] = options(["none", "None (over the video)"], ["light", "Light"], ["dark", "Dark"], ["brand", "Brand gradient"]);
export const alignOptions: FieldOption[] = options(["left", "Left"], ["center", "Centre"], ["right", "Right"]);
export const positionFields: TemplateField[] = [
  { key: "x", label: "Across (%)", type: "number", min: -50, max: 50, step: 1, hint: "-50 left edge · 0 centre · 50 right edge" },
  { key: "y", label: "Down (%)", type: "number", min: -50, max: 50, step: 1, hint: "-50 top · 0 middle · 50 bottom" },
];

export const commonFields: TemplateField[] = [
  fontField,
  weightField,
  textStyleField,
  { key: "pace", label: "Pace", type: "select", options: options(["slow", "Slow (calm, premium)"], ["normal", "Normal"], ["fast", "Fast (punchy, on the beat)"]) },
  { key: "camera", label: "Camera", type: "select", options: options(["still", "Still"], ["push", "Slow push in"], ["drift", "Drift"], ["orbit", "Orbit (3D swing)"]) },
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

export function wordListParam(params: TemplateParams, key: string): string[] {
  return textParam(params, key)
    .split(/[,\n\r]/)
    .map((w) => w.trim())
    .filter((w) => w.length > 0);
}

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
      return { kind: "gradient", from: colorParam(params, "accent", "#3b82f6"), to: "#0b0b0d", angle: 135 };
    default:
      return { kind: "none" };
  }
}

export function templateTextColor(params: TemplateParams): string {
  const c = colorParam(params, "textColor", "#ffffff");
  return params.background === "light" && c.toLowerCase() === "#ffffff" ? "#111114" : c;
}

export type SceneKey = { t: number; v: number; ease?: SceneEase };

export function makeKey(t: number, v: number, ease?: SceneEase): SceneKey {
  const key: SceneKey = { t: Math.max(0, Math.round(t)), v };
  if (ease) key.ease = ease;
  return key;
}

/** The finished scene, checked by the scene schema (which fills defaults and drops unknown members). */
export function wrapScene(params: TemplateParams, layers: unknown[], durationUs: number): MotionScene {
  return motionSceneSchema.parse({ version: 1, durationUs, background: templateBackground(params), layers, motionBlur: true });
}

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
  return [makeKey(0, 0, "out"), makeKey(fadeInUs, 1), makeKey(Math.max(fadeInUs, durationUs - fadeOutUs), 1, "in"), makeKey(durationUs, 0)];
}

/** A rough width of a text before it is laid out, for sizing boxes and bars around it. */
export function guessTextWidth(text: string, size: number): number {
  return Math.min(3600, [...text].length * size * 0.52);
}

/** A text layer in the template's font, weight and text colour; `overrides` replace any of its members. */
export function textLayer(params: TemplateParams, id: string, text: string, overrides: Partial<TextLayer> & Record<string, unknown> = {}): SceneLayer {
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
