// The Director's design tools: motion graphics from the template library, changing their fields, and
// keyframe animation of any clip from a preset (the user's own first) or from the model's own keys.
import {
  builtInAnimations,
  presetKeyframes,
  type EditOp,
  overlayKeyframes,
  upsertKeyframe,
  type KeyValues,
  keyframeEases,
  keyframeProperties,
  keyframeRanges,
  type AnimationPreset,
  type Fps,
  type Keyframe,
  type KeyframeEase,
  type KeyframeProperty,
  clipEnd,
  findClip,
  frameUs,
  snapToFrame,
} from "@/foundations";
import { motionEditOps, newMotionAsset, findTemplate, motionTemplates } from "@/motion";
import { DirectorError, fileId, sec, type DirectorContext, type DirectorToolResult } from "./context";
import { clipOrOnlyClipOf, mainTrack, requireSequence } from "./timeline";

/** One line per template of the library: "{id}: {description} Fields: {key} ({type}[: options]), …." */
export function describeTemplates(): string {
  return motionTemplates
    .map((t) => {
      const fields = t.fields
        .map((f) =>
          f.options?.length
            ? `${f.key} (${f.type}: ${f.options.map((o) => o.value).join("/")})`
            : `${f.key} (${f.type})`,
        )
        .join(", ");
      return `${t.id}: ${t.description} Fields: ${fields}.`;
    })
    .join("\n");
}

/** One line per built-in animation preset, then the user's own ones marked as theirs. */
export function describeAnimations(userPresets: readonly AnimationPreset[] = []): string {
  const line = (p: AnimationPreset, own: boolean) =>
    `${p.id} (${p.kind}): ${p.description || p.name}${own ? " [the user's own]" : ""}`;
  return [...builtInAnimations.map((p) => line(p, false)), ...userPresets.map((p) => line(p, true))].join("\n");
}

/** The one sentence on positions that the prompt and every schema with a position carry. */
export const positionUnits =
  "Positions: the x and y fields of motion templates are % of the frame from its centre (-50 to 50; -50 is the left or top edge, 50 the right or bottom edge); the x and y of a clip's transform and of animate_clip keys are fractions of the frame from its centre (-3 to 3; 0.5 = half a frame, +y down).";

/**
 * The fields of a motion graphic as its template reads them: a list given for a text field becomes one line
 * per item, a text given for a picture list becomes its lines; every picture must be a file of the project.
 */
export function motionFields(
  ctx: DirectorContext,
  templateId: string,
  given: Record<string, unknown>,
): Record<string, unknown> {
  const defs = findTemplate(templateId)?.fields ?? [];
  const fields: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(given)) {
    const type = defs.find((f) => f.key === key)?.type;
    let v = value;
    if ((type === "text" || type === "textarea") && Array.isArray(v))
      v = v.map((x) => (typeof x === "string" ? x : String(x))).join("\n");
    if (type === "images" && typeof v === "string")
      v = v
        .split(/[\n,]/)
        .map((x) => x.trim())
        .filter(Boolean);
    if (type === "image" && Array.isArray(v) && v.length === 1) v = v[0];
    // A shot id names the picture of its file.
    if (type === "images" && Array.isArray(v)) v = v.map((x) => (typeof x === "string" ? fileId(x) : x));
    if (type === "image" && typeof v === "string") v = fileId(v);
    // Picture fields name files; so does a text that looks like a file id in a field the template lacks.
    const ids =
      type === "images" && Array.isArray(v)
        ? v
        : type === "image" || (type === undefined && typeof v === "string" && v.startsWith("a_"))
          ? [v]
          : [];
    for (const id of ids)
      if (typeof id === "string" && id !== "" && !ctx.doc.assets[id])
        throw new DirectorError(`Field ${key}: there is no file "${id}".`);
    fields[key] = v;
  }
  return fields;
}

/** A keyframe value within what clip keyframes allow. */
export function clampKeyValue(property: KeyframeProperty, value: number): number {
  const [lo, hi] = keyframeRanges[property];
  return Math.min(hi, Math.max(lo, value));
}

/** The longest whole number of frames that lasts no longer than `us`, so that a clip never runs past its graphic. */
function framesWithin(us: number, fps: Fps): number {
  let length = snapToFrame(us, fps);
  while (length > us) length = snapToFrame(length - frameUs(fps), fps);
  return length;
}

export type AddMotionArgs = { template: string; fields: Record<string, unknown>; atSec?: number; seconds?: number };

export function addMotionTool(ctx: DirectorContext, args: AddMotionArgs): DirectorToolResult {
  if (!findTemplate(args.template))
    throw new DirectorError(
      `There is no template "${args.template}". Use one of: ${motionTemplates.map((t) => t.id).join(", ")}.`,
    );
  const fields = motionFields(ctx, args.template, args.fields);
  if (args.seconds !== undefined) fields.seconds = args.seconds;
  const seq = requireSequence(ctx.doc);
  const asset = newMotionAsset(ctx.newId("a"), args.template, fields, seq);
  const graphicUs = asset.motion?.scene.durationUs ?? 0;
  const start = snapToFrame(Math.max(0, args.atSec ?? 0) * 1_000_000, seq.fps);
  const end = start + graphicUs;
  const ops: EditOp[] = [{ type: "asset.add", asset }];
  // On top of the video: never on the track of the footage, whose cuts would take the graphic with them.
  const main = mainTrack(seq, ctx.doc.assets);
  const free = seq.tracks.find(
    (t) => t.kind === "video" && !t.locked && t !== main && !t.clips.some((c) => c.startUs < end && clipEnd(c) > start),
  );
  let trackId = free?.id;
  if (!trackId) {
    trackId = ctx.newId("t");
    ops.push({
      type: "track.add",
      track: { id: trackId, kind: "video", name: `V${seq.tracks.filter((t) => t.kind === "video").length + 1}` },
    });
  }
  const durationUs = framesWithin(graphicUs, seq.fps);
  ops.push({
    type: "clip.add",
    trackId,
    clip: {
      id: ctx.newId("c"),
      assetId: asset.id,
      startUs: start,
      durationUs,
      sourceInUs: 0,
      gainDb: 0,
      muted: false,
      fadeInUs: 0,
      fadeOutUs: 0,
      fit: "fill",
      origin: "ai",
    },
  });
  return { ops, summary: `Added "${asset.name}" (${asset.id}) at ${sec(start)} s, ${sec(durationUs)} s long.` };
}

export function changeMotionTool(
  ctx: DirectorContext,
  args: { id: string; fields: Record<string, unknown> },
): DirectorToolResult {
  let asset = ctx.doc.assets[args.id];
  if (!asset) {
    const found = findClip(requireSequence(ctx.doc), args.id);
    asset = found ? ctx.doc.assets[found.clip.assetId] : undefined;
  }
  if (!asset) throw new DirectorError(`There is no motion graphic or clip "${args.id}".`);
  if (asset.kind !== "motion" || !asset.motion) throw new DirectorError(`"${args.id}" isn't a motion graphic.`);
  const fields = motionFields(ctx, asset.motion.template, args.fields);
  let ops: EditOp[];
  try {
    ops = motionEditOps(ctx.doc, asset.id, fields);
  } catch (e) {
    throw new DirectorError(e instanceof Error ? e.message : String(e));
  }
  return { ops, summary: `Updated ${asset.id}: ${Object.keys(args.fields).join(", ")}.` };
}

const maxKeys = 60;

export type AnimateArgs = { clipId: string; preset?: string; at?: number; keys?: readonly unknown[]; replace: boolean };

export function animateClipTool(ctx: DirectorContext, args: AnimateArgs): DirectorToolResult {
  const found = clipOrOnlyClipOf(requireSequence(ctx.doc), args.clipId);
  if (!found) throw new DirectorError(`There is no clip "${args.clipId}".`);
  const clip = found.clip;
  const length = clip.durationUs;
  let keys: Keyframe[];
  let description: string;
  if (args.preset) {
    const preset =
      ctx.animationPresets.find((p) => p.id === args.preset) ?? builtInAnimations.find((p) => p.id === args.preset);
    if (!preset) {
      const ids = [...builtInAnimations, ...ctx.animationPresets].map((p) => p.id).join(", ");
      throw new DirectorError(`There is no animation "${args.preset}". Use one of: ${ids}.`);
    }
    keys = presetKeyframes(preset, clip);
    if (preset.kind === "emphasis" && args.at) {
      const shift = Math.round(Math.max(0, args.at) * 1_000_000);
      keys = keys.map((k) => ({ ...k, atUs: Math.min(length - 1, k.atUs + shift) }));
    }
    description = `"${preset.name}"`;
  } else if (args.keys && args.keys.length > 0) {
    if (args.keys.length < 2)
      throw new DirectorError("An animation needs at least 2 keys (where it starts and where it ends).");
    keys = [];
    for (const raw of args.keys.slice(0, maxKeys)) {
      const k = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
      const at = k.at;
      if (typeof at !== "number" || !Number.isFinite(at))
        throw new DirectorError("Every key needs `at` (seconds from the clip's start; negative from its end).");
      const atUs = Math.round(Math.min(length - 1, Math.max(0, at >= 0 ? at * 1_000_000 : length + at * 1_000_000)));
      const values: KeyValues = {};
      for (const p of keyframeProperties) {
        const v = k[p];
        if (typeof v === "number" && Number.isFinite(v)) values[p] = clampKeyValue(p, v);
      }
      if (Object.keys(values).length === 0)
        throw new DirectorError("Each key must set at least one of x, y, scale, rotation, opacity.");
      if (k.ease !== undefined && !(keyframeEases as readonly unknown[]).includes(k.ease))
        throw new DirectorError(`ease must be one of ${keyframeEases.join(", ")}.`);
      keys = upsertKeyframe(keys, atUs, values, k.ease as KeyframeEase | undefined);
    }
    description = `${keys.length} keyframes`;
  } else throw new DirectorError("Give a preset, or keys.");
  const keyframes = args.replace ? keys : overlayKeyframes(clip.keyframes ?? [], keys);
  return {
    ops: [{ type: "clip.update", clipId: clip.id, patch: { keyframes } }],
    summary: `Animated ${clip.id} with ${description}.`,
  };
}
