// The project document and the motion scene: their schemas, defaults and the records the rest of the
// interface works with. The backend stores the document as opaque text; everything here is ours to check.
import { z } from "zod";
import { fontIds } from "./fontIds";

export const idSchema = z.string().regex(/^[a-z0-9_]+$/, "Ids use only a-z, 0-9 and _");
export const colorSchema = z.string().regex(/^#[0-9a-fA-F]{6}$/, "A colour is # and six hexadecimal digits");
const int = () => z.number().int();
const nonNegInt = () => z.number().int().min(0);

export const fpsSchema = z.object({ num: int().min(1), den: int().min(1) });
export type Fps = z.infer<typeof fpsSchema>;

export const lookIds = ["punchy", "vivid", "film", "warm", "cool", "mono", "fade"] as const;
export const lookSchema = z.enum(lookIds);
export type LookId = (typeof lookIds)[number];

export const keyframeEases = ["linear", "in", "out", "inOut", "back", "expo", "hold"] as const;
export const keyframeEaseSchema = z.enum(keyframeEases);
export type KeyframeEase = (typeof keyframeEases)[number];

/** The range of each keyframed property: x and y in frame fractions from the centre, rotation in degrees. */
export const keyframeRanges = {
  x: [-3, 3],
  y: [-3, 3],
  scale: [0, 8],
  rotation: [-3600, 3600],
  opacity: [0, 1],
} as const satisfies Record<string, readonly [number, number]>;
const ranged = (p: keyof typeof keyframeRanges) => z.number().min(keyframeRanges[p][0]).max(keyframeRanges[p][1]);

export const keyframeSchema = z.object({
  atUs: nonNegInt(),
  x: ranged("x").optional(),
  y: ranged("y").optional(),
  scale: ranged("scale").optional(),
  rotation: ranged("rotation").optional(),
  opacity: ranged("opacity").optional(),
  ease: keyframeEaseSchema.optional(),
});
export type Keyframe = z.infer<typeof keyframeSchema>;
export type KeyframeProperty = "x" | "y" | "scale" | "rotation" | "opacity";
export const keyframeProperties: readonly KeyframeProperty[] = ["x", "y", "scale", "rotation", "opacity"];

/** A saved animation: keys timed from the animation's own start, placed on a clip by its kind. */
export const animationPresetSchema = z.object({
  id: z.string().min(1).max(60),
  name: z.string().min(1).max(80),
  kind: z.enum(["in", "out", "emphasis", "whole"]),
  description: z.string().max(400).default(""),
  keys: z
    .array(
      z.object({
        atUs: z.number().int().min(0),
        x: z.number().optional(),
        y: z.number().optional(),
        scale: z.number().optional(),
        rotation: z.number().optional(),
        opacity: z.number().optional(),
        ease: keyframeEaseSchema.optional(),
      }),
    )
    .max(200),
});
export type AnimationPreset = z.infer<typeof animationPresetSchema>;

export const clipTransformSchema = z.object({
  x: z.number().min(-3).max(3),
  y: z.number().min(-3).max(3),
  scale: z.number().min(0.05).max(4),
});
export type ClipTransform = z.infer<typeof clipTransformSchema>;

export const clipAnimationSchema = z.object({
  kind: z.enum(["fade", "zoom", "slide-left", "slide-right", "slide-up", "slide-down"]),
  durationUs: int().min(1),
});
export const punchSchema = z.object({ atUs: nonNegInt(), amount: z.number().min(0.01).max(0.4) });
export const dipSchema = z.object({ color: z.enum(["white", "black"]), durationUs: int().min(1) });

export const clipSchema = z.object({
  id: idSchema,
  assetId: idSchema,
  startUs: nonNegInt(),
  durationUs: int().min(1),
  sourceInUs: nonNegInt().default(0),
  speed: z.number().min(0.25).max(4).optional(),
  gainDb: z.number().min(-60).max(12).default(0),
  muted: z.boolean().default(false),
  fadeInUs: nonNegInt().default(0),
  fadeOutUs: nonNegInt().default(0),
  fit: z.enum(["fit", "fill"]).default("fit"),
  origin: z.enum(["user", "ai"]).default("user"),
  look: lookSchema.optional(),
  transform: clipTransformSchema.optional(),
  keyframes: z.array(keyframeSchema).max(200).optional(),
  animIn: clipAnimationSchema.optional(),
  animOut: clipAnimationSchema.optional(),
  kenBurns: z.enum(["in", "out"]).optional(),
  punches: z.array(punchSchema).max(64).optional(),
  dipIn: dipSchema.optional(),
  dipOut: dipSchema.optional(),
});
export type Clip = z.infer<typeof clipSchema>;
export type ClipInput = z.input<typeof clipSchema>;

export const trackKindSchema = z.enum(["video", "audio"]);
export type TrackKind = z.infer<typeof trackKindSchema>;

export const trackSchema = z.object({
  id: idSchema,
  kind: trackKindSchema,
  name: z.string().max(80),
  locked: z.boolean().default(false),
  muted: z.boolean().default(false),
  hidden: z.boolean().default(false),
  clips: z.array(clipSchema).default([]),
});
export type Track = z.infer<typeof trackSchema>;

const evenSide = int()
  .min(16)
  .max(8192)
  .refine((n) => n % 2 === 0, "The width and height must be even numbers of pixels");

export const sequenceSchema = z.object({
  id: idSchema,
  name: z.string().min(1).max(80),
  width: evenSide,
  height: evenSide,
  fps: fpsSchema,
  background: colorSchema.default("#000000"),
  tracks: z.array(trackSchema).min(1),
});
export type Sequence = z.infer<typeof sequenceSchema>;

// ---- Motion scenes -------------------------------------------------------------------------------------

export const sceneEases = ["linear", "in", "out", "inOut", "back", "expo"] as const;
export const animKeySchema = z.object({ t: nonNegInt(), v: z.number(), ease: z.enum(sceneEases).optional() });
export const animValueSchema = z.union([z.number(), z.array(animKeySchema).min(1).max(64)]);
export type AnimValue = z.infer<typeof animValueSchema>;

export const sceneBackgroundSchema = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("none") }),
  z.object({ kind: z.literal("solid"), color: colorSchema }),
  z.object({ kind: z.literal("gradient"), from: colorSchema, to: colorSchema, angle: z.number().min(0).max(360) }),
]);
export type SceneBackground = z.infer<typeof sceneBackgroundSchema>;

const anim = () => animValueSchema.optional();
export const layerTransformSchema = z.object({
  x: anim(),
  y: anim(),
  z: anim(),
  rx: anim(),
  ry: anim(),
  rz: anim(),
  scale: anim(),
  sx: anim(),
  sy: anim(),
  opacity: anim(),
  blur: anim(),
});
export type LayerTransform = z.infer<typeof layerTransformSchema>;

export const layerShadowSchema = z.object({
  blur: z.number().min(0).max(200),
  opacity: z.number().min(0).max(1),
  y: z.number().min(-200).max(200),
});

export const textRevealSchema = z.object({
  by: z.enum(["words", "letters", "line"]),
  style: z.enum(["blur-up", "slide-up", "fade", "pop", "typewriter", "drop", "glide", "scale-down", "rotate-in"]),
  durationUs: int().min(1).max(5_000_000),
  staggerUs: int().min(0).max(2_000_000),
  exit: z.boolean().optional(),
});

const layerBase = {
  id: z.string().min(1).max(40),
  startUs: nonNegInt(),
  endUs: int().min(1),
  transform: layerTransformSchema.default({}),
  origin: z.enum(["center", "left", "right", "top", "bottom"]).optional(),
};

export const textLayerSchema = z.object({
  ...layerBase,
  kind: z.literal("text"),
  text: z.string().min(1).max(400),
  font: z.enum(["display", "heading", "body"]),
  family: z.enum(fontIds).optional(),
  tracking: z.number().min(-0.1).max(0.5).optional(),
  size: z.number().min(8).max(600),
  weight: int().min(100).max(900),
  color: colorSchema,
  emphasis: z.array(z.string().max(40)).max(20).default([]),
  accentColor: colorSchema.optional(),
  align: z.enum(["left", "center", "right"]).default("center"),
  maxWidth: z.number().min(50).max(4000).default(1600),
  reveal: textRevealSchema.optional(),
  pill: z.object({ color: colorSchema, padding: z.number().min(0).max(200) }).optional(),
  count: z
    .object({
      from: z.number(),
      to: z.number(),
      decimals: int().min(0).max(3).default(0),
      prefix: z.string().max(10).default(""),
      suffix: z.string().max(10).default(""),
      delayUs: nonNegInt().default(0),
      durationUs: int().min(1),
    })
    .optional(),
});

export const imageLayerSchema = z.object({
  ...layerBase,
  kind: z.literal("image"),
  assetId: z.string().min(1),
  width: z.number().min(10).max(6000),
  height: z.number().min(10).max(6000),
  radius: z.number().min(0).max(500).default(0),
  shadow: layerShadowSchema.optional(),
  fit: z.enum(["cover", "contain", "width"]).default("cover"),
  scroll: animValueSchema.optional(),
  border: colorSchema.optional(),
});

export const shapeLayerSchema = z.object({
  ...layerBase,
  kind: z.literal("shape"),
  width: z.number().min(1).max(8000),
  height: z.number().min(1).max(8000),
  radius: z.number().min(0).max(4000).default(0),
  fill: colorSchema,
  fill2: colorSchema.optional(),
  gradientAngle: z.number().min(0).max(360).default(0),
  shadow: layerShadowSchema.optional(),
});

export const deviceLayerSchema = z.object({
  ...layerBase,
  kind: z.literal("device"),
  device: z.enum(["phone", "laptop", "browser"]),
  screen: z.string().min(1),
  width: z.number().min(50).max(4000),
  frameColor: colorSchema.default("#111114"),
  shadow: layerShadowSchema.optional(),
});

export const cursorLayerSchema = z.object({
  ...layerBase,
  kind: z.literal("cursor"),
  clicks: z.array(nonNegInt()).max(20).default([]),
  size: z.number().min(10).max(300).default(56),
  color: colorSchema.default("#ffffff"),
});

export const sceneLayerSchema = z.discriminatedUnion("kind", [
  textLayerSchema,
  imageLayerSchema,
  shapeLayerSchema,
  deviceLayerSchema,
  cursorLayerSchema,
]);
export type SceneLayer = z.infer<typeof sceneLayerSchema>;

export const motionSceneSchema = z.object({
  version: z.literal(1),
  durationUs: int().min(1).max(120_000_000),
  background: sceneBackgroundSchema,
  layers: z.array(sceneLayerSchema).max(80),
  motionBlur: z.boolean().default(true),
  camera: z.object({ x: anim(), y: anim(), z: anim(), ry: anim(), rz: anim() }).optional(),
});
export type MotionScene = z.infer<typeof motionSceneSchema>;

export const motionAssetSchema = z.object({
  template: z.string().max(40),
  params: z.record(z.string(), z.unknown()),
  scene: motionSceneSchema,
});
export type MotionAsset = z.infer<typeof motionAssetSchema>;

/** Scene units of a frame: the shorter side is 1000 units. */
export function sceneUnits(width: number, height: number): { w: number; h: number; pxPerUnit: number } {
  const n = Math.min(width, height);
  return { w: (width / n) * 1000, h: (height / n) * 1000, pxPerUnit: n / 1000 };
}

// ---- Assets and the document ---------------------------------------------------------------------------

export const assetKindSchema = z.enum(["video", "audio", "image", "motion"]);
export type AssetKind = z.infer<typeof assetKindSchema>;

export const probeSchema = z.object({
  durationUs: nonNegInt(),
  width: nonNegInt().nullish(),
  height: nonNegInt().nullish(),
  fps: fpsSchema.nullish(),
  vfr: z.boolean().optional(),
  rotation: z.number().optional(),
  hdr: z.boolean().optional(),
  hasAudio: z.boolean().optional(),
  videoCodec: z.string().nullish(),
  audioCodec: z.string().nullish(),
  pixFmt: z.string().nullish(),
  sizeBytes: nonNegInt().nullish(),
});
export type Probe = z.infer<typeof probeSchema>;

export const assetSchema = z.object({
  id: idSchema,
  kind: assetKindSchema,
  name: z.string(),
  path: z.string(),
  probe: probeSchema.optional(),
  proxyPath: z.string().nullish(),
  posterPath: z.string().nullish(),
  sprite: z.looseObject({}).nullish(),
  peaks: z.string().nullish(),
  addedAt: nonNegInt().optional(),
  motion: motionAssetSchema.optional(),
});
export type Asset = z.infer<typeof assetSchema>;

/** Which asset kinds a track of each kind holds: pictures on video tracks, sound on audio tracks. */
export const trackAccepts: Record<TrackKind, readonly AssetKind[]> = {
  video: ["video", "image", "motion"],
  audio: ["audio", "video"],
};

/** "A video track can't hold audio", "An audio track can't hold an image". */
export function cantHoldText(trackKind: TrackKind, assetKind: AssetKind): string {
  const what = { video: "video", audio: "audio", image: "an image", motion: "a motion graphic" }[assetKind];
  return `${trackKind === "audio" ? "An audio" : "A video"} track can't hold ${what}`;
}

export const projectDocumentSchema = z
  .object({
    schemaVersion: z.literal(1),
    assets: z.record(idSchema, assetSchema),
    sequences: z.record(idSchema, sequenceSchema),
    activeSequenceId: idSchema,
  })
  .superRefine((doc, ctx) => {
    for (const [key, a] of Object.entries(doc.assets)) {
      if (a.id !== key)
        ctx.addIssue({
          code: "custom",
          path: ["assets", key, "id"],
          message: `Asset ${key} is stored under another id`,
        });
      if (a.kind === "motion" && !a.motion)
        ctx.addIssue({ code: "custom", path: ["assets", key, "motion"], message: "A motion asset needs its scene" });
    }
    if (!(doc.activeSequenceId in doc.sequences))
      ctx.addIssue({
        code: "custom",
        path: ["activeSequenceId"],
        message: `There is no sequence ${doc.activeSequenceId}`,
      });
    for (const [key, s] of Object.entries(doc.sequences)) {
      if (s.id !== key)
        ctx.addIssue({
          code: "custom",
          path: ["sequences", key, "id"],
          message: `Sequence ${key} is stored under another id`,
        });
      const trackIds = new Set<string>();
      const clipIds = new Set<string>();
      let audioSeen = false;
      s.tracks.forEach((t, ti) => {
        const tp = ["sequences", key, "tracks", ti];
        if (trackIds.has(t.id))
          ctx.addIssue({ code: "custom", path: [...tp, "id"], message: `Track id ${t.id} is used twice` });
        trackIds.add(t.id);
        if (t.kind === "audio") audioSeen = true;
        else if (audioSeen)
          ctx.addIssue({ code: "custom", path: [...tp, "kind"], message: "Video tracks come before audio tracks" });
        let prevEnd = -1;
        t.clips.forEach((c, ci) => {
          const cp = [...tp, "clips", ci];
          if (clipIds.has(c.id))
            ctx.addIssue({ code: "custom", path: [...cp, "id"], message: `Clip id ${c.id} is used twice` });
          clipIds.add(c.id);
          const asset = doc.assets[c.assetId];
          if (!asset)
            ctx.addIssue({ code: "custom", path: [...cp, "assetId"], message: `Clip ${c.id} uses a missing asset` });
          else if (!trackAccepts[t.kind].includes(asset.kind))
            ctx.addIssue({ code: "custom", path: [...cp, "assetId"], message: cantHoldText(t.kind, asset.kind) });
          if (c.startUs < prevEnd)
            ctx.addIssue({
              code: "custom",
              path: [...cp, "startUs"],
              message: `Clips overlap on track ${t.name || t.id}`,
            });
          prevEnd = c.startUs + c.durationUs;
        });
      });
    }
  });
export type ProjectDocument = z.infer<typeof projectDocumentSchema>;

/** The first issue of a failed check as "path: message", for messages shown to the user. */
export function issueText(error: z.ZodError): string {
  const issue = error.issues[0];
  if (!issue) return "Invalid value";
  // Our own document checks say what is wrong in a sentence; the path only helps for field checks.
  const path = issue.path.map(String).join(".");
  return path && issue.code !== "custom" ? `${path}: ${issue.message}` : issue.message;
}
