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
  sequenceSchema,
  type Asset,
  type Clip,
  type ProjectDocument,
  type Sequence,
  keyframeExpression,
  keyframeValueAt,
  maxKeyframedScale,
  clipEnd,
  clipSourceLength,
  clipSpeed,
  clipTransform,
  formatDuration,
  kenBurnsScale,
  punchUs,
  sequenceEnd,
  zoomAnimationScale,
  type ClipTransform,
  lookFilter,
} from "@/foundations";
import { audioCodecArgs, containerArgs, defaultExportOutput, defaultVideoOutput, exportOutputSchema, outputArgs, videoCodecArgs, type ExportOutput, type Quality } from "./output";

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

/** Microseconds as seconds with exactly 6 decimals. */
export function secondsText(us: number): string {
  return (us / 1_000_000).toFixed(6);
}

/** The shortest text that reads back as the same number. */
const num = (n: number): string => (Object.is(n, -0) ? "0" : String(n));

export function dbToGain(db: number): number {
  return 10 ** (db / 20);
}

export function smoothstepExpr(e: string): string {
  return `((${e})*(${e})*(3-2*(${e})))`;
}

/** A number text "num/den" (or a plain number) as a number. */
export function fpsStringValue(text: string): number {
  const [n, d] = text.split("/");
  const value = Number(n);
  return d === undefined ? value : value / Number(d);
}

export const hdrToneMap = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";

/**
 * The largest picture FFmpeg allocates: it refuses a frame once 8 × (width + 128) × (height + 128) reaches
 * 2³¹ − 1 bytes ("Picture size … is invalid"), so such an export is refused before it starts.
 */
export function pictureFits(width: number, height: number): boolean {
  return 8 * (width + 128) * (height + 128) < 2 ** 31 - 1;
}

/**
 * From this many inputs on, each input's decoder runs on one thread. FFmpeg opens every input for the whole
 * export and keeps each decoder's frames until the end: a 1080p H.264 decoder on all cores holds about 95 MB,
 * on one thread about 37 MB (bench/export_bench.mjs). One cut plays at a time, so one thread keeps up.
 */
export const manyInputs = 8;
export const manyInputsThreads = 1;

// ---- Clip timing, clamped to the clip ------------------------------------------------------------------

type Anim = NonNullable<Clip["animIn"]>;
/** An effect's length, never longer than the clip, so that no start time falls before the clip's own. */
const within = (clip: Clip, us: number): number => Math.min(us, clip.durationUs);
const animLength = (clip: Clip, anim: Anim): number => within(clip, anim.durationUs);

// ---- Effects -------------------------------------------------------------------------------------------

/** The product of the clip's zoom factors over the time expression `t` (seconds), or "" without any. */
export function zoomExpression(clip: Clip, t: string): string {
  const D = secondsText(clip.durationUs);
  const factors: string[] = [];
  const kb = (kenBurnsScale - 1).toFixed(4);
  if (clip.kenBurns) {
    const p = `clip(${t}/${D},0,1)`;
    factors.push(clip.kenBurns === "in" ? `(1+${kb}*${p})` : `(1+${kb}*(1-${p}))`);
  }
  const z = (zoomAnimationScale - 1).toFixed(4);
  if (clip.animIn?.kind === "zoom") {
    const p = `clip(${t}/${secondsText(animLength(clip, clip.animIn))},0,1)`;
    factors.push(`(1+${z}*(1-${smoothstepExpr(p)}))`);
  }
  if (clip.animOut?.kind === "zoom") {
    const p = `clip((${D}-${t})/${secondsText(animLength(clip, clip.animOut))},0,1)`;
    factors.push(`(1+${z}*(1-${smoothstepExpr(p)}))`);
  }
  for (const punch of clip.punches ?? []) {
    const a = secondsText(punch.atUs);
    const b = secondsText(punch.atUs + punchUs);
    const p = `clip((${t}-${a})/${secondsText(punchUs)},0,1)`;
    factors.push(`(1+${punch.amount.toFixed(4)}*(1-${smoothstepExpr(p)})*gte(${t},${a})*lt(${t},${b}))`);
  }
  return factors.join("*");
}

const slideDirections: Record<string, readonly [number, number]> = {
  "slide-left": [1, 0],
  "slide-right": [-1, 0],
  "slide-up": [0, 1],
  "slide-down": [0, -1],
};

/** The overlay offset of the clip's slides on one axis, in frame fractions over timeline time `t`, or "". */
export function slideExpression(clip: Clip, axis: "x" | "y", t: string): string {
  const k = axis === "x" ? 0 : 1;
  const parts: string[] = [];
  const dirIn = clip.animIn ? slideDirections[clip.animIn.kind] : undefined;
  const cIn = dirIn?.[k] ?? 0;
  if (clip.animIn && cIn !== 0) {
    const p = `clip((${t}-${secondsText(clip.startUs)})/${secondsText(animLength(clip, clip.animIn))},0,1)`;
    parts.push(`${num(cIn)}*(1-${smoothstepExpr(p)})`);
  }
  const dirOut = clip.animOut ? slideDirections[clip.animOut.kind] : undefined;
  const cOut = dirOut?.[k] ?? 0;
  if (clip.animOut && cOut !== 0) {
    const p = `clip((${secondsText(clipEnd(clip))}-${t})/${secondsText(animLength(clip, clip.animOut))},0,1)`;
    parts.push(`${num(-cOut)}*(1-${smoothstepExpr(p)})`);
  }
  return parts.join("+");
}

const fadesAlpha = (anim: Anim | undefined): anim is Anim => anim?.kind === "fade" || anim?.kind === "zoom";

export function clipEffectFilters(clip: Clip, width: number, height: number, fps: string): string[] {
  const out: string[] = [];
  const zoom = zoomExpression(clip, `(on/(${fps}))`);
  if (zoom) out.push(`zoompan=z='${zoom}':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=${width}x${height}:fps=${fps}`);
  if (fadesAlpha(clip.animIn)) out.push(`fade=t=in:st=0:d=${secondsText(animLength(clip, clip.animIn))}:alpha=1`);
  if (fadesAlpha(clip.animOut)) {
    const d = animLength(clip, clip.animOut);
    out.push(`fade=t=out:st=${secondsText(clip.durationUs - d)}:d=${secondsText(d)}:alpha=1`);
  }
  return out;
}

const even = (v: number) => Math.max(2, Math.round(v / 2) * 2);
const scaled = (scale: number) => Math.abs(scale - 1) >= 0.000001;

export function staticScaleFilter(scale: number, width: number, height: number): string {
  return scaled(scale) ? `scale=${even(width * scale)}:${even(height * scale)}` : "";
}

type PositionTerms = { x: string[]; y: string[]; centre: boolean };

function positionText({ x, y, centre }: PositionTerms): string {
  const axis = (key: "x" | "y", size: "W" | "H", own: "w" | "h", terms: string[]) => {
    if (!centre && terms.length === 0) return "";
    const parts = [...(centre ? [`(${size}-${own})/2`] : []), ...(terms.length ? [`${size}*(${terms.join("+")})`] : [])];
    return `:${key}='${parts.join("+")}'`;
  };
  return axis("x", "W", "w", x) + axis("y", "H", "h", y);
}

const staticTerm = (v: number): string[] => (v !== 0 ? [num(v)] : []);
const slideTerm = (slide: string): string[] => (slide ? [`(${slide})`] : []);

export function staticPosition(transform: ClipTransform, slideX: string, slideY: string): string {
  return positionText({
    x: [...staticTerm(transform.x), ...slideTerm(slideX)],
    y: [...staticTerm(transform.y), ...slideTerm(slideY)],
    centre: scaled(transform.scale),
  });
}

const hasKey = (clip: Clip, p: "x" | "y" | "scale" | "rotation" | "opacity") => (clip.keyframes ?? []).some((k) => typeof k[p] === "number");

/** Seconds truncated to 4 decimals, so that a command never lands after the frame it belongs to. */
function commandTime(us: number): string {
  return (Math.floor(us / 100 + 1e-6) / 10_000).toFixed(4);
}

/** The clip's opacity as commands at each output frame where its 3-decimal value changes. */
function opacityFilter(clip: Clip, fpsNumber: number, index: number): string {
  const target = `colorchannelmixer@k${index}`;
  const step = 1_000_000 / Math.max(1, fpsNumber);
  const value = (r: number) => Math.min(1, Math.max(0, keyframeValueAt(clip, "opacity", r))).toFixed(3);
  const commands: string[] = [];
  let previous: string | null = null;
  for (let k = 0; k * step <= clip.durationUs + step; k++) {
    const r = k * step;
    const v = value(r);
    if (v !== previous) commands.push(`${commandTime(r)} ${target} aa ${v}`);
    previous = v;
  }
  return `format=rgba,sendcmd=c='${commands.join(";")}',${target}=aa=${value(0)}`;
}

/** The rotation canvas: the frame's diagonal at the largest scale, even. */
function rotationSide(clip: Clip, width: number, height: number): number {
  return Math.max(2, Math.ceil((Math.hypot(width, height) * Math.max(1, maxKeyframedScale(clip))) / 2) * 2);
}

export type KeyframeChain = { filters: string[]; position: (slideX: string, slideY: string) => string };

export function keyframeFilters(clip: Clip, width: number, height: number, fpsNumber: number, index: number): KeyframeChain {
  const T = clipTransform(clip);
  if (!clip.keyframes?.length) {
    const s = staticScaleFilter(T.scale, width, height);
    return { filters: s ? [s] : [], position: (sx, sy) => staticPosition(T, sx, sy) };
  }
  const filters: string[] = [];
  if (hasKey(clip, "opacity")) filters.push(opacityFilter(clip, fpsNumber, index));
  const s = keyframeExpression(clip, "scale", "t");
  if (s !== null) {
    const side = (n: number) => `'max(2,2*trunc(${n}*(${s})/2))'`;
    filters.push(`scale=w=${side(width)}:h=${side(height)}:eval=frame`);
  } else {
    const f = staticScaleFilter(T.scale, width, height);
    if (f) filters.push(f);
  }
  const rot = keyframeExpression(clip, "rotation", "t");
  if (rot !== null) {
    const R = rotationSide(clip, width, height);
    filters.push(`rotate=a='(${rot})*PI/180':ow=${R}:oh=${R}:c=none`);
  }
  const local = `(t-${secondsText(clip.startUs)})`;
  const kx = keyframeExpression(clip, "x", local);
  const ky = keyframeExpression(clip, "y", local);
  const centre = s !== null || rot !== null || scaled(T.scale);
  return {
    filters,
    position: (sx, sy) =>
      positionText({
        x: [...(kx !== null ? [`(${kx})`] : staticTerm(T.x)), ...slideTerm(sx)],
        y: [...(ky !== null ? [`(${ky})`] : staticTerm(T.y)), ...slideTerm(sy)],
        centre,
      }),
  };
}

/** The largest frame the clip's own chain makes: its scale at every output frame, or its rotation canvas. */
function largestFrame(clip: Clip, width: number, height: number, fpsNumber: number): { width: number; height: number } {
  let scale = clipTransform(clip).scale;
  let scaledW = scaled(scale) ? even(width * scale) : width;
  let scaledH = scaled(scale) ? even(height * scale) : height;
  if (clip.keyframes?.length && hasKey(clip, "scale")) {
    const step = 1_000_000 / Math.max(1, fpsNumber);
    scale = 0;
    for (let k = 0; k * step <= clip.durationUs + step; k++) scale = Math.max(scale, keyframeValueAt(clip, "scale", k * step));
    scaledW = Math.max(2, 2 * Math.trunc((width * scale) / 2));
    scaledH = Math.max(2, 2 * Math.trunc((height * scale) / 2));
  }
  if (clip.keyframes?.length && hasKey(clip, "rotation")) {
    const R = rotationSide(clip, width, height);
    if (R * R > scaledW * scaledH) return { width: R, height: R };
  }
  return { width: scaledW, height: scaledH };
}

/** `atempo` steps for a speed: each within the filter's 0.5 to 2. */
export function atempoChain(speed: number): string[] {
  if (speed === 1) return [];
  const out: string[] = [];
  let n = speed;
  while (n > 2) {
    out.push("atempo=2");
    n /= 2;
  }
  while (n < 0.5) {
    out.push("atempo=0.5");
    n *= 2;
  }
  out.push(`atempo=${num(Math.round(n * 1e6) / 1e6)}`);
  return out;
}

/** The colour dips of a clip: a solid colour fading out as the clip begins, or in as it ends. */
export function dipSources(clip: Clip, width: number, height: number, fps: string): { source: string; from: string; to: string }[] {
  const out: { source: string; from: string; to: string }[] = [];
  const dip = (color: string, d: number, at: number, fade: "in" | "out") => ({
    source: `color=c=${color}:s=${width}x${height}:r=${fps}:d=${secondsText(d)},format=yuva420p,fade=t=${fade}:st=0:d=${secondsText(d)}:alpha=1,setpts=PTS+${secondsText(at)}/TB`,
    from: secondsText(at),
    to: secondsText(at + d),
  });
  if (clip.dipIn) out.push(dip(clip.dipIn.color, within(clip, clip.dipIn.durationUs), clip.startUs, "out"));
  if (clip.dipOut) {
    const d = within(clip, clip.dipOut.durationUs);
    out.push(dip(clip.dipOut.color, d, clipEnd(clip) - d, "in"));
  }
  return out;
}

// ---- The builder ---------------------------------------------------------------------------------------

type Input = { options: string[]; path: string; decodes: boolean };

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
    video: { ...defaultVideoOutput, encoder: options.encoder ?? "libx264", rate: { mode: "quality", quality: options.quality ?? "high" } },
  };
  const r = exportOutputSchema.safeParse(output);
  if (!r.success) throw new Error(`These export settings can't be used: ${issueText(r.error)}`);
  return r.data;
}

function checkedSize(width: number, height: number): void {
  const ok = (n: number) => Number.isInteger(n) && n >= 2 && n % 2 === 0;
  if (!ok(width) || !ok(height) || !pictureFits(width, height)) throw new Error(`An export can't be ${width}×${height} pixels`);
}

/**
 * The sound of a window of the sequence from `fromMs` on (its length is the run's): only the audible clips
 * of `clips` (their places in the order the whole graph mixes them), each placed from the window's start.
 */
type WindowPlace = { fromMs: number; clips: ReadonlySet<number> };
/**
 * What one FFmpeg run of an export composes: the picture, the sound, or both. `over`: the mix goes over input
 * 0's sound (the windows' mix of the other clips) instead of an empty bed.
 */
type Compose = { picture: boolean; sound: boolean; firstInput: number; window?: WindowPlace; over?: boolean };
/** `sounds`: every audible clip's placed span, in the order of the mix (whatever the window holds). */
type Composed = { inputs: Input[]; segments: string[]; sounds: { startUs: number; endUs: number }[] };

/** The mix's sample rate: a whole millisecond is a whole number of its samples. */
const soundRate = 48_000;

type Context = {
  W: number;
  H: number;
  fps: string;
  fpsNumber: number;
  assetOf: (id: string) => Asset | undefined;
  motionFiles: Readonly<Record<string, string>> | undefined;
};

/** The inputs and the graph of one run over the sequence's tracks, `L` microseconds long. */
function composeGraph(cx: Context, tracks: Sequence["tracks"], background: string, L: number, what: Compose): Composed {
  const { W, H, fps, fpsNumber, assetOf } = cx;
  const Ls = secondsText(L);
  const inputs: Input[] = [];
  const segments: string[] = [];
  const audioLabels: string[] = [];
  const sounds: Composed["sounds"] = [];
  let composite = "base";

  const addInput = (asset: Asset, clip: Clip): number => {
    let path = asset.path;
    let opts: string[];
    if (asset.kind === "image") {
      opts = ["-loop", "1", "-framerate", fps, "-t", secondsText(clip.durationUs)];
    } else {
      if (asset.kind === "motion") {
        const rendered = cx.motionFiles?.[asset.id];
        if (rendered === undefined) throw new Error(`The motion graphic "${asset.name}" wasn't rendered`);
        path = rendered;
      }
      opts = ["-ss", secondsText(clip.sourceInUs), "-t", secondsText(clipSourceLength(clip))];
    }
    inputs.push({ options: opts, path, decodes: asset.kind === "video" || asset.kind === "motion" });
    return what.firstInput + inputs.length - 1;
  };

  const videoChain = (asset: Asset, clip: Clip, i: number) => {
    const frame = largestFrame(clip, W, H, fpsNumber);
    if (!pictureFits(frame.width, frame.height))
      throw new Error(
        `The clip "${asset.name}" at ${formatDuration(clip.startUs)} can't be exported: its picture would be ${frame.width}×${frame.height} pixels, ` +
          "more than FFmpeg can handle. Lower its scale or export at a smaller size.",
      );
    const speed = clipSpeed(clip);
    let chain = `[${i}:v]`;
    if (asset.probe?.hdr) chain += hdrToneMap;
    // A still is looped at the sequence's rate for the clip's length: a speed would only cut it short.
    chain += asset.kind === "image" || speed === 1 ? "setpts=PTS-STARTPTS" : `setpts=(PTS-STARTPTS)/${num(speed)}`;
    chain += `,fps=${fps},`;
    chain +=
      clip.fit === "fill"
        ? `scale=${W}:${H}:force_original_aspect_ratio=increase,crop=${W}:${H},format=yuva420p`
        : `scale=${W}:${H}:force_original_aspect_ratio=decrease,format=yuva420p,pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2:color=black@0`;
    if (clip.look) chain += `,${lookFilter(clip.look)}`;
    chain += ",setsar=1";
    for (const f of clipEffectFilters(clip, W, H, fps)) chain += `,${f}`;
    const kf = keyframeFilters(clip, W, H, fpsNumber, i);
    for (const f of kf.filters) chain += `,${f}`;
    chain += `,setpts=PTS+${secondsText(clip.startUs)}/TB[v${i}]`;
    segments.push(chain);

    const position = kf.position(slideExpression(clip, "x", "t"), slideExpression(clip, "y", "t"));
    const shown = `between(t,${secondsText(clip.startUs)},${secondsText(clipEnd(clip))})`;
    segments.push(`[${composite}][v${i}]overlay=eof_action=pass${position}:enable='${shown}'[c${i}]`);
    composite = `c${i}`;

    for (const dip of dipSources(clip, W, H, fps)) {
      const k = segments.length;
      segments.push(`${dip.source}[d${k}s]`);
      segments.push(`[${composite}][d${k}s]overlay=eof_action=pass:enable='between(t,${dip.from},${dip.to})'[d${k}]`);
      composite = `d${k}`;
    }
  };

  const audioChain = (clip: Clip, i: number) => {
    const filters = ["asetpts=PTS-STARTPTS", ...atempoChain(clipSpeed(clip)), "aresample=48000", "aformat=sample_fmts=fltp:channel_layouts=stereo"];
    if (clip.gainDb !== 0) filters.push(`volume=${dbToGain(clip.gainDb).toFixed(6)}`);
    const fadeIn = within(clip, clip.fadeInUs);
    if (fadeIn > 0) filters.push(`afade=t=in:st=0:d=${secondsText(fadeIn)}`);
    const fadeOut = within(clip, clip.fadeOutUs);
    if (fadeOut > 0) filters.push(`afade=t=out:st=${secondsText(clip.durationUs - fadeOut)}:d=${secondsText(fadeOut)}`);
    // Placed in whole milliseconds. In a window, a clip that began before it is cut by its count of samples,
    // so that each window's samples are the whole mix's there.
    const placedMs = Math.round(clip.startUs / 1000);
    const fromMs = what.window?.fromMs ?? 0;
    if (placedMs >= fromMs) filters.push(`adelay=delays=${placedMs - fromMs}:all=1`);
    else filters.push(`atrim=start_sample=${((fromMs - placedMs) * soundRate) / 1000}`, "asetpts=PTS-STARTPTS");
    segments.push(`[${i}:a]${filters.join(",")}[a${i}]`);
    audioLabels.push(`[a${i}]`);
  };

  // Every audible clip is counted in the mix's order; a window keeps its own.
  const sounding = (clip: Clip): boolean => {
    sounds.push({ startUs: clip.startUs, endUs: clipEnd(clip) });
    return what.window?.clips.has(sounds.length - 1) ?? true;
  };

  if (what.picture) segments.push(`color=c=${background}:s=${W}x${H}:r=${fps}:d=${Ls},format=yuv420p[base]`);

  const videoTracks = tracks.filter((t) => t.kind === "video").reverse();
  for (const track of videoTracks) {
    for (const clip of track.clips) {
      const asset = assetOf(clip.assetId);
      if (!asset) continue;
      const visible = !track.hidden && what.picture;
      const audible = what.sound && asset.kind === "video" && asset.probe?.hasAudio === true && !track.muted && !clip.muted && sounding(clip);
      if (!visible && !audible) continue;
      const i = addInput(asset, clip);
      if (visible) videoChain(asset, clip, i);
      if (audible) audioChain(clip, i);
    }
  }
  if (what.sound) {
    for (const track of tracks) {
      if (track.kind !== "audio" || track.muted) continue;
      for (const clip of track.clips) {
        const asset = assetOf(clip.assetId);
        // A video file without sound has nothing to give an audio track.
        if (!asset || clip.muted || (asset.kind === "video" && asset.probe?.hasAudio !== true) || !sounding(clip)) continue;
        audioChain(clip, addInput(asset, clip));
      }
    }
  }

  if (what.picture) segments.push(`[${composite}]format=yuv420p[vout]`);
  if (what.sound) {
    const bed = what.over ? "[0:a]" : "[bed]";
    if (!what.over) segments.push(`anullsrc=r=48000:cl=stereo,atrim=0:${Ls}[bed]`);
    segments.push(
      audioLabels.length === 0
        ? `${bed}anull[aout]`
        : `${bed}${audioLabels.join("")}amix=inputs=${audioLabels.length + 1}:normalize=0:duration=first:dropout_transition=0[aout]`,
    );
  }
  return { inputs, segments, sounds };
}

function inputArgs(inputs: Input[], threads: number | null): string[] {
  const args: string[] = [];
  for (const input of inputs) {
    args.push(...input.options);
    if (threads !== null && input.decodes) args.push("-threads", String(threads));
    args.push("-i", input.path);
  }
  return args;
}

// ---- Picture parts -------------------------------------------------------------------------------------

/**
 * The most decoding inputs one picture part opens. FFmpeg opens every input of a run at its start and keeps
 * each decoder and its frames (about 35 MB for 1080p H.264 on one thread) until the run ends, beside the
 * encoder's own memory; a long sequence of cuts is therefore rendered as consecutive parts of a few cuts
 * each, joined without re-encoding, so that the memory of an export does not grow with its cuts.
 */
export const partInputs = 4;
/**
 * The runner renders two parts side by side, so each part's decoders get one thread and its encoder a
 * share of the machine's threads, and libx264 a shorter lookahead: its lookahead frames (about 12 MB each at
 * 1080p) are most of an encoder's memory, and two parts at once must stay near what one run over a single
 * input takes.
 */
export const partThreads = 1;
export const partEncoderThreads = 4;
export const partLookahead = 10;

/** One part of the picture: its run's arguments and its length. */
export type PicturePart = { args: string[]; durationUs: number };

/** Whether `us` falls exactly on a frame of the rate num/den: the parts then keep the whole frame grid. */
function onFrame(us: number, fpsNum: number, fpsDen: number): boolean {
  return (us * fpsNum) % (fpsDen * 1_000_000) === 0;
}

/**
 * Where the picture may be cut into parts, each part with at most `partInputs` decoding inputs (a run of
 * overlapping clips that has more stays whole): times that no visible clip spans and that fall on a frame.
 * Empty when the picture cannot be cut.
 */
function partBounds(visible: { startUs: number; endUs: number; decodes: boolean }[], L: number, fpsNum: number, fpsDen: number): number[] {
  const clips = [...visible].sort((a, b) => a.startUs - b.startUs);
  // Runs of overlapping clips, each with the decoding inputs it holds and the first frame after it.
  type Run = { endUs: number; decodes: number };
  const runs: Run[] = [];
  for (const c of clips) {
    const last = runs[runs.length - 1];
    if (last && c.startUs < last.endUs) {
      last.endUs = Math.max(last.endUs, c.endUs);
      last.decodes += c.decodes ? 1 : 0;
    } else runs.push({ endUs: c.endUs, decodes: c.decodes ? 1 : 0 });
  }
  const bounds: number[] = [];
  let held = 0;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r]!;
    held += run.decodes;
    const next = runs[r + 1];
    if (!next || held + next.decodes <= partInputs) continue;
    // The earliest frame from the end of this run up to the start of the next one.
    const nextStart = clips.find((c) => c.startUs >= run.endUs)?.startUs ?? L;
    const frameUs = (fpsDen * 1_000_000) / fpsNum;
    let k = Math.ceil(run.endUs / frameUs - 1e-9);
    let t = Math.round(k * frameUs);
    while (t <= nextStart && !onFrame(t, fpsNum, fpsDen)) t = Math.round(++k * frameUs);
    if (t > nextStart || t <= 0 || t >= L) continue;
    bounds.push(t);
    held = 0;
  }
  return bounds;
}

/** The clips of the tracks that show within [from, to), moved so that `from` is their time 0. */
function tracksWithin(tracks: Sequence["tracks"], from: number, to: number): Sequence["tracks"] {
  return tracks
    .filter((t) => t.kind === "video" && !t.hidden)
    .map((t) => ({
      ...t,
      clips: t.clips.filter((c) => c.startUs >= from && clipEnd(c) <= to).map((c) => ({ ...c, startUs: c.startUs - from })),
    }));
}

// ---- Sound windows -------------------------------------------------------------------------------------

/**
 * The most clips one window of the sound mixes. One run of the sound opens every input for the whole run
 * (about 2.5 MB each), so a sound of many clips is mixed window by window, each run opening only the clips
 * that sound in it; the runner pumps the windows in order into one encoder.
 */
export const soundInputs = 8;
/**
 * How far past its nominal end a clip counts as sounding: its tempo-changed sound may run a few samples
 * over. A clip included where it adds nothing adds zeros.
 */
export const soundMarginUs = 50_000;

/**
 * The most clips that span many windows (three or more: a music bed under the cuts) which the sound's encoder
 * mixes itself over the windows' sound, so that they are decoded once instead of from their start in every
 * window. Only clips last in the mix's order go there: amix adds its inputs in order, so the encoder adding
 * them to the windows' sum adds the same floats as the whole mix does.
 */
export const bedInputs = 4;

/** One window of the sound: its run's arguments (its mix on "[aout]", without its output) and its length. */
export type SoundWindow = { args: string[]; durationUs: number };

type WindowSpan = { fromUs: number; toUs: number; clips: number[] };

/**
 * Consecutive windows covering [0, L), their edges on whole milliseconds (the clips' placed starts), each
 * holding at most `soundInputs` of the clips that overlap it; where more overlap than that, a window still
 * moves on to the next start.
 */
export function soundSpans(sounds: { startUs: number; endUs: number }[], L: number): WindowSpan[] {
  const spans = sounds.map((c, i) => ({ i, from: Math.round(c.startUs / 1000) * 1000, to: Math.ceil(c.endUs / 1000) * 1000 + soundMarginUs }));
  const starts = [...new Set(spans.map((c) => c.from))].filter((t) => t > 0 && t < L).sort((a, b) => a - b);
  const overlapping = (from: number, to: number) => spans.filter((c) => c.from < to && c.to > from).map((c) => c.i);
  const out: WindowSpan[] = [];
  let from = 0;
  let next = 0;
  while (from < L) {
    while (next < starts.length && starts[next]! <= from) next++;
    let to = next < starts.length ? starts[next]! : L;
    for (let k = next + 1; k <= starts.length; k++) {
      const further = k < starts.length ? starts[k]! : L;
      if (overlapping(from, further).length > soundInputs) break;
      to = further;
    }
    out.push({ fromUs: from, toUs: to, clips: overlapping(from, to) });
    from = to;
  }
  return out;
}

// ---- The builder ---------------------------------------------------------------------------------------

type Prepared = { sequence: Sequence; L: number; output: ExportOutput; cx: Context; whole: Composed; limitThreads: boolean };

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
  const cx: Context = { W, H, fps, fpsNumber, assetOf, motionFiles: options.motionFiles };
  const whole = composeGraph(cx, sequence.tracks, sequence.background, L, { picture: hasVideo, sound: true, firstInput: 0 });
  return { sequence, L, output, cx, whole, limitThreads: whole.inputs.length >= manyInputs };
}

/** The export as one FFmpeg run. */
export function buildExportArgs(doc: ProjectDocument, sequenceId: string, options: ExportBuildOptions): ExportArgs {
  const { L, output, cx, whole, limitThreads } = prepare(doc, sequenceId, options);
  const args = [...inputArgs(whole.inputs, limitThreads ? manyInputsThreads : null), "-filter_complex", whole.segments.join(";"), ...outputArgs(output, output.fps ?? cx.fps), "-t", secondsText(L)];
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
export function buildExportParts(doc: ProjectDocument, sequenceId: string, options: ExportBuildOptions): ExportParts | null {
  const { sequence, L, output, cx, whole, limitThreads } = prepare(doc, sequenceId, options);
  // Parts keep the sequence's frame grid, so only an export at the sequence's own rate is cut.
  if (!output.video || !limitThreads || (output.fps !== null && output.fps !== cx.fps)) return null;
  const parts = pictureParts(cx, sequence, L, output);
  if (parts.length < 2) return null;
  const sound = composeGraph(cx, sequence.tracks, sequence.background, L, { picture: false, sound: true, firstInput: 1 });
  const tag = videoCodecArgs(output.video).args.indexOf("-tag:v");
  const encoding = [
    ...(tag >= 0 ? videoCodecArgs(output.video).args.slice(tag, tag + 2) : []),
    ...audioCodecArgs(output.audio),
    ...containerArgs(output),
    "-t",
    secondsText(L),
  ];
  const inputs = whole.inputs.map((x) => x.path);
  const mixed = (c: Composed) => [...inputArgs(c.inputs, null), "-filter_complex", c.segments.join(";"), "-map", "[aout]"];
  if (sound.inputs.length <= soundInputs) return { parts, args: [...mixed(sound), ...encoding], durationUs: L, inputs };
  // Windows of the mix: the same inputs in the same order, so each window adds the same samples as the whole
  // mix there (x + 0 is x), and their edges are whole samples, so their lengths add up to the whole.
  const beds = bedClips(sound.sounds, L);
  const rest = sound.sounds.map((_, i) => i).filter((i) => !beds.has(i));
  const soundWindows = soundSpans(rest.map((i) => sound.sounds[i]!), L).map(({ fromUs, toUs, clips }): SoundWindow => {
    const length = toUs - fromUs;
    const w = composeGraph(cx, sequence.tracks, sequence.background, length, { picture: false, sound: true, firstInput: 0, window: { fromMs: fromUs / 1000, clips: new Set(clips.map((k) => rest[k]!)) } });
    return { args: [...mixed(w), "-t", secondsText(length)], durationUs: length };
  });
  if (beds.size === 0) return { parts, soundWindows, args: encoding, durationUs: L, inputs };
  const over = composeGraph(cx, sequence.tracks, sequence.background, L, { picture: false, sound: true, firstInput: 1, window: { fromMs: 0, clips: beds }, over: true });
  return { parts, soundWindows, args: [...mixed(over), ...encoding], durationUs: L, inputs };
}

/** The clips, last in the mix's order, that the sound's encoder mixes over the windows (`bedInputs`). */
function bedClips(sounds: { startUs: number; endUs: number }[], L: number): Set<number> {
  const spanned = new Array<number>(sounds.length).fill(0);
  for (const w of soundSpans(sounds, L)) for (const i of w.clips) spanned[i]! += 1;
  const beds = new Set<number>();
  for (let i = sounds.length - 1; i >= 0 && beds.size < bedInputs && spanned[i]! >= 3; i--) beds.add(i);
  return beds;
}

/** The picture as consecutive parts of at most `partInputs` decoding inputs each, or [] when it cannot be cut. */
function pictureParts(cx: Context, sequence: Sequence, L: number, output: ExportOutput): PicturePart[] {
  const visible: { startUs: number; endUs: number; decodes: boolean }[] = [];
  for (const track of sequence.tracks) {
    if (track.kind !== "video" || track.hidden) continue;
    for (const clip of track.clips) {
      const asset = cx.assetOf(clip.assetId);
      if (asset) visible.push({ startUs: clip.startUs, endUs: clipEnd(clip), decodes: asset.kind === "video" || asset.kind === "motion" });
    }
  }
  const bounds = partBounds(visible, L, sequence.fps.num, sequence.fps.den);
  if (bounds.length === 0 || !output.video) return [];
  const v = videoCodecArgs(output.video);
  // A codec tag is the container's business: the join sets it.
  const codec = v.args.filter((a, i) => a !== "-tag:v" && v.args[i - 1] !== "-tag:v");
  const encoderLimits = [...(codec[codec.indexOf("-c:v") + 1] === "libx264" ? ["-rc-lookahead", String(partLookahead)] : []), "-threads", String(partEncoderThreads)];
  const rate = output.fps ?? cx.fps;
  const edges = [0, ...bounds, L];
  const parts: PicturePart[] = [];
  for (let p = 0; p + 1 < edges.length; p++) {
    const from = edges[p]!;
    const length = edges[p + 1]! - from;
    const part = composeGraph(cx, tracksWithin(sequence.tracks, from, edges[p + 1]!), sequence.background, length, { picture: true, sound: false, firstInput: 0 });
    const args = [
      ...inputArgs(part.inputs, partThreads),
      "-filter_complex",
      part.segments.join(";"),
      "-map",
      "[vout]",
      ...codec,
      ...encoderLimits,
      "-pix_fmt",
      v.pixFmt,
      "-r",
      rate,
      "-t",
      secondsText(length),
    ];
    parts.push({ args, durationUs: length });
  }
  return parts;
}
