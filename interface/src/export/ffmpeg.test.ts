// @vitest-environment node
// The builder's argument lists run by the real FFmpeg, with the export runner's fixed options in front, on
// media made by FFmpeg: each export must run, last as long as its sequence, show the expected colours on
// chosen frames and sound where it should.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { buildExportArgs, buildExportParts, soundInputs } from "./builder";
import { defaultAudioOutput, defaultExportOutput } from "./output";
import { asset, clip, docWith } from "./testing";
import { exportCases, type CaseMedia, type ExportCase } from "./cases";

let dir = "";
let media: CaseMedia;
let cases: Map<string, ExportCase>;

const ffmpeg = (...args: string[]) =>
  execFileSync("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-y", ...args], { maxBuffer: 64 << 20 });

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "zuv-export-"));
  const f = (name: string) => join(dir, name);
  media = { redGreen: f("red green.mp4"), blue: f("blue.mp4"), tone: f("tone.wav"), still: f("still.png") };
  const av = (video: string, hz: number, path: string) =>
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      video,
      "-f",
      "lavfi",
      "-i",
      `sine=f=${hz}:r=48000:d=10`,
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-g",
      "15",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
      path,
    );
  av(
    "color=c=red:s=320x180:r=30:d=5[a];color=c=lime:s=320x180:r=30:d=5[b];[a][b]concat=n=2:v=1:a=0[out0]",
    440,
    media.redGreen,
  );
  av("color=c=blue:s=320x180:r=30:d=10", 880, media.blue);
  ffmpeg("-f", "lavfi", "-i", "sine=f=880:r=48000:d=10", "-c:a", "pcm_s16le", media.tone);
  ffmpeg("-f", "lavfi", "-i", "color=c=yellow:s=64x64", "-frames:v", "1", media.still);
  cases = new Map(exportCases(media).map((c) => [c.name, c]));
}, 60_000);

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Runs the arguments as the export runner does: its fixed options first, the output last. */
function run(args: string[], out: string): void {
  const r = spawnSync("ffmpeg", ["-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", ...args, out], {
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  if (r.status !== 0)
    throw new Error(`FFmpeg failed (${r.status}): ${r.stderr.trim().split("\n").slice(-4).join("\n")}`);
}

type Probe = {
  duration: number;
  streams: { codec_type: string; codec_name: string; pix_fmt?: string; r_frame_rate?: string }[];
};
function probe(file: string): Probe {
  const text = execFileSync("ffprobe", [
    "-v",
    "error",
    "-show_entries",
    "format=duration:stream=codec_type,codec_name,pix_fmt,r_frame_rate",
    "-of",
    "json",
    file,
  ]).toString();
  const j = JSON.parse(text) as { format: { duration: string }; streams: Probe["streams"] };
  return { duration: Number(j.format.duration), streams: j.streams };
}

function exportCase(name: string, ext = "mp4"): { file: string; probe: Probe } {
  const c = cases.get(name);
  if (!c) throw new Error(`no case ${name}`);
  const file = join(dir, `${name.replace(/[^a-z0-9]+/gi, "_")}.${ext}`);
  run(buildExportArgs(c.doc, "s_main", c.options).args, file);
  return { file, probe: probe(file) };
}

type Rgb = [number, number, number];
/** The colour of one pixel of frame n. */
function pixel(file: string, frame: number, x: number, y: number): Rgb {
  const b = execFileSync("ffmpeg", [
    "-v",
    "error",
    "-i",
    file,
    "-vf",
    `select=eq(n\\,${frame}),format=rgb24,crop=1:1:${x}:${y}`,
    "-frames:v",
    "1",
    "-f",
    "rawvideo",
    "-pix_fmt",
    "rgb24",
    "pipe:1",
  ]);
  return [b[0] ?? -1, b[1] ?? -1, b[2] ?? -1];
}
const near = (got: Rgb, want: Rgb, tolerance = 40) => got.every((v, i) => Math.abs(v - (want[i] ?? 0)) <= tolerance);
const red: Rgb = [255, 0, 0];
const green: Rgb = [0, 255, 0];
const blue: Rgb = [0, 0, 255];
const yellow: Rgb = [255, 255, 0];
const white: Rgb = [255, 255, 255];
const black: Rgb = [0, 0, 0];

function expectColour(file: string, frame: number, x: number, y: number, want: Rgb, tolerance = 40) {
  const got = pixel(file, frame, x, y);
  expect(near(got, want, tolerance), `frame ${frame} at ${x},${y}: got ${got.join(",")}, want ${want.join(",")}`).toBe(
    true,
  );
}

/** The loudness (RMS of full scale) and pitch (zero crossings) of the sound from `at` for `length` seconds,
 * decoded from the start (a seek into an MP3 begins with a silent frame). */
function sound(file: string, at: number, length: number): { rms: number; hz: number } {
  const b = execFileSync(
    "ffmpeg",
    [
      "-v",
      "error",
      "-i",
      file,
      "-ss",
      String(at),
      "-t",
      String(length),
      "-vn",
      "-ac",
      "1",
      "-ar",
      "48000",
      "-f",
      "s16le",
      "pipe:1",
    ],
    { maxBuffer: 64 << 20 },
  );
  const s = new Int16Array(b.buffer, b.byteOffset, Math.floor(b.length / 2));
  let sum = 0;
  let crossings = 0;
  for (let i = 0; i < s.length; i++) {
    const v = s[i] ?? 0;
    sum += v * v;
    if (i > 0 && (s[i - 1] ?? 0) < 0 !== v < 0) crossings++;
  }
  return { rms: Math.sqrt(sum / Math.max(1, s.length)) / 32768, hz: crossings / 2 / (s.length / 48000) };
}
const expectDuration = (p: Probe, seconds: number, tolerance = 0.08) =>
  expect(Math.abs(p.duration - seconds)).toBeLessThanOrEqual(tolerance);

describe("real FFmpeg runs the builder's output", { timeout: 120_000 }, () => {
  test("cuts on two tracks: the right part of each file, the top track over the lower one", () => {
    const { file, probe: p } = exportCase("cuts on two tracks");
    expectDuration(p, 4);
    expect(p.streams.map((s) => s.codec_name)).toEqual(["h264", "aac"]);
    expectColour(file, 15, 10, 10, red);
    expectColour(file, 37, 160, 90, blue);
    expectColour(file, 37, 10, 10, red);
    expectColour(file, 90, 160, 90, green);
    expect(sound(file, 2.5, 1).hz).toBeCloseTo(440, -1);
    expect(sound(file, 1.1, 0.3).rms).toBeGreaterThan(sound(file, 0.2, 0.3).rms * 1.2);
  });

  test("a still stays for its whole clip at any speed; a clip at speed 2 plays twice the source", () => {
    const { file, probe: p } = exportCase("an image and speed 2");
    expectDuration(p, 2);
    expectColour(file, 15, 160, 90, yellow);
    expectColour(file, 52, 160, 90, yellow);
    expectColour(file, 15, 10, 10, red);
    expectColour(file, 45, 10, 10, green);
    const s = sound(file, 0.2, 1.6);
    expect(s.hz).toBeCloseTo(440, -1);
  });

  test("fades, animations and dips longer than their clip still export", () => {
    const { probe: p } = exportCase("fades longer than the clip");
    expectDuration(p, 1);
  });

  test("keyframed opacity: the command reaches its own frame", () => {
    const { file } = exportCase("keyframed opacity");
    expectColour(file, 1, 160, 90, red);
    expectColour(file, 2, 160, 90, blue);
    const mid = pixel(file, 15, 160, 90);
    expect(mid[0]).toBeGreaterThan(60);
    expect(mid[2]).toBeGreaterThan(60);
    expectColour(file, 50, 160, 90, red);
  });

  test("keyframed scale, rotation and position", () => {
    const { file } = exportCase("keyframed scale, rotation and position");
    expectColour(file, 15, 160, 90, blue);
    expectColour(file, 15, 20, 20, red);
    expectColour(file, 45, 160, 90, blue);
    expectColour(file, 45, 3, 3, red);
    expectColour(file, 80, 60, 90, red);
    expectColour(file, 80, 250, 90, blue);
  });

  test("looks change the picture", () => {
    const { file } = exportCase("a look");
    const [r, g, b] = pixel(file, 15, 160, 90);
    expect(Math.max(r, g, b) - Math.min(r, g, b)).toBeLessThan(16);
    expect(r).toBeGreaterThan(30);
    expect(pixel(file, 45, 160, 90)[2]).toBeGreaterThan(150);
  });

  test("dips, Ken Burns, punches and slides", () => {
    const { file, probe: p } = exportCase("dips, slides and zooms");
    expectDuration(p, 3);
    expectColour(file, 0, 160, 90, white, 50);
    expectColour(file, 30, 160, 90, red);
    expectColour(file, 59, 160, 90, black, 50);
    expectColour(file, 61, 160, 90, black);
    expectColour(file, 75, 160, 90, blue);
  });

  test("gain lowers a clip, mute silences it, a muted video clip adds no sound", () => {
    const { file } = exportCase("gain and mute");
    const quiet = sound(file, 0.1, 0.8);
    const loud = sound(file, 1.1, 0.8);
    expect(loud.hz).toBeCloseTo(880, -1);
    expect(quiet.rms / loud.rms).toBeGreaterThan(0.2);
    expect(quiet.rms / loud.rms).toBeLessThan(0.3);
    expect(sound(file, 2.1, 0.8).rms).toBeLessThan(loud.rms / 100);
  });

  test.each([
    ["audio only: WAV", "wav", "pcm_s16le"],
    ["audio only: MP3", "mp3", "mp3"],
    ["audio only: M4A", "m4a", "aac"],
  ])("%s has sound and no picture", (name, ext, codec) => {
    const { file, probe: p } = exportCase(name, ext);
    expect(p.streams.map((s) => s.codec_name)).toEqual([codec]);
    expectDuration(p, 4, 0.1);
    expect(sound(file, 0.5, 0.4).hz).toBeCloseTo(440, -1);
  });

  test.each([
    ["MOV with ProRes", "mov", ["prores", "pcm_s24le"], "yuva444p12le", "30/1"],
    ["MKV with DNxHR and FLAC", "mkv", ["dnxhd", "flac"], "yuv422p", "30/1"],
    ["MP4 with HEVC", "mp4", ["hevc", "aac"], "yuv420p10le", "25/1"],
    ["MOV with H.264 CBR", "mov", ["h264", "aac"], "yuv420p", "30/1"],
  ])("%s", (name, ext, codecs, pixFmt, rate) => {
    const { file, probe: p } = exportCase(name, ext);
    expect(p.streams.map((s) => s.codec_name)).toEqual(codecs);
    expect(p.streams[0]).toMatchObject({ pix_fmt: pixFmt, r_frame_rate: rate });
    expectDuration(p, 4, 0.1);
    expectColour(file, rate === "25/1" ? 75 : 90, 160, 90, green);
  });

  test("an HDR video is tone-mapped", () => {
    const hdr = join(dir, "hdr.mp4");
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      "color=c=0x806040:s=320x180:r=30:d=1",
      "-vf",
      "setparams=color_trc=smpte2084:color_primaries=bt2020:colorspace=bt2020nc",
      "-c:v",
      "libx265",
      "-x265-params",
      "log-level=error",
      "-pix_fmt",
      "yuv420p10le",
      hdr,
    );
    const a = asset("a_hdr", "video", hdr, { probe: { durationUs: 1_000_000, hdr: true, hasAudio: false } });
    const doc = docWith([a], { t_v1: [clip("c_hdr", "a_hdr", 0, 1_000_000)] }, { width: 320, height: 180 });
    const out = join(dir, "hdr-export.mp4");
    run(buildExportArgs(doc, "s_main", { width: 320, height: 180 }).args, out);
    const [r, g, b] = pixel(out, 10, 160, 90);
    expect(r + g + b).toBeGreaterThan(30);
  });

  test("sound at every speed from a quarter to four times: a beep within 5 ms of where the timeline puts it", () => {
    // A beep 1.3 s into a 44.1 kHz file; each clip plays it from 0.5 s at its speed, on its own stretch of
    // the timeline (starts off the millisecond), as a video file's sound and as an audio file's.
    const beep = join(dir, "beep.wav");
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      "sine=f=1000:r=44100:d=0.2,adelay=1300|1300,apad=whole_dur=4",
      "-c:a",
      "pcm_s16le",
      beep,
    );
    const speeds = [
      0.25, 0.3, 0.4, 0.405, 0.41, 0.415, 0.419, 0.45, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 2.75, 3, 3.2, 3.5, 3.75, 4,
    ];
    let at = 250_300;
    const clips = speeds.map((speed, k) => {
      const durationUs = Math.round(1_100_000 / speed);
      const c = clip(`c_${k}`, "a_beep", at, durationUs, { sourceInUs: 500_000, speed });
      at += durationUs + 100_000;
      return c;
    });
    const doc = docWith(
      [asset("a_beep", "audio", beep, { probe: { durationUs: 4_000_000, hasAudio: true } })],
      { t_a1: clips },
      { width: 320, height: 180 },
    );
    const wav = {
      ...defaultExportOutput,
      container: "wav",
      video: null,
      audio: { ...defaultAudioOutput, codec: "pcm16" },
    } as const;
    const out = join(dir, "speeds.wav");
    run(buildExportArgs(doc, "s_main", { width: 320, height: 180, output: wav }).args, out);
    const raw = execFileSync("ffmpeg", ["-v", "error", "-i", out, "-ac", "1", "-f", "f32le", "pipe:1"], {
      maxBuffer: 64 << 20,
    });
    const f = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    const misses = clips.flatMap((c, k) => {
      // Where the beep first passes half its height after the clip's start.
      let i = Math.round((c.startUs * 48_000) / 1e6);
      while (i < f.length && Math.abs(f[i]!) < 0.0625) i++;
      const want = (c.startUs + 800_000 / speeds[k]!) / 1e6;
      const offMs = (i / 48_000 - want) * 1000;
      return Math.abs(offMs) <= 5 ? [] : [`${speeds[k]}×: ${offMs.toFixed(1)} ms`];
    });
    expect(misses).toEqual([]);
  });

  test("sixty one-second cuts with the decoder thread bound", () => {
    const a = asset("a_rg", "video", media.redGreen, { probe: { durationUs: 10_000_000, hasAudio: true } });
    const clips = Array.from({ length: 60 }, (_, i) =>
      clip(`c_${i}`, "a_rg", i * 100_000, 100_000, { sourceInUs: (i % 2) * 6_000_000 }),
    );
    const doc = docWith([a], { t_v1: clips }, { width: 320, height: 180 });
    const r = buildExportArgs(doc, "s_main", { width: 320, height: 180 });
    expect(r.args).toContain("-threads");
    const out = join(dir, "many.mp4");
    run(r.args, out);
    expectDuration(probe(out), 6, 0.1);
    expectColour(out, 1, 160, 90, red);
    expectColour(out, 4, 160, 90, green);
    expectColour(out, 178, 160, 90, green);
  });

  test.each([
    ["the bed mixed over them by the encoder", false],
    ["the bed in every window", true],
  ])("the sound's windows, one after the other, %s, are the whole mix sample for sample", (_, effectAfter) => {
    // Cuts from both files (one at speed 2, one faded, one quieter, one placed off the millisecond) under a
    // tone that spans every window, the sequence ending off the millisecond; last in the mix the tone is the
    // encoder's, after it a short effect keeps it in the windows.
    const media_ = [
      asset("a_rg", "video", media.redGreen, {
        probe: { durationUs: 10_000_000, width: 320, height: 180, hasAudio: true },
      }),
      asset("a_blue", "video", media.blue, {
        probe: { durationUs: 10_000_000, width: 320, height: 180, hasAudio: true },
      }),
      asset("a_tone", "audio", media.tone, { probe: { durationUs: 10_000_000, hasAudio: true } }),
    ];
    const L = 8_033_333;
    // Enough cuts for three windows and more, whatever a window holds.
    const n = 2 * soundInputs + 8;
    const step = Math.floor(8_000_000 / n);
    const cuts = Array.from({ length: n }, (_, i) => {
      const extra =
        [{ speed: 2 }, { fadeInUs: Math.round(step / 3), fadeOutUs: Math.round(step / 2) }, { gainDb: -6 }][i % 4] ??
        {};
      return clip(`c_${i}`, i % 2 ? "a_blue" : "a_rg", i * step, i === n - 1 ? L - i * step : step, {
        sourceInUs: (i % 3) * 1_500_000,
        ...extra,
      });
    });
    const doc = docWith(
      media_,
      {
        t_v2: [clip("c_top", "a_blue", 2_000_400, 700_000, { transform: { x: 0.2, y: 0, scale: 0.5 } })],
        t_v1: cuts,
        t_a1: [clip("c_bed", "a_tone", 0, L, { gainDb: -12, fadeInUs: 1_000_000, fadeOutUs: 2_000_000 })],
        t_a2: effectAfter ? [clip("c_fx", "a_tone", 3_000_000, 250_000, { gainDb: 3 })] : [],
      },
      { width: 320, height: 180 },
    );
    const parted = buildExportParts(doc, "s_main", { width: 320, height: 180 });
    const windows = parted?.soundWindows ?? [];
    expect(windows.length).toBeGreaterThan(2);
    for (const w of windows) expect(w.args.filter((a) => a === "-i").length).toBeLessThanOrEqual(soundInputs);
    const raw = (args: string[], input?: Buffer) =>
      execFileSync(
        "ffmpeg",
        ["-hide_banner", "-nostdin", "-v", "error", ...args, "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"],
        { maxBuffer: 64 << 20, ...(input ? { input } : {}) },
      );
    // The whole mix: the one run's graph of the sound alone.
    const audioOnly = {
      ...defaultExportOutput,
      container: "wav",
      video: null,
      audio: { ...defaultAudioOutput, codec: "pcm16" },
    } as const;
    const whole = buildExportArgs(doc, "s_main", { width: 320, height: 180, output: audioOnly }).args;
    const graph = whole.indexOf("-filter_complex");
    const mix = raw([...whole.slice(0, graph + 2), "-map", "[aout]", "-t", whole[whole.length - 1]!]);
    expect(mix.length).toBe(Math.round((L * 48_000) / 1e6) * 8);
    let joined = Buffer.concat(windows.map((w) => raw(w.args)));
    expect(joined.length).toBe(mix.length);
    // The encoder's own mix over the windows' sound, as the runner feeds it.
    const args = parted?.args ?? [];
    const map = args.indexOf("-map");
    expect(map >= 0).toBe(!effectAfter);
    if (map >= 0)
      joined = raw(["-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "pipe:0", ...args.slice(0, map + 2)], joined);
    expect(joined.length).toBe(mix.length);
    expect(joined.equals(mix)).toBe(true);
  });
});
