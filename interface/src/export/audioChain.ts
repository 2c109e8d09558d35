// The sound chain of an audible clip: its tempo, level and fades, resampled to the mix's format and placed
// at its time (in a window of the sound, from the window's start).
import { clipSpeed, type Clip } from "@/foundations";
import { secondsText, within } from "./terms";
import { soundRate, tempoFilters } from "./timing";

export function dbToGain(db: number): number {
  return 10 ** (db / 20);
}

/**
 * The segment that makes clip `i`'s sound, labelled "[a<i>]", for a mix that starts at `fromMs`; its input's
 * samples carry the file's own times, `sourceUs` at the clip's start.
 */
export function audioChain(clip: Clip, i: number, sourceUs: number, fromMs: number): string {
  // From the source in (the file is read from a little before it), at the mix's rate, at the clip's speed
  // with its content where it belongs, and no longer than the clip.
  const filters = [
    `atrim=start=${secondsText(sourceUs)}`,
    "asetpts=PTS-STARTPTS",
    `aresample=${soundRate}`,
    ...tempoFilters(clipSpeed(clip)),
  ];
  filters.push(
    `atrim=end_sample=${Math.round((clip.durationUs * soundRate) / 1_000_000)}`,
    "aformat=sample_fmts=fltp:channel_layouts=stereo",
  );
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
