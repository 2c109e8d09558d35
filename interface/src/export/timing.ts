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
 * How the time-stretcher plays a speed, and where it then puts a sound's content against where it belongs, in
 * milliseconds of its output (positive: late), measured with a beep's onset (where it first reaches half its
 * height) at 48 kHz, ten places of the beep at each speed (144 between 0.4 and 0.42). Between two speeds of a
 * piece the offset is taken on the line between them. The stretcher changes its analysis with the ratio, and
 * the offset jumps where it does, so each piece holds one analysis. Its short window keeps a beep's onset in
 * one place (spread under 3 ms from a quarter to 2.65 times); its standard window smears it over up to 40 ms
 * before the beep, except just below 0.45, where the short window splits a beep's onset between two places
 * 17 ms apart and the standard one does not, and past 2.65, where the short window splits it for some beeps
 * and the standard one with each channel's phase its own keeps it in one place. Between 0.4 and 0.42 every
 * analysis of a plain stretch splits it (at best 11 ms apart). There the sound is first read as 45 kHz and
 * taken back to 48 kHz, which slows it and lowers it by 45/48, and the stretcher then plays a tempo and a
 * pitch both 48/45 of what they would be: the speed is the clip's and the pitch the file's, and the
 * stretcher, which raises a pitch before it stretches, keeps a beep's onset in one place (spread under
 * 2.5 ms; with the pitch raised after the stretch, its "quality" mode, the onset splits again). Stretching
 * first and reading the output as 45 kHz kept the onset too, but left less of a beep's level at some places.
 * One stretch at every speed: two in a row smear a beep's onset over tens of milliseconds, or (with smooth
 * transients, which keep it in place) lose its level at some places.
 */
type StretchPiece = {
  /** The fastest speed of the piece (the slowest is the previous piece's, exclusive). */
  upTo: number;
  window: "short" | "standard";
  /** The stretcher's phase handling, when not its default. */
  phase?: "independent";
  /**
   * The sample rate the sound is read at before it is taken back to 48 kHz and stretched, when not 48 kHz:
   * the stretcher then plays a tempo and a pitch of 48 kHz / this rate times the speed and times 1.
   */
  readAt?: number;
  offsets: readonly (readonly [number, number])[];
};
const stretchPieces: readonly StretchPiece[] = [
  {
    upTo: 0.4,
    window: "short",
    offsets: [
      [0.25, -26.6],
      [0.275, -20.8],
      [0.3, -16.1],
      [0.325, -12.1],
      [0.35, -8.0],
      [0.375, -5.1],
      [0.4, -2.2],
    ],
  },
  {
    upTo: 0.42,
    window: "standard",
    readAt: 45_000,
    offsets: [
      [0.4, -40.6],
      [0.41, -39.3],
      [0.42, -38.2],
    ],
  },
  {
    upTo: 0.45,
    window: "standard",
    offsets: [
      [0.42, -37.0],
      [0.425, -36.5],
      [0.43, -35.9],
      [0.435, -35.5],
      [0.44, -34.7],
      [0.445, -34.1],
    ],
  },
  {
    upTo: 2.65,
    window: "short",
    offsets: [
      [0.45, -16.2],
      [0.5, -13.8],
      [0.55, -11.3],
      [0.6, -9.9],
      [0.65, -7.5],
      [0.7, -6.1],
      [0.75, -5.1],
      [0.8, -3.6],
      [0.85, -2.6],
      [0.9, -1.6],
      [0.95, -0.7],
      [1, 0],
      [1.05, 0.8],
      [1.1, 1.4],
      [1.2, 2.6],
      [1.25, 3.1],
      [1.375, 4.2],
      [1.5, 5.0],
      [1.625, 5.8],
      [1.75, 6.4],
      [1.875, 7.0],
      [2, 7.4],
      [2.125, 7.9],
      [2.25, 8.3],
      [2.375, 8.5],
      [2.5, 8.8],
      [2.65, 9.1],
    ],
  },
  {
    upTo: 4,
    window: "standard",
    phase: "independent",
    offsets: [
      [2.7, 17.7],
      [2.75, 17.9],
      [3, 18.8],
      [3.25, 19.5],
      [3.5, 20.1],
      [3.75, 20.7],
      [4, 21.1],
    ],
  },
];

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

/** The piece of the stretcher's table that plays `speed` (the last one past the fastest). */
function stretchPiece(speed: number): StretchPiece {
  return stretchPieces.find((p) => speed <= p.upTo) ?? stretchPieces[stretchPieces.length - 1]!;
}

/**
 * The filters that play 48 kHz sound at `speed` with its pitch kept and its content where it belongs: the
 * stretch (after the sound is read at its piece's rate), then the stretcher's offset taken back (silence in
 * front of a sound that came early, the first samples of one that came late), so that a beat lands on its
 * frame at every speed. Empty at speed 1.
 */
export function tempoFilters(speed: number): string[] {
  if (speed === 1) return [];
  const piece = stretchPiece(speed);
  const rate = piece.readAt ?? soundRate;
  const scale = soundRate / rate;
  const stretch = [
    `rubberband=tempo=${num(round6(speed * scale))}`,
    ...(rate === soundRate ? [] : [`pitch=${num(round6(scale))}`]),
    `window=${piece.window}`,
    ...(piece.phase ? [`phase=${piece.phase}`] : []),
  ].join(":");
  const out = rate === soundRate ? [stretch] : [`asetrate=${rate}`, `aresample=${soundRate}`, stretch];
  const offsetMs = offsetAt(piece.offsets, speed);
  const samples = Math.round((Math.abs(offsetMs) * soundRate) / 1000);
  if (samples > 0)
    out.push(
      offsetMs < 0 ? `adelay=delays=${samples}S:all=1` : `atrim=start_sample=${samples}`,
      "asetpts=PTS-STARTPTS",
    );
  return out;
}
