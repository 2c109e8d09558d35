// A long export in pieces: the picture as consecutive parts of a few decoding inputs each, and the sound as
// windows of a few clips each (with the clips under many windows mixed by the sound's encoder instead).
import { clipEnd, type Sequence } from "@/foundations";
import { composeGraph, type Context } from "./graph";
import { inputArgs } from "./inputs";
import { videoCodecArgs, type ExportOutput } from "./output";
import { secondsText } from "./terms";
import { frameAtOrAfter, frameSpan, frameTimeUs, type FrameSpan } from "./timing";

// ---- Picture parts -------------------------------------------------------------------------------------

/**
 * The most decoding inputs one picture part opens. FFmpeg opens every input of a run at its start and keeps
 * each decoder and its frames (about 35 MB for 1080p H.264 on one thread) until the run ends, beside the
 * encoder's own memory; a long sequence of cuts is therefore rendered as consecutive parts of a few cuts
 * each, joined without re-encoding, so that the memory of an export does not grow with its cuts. A part's
 * first frame waits for every input's first (each decoded from the key frame before its cut): the runner
 * primes the next parts while one is encoded, and parts of two cuts let it prime three at once in the memory
 * that one part of four took beside the encoder (bench/export_bench.mjs, bench/RESULTS.md).
 */
export const partInputs = 2;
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

/**
 * Where the picture may be cut into parts, in frames of the sequence, each part with at most `partInputs`
 * decoding inputs (a run of overlapping clips that has more stays whole): frames where no visible clip is
 * shown on both sides. Empty when the picture cannot be cut.
 */
function partBounds(visible: (FrameSpan & { decodes: boolean })[], frames: number): number[] {
  const clips = visible.filter((c) => c.count > 0).sort((a, b) => a.first - b.first);
  // Runs of overlapping clips, each with the decoding inputs it holds and the frame after it.
  type Run = { end: number; decodes: number };
  const runs: Run[] = [];
  for (const c of clips) {
    const last = runs[runs.length - 1];
    if (last && c.first < last.end) {
      last.end = Math.max(last.end, c.first + c.count);
      last.decodes += c.decodes ? 1 : 0;
    } else runs.push({ end: c.first + c.count, decodes: c.decodes ? 1 : 0 });
  }
  const bounds: number[] = [];
  let held = 0;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r]!;
    held += run.decodes;
    const next = runs[r + 1];
    if (!next || held + next.decodes <= partInputs) continue;
    if (run.end <= 0 || run.end >= frames) continue;
    bounds.push(run.end);
    held = 0;
  }
  return bounds;
}

/** The picture as consecutive parts of at most `partInputs` decoding inputs each, or [] when it cannot be cut. */
export function pictureParts(cx: Context, sequence: Sequence, L: number, output: ExportOutput): PicturePart[] {
  const shown = sequence.tracks.filter((t) => t.kind === "video" && !t.hidden);
  const visible: (FrameSpan & { decodes: boolean })[] = [];
  for (const track of shown) {
    for (const clip of track.clips) {
      const asset = cx.assetOf(clip.assetId);
      if (asset)
        visible.push({
          ...frameSpan(clip.startUs, clipEnd(clip), sequence.fps),
          decodes: asset.kind === "video" || asset.kind === "motion",
        });
    }
  }
  const frames = frameAtOrAfter(L, sequence.fps);
  const bounds = partBounds(visible, frames);
  if (bounds.length === 0 || !output.video) return [];
  const v = videoCodecArgs(output.video);
  // A codec tag is the container's business: the join sets it.
  const codec = v.args.filter((a, i) => a !== "-tag:v" && v.args[i - 1] !== "-tag:v");
  const encoderLimits = [
    ...(codec[codec.indexOf("-c:v") + 1] === "libx264" ? ["-rc-lookahead", String(partLookahead)] : []),
    "-threads",
    String(partEncoderThreads),
  ];
  const rate = output.fps ?? cx.fps;
  const edges = [0, ...bounds, frames];
  // Each part lasts from its first frame's time to the next part's (the last one to the sequence's end).
  const timeOf = (k: number) => (k === edges.length - 1 ? L : Math.round(frameTimeUs(edges[k]!, sequence.fps)));
  const parts: PicturePart[] = [];
  for (let p = 0; p + 1 < edges.length; p++) {
    const length = timeOf(p + 1) - timeOf(p);
    const part = composeGraph(cx, shown, sequence.background, length, {
      picture: true,
      sound: false,
      firstInput: 0,
      frames: { first: edges[p]!, count: edges[p + 1]! - edges[p]! },
    });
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

// ---- Sound windows -------------------------------------------------------------------------------------

/**
 * The most clips one window of the sound mixes. One run of the sound opens every input for the whole run
 * (about 2.5 MB each), so a sound of many clips is mixed window by window, each run opening only the clips
 * that sound in it; the runner pumps the windows in order into one encoder. Each window is an FFmpeg start
 * (a quarter of a second of CPU for its libraries alone) and decodes its clips from the key frame before
 * them: windows of 16 clips took less CPU than windows of 8 at every length measured, in about 20 MB more
 * (bench/RESULTS.md).
 */
export const soundInputs = 16;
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
  const spans = sounds.map((c, i) => ({
    i,
    from: Math.round(c.startUs / 1000) * 1000,
    to: Math.ceil(c.endUs / 1000) * 1000 + soundMarginUs,
  }));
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

/** The clips, last in the mix's order, that the sound's encoder mixes over the windows (`bedInputs`). */
export function bedClips(sounds: { startUs: number; endUs: number }[], L: number): Set<number> {
  const spanned = new Array<number>(sounds.length).fill(0);
  for (const w of soundSpans(sounds, L)) for (const i of w.clips) spanned[i]! += 1;
  const beds = new Set<number>();
  for (let i = sounds.length - 1; i >= 0 && beds.size < bedInputs && spanned[i]! >= 3; i--) beds.add(i);
  return beds;
}
