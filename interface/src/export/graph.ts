// The filter graph of one FFmpeg run of an export: its inputs, the picture composited over the sequence's
// colour, track by track, and the sound of every audible clip mixed over a silent bed (or over the windows'
// mix of the others).
import { clipEnd, type Asset, type Clip, type Sequence } from "@/foundations";
import { audioChain } from "./audioChain";
import { clipInput, type Input } from "./inputs";
import { secondsText } from "./terms";
import { frameAtOrAfter, frameEdgeSeconds, frameSpan, frameTimeUs, type FrameSpan } from "./timing";
import { videoChain, type PictureFrame } from "./videoChain";

/**
 * The sound of a window of the sequence from `fromMs` on (its length is the run's): only the audible clips
 * of `clips` (their places in the order the whole graph mixes them), each placed from the window's start.
 */
export type WindowPlace = { fromMs: number; clips: ReadonlySet<number> };
/**
 * What one FFmpeg run of an export composes: the picture, the sound, or both. `over`: the mix goes over input
 * 0's sound (the windows' mix of the other clips) instead of an empty bed.
 */
export type Compose = {
  picture: boolean;
  sound: boolean;
  firstInput: number;
  window?: WindowPlace;
  over?: boolean;
  frames?: FrameSpan;
};
/** `sounds`: every audible clip's placed span, in the order of the mix (whatever the window holds). */
export type Composed = { inputs: Input[]; segments: string[]; sounds: { startUs: number; endUs: number }[] };

export type Context = PictureFrame & {
  assetOf: (id: string) => Asset | undefined;
  motionFiles: Readonly<Record<string, string>> | undefined;
};

/**
 * The inputs and the graph of one run over the sequence's tracks, `L` microseconds long; its picture holds
 * the sequence's frames `what.frames` (a part of it), or all of them, and only the clips shown on them.
 */
export function composeGraph(
  cx: Context,
  tracks: Sequence["tracks"],
  background: string,
  L: number,
  what: Compose,
): Composed {
  const { W, H, fps, rate, assetOf } = cx;
  const Ls = secondsText(L);
  const frames = what.frames ?? { first: 0, count: frameAtOrAfter(L, rate) };
  const run = { ...frames, startUs: frameTimeUs(frames.first, rate) };
  const shownIn = (clip: Clip): boolean => {
    const span = frameSpan(clip.startUs, clipEnd(clip), rate);
    return span.count > 0 && span.first >= frames.first && span.first + span.count <= frames.first + frames.count;
  };
  const inputs: Input[] = [];
  const segments: string[] = [];
  const audioLabels: string[] = [];
  const sounds: Composed["sounds"] = [];
  let composite = "base";

  const addInput = (asset: Asset, clip: Clip): number => {
    inputs.push(clipInput(asset, clip, fps, cx.fpsNumber, cx.motionFiles));
    return what.firstInput + inputs.length - 1;
  };
  const sourceOf = (i: number): number => inputs[i - what.firstInput]!.sourceUs;
  const addSound = (clip: Clip, i: number) => {
    segments.push(audioChain(clip, i, sourceOf(i), what.window?.fromMs ?? 0));
    audioLabels.push(`[a${i}]`);
  };

  // Every audible clip is counted in the mix's order; a window keeps its own.
  const sounding = (clip: Clip): boolean => {
    sounds.push({ startUs: clip.startUs, endUs: clipEnd(clip) });
    return what.window?.clips.has(sounds.length - 1) ?? true;
  };

  // The base holds exactly the run's frames.
  if (what.picture)
    segments.push(
      `color=c=${background}:s=${W}x${H}:r=${fps}:d=${frameEdgeSeconds(frames.count, rate)},format=yuv420p[base]`,
    );

  const videoTracks = tracks.filter((t) => t.kind === "video").reverse();
  for (const track of videoTracks) {
    for (const clip of track.clips) {
      const asset = assetOf(clip.assetId);
      if (!asset) continue;
      const visible = !track.hidden && what.picture && shownIn(clip);
      const audible =
        what.sound &&
        asset.kind === "video" &&
        asset.probe?.hasAudio === true &&
        !track.muted &&
        !clip.muted &&
        sounding(clip);
      if (!visible && !audible) continue;
      const i = addInput(asset, clip);
      if (visible) composite = videoChain(cx, run, asset, clip, i, sourceOf(i), composite, segments);
      if (audible) addSound(clip, i);
    }
  }
  if (what.sound) {
    for (const track of tracks) {
      if (track.kind !== "audio" || track.muted) continue;
      for (const clip of track.clips) {
        const asset = assetOf(clip.assetId);
        // A video file without sound has nothing to give an audio track.
        if (!asset || clip.muted || (asset.kind === "video" && asset.probe?.hasAudio !== true) || !sounding(clip))
          continue;
        addSound(clip, addInput(asset, clip));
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
