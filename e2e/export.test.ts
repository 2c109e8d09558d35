import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeClip } from "./editor-media";
import { defaultEncoding, defaultSoundEncoding } from "../interface/src/export/testing";
import { ipcSession, workFolder, zuvSession, type IpcCall } from "./harness";

const dir = workFolder("export");
// The save dialog's answer: a name without the extension, which the target completes.
const answers = join(dir, "answers.jsonl");
const app = zuvSession({
  work: dir,
  args: ["--dialog-answers", answers],
  before: () => {
    makeClip(join(dir, "clip.mp4"), "160x90", 25, 1);
    writeFileSync(
      answers,
      JSON.stringify(join(dir, "Film")) +
        "\n" +
        JSON.stringify(join(dir, "Parts")) +
        "\n" +
        JSON.stringify(join(dir, "Windows")) +
        "\n",
    );
  },
});

// Calls commands over the page's own /ipc socket; messages of channel 7 are gathered in arrival order.
const session = (calls: IpcCall[]) => ipcSession(app.page, calls);

// The builder's list for one 1 s clip with sound at 160x90, without the output.
function exportArgs(input: string): string[] {
  return [
    "-ss",
    "0.000000",
    "-t",
    "1.000000",
    "-i",
    input,
    "-filter_complex",
    "color=c=#000000:s=160x90:r=25/1:d=1.000000,format=yuv420p[base];[0:v]setpts=PTS-STARTPTS,fps=25/1," +
      "scale=160:90:force_original_aspect_ratio=decrease,format=yuva420p,pad=160:90:(ow-iw)/2:(oh-ih)/2:color=black@0," +
      "setsar=1,setpts=PTS+0.000000/TB[v0];[base][v0]overlay=eof_action=pass:enable='between(t,0.000000,1.000000)'[c0];" +
      "[0:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,adelay=delays=0:all=1[a0];" +
      "[c0]format=yuv420p[vout];anullsrc=r=48000:cl=stereo,atrim=0:1.000000[bed];" +
      "[bed][a0]amix=inputs=2:normalize=0:duration=first:dropout_transition=0[aout]",
    ...defaultEncoding("25/1", "1.000000"),
  ];
}

test("an export through the bridge: target from the save dialog, progress on the channel, the file in place", async () => {
  const clip = join(dir, "clip.mp4");
  const film = join(dir, "Film.mp4");
  const { events, replies } = await session([
    { cmd: "project_create", args: { parentDir: dir, name: "Cut" } },
    { cmd: "import_media", args: { paths: [clip] } },
    { cmd: "detect_encoders", args: {} },
    {
      cmd: "export_start",
      args: { jobId: "export_aaaa0000", args: exportArgs(clip), durationUs: 1000000, onProgress: { channel: 7 } },
    },
    { cmd: "export_pick_path", args: { defaultName: "Cut.mp4", defaultDir: null, extension: "mp4" } },
    { cmd: "export_target", args: {} },
    {
      cmd: "export_start",
      args: { jobId: "export_k3j9x0qa", args: exportArgs(clip), durationUs: 1000000, onProgress: { channel: 7 } },
    },
    {
      cmd: "export_start",
      args: { jobId: "export_k3j9x0qb", args: ["-i", "/etc/passwd"], durationUs: 1000000, onProgress: { channel: 8 } },
    },
    {
      cmd: "export_start",
      args: {
        jobId: "export_k3j9x0qc",
        args: [...exportArgs(clip), "/tmp/second.mp4"],
        durationUs: 1000000,
        onProgress: { channel: 8 },
      },
    },
  ]);
  expect(replies[2].ok).toEqual(["libx264", "libx265"]);
  expect(replies[3].err).toBe("Choose where to save the video first");
  expect(replies[4].ok).toBe(film);
  expect(replies[5].ok).toBe(film);
  expect(replies[6].ok).toBe(film);
  expect(replies[7].err).toBe("/etc/passwd isn't part of this project");
  expect(replies[8].err).toBe("That export option isn't allowed: /tmp/second.mp4");

  const progress = events as number[];
  expect(progress.length).toBeGreaterThan(0);
  expect(progress.every((p) => typeof p === "number" && p >= 0 && p <= 1)).toBe(true);
  expect(progress.every((p, i) => i === 0 || p >= progress[i - 1])).toBe(true);
  expect(progress[progress.length - 1]).toBe(1);

  expect(existsSync(film)).toBe(true);
  expect(readdirSync(dir).filter((n) => n.includes(".part."))).toEqual([]);
  const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", film])
    .toString()
    .trim()
    .split("\n");
  expect(probe).toEqual(["h264", "aac"]);
});

// One picture part of the clip, `from` and `length` in seconds, without its output (the runner names it).
function partArgs(input: string, from: string, length: string): string[] {
  return [
    "-ss",
    from,
    "-t",
    length,
    "-i",
    input,
    "-filter_complex",
    `[0:v]setpts=PTS-STARTPTS,fps=25/1,scale=160:90,format=yuv420p[vout]`,
    "-map",
    "[vout]",
    "-c:v",
    "libx264",
    "-preset",
    "medium",
    "-crf",
    "18",
    "-pix_fmt",
    "yuv420p",
    "-r",
    "25/1",
    "-t",
    length,
  ];
}

// The sound's list, rendered beside the parts; its inputs count from 1, input 0 being the joined picture's place.
function soundArgs(input: string): string[] {
  return [
    "-ss",
    "0.000000",
    "-t",
    "1.000000",
    "-i",
    input,
    "-filter_complex",
    "[1:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[aout]",
    "-map",
    "[aout]",
    ...defaultSoundEncoding("1.000000"),
  ];
}

// A window of the sound: the clip's sound from `from` for `length` seconds over the bed; the runner adds its output.
function windowArgs(input: string, from: string, length: string): string[] {
  return [
    "-ss",
    from,
    "-t",
    length,
    "-i",
    input,
    "-filter_complex",
    "[0:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,adelay=delays=0:all=1[a0];" +
      `anullsrc=r=48000:cl=stereo,atrim=0:${length}[bed];[bed][a0]amix=inputs=2:normalize=0:duration=first:dropout_transition=0[aout]`,
    "-map",
    "[aout]",
    "-t",
    length,
  ];
}

test("an export in parts: every part's list passes the same checks, and good parts are joined", async () => {
  const clip = join(dir, "clip.mp4");
  const film = join(dir, "Parts.mp4");
  const first = partArgs(clip, "0.000000", "0.500000");
  const second = partArgs(clip, "0.500000", "0.500000");
  const start = (jobId: string, parts: unknown, soundWindows?: unknown) => ({
    cmd: "export_start",
    args: {
      jobId,
      args: soundWindows ? soundArgs(clip).slice(soundArgs(clip).indexOf("-c:a")) : soundArgs(clip),
      durationUs: 1000000,
      parts,
      soundWindows,
      onProgress: { channel: 8 },
    },
  });
  const parts = [
    { args: first, durationUs: 500000 },
    { args: second, durationUs: 500000 },
  ];
  const refused: Array<[unknown, string]> = [
    ["two", 'invalid args `parts` for command `export_start`: invalid type: string "two", expected a list'],
    [[{ args: first }], "invalid args `parts` for command `export_start`: missing field `durationUs`"],
    [
      [{ args: "-i x", durationUs: 500000 }],
      'invalid args `parts` for command `export_start`: invalid type for `args`: string "-i x", expected a list of strings',
    ],
    [
      [
        { args: first, durationUs: 500000 },
        { args: ["-i", "/etc/passwd", "-map", "0:v"], durationUs: 500000 },
      ],
      "/etc/passwd isn't part of this project",
    ],
    [[{ args: [...first, "/tmp/part.mkv"], durationUs: 500000 }], "That export option isn't allowed: /tmp/part.mkv"],
  ];
  // The sound in windows: each window's list passes the same checks.
  const refusedWindows: Array<[unknown, string]> = [
    ["x", 'invalid args `soundWindows` for command `export_start`: invalid type: string "x", expected a list'],
    [[{ args: ["-i", "/etc/passwd", "-map", "[aout]"], durationUs: 500000 }], "/etc/passwd isn't part of this project"],
    [
      [{ args: [...windowArgs(clip, "0.000000", "1.000000"), "pipe:1"], durationUs: 1000000 }],
      "That export option isn't allowed: pipe:1",
    ],
  ];
  const windowed = join(dir, "Windows.mp4");
  const { replies } = await session([
    { cmd: "project_create", args: { parentDir: dir, name: "Joined" } },
    { cmd: "import_media", args: { paths: [clip] } },
    { cmd: "export_pick_path", args: { defaultName: "Joined.mp4", defaultDir: null, extension: "mp4" } },
    ...refused.map(([parts], k) => start(`export_p4rts00${k}`, parts)),
    start("export_p4rts0ok", parts),
    ...refusedWindows.map(([windows], k) => start(`export_w1nd0w0${k}`, parts, windows)),
    { cmd: "export_pick_path", args: { defaultName: "Windows.mp4", defaultDir: null, extension: "mp4" } },
    start("export_w1nd0wok", parts, [
      { args: windowArgs(clip, "0.000000", "0.500000"), durationUs: 500000 },
      { args: windowArgs(clip, "0.500000", "0.500000"), durationUs: 500000 },
    ]),
  ]);
  expect(replies[2].ok).toBe(film);
  expect(replies.slice(3, 3 + refused.length).map((r) => r.err)).toEqual(refused.map(([, why]) => why));
  expect(replies[3 + refused.length]).toEqual({ id: 4 + refused.length, ok: film });
  const w = 4 + refused.length;
  expect(replies.slice(w, w + refusedWindows.length).map((r) => r.err)).toEqual(refusedWindows.map(([, why]) => why));
  expect(replies[w + refusedWindows.length].ok).toBe(windowed);
  expect(replies[w + refusedWindows.length + 1]).toEqual({ id: w + refusedWindows.length + 2, ok: windowed });

  for (const file of [film, windowed]) {
    const probe = execFileSync("ffprobe", [
      "-v",
      "error",
      "-show_entries",
      "stream=codec_name:format=duration",
      "-of",
      "csv=p=0",
      file,
    ])
      .toString()
      .trim()
      .split("\n");
    expect(probe.slice(0, 2)).toEqual(["h264", "aac"]);
    expect(Math.abs(Number(probe[2]) - 1)).toBeLessThan(0.1);
  }
  // The parts, their list and the sound are the runner's own files: none is left behind.
  const left = (readdirSync(dir, { recursive: true }) as string[]).filter(
    (n) => n.includes(".part.") || n.endsWith(".mkv") || n.endsWith(".ffconcat") || /export-[0-9a-f]+-sound/.test(n),
  );
  expect(left).toEqual([]);
});
