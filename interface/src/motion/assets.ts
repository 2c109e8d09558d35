// Motion graphics as assets of the project document: a new asset from a template, and the edit operations
// that give an existing one new parameters (its scene rebuilt whole, and its clips trimmed to a new length).
import {
  type EditOp,
  sceneUnits,
  type Asset,
  type Fps,
  type MotionAsset,
  type ProjectDocument,
  type Sequence,
  clipSpeed,
  frameUs,
  snapToFrame,
} from "@/foundations";
import type { TemplateParams } from "./library";
import { buildMotionScene, findTemplate } from "./templates";

type Size = Pick<Sequence, "width" | "height">;

/** The longest whole number of frames that lasts no longer than `us`. */
function framesWithin(us: number, fps: Fps): number {
  let frames = Math.floor(us / frameUs(fps) + 1e-9);
  while (frames > 0 && snapToFrame(frames * frameUs(fps), fps) > us) frames--;
  return snapToFrame(frames * frameUs(fps), fps);
}

const nameKeys = ["text", "title", "words", "tagline", "label"];

/** "Text: Hello world": the template's label and the graphic's own text, when it has one. */
export function motionAssetName(id: string, p: TemplateParams): string {
  const label = findTemplate(id)?.label;
  for (const key of nameKeys) {
    const v = p[key];
    if (typeof v !== "string" || !/\S/u.test(v)) continue;
    const text = [...v.replace(/\s+/gu, " ").trim()].slice(0, 32).join("");
    return `${label ?? "Motion"}: ${text}`;
  }
  return label ?? "Motion graphic";
}

export function buildMotionAsset(id: string, params: TemplateParams, size: Size): MotionAsset {
  const template = findTemplate(id);
  if (!template) throw new Error(`There is no motion template "${id}"`);
  const p = { ...template.defaults, ...params };
  return { template: id, params: p, scene: buildMotionScene(id, p, sceneUnits(size.width, size.height)) };
}

export function motionProbe(motion: MotionAsset, size: Size): NonNullable<Asset["probe"]> {
  return {
    durationUs: motion.scene.durationUs,
    width: size.width,
    height: size.height,
    fps: null,
    vfr: false,
    rotation: 0,
    hdr: false,
    hasAudio: false,
    videoCodec: null,
    audioCodec: null,
    pixFmt: null,
    sizeBytes: 0,
  };
}

export function newMotionAsset(
  assetId: string,
  templateId: string,
  params: TemplateParams,
  size: Size,
  addedAt = 0,
): Asset {
  const motion = buildMotionAsset(templateId, params, size);
  return {
    id: assetId,
    kind: "motion",
    name: motionAssetName(templateId, motion.params),
    path: "",
    probe: motionProbe(motion, size),
    proxyPath: null,
    posterPath: null,
    sprite: null,
    peaks: null,
    addedAt,
    motion,
  };
}

export function motionUpdateOps(asset: Asset, params: TemplateParams, size: Size): EditOp[] {
  if (asset.kind !== "motion" || !asset.motion) throw new Error(`"${asset.name}" isn't a motion graphic`);
  const motion = buildMotionAsset(asset.motion.template, { ...asset.motion.params, ...params }, size);
  return [
    {
      type: "asset.update",
      assetId: asset.id,
      patch: { motion, name: motionAssetName(motion.template, motion.params), probe: motionProbe(motion, size) },
    },
  ];
}

/**
 * The update of a motion asset plus the trims of its clips that a change of length needs. Clip operations
 * act on the active sequence, so its clips are the ones trimmed. Lengths are compared in the graphic's own
 * time: a clip at speed s shows durationUs × s of it. A clip that shows the whole graphic follows its new
 * length; any other only shrinks when the graphic no longer reaches as far as it shows. New lengths are whole
 * frames that end within the graphic (a length rounded up would run past its end and be refused).
 * Shortening trims come before the update, so no clip ever runs past the end of its graphic; lengthening
 * trims after it.
 */
export function motionEditOps(doc: ProjectDocument, assetId: string, params: TemplateParams): EditOp[] {
  const asset = doc.assets[assetId];
  const sequence = doc.sequences[doc.activeSequenceId];
  if (!asset || !sequence) throw new Error("That motion graphic isn't in the project");
  const ops = motionUpdateOps(asset, params, sequence);
  const oldLength = asset.motion?.scene.durationUs ?? 0;
  const update = ops[0] as Extract<EditOp, { type: "asset.update" }>;
  const newLength = update.patch.motion?.scene.durationUs ?? oldLength;
  const fps = sequence.fps;
  const before: EditOp[] = [];
  const after: EditOp[] = [];
  for (const track of sequence.tracks) {
    for (const clip of track.clips) {
      if (clip.assetId !== assetId) continue;
      const speed = clipSpeed(clip);
      // In timeline time: how much of the graphic the clip can show, and whether it showed all of it.
      const whole = clip.sourceInUs === 0 && Math.abs(clip.durationUs - oldLength / speed) < frameUs(fps);
      const reach = (newLength - clip.sourceInUs) / speed;
      if (!whole && reach >= clip.durationUs) continue;
      const length = framesWithin(reach, fps);
      if (length === clip.durationUs || length <= 0) continue;
      const trim: EditOp = { type: "clip.trim", clipId: clip.id, edge: "end", toUs: clip.startUs + length };
      (length < clip.durationUs ? before : after).push(trim);
    }
  }
  return [...before, ...ops, ...after];
}
