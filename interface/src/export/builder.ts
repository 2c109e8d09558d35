// The FFmpeg argument list of an export: one input per media use, one filter graph that composites every
// visible clip over the sequence's colour and mixes every audible clip over a silent bed, then the output
// options. The list names no output file; the backend's export runner adds its own options in front and
// the export target last.
//
// Only checked values reach the graph: the sequence and each asset used are read through their schemas, so
// times, speeds, gains, transforms and keyframes are finite numbers within their ranges, colours are
// "#rrggbb", looks, fits, animations and dips are enumerations. Names and paths never enter the graph:
// a path is only ever the value of an "-i".
import {
  assetSchema,
  issueText,
  sequenceEnd,
  sequenceSchema,
  type Asset,
  type ProjectDocument,
  type Sequence,
} from "@/foundations";
import { composeGraph, type Composed, type Context } from "./graph";
import { inputArgs, manyInputs, manyInputsThreads } from "./inputs";
import {
  audioCodecArgs,
  containerArgs,
  defaultExportOutput,
  defaultVideoOutput,
  exportOutputSchema,
  outputArgs,
  videoCodecArgs,
  type ExportOutput,
  type Quality,
} from "./output";
import { secondsText } from "./terms";
import { pictureFits } from "./videoChain";
import { bedClips, pictureParts, soundInputs, soundSpans, type PicturePart, type SoundWindow } from "./windows";

// The stages, for their tests and the export's other modules.
export { dbToGain } from "./audioChain";
export { manyInputs, manyInputsThreads } from "./inputs";
export { fpsStringValue, secondsText, smoothstepExpr } from "./terms";
export {
  clipEffectFilters,
  dipSources,
  hdrToneMap,
  keyframeFilters,
  pictureFits,
  slideExpression,
  staticPosition,
  staticScaleFilter,
  zoomExpression,
  type KeyframeChain,
} from "./videoChain";
export {
  bedInputs,
  partEncoderThreads,
  partInputs,
  partLookahead,
  partThreads,
  soundInputs,
  soundMarginUs,
  soundSpans,
  type PicturePart,
  type SoundWindow,
} from "./windows";

export type ExportBuildOptions = {
  /** The export frame, even numbers of pixels. */
  width: number;
  height: number;
  output?: ExportOutput;
  /** Motion asset id → its rendered clip. */
  motionFiles?: Readonly<Record<string, string>>;
  /** Used only without `output`: the default output with this encoder and constant quality. */
  encoder?: string;
  quality?: Quality;
};

export type ExportArgs = { args: string[]; durationUs: number; inputs: string[] };
/**
 * `parts`: the picture's runs in order, each a full argument list without its output, `durationUs` long.
 * `soundWindows`: with many sound inputs, the sound's runs in order, each its window's mix without its output.
 */
export type ExportParts = ExportArgs & { parts: PicturePart[]; soundWindows?: SoundWindow[] };

function checkedSequence(doc: ProjectDocument, sequenceId: string): Sequence {
  const raw = doc.sequences[sequenceId];
  if (!raw) throw new Error(`Sequence ${sequenceId} not found`);
  const r = sequenceSchema.safeParse(raw);
  if (!r.success) throw new Error(`The sequence can't be exported: ${issueText(r.error)}`);
  return r.data;
}

function checkedOutput(options: ExportBuildOptions): ExportOutput {
  const output = options.output ?? {
    ...defaultExportOutput,
    video: {
      ...defaultVideoOutput,
      encoder: options.encoder ?? "libx264",
      rate: { mode: "quality", quality: options.quality ?? "high" },
    },
  };
  const r = exportOutputSchema.safeParse(output);
  if (!r.success) throw new Error(`These export settings can't be used: ${issueText(r.error)}`);
  return r.data;
}

function checkedSize(width: number, height: number): void {
  const ok = (n: number) => Number.isInteger(n) && n >= 2 && n % 2 === 0;
  if (!ok(width) || !ok(height) || !pictureFits(width, height))
    throw new Error(`An export can't be ${width}×${height} pixels`);
}

type Prepared = {
  sequence: Sequence;
  L: number;
  output: ExportOutput;
  cx: Context;
  whole: Composed;
  limitThreads: boolean;
};

function prepare(doc: ProjectDocument, sequenceId: string, options: ExportBuildOptions): Prepared {
  const sequence = checkedSequence(doc, sequenceId);
  const L = sequenceEnd(sequence);
  if (L <= 0) throw new Error("The timeline is empty");
  const output = checkedOutput(options);
  const hasVideo = output.video !== null;
  const W = options.width;
  const H = options.height;
  if (hasVideo) checkedSize(W, H);
  const fps = `${sequence.fps.num}/${sequence.fps.den}`;
  const fpsNumber = sequence.fps.num / sequence.fps.den;

  const assets = new Map<string, Asset>();
  const assetOf = (id: string): Asset | undefined => {
    const known = assets.get(id);
    if (known) return known;
    const raw = doc.assets[id];
    if (!raw) return undefined;
    const r = assetSchema.safeParse(raw);
    if (!r.success) throw new Error(`The media "${raw.name}" can't be exported: ${issueText(r.error)}`);
    assets.set(id, r.data);
    return r.data;
  };
  const cx: Context = { W, H, fps, rate: sequence.fps, fpsNumber, assetOf, motionFiles: options.motionFiles };
  const whole = composeGraph(cx, sequence.tracks, sequence.background, L, {
    picture: hasVideo,
    sound: true,
    firstInput: 0,
  });
  return { sequence, L, output, cx, whole, limitThreads: whole.inputs.length >= manyInputs };
}

/** The export as one FFmpeg run. */
export function buildExportArgs(doc: ProjectDocument, sequenceId: string, options: ExportBuildOptions): ExportArgs {
  const { L, output, cx, whole, limitThreads } = prepare(doc, sequenceId, options);
  const args = [
    ...inputArgs(whole.inputs, limitThreads ? manyInputsThreads : null),
    "-filter_complex",
    whole.segments.join(";"),
    ...outputArgs(output, output.fps ?? cx.fps),
    "-t",
    secondsText(L),
  ];
  return { args, durationUs: L, inputs: whole.inputs.map((x) => x.path) };
}

/**
 * The export in parts, when its picture has many inputs and can be cut: the picture's parts, each a run of
 * its own, and `args`, the sound of the whole sequence with the container's options. The runner renders the
 * sound beside the parts (its inputs count from 1: input 0 is the joined picture's place) and then copies the
 * joined picture and the sound into the target, with the codec tag and the container's options from `args`.
 * With more than `soundInputs` sound inputs the mix comes as `soundWindows`, and `args`' input 0 is the
 * windows' sound, one after the other: `args` then has no inputs of its own, or only the clips that span
 * many windows (`bedInputs`), mixed over input 0.
 * Null when one run is the way (`buildExportArgs`).
 */
export function buildExportParts(
  doc: ProjectDocument,
  sequenceId: string,
  options: ExportBuildOptions,
): ExportParts | null {
  const { sequence, L, output, cx, whole, limitThreads } = prepare(doc, sequenceId, options);
  // Parts keep the sequence's frame grid, so only an export at the sequence's own rate is cut.
  if (!output.video || !limitThreads || (output.fps !== null && output.fps !== cx.fps)) return null;
  const parts = pictureParts(cx, sequence, L, output);
  if (parts.length < 2) return null;
  const sound = composeGraph(cx, sequence.tracks, sequence.background, L, {
    picture: false,
    sound: true,
    firstInput: 1,
  });
  const tag = videoCodecArgs(output.video).args.indexOf("-tag:v");
  const encoding = [
    ...(tag >= 0 ? videoCodecArgs(output.video).args.slice(tag, tag + 2) : []),
    ...audioCodecArgs(output.audio),
    ...containerArgs(output),
    "-t",
    secondsText(L),
  ];
  const inputs = whole.inputs.map((x) => x.path);
  const mixed = (c: Composed) => [
    ...inputArgs(c.inputs, null),
    "-filter_complex",
    c.segments.join(";"),
    "-map",
    "[aout]",
  ];
  if (sound.inputs.length <= soundInputs) return { parts, args: [...mixed(sound), ...encoding], durationUs: L, inputs };
  // Windows of the mix: the same inputs in the same order, so each window adds the same samples as the whole
  // mix there (x + 0 is x), and their edges are whole samples, so their lengths add up to the whole.
  const beds = bedClips(sound.sounds, L);
  const rest = sound.sounds.map((_, i) => i).filter((i) => !beds.has(i));
  const soundWindows = soundSpans(
    rest.map((i) => sound.sounds[i]!),
    L,
  ).map(({ fromUs, toUs, clips }): SoundWindow => {
    const length = toUs - fromUs;
    const w = composeGraph(cx, sequence.tracks, sequence.background, length, {
      picture: false,
      sound: true,
      firstInput: 0,
      window: { fromMs: fromUs / 1000, clips: new Set(clips.map((k) => rest[k]!)) },
    });
    return { args: [...mixed(w), "-t", secondsText(length)], durationUs: length };
  });
  if (beds.size === 0) return { parts, soundWindows, args: encoding, durationUs: L, inputs };
  const over = composeGraph(cx, sequence.tracks, sequence.background, L, {
    picture: false,
    sound: true,
    firstInput: 1,
    window: { fromMs: 0, clips: beds },
    over: true,
  });
  return { parts, soundWindows, args: [...mixed(over), ...encoding], durationUs: L, inputs };
}
