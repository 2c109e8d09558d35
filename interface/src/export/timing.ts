// The export's time on the sequence's frame grid. Frame n of a sequence at num/den frames a second lies at
// n × den / num seconds exactly; the preview stands on it at that time rounded to a microsecond and shows a
// clip there when the clip starts at or before that time and ends after it. Every time the export graph
// holds (which file frame each clip shows on each frame, when each clip and dip is shown, the parts' edges,
// the sequence's own length) is counted in these frames, so that no time is rounded twice and no filter's
// own rounding of seconds decides a frame.
import type { Fps } from "@/foundations";

/** How far past a frame's time a file's frame may lie and still count as there (a thousandth of a frame). */
export const frameTolerance = 0.001;

/** The first frame at or after `us`: the least n whose time, rounded to a microsecond, is at least `us`. */
export function frameAtOrAfter(us: number, fps: Fps): number {
  // round(x) ≥ us exactly when x ≥ us − ½, so n ≥ (2·us − 1)·num / (2·den·10⁶), in integers.
  const a = (2n * BigInt(Math.round(us)) - 1n) * BigInt(fps.num);
  const b = 2n * BigInt(fps.den) * 1_000_000n;
  return Number(a > 0n ? (a + b - 1n) / b : -(-a / b));
}

/** Frame n's time in microseconds, exact (a fraction where the rate is not a divisor of a million). */
export function frameTimeUs(n: number, fps: Fps): number {
  return (n * fps.den * 1_000_000) / fps.num;
}

/**
 * The seconds half a frame before frame n, with 6 decimals: a bound of `between(t, …)` that falls between two
 * frames, so that a filter comparing its frames' times in floating point takes exactly frames n, n + 1, …
 */
export function frameEdgeSeconds(n: number, fps: Fps): string {
  return (frameTimeUs(n - 0.5, fps) / 1_000_000).toFixed(6);
}

/** The frames a span of the timeline covers: from its first frame on, `count` of them. */
export type FrameSpan = { first: number; count: number };

export function frameSpan(startUs: number, endUs: number, fps: Fps): FrameSpan {
  const first = frameAtOrAfter(startUs, fps);
  return { first, count: Math.max(0, frameAtOrAfter(endUs, fps) - first) };
}

/** The shortest text that reads back as the same number. */
const num = (n: number): string => (Object.is(n, -0) ? "0" : String(n));

/**
 * How far before a clip's source in its file is read: the file's frame shown at the clip's first frame may
 * begin before that point, and FFmpeg's seek drops every frame that begins before where it seeks to. Two
 * frames of the file's own rate, or a second when its rate is not known or varies.
 */
export function seekMarginUs(fileFps: Fps | null | undefined, variable: boolean): number {
  if (!fileFps || variable || fileFps.num <= 0 || fileFps.den <= 0) return 1_000_000;
  return Math.ceil((2 * fileFps.den * 1_000_000) / fileFps.num);
}

/**
 * The input options that read a file from a little before `sourceInUs` on while keeping the file's own
 * times on its frames and samples ("-itsoffset" gives back what "-ss" takes off). FFmpeg would take the
 * seek point off in the stream's time base, rounded to its tick (up to 0.8 ms in a QuickTime file), which
 * could move a frame across a frame of the sequence; the file's own times are exact. The span read is cut
 * in the graph (`clipFrameFilters`, the sound's trims): a "-t" here would count from the key frame the seek
 * lands on.
 */
export function sourceSeek(sourceInUs: number, marginUs: number): string[] {
  const seekUs = Math.max(0, sourceInUs - marginUs);
  if (seekUs === 0) return [];
  const s = (seekUs / 1_000_000).toFixed(6);
  return ["-ss", s, "-itsoffset", s];
}

/**
 * The filters that put a clip's decoded frames on its frames of the sequence, counted from its first one:
 * frame j of the clip (sequence frame `span.first + j`, at time t) shows the last frame of the file that
 * begins at or before the file's time the preview plays there, source in + (t − start) × speed (`sourceUs`
 * is the file's time at the clip's start, the frames carrying the file's own times). Each file frame is
 * given the first clip frame where it is due (in microseconds, which `fps` takes to the nearest frame);
 * `fps` then repeats or drops frames so that each clip frame has exactly one, from 0 (the latest frame due
 * at or before it) to `span.count` frames. The frames come out on the sequence's time base, their times the
 * clip's own (frame j at j frames), for the effects that count from the clip's start.
 */
export function clipFrameFilters(
  startUs: number,
  sourceUs: number,
  speed: number,
  span: FrameSpan,
  fps: Fps,
): string[] {
  const perUs = fps.den * 1_000_000;
  // The clip frame (a fraction) where the file's time `sourceUs` falls, less the tolerance.
  const at = (startUs * fps.num - span.first * perUs) / perUs - frameTolerance;
  const due = `ceil(${num(at)}+(PTS-${num(sourceUs)})*${fps.num}/${perUs}/${num(speed)})*${perUs}/${fps.num}`;
  return [
    "settb=AVTB",
    `setpts='${due}'`,
    `fps=${fps.num}/${fps.den}:start_time=0:round=near`,
    `trim=end_frame=${span.count}`,
  ];
}

// ---- Sound at another speed ----------------------------------------------------------------------------

/** The mix's sample rate. */
export const soundRate = 48_000;

/**
 * Where the time-stretcher puts a sound's content against where it belongs, in milliseconds of its output
 * (positive: late), by speed: measured with a beep's onset at 48 kHz, six places of the beep at each speed,
 * their spread at most 4 ms. Between two speeds of a table the offset is taken on the line between them.
 * The stretcher changes its own analysis with the ratio, so the offset is not one curve: below half speed
 * it jumps (0.4 is not in the table, its places falling 35 ms apart), and beyond 2.5 one stretch falls
 * into two offsets, so faster sound is stretched twice, by 2 and then by the rest.
 */
const onceOffsets: readonly (readonly [number, number])[] = [
  [0.25, -52.9],
  [0.3, -32.3],
  [0.35, -15.5],
  [0.45, -33.4],
  [0.5, -31.0],
  [0.6, -20.1],
  [0.75, -9.9],
  [0.9, -3.15],
  [1, 0],
  [1.1, 2.7],
  [1.25, 5.8],
  [1.5, 9.5],
  [1.75, 12.3],
  [2, 13.8],
  [2.5, 16.5],
];
const twiceOffsets: readonly (readonly [number, number])[] = [
  [3, 13.6],
  [3.5, 14.2],
  [4, 14.8],
];
/** The fastest speed stretched once. */
export const onceUpTo = 2.5;

function offsetAt(table: readonly (readonly [number, number])[], speed: number): number {
  if (speed <= table[0]![0]) return table[0]![1];
  for (let k = 1; k < table.length; k++) {
    const [s1, o1] = table[k]!;
    const [s0, o0] = table[k - 1]!;
    if (speed <= s1) return o0 + ((o1 - o0) * (speed - s0)) / (s1 - s0);
  }
  return table[table.length - 1]![1];
}

const round6 = (n: number) => Math.round(n * 1e6) / 1e6;

/** The stretches of a speed: one up to `onceUpTo`, else 2 and the rest. */
export function stretchSteps(speed: number): number[] {
  return speed > onceUpTo ? [2, round6(speed / 2)] : [round6(speed)];
}

/**
 * The filters that play 48 kHz sound at `speed` with its pitch kept and its content where it belongs: the
 * stretches, then the stretcher's offset taken back (silence in front of a sound that came early, the first
 * samples of one that came late), so that a beat lands on its frame at every speed. Empty at speed 1.
 */
export function tempoFilters(speed: number): string[] {
  if (speed === 1) return [];
  const out = stretchSteps(speed).map((step) => `rubberband=tempo=${num(step)}`);
  const offsetMs = offsetAt(speed > onceUpTo ? twiceOffsets : onceOffsets, speed);
  const samples = Math.round((Math.abs(offsetMs) * soundRate) / 1000);
  if (samples > 0)
    out.push(
      offsetMs < 0 ? `adelay=delays=${samples}S:all=1` : `atrim=start_sample=${samples}`,
      "asetpts=PTS-STARTPTS",
    );
  return out;
}
