// The sound chain of an audible clip: its tempo, level and fades, resampled to the mix's format and placed
// at its time (in a window of the sound, from the window's start).
import { clipSpeed, type Clip } from "@/foundations";
import { num, secondsText, within } from "./terms";

export function dbToGain(db: number): number {
  return 10 ** (db / 20);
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

/** The mix's sample rate: a whole millisecond is a whole number of its samples. */
export const soundRate = 48_000;

/** The segment that makes clip `i`'s sound, labelled "[a<i>]", for a mix that starts at `fromMs`. */
export function audioChain(clip: Clip, i: number, fromMs: number): string {
  const filters = ["asetpts=PTS-STARTPTS", ...atempoChain(clipSpeed(clip)), "aresample=48000", "aformat=sample_fmts=fltp:channel_layouts=stereo"];
  if (clip.gainDb !== 0) filters.push(`volume=${dbToGain(clip.gainDb).toFixed(6)}`);
  const fadeIn = within(clip, clip.fadeInUs);
  if (fadeIn > 0) filters.push(`afade=t=in:st=0:d=${secondsText(fadeIn)}`);
  const fadeOut = within(clip, clip.fadeOutUs);
  if (fadeOut > 0) filters.push(`afade=t=out:st=${secondsText(clip.durationUs - fadeOut)}:d=${secondsText(fadeOut)}`);
  // Placed in whole milliseconds. In a window, a clip that began before it is cut by its count of samples,
  // so that each window's samples are the whole mix's there.
  const placedMs = Math.round(clip.startUs / 1000);
  if (placedMs >= fromMs) filters.push(`adelay=delays=${placedMs - fromMs}:all=1`);
  else filters.push(`atrim=start_sample=${((fromMs - placedMs) * soundRate) / 1000}`, "asetpts=PTS-STARTPTS");
  return `[${i}:a]${filters.join(",")}[a${i}]`;
}
