// The inputs of an export's FFmpeg run: each clip's media from its source time (a still looped at the
// sequence's rate, a motion graphic's rendered clip), and their arguments.
import { clipSourceLength, type Asset, type Clip } from "@/foundations";
import { secondsText } from "./terms";

/**
 * From this many inputs on, each input's decoder runs on one thread. FFmpeg opens every input for the whole
 * export and keeps each decoder's frames until the end: a 1080p H.264 decoder on all cores holds about 95 MB,
 * on one thread about 37 MB (bench/export_bench.mjs). One cut plays at a time, so one thread keeps up.
 */
export const manyInputs = 8;
export const manyInputsThreads = 1;

export type Input = { options: string[]; path: string; decodes: boolean };

/** The input that gives `clip` its media, at the sequence's rate `fps`. */
export function clipInput(asset: Asset, clip: Clip, fps: string, motionFiles: Readonly<Record<string, string>> | undefined): Input {
  let path = asset.path;
  let opts: string[];
  if (asset.kind === "image") {
    opts = ["-loop", "1", "-framerate", fps, "-t", secondsText(clip.durationUs)];
  } else {
    if (asset.kind === "motion") {
      const rendered = motionFiles?.[asset.id];
      if (rendered === undefined) throw new Error(`The motion graphic "${asset.name}" wasn't rendered`);
      path = rendered;
    }
    opts = ["-ss", secondsText(clip.sourceInUs), "-t", secondsText(clipSourceLength(clip))];
  }
  return { options: opts, path, decodes: asset.kind === "video" || asset.kind === "motion" };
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
