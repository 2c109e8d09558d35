// The template list, and turning a template and its parameters into a finished scene: the template builds
// its layers, then the common camera, pace and text-animation choices are applied to whatever it built.
import { motionSceneSchema, type AnimValue, type MotionScene } from "@/foundations";
import { revealStyles } from "./evaluate";
import { shapeTemplate, textTemplate } from "./freeform";
import { closingPictureTemplates, pictureTemplates } from "./picture";
import { leadingTextTemplates, trailingTextTemplates } from "./text";
import {
  hasText,
  makeKey,
  ms,
  SceneRefusal,
  textParam,
  type MotionTemplate,
  type Reveal,
  type SceneUnitBox,
  type TemplateField,
  type TemplateParams,
} from "./library";

/** Every template, in the order of the gallery and the menus. */
export const motionTemplates: readonly MotionTemplate[] = [
  textTemplate,
  shapeTemplate,
  ...leadingTextTemplates,
  ...pictureTemplates,
  ...trailingTextTemplates,
  ...closingPictureTemplates,
];

export function findTemplate(id: string): MotionTemplate | undefined {
  return motionTemplates.find((t) => t.id === id);
}

export const paceFactors: Readonly<Record<string, number>> = { slow: 1.4, normal: 1, fast: 0.7 };

/**
 * The finished scene of a template: its defaults overlaid with `params`, built, then the common options. A
 * scene the checks refuse fails with a sentence that names the template's field and its rule.
 */
export function buildMotionScene(id: string, params: TemplateParams, units: SceneUnitBox): MotionScene {
  const template = findTemplate(id);
  if (!template) throw new Error(`There is no motion template "${id}"`);
  const p = { ...template.defaults, ...params };
  try {
    return applyTemplateOptions(template.build(p, units), p);
  } catch (e) {
    if (e instanceof SceneRefusal) throw new Error(refusalText(template, p, e), { cause: e });
    throw e;
  }
}

const at = (value: unknown, path: readonly PropertyKey[]): unknown =>
  path.reduce<unknown>(
    (v, k) => (v !== null && typeof v === "object" ? (v as Record<PropertyKey, unknown>)[k] : undefined),
    value,
  );

/** The field whose value became the refused part of the scene: the same text, or a line or word of it. */
function refusedField(
  template: MotionTemplate,
  p: TemplateParams,
  value: unknown,
  path: readonly PropertyKey[],
): TemplateField | undefined {
  const prop = path[2];
  if (prop === "assetId" || prop === "screen")
    return template.fields.find((f) => f.type === "image" && p[f.key] === value);
  if (path[0] === "durationUs") return template.fields.find((f) => f.type === "textarea");
  const texts = template.fields.filter(
    (f) => (f.type === "text" || f.type === "textarea") && typeof p[f.key] === "string",
  );
  const of = (f: TemplateField) => p[f.key] as string;
  if (Array.isArray(value)) return texts.find((f) => value.every((v) => typeof v === "string" && of(f).includes(v)));
  if (typeof value !== "string") return undefined;
  const v = value.trim();
  return (
    texts.find((f) => of(f).trim() === v) ??
    (v === ""
      ? texts.find((f) => f.type === "textarea" && /^\s*>?\s*$/mu.test(of(f)))
      : texts.find((f) => of(f).includes(v)))
  );
}

/** "Headline can't be empty": the field's label and the rule it broke, in words. */
export function refusalText(template: MotionTemplate, p: TemplateParams, refusal: SceneRefusal): string {
  const issue = refusal.issues[0];
  if (!issue) return "The motion graphic isn't valid";
  const field = refusedField(template, p, at(refusal.input, issue.path), issue.path);
  const name = field?.label ?? "The motion graphic";
  const n = Number(issue.code === "too_small" ? issue.minimum : issue.maximum);
  if (field?.type === "image") return `${name} needs a picture`;
  if (issue.path[0] === "durationUs") return `${name} can't be empty`;
  if (issue.code === "too_small" && issue.origin === "string") {
    if (n > 1) return `${name} needs at least ${n} characters`;
    // A line of a longer text (a reply of nothing but ">") rather than the whole text.
    return field?.type === "textarea" && hasText(textParam(p, field.key))
      ? `${name} can't have an empty line`
      : `${name} can't be empty`;
  }
  if (issue.code === "too_big" && issue.origin === "string") {
    return typeof issue.path.at(-1) === "number"
      ? `${name}: each entry can be at most ${n} characters`
      : `${name} can be at most ${n} characters`;
  }
  if (issue.code === "too_big" && issue.origin === "array") return `${name} can have at most ${n} entries`;
  return `${name}: ${issue.message}`;
}

function cameraFor(kind: unknown, d: number): MotionScene["camera"] | undefined {
  switch (kind) {
    case "push":
      return { z: [makeKey(0, 0, "linear"), makeKey(d, 140)] };
    case "drift":
      return {
        x: [makeKey(0, -40, "inOut"), makeKey(d, 40)],
        y: [makeKey(0, 12, "inOut"), makeKey(d, -12)],
        rz: [makeKey(0, -0.6, "inOut"), makeKey(d, 0.6)],
      };
    case "orbit":
      return { ry: [makeKey(0, -9, "inOut"), makeKey(d, 9)], z: [makeKey(0, 0, "inOut"), makeKey(d, 80)] };
    default:
      return undefined;
  }
}

/**
 * Key times stretched by `r` at the layer's ends: the first half from the start, the second from the end.
 * A slow pace would push keys of the two halves past each other; each half stops at the middle instead, so
 * the keys keep their order (the sort is stable and only settles keys that land on the same time).
 */
function retime(value: AnimValue | undefined, length: number, r: number): AnimValue | undefined {
  if (!Array.isArray(value)) return value;
  const middle = length / 2;
  return value
    .map((k) => {
      const t = k.t <= middle ? Math.min(middle, k.t * r) : Math.max(middle, length - (length - k.t) * r);
      return { ...k, t: Math.min(length, Math.max(0, Math.round(t))) };
    })
    .sort((a, b) => a.t - b.t);
}

function restyle(reveal: Reveal, style: string, r: number): Reveal {
  let next = { ...reveal };
  if (style !== "auto") {
    const typewriter = style === "typewriter";
    next = {
      ...next,
      style: style as Reveal["style"],
      by: typewriter ? "letters" : reveal.by === "letters" ? "words" : reveal.by,
      durationUs: typewriter ? ms(40) : reveal.durationUs < ms(200) ? ms(600) : reveal.durationUs,
      staggerUs: typewriter ? ms(45) : reveal.by === "letters" ? ms(100) : reveal.staggerUs,
    };
  }
  return {
    ...next,
    durationUs: Math.max(ms(20), Math.round(next.durationUs * r)),
    staggerUs: Math.round(next.staggerUs * r),
  };
}

/**
 * Applies the camera, pace and text-animation parameters to a built scene. The result is checked by the
 * scene schema again, so a pace that would stretch a reveal past its limit is refused rather than stored.
 */
export function applyTemplateOptions(scene: MotionScene, p: TemplateParams): MotionScene {
  const camera = cameraFor(p.camera, scene.durationUs) ?? scene.camera;
  const r = paceFactors[textParam(p, "pace", "normal")] ?? 1;
  const asked = textParam(p, "textStyle", "auto");
  // A style this version does not know leaves the template's own.
  const style = asked !== "auto" && Object.hasOwn(revealStyles, asked) ? asked : "auto";
  const withCamera = { ...scene, ...(camera ? { camera } : {}) };
  if (style === "auto" && r === 1) return withCamera;
  const layers = scene.layers.map((layer) => {
    const length = layer.endUs - layer.startUs;
    const transform =
      r === 1
        ? layer.transform
        : Object.fromEntries(Object.entries(layer.transform).map(([k, v]) => [k, retime(v, length, r)]));
    const next = { ...layer, transform };
    if (next.kind === "text" && next.reveal) next.reveal = restyle(next.reveal, style, r);
    return next;
  });
  const input = { ...withCamera, layers };
  const checked = motionSceneSchema.safeParse(input);
  if (!checked.success) throw new SceneRefusal(checked.error.issues, input);
  return checked.data;
}
