// The picture chain of a visible clip: its decode to the export's frame, look, effects, keyframes and
// position, laid over the picture so far, and its colour dips.
import {
  keyframeExpression,
  keyframeValueAt,
  lookFilter,
  maxKeyframedScale,
  clipEnd,
  clipSpeed,
  clipTransform,
  formatDuration,
  kenBurnsScale,
  punchUs,
  zoomAnimationScale,
  type Asset,
  type Clip,
  type ClipTransform,
  type Fps,
} from "@/foundations";
import { animLength, num, secondsText, smoothstepExpr, within, type Anim } from "./terms";
import { clipFrameFilters, frameEdgeSeconds, frameSpan, type FrameSpan } from "./timing";

export const hdrToneMap =
  "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";

/**
 * The largest picture FFmpeg allocates: it refuses a frame once 8 × (width + 128) × (height + 128) reaches
 * 2³¹ − 1 bytes ("Picture size … is invalid"), so such an export is refused before it starts.
 */
export function pictureFits(width: number, height: number): boolean {
  return 8 * (width + 128) * (height + 128) < 2 ** 31 - 1;
}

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
  if (zoom)
    out.push(`zoompan=z='${zoom}':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=${width}x${height}:fps=${fps}`);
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
    const parts = [
      ...(centre ? [`(${size}-${own})/2`] : []),
      ...(terms.length ? [`${size}*(${terms.join("+")})`] : []),
    ];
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

const hasKey = (clip: Clip, p: "x" | "y" | "scale" | "rotation" | "opacity") =>
  (clip.keyframes ?? []).some((k) => typeof k[p] === "number");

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

export function keyframeFilters(
  clip: Clip,
  width: number,
  height: number,
  fpsNumber: number,
  index: number,
): KeyframeChain {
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
    for (let k = 0; k * step <= clip.durationUs + step; k++)
      scale = Math.max(scale, keyframeValueAt(clip, "scale", k * step));
    scaledW = Math.max(2, 2 * Math.trunc((width * scale) / 2));
    scaledH = Math.max(2, 2 * Math.trunc((height * scale) / 2));
  }
  if (clip.keyframes?.length && hasKey(clip, "rotation")) {
    const R = rotationSide(clip, width, height);
    if (R * R > scaledW * scaledH) return { width: R, height: R };
  }
  return { width: scaledW, height: scaledH };
}

/**
 * The colour dips of a clip: a solid colour fading out as the clip begins, or in as it ends, on the frames
 * its span covers, counted from the run's frame `firstFrame`.
 */
export function dipSources(
  clip: Clip,
  width: number,
  height: number,
  rate: Fps,
  firstFrame = 0,
): { source: string; from: string; to: string }[] {
  const out: { source: string; from: string; to: string }[] = [];
  const dip = (color: string, d: number, at: number, fade: "in" | "out") => {
    const span = frameSpan(at, at + d, rate);
    const first = span.first - firstFrame;
    return {
      source: `color=c=${color}:s=${width}x${height}:r=${rate.num}/${rate.den}:d=${frameEdgeSeconds(span.count, rate)},format=yuva420p,fade=t=${fade}:st=0:d=${secondsText(d)}:alpha=1,setpts=PTS+${first}`,
      from: frameEdgeSeconds(first, rate),
      to: frameEdgeSeconds(first + span.count, rate),
    };
  };
  if (clip.dipIn) out.push(dip(clip.dipIn.color, within(clip, clip.dipIn.durationUs), clip.startUs, "out"));
  if (clip.dipOut) {
    const d = within(clip, clip.dipOut.durationUs);
    out.push(dip(clip.dipOut.color, d, clipEnd(clip) - d, "in"));
  }
  return out;
}

/** The export's frame and rate, as every picture chain uses them. */
export type PictureFrame = { W: number; H: number; fps: string; rate: Fps; fpsNumber: number };

/**
 * The frames of the sequence one run holds: from frame `first` on, `count` of them (a part of the picture, or
 * the whole), and where its time 0 lies on the sequence's, in microseconds.
 */
export type FrameRun = FrameSpan & { startUs: number };

/**
 * Adds the chain of `clip` (input `i`, whose frames carry the file's time `sourceUs` at the clip's start) to
 * `segments`, laid over the picture labelled `composite` on the frames of `run`, then its dips over that;
 * answers the label of the picture it leaves.
 */
export function videoChain(
  frame: PictureFrame,
  run: FrameRun,
  asset: Asset,
  clip: Clip,
  i: number,
  sourceUs: number,
  composite: string,
  segments: string[],
): string {
  const { W, H, fps, rate, fpsNumber } = frame;
  const frameSize = largestFrame(clip, W, H, fpsNumber);
  if (!pictureFits(frameSize.width, frameSize.height))
    throw new Error(
      `The clip "${asset.name}" at ${formatDuration(clip.startUs)} can't be exported: its picture would be ${frameSize.width}×${frameSize.height} pixels, ` +
        "more than FFmpeg can handle. Lower its scale or export at a smaller size.",
    );
  // A still is looped at the sequence's rate for the clip's length: a speed would only cut it short.
  const speed = asset.kind === "image" ? 1 : clipSpeed(clip);
  const span = frameSpan(clip.startUs, clipEnd(clip), rate);
  const first = span.first - run.first;
  let chain = `[${i}:v]`;
  if (asset.probe?.hdr) chain += hdrToneMap;
  chain += clipFrameFilters(clip.startUs, sourceUs, speed, span, rate).join(",") + ",";
  chain +=
    clip.fit === "fill"
      ? `scale=${W}:${H}:force_original_aspect_ratio=increase,crop=${W}:${H},format=yuva420p`
      : `scale=${W}:${H}:force_original_aspect_ratio=decrease,format=yuva420p,pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2:color=black@0`;
  if (clip.look) chain += `,${lookFilter(clip.look)}`;
  chain += ",setsar=1";
  for (const f of clipEffectFilters(clip, W, H, fps)) chain += `,${f}`;
  // The overlay's times (slides, keyframed places) count from the run's time 0.
  const placed = run.startUs !== 0 ? { ...clip, startUs: clip.startUs - run.startUs } : clip;
  const kf = keyframeFilters(placed, W, H, fpsNumber, i);
  for (const f of kf.filters) chain += `,${f}`;
  // On the run's frames from here: its frame `first` is the clip's frame 0.
  chain += `,setpts=PTS+${first}[v${i}]`;
  segments.push(chain);

  const position = kf.position(slideExpression(placed, "x", "t"), slideExpression(placed, "y", "t"));
  const shown = `between(t,${frameEdgeSeconds(first, rate)},${frameEdgeSeconds(first + span.count, rate)})`;
  segments.push(`[${composite}][v${i}]overlay=eof_action=pass${position}:enable='${shown}'[c${i}]`);
  composite = `c${i}`;

  for (const dip of dipSources(clip, W, H, rate, run.first)) {
    const k = segments.length;
    segments.push(`${dip.source}[d${k}s]`);
    segments.push(`[${composite}][d${k}s]overlay=eof_action=pass:enable='between(t,${dip.from},${dip.to})'[d${k}]`);
    composite = `d${k}`;
  }
  return composite;
}
