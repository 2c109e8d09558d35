// @vitest-environment node
// The frame grid against counting frame by frame, and its filters run by the real FFmpeg: a clip's frames
// are the file's frames its preview shows, and sound at another speed keeps a beep on its frame.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Fps } from "@/foundations";
import { usualRates } from "./testing";
import { clipFrameFilters, frameAtOrAfter, frameSpan, frameTolerance, sourceSeek, tempoFilters } from "./timing";

const rates = usualRates;
const frameUs = (fps: Fps) => (fps.den * 1_000_000) / fps.num;

test("the first frame at or after a time is the first whose rounded time is not earlier, at every rate", () => {
  for (const fps of rates) {
    const F = frameUs(fps);
    for (let n = 0; n < 400; n++) {
      const t = Math.round(n * F);
      // On a frame's rounded time, a microsecond before it and after it.
      expect(frameAtOrAfter(t, fps), `${fps.num}/${fps.den} at ${t}`).toBe(n);
      expect(frameAtOrAfter(t + 1, fps)).toBe(n + 1);
      if (t > 0) expect(frameAtOrAfter(t - 1, fps)).toBe(Math.round((n - 1) * F) >= t - 1 ? n - 1 : n);
    }
    // Far along (ten hours) the integers stay exact.
    const n = Math.round((36_000 * fps.num) / fps.den);
    expect(frameAtOrAfter(Math.round(n * F), fps)).toBe(n);
  }
  expect(frameSpan(1_000_000, 1_000_000, rates[3]!)).toEqual({ first: 30, count: 0 });
  expect(frameSpan(6_999_990, 7_100_000, { num: 30, den: 1 })).toEqual({ first: 210, count: 3 });
});

test("every speed is one stretch, by the stretcher's analysis that keeps a beep's onset in one place", () => {
  expect(tempoFilters(1)).toEqual([]);
  expect(tempoFilters(4)[0]).toBe("rubberband=tempo=4:window=standard:phase=independent");
  expect(tempoFilters(2.65)[0]).toBe("rubberband=tempo=2.65:window=short");
  expect(tempoFilters(0.43)[0]).toBe("rubberband=tempo=0.43:window=standard");
  // Between 0.4 and 0.42: read as 45 kHz, then a tempo and a pitch 48/45 of the speed's and of 1.
  expect(tempoFilters(0.41).slice(0, 3)).toEqual([
    "asetrate=45000",
    "aresample=48000",
    "rubberband=tempo=0.437333:pitch=1.066667:window=standard",
  ]);
  expect(tempoFilters(0.4)[0]).toBe("rubberband=tempo=0.4:window=short");
  expect(tempoFilters(0.25).filter((f) => f.startsWith("rubberband"))).toHaveLength(1);
});

let dir = "";
const ffmpeg = (...args: string[]) =>
  execFileSync("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-y", ...args], { maxBuffer: 256 << 20 });

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "zuv-timing-"));
}, 60_000);
afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** A file of `seconds` at `fps` whose frames carry their numbers: 16 blocks of 8 pixels, white or black. */
function numberedFile(fps: Fps, seconds: number): string {
  const file = join(dir, `numbered-${fps.num}-${fps.den}.mp4`);
  const bits = "if(bitand(N\\,pow(2\\,15-floor(X/8)))\\,235\\,16)";
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    `color=c=black:s=128x16:r=${fps.num}/${fps.den}:d=${seconds},format=yuv420p,geq=lum='${bits}':cb=128:cr=128`,
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-qp",
    "0",
    "-g",
    "12",
    "-pix_fmt",
    "yuv420p",
    file,
  );
  return file;
}

function frameNumbers(raw: Buffer): number[] {
  const size = 128 * 16;
  const out: number[] = [];
  for (let f = 0; f < raw.length / size; f++) {
    let v = 0;
    for (let b = 0; b < 16; b++) v = v * 2 + (raw[f * size + 8 * 128 + b * 8 + 4]! > 125 ? 1 : 0);
    out.push(v);
  }
  return out;
}

test("a clip's frames are the file's frames at the preview's times, wherever it starts, at any speed", () => {
  const files: [Fps, string][] = [
    [{ num: 24000, den: 1001 }, ""],
    [{ num: 30, den: 1 }, ""],
    [{ num: 50, den: 1 }, ""],
  ];
  for (const f of files) f[1] = numberedFile(f[0], 12);
  const wrong: string[] = [];
  let k = 0;
  for (const fps of rates) {
    for (const [fileFps, file] of files) {
      // One clip at each speed, their frames one after the other in one run.
      const inputs: string[] = [];
      const chains: string[] = [];
      const want: number[] = [];
      const speeds = [1, 0.5, 1.5, 2];
      speeds.forEach((speed, c) => {
        k++;
        // A start on a frame of the sequence as the editor snaps it, a source in off the file's frames.
        const first = 7 + (k % 23);
        const startUs = Math.round(first * frameUs(fps));
        const count = 9 + (k % 7);
        const durationUs = Math.round((first + count) * frameUs(fps)) - startUs;
        const sourceInUs = 1_000_000 + ((k * 734_567) % 5_000_000);
        const span = frameSpan(startUs, startUs + durationUs, fps);
        expect(span).toEqual({ first, count });
        inputs.push(...sourceSeek(sourceInUs, Math.ceil(2 * frameUs(fileFps))), "-i", file);
        chains.push(`[${c}:v]${clipFrameFilters(startUs, sourceInUs, speed, span, fps).join(",")}[v${c}]`);
        for (let j = 0; j < count; j++) {
          const fileUs = sourceInUs + ((first + j + frameTolerance) * frameUs(fps) - startUs) * speed;
          want.push(Math.floor((fileUs * fileFps.num) / (fileFps.den * 1_000_000)));
        }
      });
      const graph = `${chains.join(";")};${speeds.map((_, c) => `[v${c}]`).join("")}concat=n=${speeds.length}:v=1:a=0[out]`;
      const got = frameNumbers(
        ffmpeg(...inputs, "-filter_complex", graph, "-map", "[out]", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"),
      );
      if (got.join() !== want.join())
        wrong.push(
          `${fps.num}/${fps.den} from ${fileFps.num}/${fileFps.den}: ${got.join(" ")} instead of ${want.join(" ")}`,
        );
    }
  }
  expect(wrong).toEqual([]);
}, 600_000);

/** Where a 1 kHz beep first passes half its height, in seconds. */
function onset(raw: Buffer): number {
  const f = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  let i = 0;
  while (i < f.length && Math.abs(f[i]!) < 0.0625) i++;
  return i / 48_000;
}

/** The speeds the sound is checked at: the pieces of the stretcher's table, their edges and between. */
const soundSpeeds = [
  0.25, 0.3, 0.4, 0.405, 0.41, 0.415, 0.419, 0.45, 0.5, 0.6, 0.75, 0.9, 1.1, 1.25, 1.5, 2, 2.5, 2.65, 2.75, 3, 3.2, 3.5,
  3.75, 4,
];

test("sound at every speed from a quarter to four times keeps a beep within 5 ms of where it belongs", () => {
  const misses: string[] = [];
  for (const at of [1.0, 1.237, 1.519, 2.093]) {
    const beep = join(dir, `beep-${at}.wav`);
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      `sine=f=1000:r=44100:d=0.2,adelay=${at * 1000}|${at * 1000},apad=whole_dur=${at + 1}`,
      "-c:a",
      "pcm_s16le",
      beep,
    );
    for (const speed of soundSpeeds) {
      const chain = ["aresample=48000", ...tempoFilters(speed)].join(",");
      const got = onset(ffmpeg("-i", beep, "-af", chain, "-ac", "1", "-f", "f32le", "pipe:1"));
      const offMs = (got - at / speed) * 1000;
      if (Math.abs(offMs) > 5) misses.push(`${speed}× beep at ${at} s: ${offMs.toFixed(1)} ms`);
    }
  }
  expect(misses).toEqual([]);
}, 600_000);

test("sound at every speed keeps a tone's pitch and level", () => {
  // A 1 kHz tone, measured over the middle half of its stretch. A semitone is 100 cents; the stretcher's own
  // wobble reaches 8 at 3.5×. Between 0.4 and 0.42 the pitch is the stretcher's pitch against the rate the
  // sound is read at, which must cancel: held to 2 cents there.
  const tone = join(dir, "tone.wav");
  ffmpeg("-f", "lavfi", "-i", "sine=f=1000:r=44100:d=3", "-c:a", "pcm_s16le", tone);
  const wrong: string[] = [];
  for (const speed of soundSpeeds) {
    const chain = ["aresample=48000", ...tempoFilters(speed)].join(",");
    const raw = ffmpeg("-i", tone, "-af", chain, "-ac", "1", "-f", "f32le", "pipe:1");
    const f = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    const from = Math.floor(f.length / 4);
    const to = Math.floor((f.length * 3) / 4);
    let first = -1;
    let last = -1;
    let crossings = 0;
    let power = 0;
    for (let i = from; i < to; i++) {
      power += f[i]! * f[i]!;
      const a = f[i - 1]!;
      const b = f[i]!;
      if (a < 0 && b >= 0) {
        last = i - 1 + -a / (b - a);
        if (first < 0) first = last;
        crossings++;
      }
    }
    const cents = 1200 * Math.log2(((crossings - 1) * 48_000) / (last - first) / 1000);
    const db = 20 * Math.log10(Math.sqrt(power / (to - from)) / (0.125 / Math.SQRT2));
    if (Math.abs(cents) > (speed > 0.4 && speed < 0.42 ? 2 : 10) || Math.abs(db) > 1)
      wrong.push(`${speed}×: ${cents.toFixed(1)} cents, ${db.toFixed(2)} dB`);
  }
  expect(wrong).toEqual([]);
}, 600_000);
