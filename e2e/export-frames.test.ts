// Exports frame by frame against the timeline: files whose every frame carries its own number (and its
// file's), cut into a timeline of many clips at random frames, exported by the real runner in one run and in
// parts at each usual frame rate; every frame of the result is decoded and must be the file's frame that
// the preview shows there, the background only where no clip is, at the sequence's exact constant rate.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { ipcSession, workFolder, zuvSession } from "./harness";
import { buildExportArgs, buildExportParts } from "../interface/src/export/builder";
import { frameTolerance } from "../interface/src/export/timing";
import { defaultExportOutput, defaultVideoOutput, exportPresets } from "../interface/src/export/output";
import { asset, clip, docWith, usualRates } from "../interface/src/export/testing";
import type { Clip, Fps } from "../interface/src/foundations/schema";

const dir = workFolder("frames");
const answers = join(dir, "answers.jsonl");
const W = 128;
const H = 16;

// Each file: 16 blocks of 8 pixels across, white or black, the bits of (file number × 4096 + frame number).
type Source = { id: string; file: number; path: string; fps: Fps };
const sources: Source[] = [
  { id: "a_30", file: 1, path: join(dir, "thirty.mp4"), fps: { num: 30, den: 1 } },
  { id: "a_ntsc", file: 2, path: join(dir, "film.mp4"), fps: { num: 24000, den: 1001 } },
  { id: "a_50", file: 3, path: join(dir, "fifty.mp4"), fps: { num: 50, den: 1 } },
];
const sourceSeconds = 24;

const app = zuvSession({
  work: dir,
  args: ["--dialog-answers", answers],
  before: () => {
    for (const s of sources) {
      const bits = `if(bitand(N+${s.file * 4096}\\,pow(2\\,15-floor(X/8)))\\,235\\,16)`;
      execFileSync("ffmpeg", [
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        `color=c=black:s=${W}x${H}:r=${s.fps.num}/${s.fps.den}:d=${sourceSeconds},format=yuv420p,geq=lum='${bits}':cb=128:cr=128`,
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
        s.path,
      ]);
    }
    writeFileSync(answers, JSON.stringify(join(dir, "Frames")) + "\n");
  },
});

/** A small generator of the same numbers every run. */
function random(seed: number): () => number {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
}

const frameUs = (fps: Fps) => (fps.den * 1_000_000) / fps.num;
/** A frame's time as the editor snaps it: the frame's exact time rounded to a microsecond. */
const snapped = (n: number, fps: Fps) => Math.round(n * frameUs(fps));

type Cut = Clip & { source: Source };

/**
 * A timeline at `fps` of about 36 clips from the three files, cut at random frames, a few gaps between
 * them, random points in the files (not on their frames), some clips at another speed, and above them a
 * second track with a few clips that cover what is under them.
 */
function timeline(fps: Fps, seed: number): { lower: Cut[]; upper: Cut[]; frames: number } {
  const next = random(seed);
  const pick = () => sources[Math.floor(next() * sources.length)]!;
  const make = (id: string, from: number, to: number): Cut => {
    const source = pick();
    const speed = [1, 1, 1, 1, 0.5, 1.5, 2, 0.75][Math.floor(next() * 8)]!;
    const startUs = snapped(from, fps);
    const durationUs = snapped(to, fps) - startUs;
    const sourceInUs = Math.round(next() * 8_000_000);
    return { ...clip(id, source.id, startUs, durationUs, { sourceInUs, speed, fit: "fill" }), source };
  };
  const lower: Cut[] = [];
  let at = 0;
  for (let k = 0; k < 36; k++) {
    const length = 1 + Math.floor(next() * 14);
    if (k > 0 && next() < 0.15) at += 1 + Math.floor(next() * 4);
    lower.push(make(`c_${k}`, at, at + length));
    at += length;
  }
  const upper: Cut[] = [];
  for (let k = 0; k < 4; k++) {
    const from = Math.floor(next() * (at - 10));
    const prev = upper[upper.length - 1];
    const begin = Math.max(from, prev ? Math.round((prev.startUs + prev.durationUs) / frameUs(fps)) + 1 : 0);
    if (begin + 3 >= at) break;
    upper.push(make(`u_${k}`, begin, begin + 2 + Math.floor(next() * 6)));
  }
  return { lower, upper, frames: at };
}

/** What the preview shows at frame n: the top clip at its time, and the file's frame at the file's time there. */
function expected(n: number, fps: Fps, tracks: Cut[][]): string {
  const t = snapped(n, fps);
  for (const clips of tracks) {
    const c = clips.find((x) => x.startUs <= t && t < x.startUs + x.durationUs);
    if (!c) continue;
    // The file's time at the frame's exact time, a thousandth of a frame's lee for times rounded to microseconds.
    const fileUs = c.sourceInUs + ((n + frameTolerance) * frameUs(fps) - c.startUs) * (c.speed ?? 1);
    const k = Math.floor((fileUs * c.source.fps.num) / (c.source.fps.den * 1_000_000));
    return `${c.source.file}:${k}`;
  }
  return "background";
}

/** Every frame of the file as "file:frame", or "background" for the sequence's grey, "?" for anything else. */
function decodedFrames(file: string): string[] {
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"], {
    maxBuffer: 64 << 20,
  });
  const size = W * H;
  const out: string[] = [];
  for (let f = 0; f < raw.length / size; f++) {
    let value = 0;
    let grey = 0;
    for (let b = 0; b < 16; b++) {
      const y = raw[f * size + (H / 2) * W + b * 8 + 4]!;
      if (y > 100 && y < 160) grey++;
      value = value * 2 + (y > 125 ? 1 : 0);
    }
    out.push(grey === 16 ? "background" : grey > 0 ? "?" : `${value >> 12}:${value & 4095}`);
  }
  return out;
}

/** The video stream's rates and the steps between its frames' times. */
function rates(file: string): { r: string; avg: string; steps: Set<number> } {
  const probe = (what: string) =>
    execFileSync("ffprobe", ["-v", "error", "-select_streams", "v", ...what.split(" "), "-of", "csv=p=0", file])
      .toString()
      .trim();
  const [r, avg] = probe("-show_entries stream=r_frame_rate,avg_frame_rate").split(",");
  const pts = probe("-show_entries packet=pts")
    .split("\n")
    .map(Number)
    .sort((a, b) => a - b);
  return { r: r!, avg: avg!, steps: new Set(pts.slice(1).map((p, i) => p - pts[i]!)) };
}

const fpsRates = usualRates;

let opened = false;
let job = 0;

/** The project with the files as its media and the export target chosen, made by the first test that runs. */
async function project(): Promise<void> {
  if (opened) return;
  opened = true;
  const calls = [
    { cmd: "project_create", args: { parentDir: dir, name: "Frames" } },
    { cmd: "import_media", args: { paths: sources.map((s) => s.path) } },
    { cmd: "export_pick_path", args: { defaultName: "Frames.mp4", defaultDir: null, extension: "mp4" } },
  ];
  const { replies } = await ipcSession(app.page, calls);
  expect(replies.map((r) => r.err ?? null)).toEqual(calls.map(() => null));
}

test.each(fpsRates.map((fps) => [`${fps.num}/${fps.den}`, fps] as const))(
  "at %s fps every frame, in one run and in parts, is the file's frame the preview shows there",
  async (_, fps) => {
    await project();
    await ipcSession(app.page, [{ cmd: "export_target_extension", args: { extension: "mp4" } }]);
    const { lower, upper, frames } = timeline(fps, fps.num * 7 + fps.den);
    const assets = sources.map((s) =>
      asset(s.id, "video", s.path, {
        probe: { durationUs: sourceSeconds * 1_000_000, width: W, height: H, fps: s.fps, hasAudio: false },
      }),
    );
    const doc = docWith(assets, { t_v2: upper, t_v1: lower }, { width: W, height: H, fps, background: "#808080" });
    const output = {
      ...defaultExportOutput,
      video: { ...defaultVideoOutput, rate: { mode: "quality" as const, quality: "max" as const } },
    };
    const options = { width: W, height: H, output };
    const one = buildExportArgs(doc, "s_main", options);
    const parted = buildExportParts(doc, "s_main", options);
    expect(parted?.parts.length ?? 0).toBeGreaterThan(1);
    const target = join(dir, "Frames.mp4");
    const want = Array.from({ length: frames }, (_, n) => expected(n, fps, [upper, lower]));
    expect(want.filter((w) => w === "background").length).toBeGreaterThan(0);
    for (const [how, built] of [
      ["one run", one],
      ["parts", parted!],
    ] as const) {
      const { replies } = await ipcSession(app.page, [
        {
          cmd: "export_start",
          args: {
            jobId: `export_frames${job++}`,
            args: built.args,
            durationUs: built.durationUs,
            ...("parts" in built ? { parts: built.parts, soundWindows: built.soundWindows } : {}),
            onProgress: { channel: 7 },
          },
        },
      ]);
      expect(replies[0].err ?? null, how).toBeNull();
      const got = decodedFrames(target);
      const wrong = want.flatMap((w, n) => (got[n] === w ? [] : [`frame ${n}: ${got[n]} instead of ${w}`]));
      expect({ how, frames: got.length, wrong: wrong.slice(0, 12) }).toEqual({ how, frames, wrong: [] });
      const r = rates(target);
      const rate = `${fps.num}/${fps.den}`;
      expect({ how, r: r.r, avg: r.avg, steps: r.steps.size }).toEqual({ how, r: rate, avg: rate, steps: 1 });
    }
  },
  180_000,
);

test.each([
  { num: 30000, den: 1001 },
  { num: 24000, den: 1001 },
  { num: 25, den: 1 },
])(
  "every preset's container and codec carries the constant rate %o, in one run and in parts",
  async (fps) => {
    await project();
    const { lower, upper } = timeline(fps, 99);
    const assets = sources.map((s) =>
      asset(s.id, "video", s.path, {
        probe: { durationUs: sourceSeconds * 1_000_000, width: W, height: H, fps: s.fps, hasAudio: false },
      }),
    );
    const doc = docWith(assets, { t_v2: upper, t_v1: lower }, { width: 256, height: 144, fps, background: "#808080" });
    const rate = `${fps.num}/${fps.den}`;
    const seen = new Set<string>();
    const problems: string[] = [];
    for (const preset of exportPresets) {
      const output = preset.output;
      if (!output.video || seen.has(`${output.container} ${output.video.codec}`)) continue;
      seen.add(`${output.container} ${output.video.codec}`);
      const options = { width: 256, height: 144, output };
      const parted = buildExportParts(doc, "s_main", options);
      expect(parted?.parts.length ?? 0, preset.id).toBeGreaterThan(1);
      for (const [how, built] of [
        ["one run", buildExportArgs(doc, "s_main", options)],
        ["parts", parted!],
      ] as const) {
        const { replies } = await ipcSession(app.page, [
          { cmd: "export_target_extension", args: { extension: output.container } },
          {
            cmd: "export_start",
            args: {
              jobId: `export_rates${job++}`,
              args: built.args,
              durationUs: built.durationUs,
              ...("parts" in built ? { parts: built.parts, soundWindows: built.soundWindows } : {}),
              onProgress: { channel: 7 },
            },
          },
        ]);
        if (replies[1].err) {
          problems.push(`${preset.id}, ${how}: ${replies[1].err}`);
          continue;
        }
        const r = rates(replies[1].ok as string);
        if (r.r !== rate || r.avg !== rate || r.steps.size !== 1)
          problems.push(`${preset.id}, ${how}: ${r.r}, ${r.avg}, steps ${[...r.steps].join(" ")}`);
      }
    }
    expect(seen.size).toBe(4);
    expect(problems).toEqual([]);
  },
  300_000,
);
