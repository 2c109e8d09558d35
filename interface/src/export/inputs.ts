// The inputs of an export's FFmpeg run: each clip's media from its source time (a still looped at the
// sequence's rate, a motion graphic's rendered clip), and their arguments.
import type { Asset, Clip } from "@/foundations";
import { secondsText } from "./terms";
import { seekMarginUs, sourceSeek } from "./timing";

/**
 * From this many inputs on, each input's decoder runs on one thread. FFmpeg opens every input for the whole
 * export and keeps each decoder's frames until the end: a 1080p H.264 decoder on all cores holds about 95 MB,
 * on one thread about 37 MB (bench/export_bench.mjs). One cut plays at a time, so one thread keeps up.
 */
export const manyInputs = 8;
export const manyInputsThreads = 1;

/** `sourceUs`: the file's time at the clip's start, as the input's frames and samples carry it. */
export type Input = { options: string[]; path: string; decodes: boolean; sourceUs: number };

/** The input that gives `clip` its media, at the sequence's rate `fps` (frames a second). */
export function clipInput(
  asset: Asset,
  clip: Clip,
  fps: string,
  fpsNumber: number,
  motionFiles: Readonly<Record<string, string>> | undefined,
): Input {
  let path = asset.path;
  if (asset.kind === "image") {
    // A frame more than the clip, so that its last frame is there whatever the rounding.
    const opts = [
      "-loop",
      "1",
      "-framerate",
      fps,
      "-t",
      secondsText(clip.durationUs + Math.ceil(1_000_000 / fpsNumber)),
    ];
    return { options: opts, path, decodes: false, sourceUs: 0 };
  }
  if (asset.kind === "motion") {
    const rendered = motionFiles?.[asset.id];
    if (rendered === undefined) throw new Error(`The motion graphic "${asset.name}" wasn't rendered`);
    path = rendered;
  }
  // Read from a little before the source in (the file's frame shown first may begin before it), with the
  // file's own times.
  const opts = sourceSeek(clip.sourceInUs, seekMarginUs(asset.probe?.fps, asset.probe?.vfr === true));
  return { options: opts, path, decodes: asset.kind === "video" || asset.kind === "motion", sourceUs: clip.sourceInUs };
}

export function inputArgs(inputs: Input[], threads: number | null): string[] {
  const args: string[] = [];
  for (const input of inputs) {
    args.push(...input.options);
    if (threads !== null && input.decodes) args.push("-threads", String(threads));
    args.push("-i", input.path);
  }
  return args;
}
