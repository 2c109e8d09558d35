// Exports of many one-second cuts against a single-input transcode of the same length, a plain FFmpeg
// transcode of that length and Debian's `melt` (MLT's renderer) rendering the same cut list
// with the same encoder settings: wall time and peak memory of each, side by side in one run. Zuv
// is the export runner itself (export_start through bench/export_cli.cpp of the Release bench build)
// running the argument builder's output: an export in parts, its parts composing their frames into one
// encoder that also encodes the sound (from 17 sounding clips on its windows, one at a time, their samples
// on a second pipe) and writes the export. (BENCH_ALSO_CLI of an older runner: the sound's own encoder
// beside the parts, then a join copying both.)
// Run: node bench/export_bench.mjs [cuts ...]   (after `npm ci` in interface/ and `make bench`; needs ffmpeg
// and melt, `apt-get install melt`). Default cut counts: 20 60 120. BENCH_REPEAT=n runs each set n times, the
// order turned each time, and reports the median ratios; BENCH_PARTS_AT_ONCE=n overrides the runner's
// choice; BENCH_ALSO_AT_ONCE=n also runs each set's export with n parts' runs at once; BENCH_ONE_RUN=1 also
// runs each cut list as one FFmpeg run over all inputs; BENCH_NO_PEERS=1 leaves out the plain transcode and
// melt; BENCH_MELT_THREADS=n renders melt's frames on n threads (its `real_time=-n`; default 1, as melt
// renders by default, without dropping frames); BENCH_SOURCES=dir keeps the sources between runs;
// BENCH_CLI names another export_cli; BENCH_ALSO_CLI=path (with BENCH_ALSO_TREE=dir, that checkout's
// builder) also runs each set through another build, single input and cuts, in the same turn. Prints one
// line per run, with the load before and after it, and a JSON report at the end.
//
// Goal: at 60 and 120 cuts at most 1.15 × the single input's time and faster than melt, at most 1 GB peak,
// memory not growing with the number of cuts.
//
// Peak memory is the largest sum, sampled every 20 ms from /proc, of the memory of every FFmpeg the runner
// has running at once: their proportional set size (Pss: pages they share, the libraries mostly, counted
// once), with the sum of their resident sizes beside it, the largest single run, the largest of each
// kind (encoder, part, sound: its one run or its encoder, window, join) and the sound's own peak (its runs
// at once: the one run, or its encoder and a window). The runner's own CPU time (pumping the frames) is shown
// apart. The plain transcode and melt are one process each: their own Pss.
// Figures measured with it are in bench/RESULTS.md.
import { execFileSync, spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { exportBundle } from "./export_bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const work = mkdtempSync(join(tmpdir(), "zuv-export-bench-"));
const keep = process.env.BENCH_KEEP === "1";
process.on("exit", () => keep || rmSync(work, { recursive: true, force: true }));

// The builder as the page runs it, bundled for node, with the test documents' long timelines; `sizes`
// replaces its parts' and windows' sizes (BENCH_PART_VARIANTS).
const builderWith = (label, sizes) => exportBundle(join(work, `lib-${label}`), sizes);
const { asset, buildExportArgs, buildExportParts, clip, docWith, longCuts } = await builderWith("as-built", {});
// BENCH_PART_VARIANTS="inputs:atOnce[:windowClips],…": each set also runs the export with the builder's parts
// of at most `inputs` decoding inputs (and windows of the sound of at most `windowClips` clips) and the
// runner's `atOnce` parts' runs at once, in the same turn as the others.
const partVariants = [];
for (const v of (process.env.BENCH_PART_VARIANTS ?? "").split(",").filter(Boolean)) {
  const [inputs, at, windowClips] = v.split(":").map(Number);
  const sizes = { partInputs: inputs, ...(windowClips ? { soundInputs: windowClips } : {}) };
  const label = `${inputs} inputs a part, ${at} at once${windowClips ? `, windows of ${windowClips} clips` : ""}`;
  partVariants.push({ label, at, builder: await builderWith(`variant-${partVariants.length}`, sizes) });
}

const cutCounts = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
const counts = cutCounts.length ? cutCounts : [20, 60, 120];
const longest = Math.max(...counts);
const sourceSeconds = 2 * longest + 10;

// Two 1080p30 sources with sound, a keyframe every 2 s as cameras often write them.
const ffmpeg = (...args) =>
  execFileSync("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-y", ...args], { maxBuffer: 64 << 20 });
// BENCH_SOURCES=dir keeps them there between runs (made once, outside a quiet run, with BENCH_SOURCES_ONLY=1).
const sourceDir = process.env.BENCH_SOURCES ?? work;
mkdirSync(sourceDir, { recursive: true });
const sources = ["testsrc2", "testsrc"].map((pattern, i) => {
  const path = join(sourceDir, `source${i}-${sourceSeconds}s.mp4`);
  if (existsSync(path)) return path;
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    `${pattern}=s=1920x1080:r=30:d=${sourceSeconds}`,
    "-f",
    "lavfi",
    "-i",
    `sine=f=${330 + 110 * i}:r=48000:d=${sourceSeconds}`,
    "-c:v",
    "libx264",
    "-preset",
    "veryfast",
    "-g",
    "60",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    `${path}.tmp.mp4`,
  );
  renameSync(`${path}.tmp.mp4`, path);
  return path;
});
if (process.env.BENCH_SOURCES_ONLY === "1") process.exit(0);

const source = (id, path) =>
  asset(id, "video", path, { probe: { durationUs: sourceSeconds * 1e6, width: 1920, height: 1080, hasAudio: true } });
const documentOf = (clips) => docWith([source("a_s0", sources[0]), source("a_s1", sources[1])], { t_v1: clips });
/** n one-second cuts taken from both sources, each from its own place (never in order). */
const cuts = (n) => documentOf(longCuts(n, ["a_s0", "a_s1"], { spanS: 2 * longest }));
const single = (seconds) => documentOf([clip("c_0", "a_s0", 0, seconds * 1e6)]);

// The runner's `parts_at_once` (src/exporting/runner.cpp) unless BENCH_PARTS_AT_ONCE sets it.
const cores = availableParallelism();
const atOnce = process.env.BENCH_PARTS_AT_ONCE === undefined ? undefined : Number(process.env.BENCH_PARTS_AT_ONCE);
// BENCH_ALSO_AT_ONCE=n: each pair also runs the export with n parts at once, under the same load.
const alsoAtOnce = Number(process.env.BENCH_ALSO_AT_ONCE ?? 0);
// The runner itself: export_start through bench/export_cli.cpp of the Release bench build.
const cli = process.env.BENCH_CLI ?? join(here, "..", "build-bench", "export_cli");
if (!existsSync(cli)) throw new Error(`${cli} is missing: build the Release bench build (make bench) first`);

/** Resident and proportional kB of a process (Pss: pages shared with other processes, such as the
 * libraries, divided among them), from /proc; null once it has gone. */
function memoryOf(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
    return { rss: kb("Rss"), pss: kb("Pss") };
  } catch {
    return null;
  }
}

const ticks = 100; // USER_HZ
/** The processor time a process has used so far, in seconds (its last sample before it ends: up to 20 ms
 * short), from /proc; null once it has gone. */
function cpuOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / ticks;
  } catch {
    return null;
  }
}

/** What an FFmpeg run of the runner's does, from its command line. */
function roleOf(pid) {
  try {
    const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    if (argv.includes("pcm_f32le")) return "window";
    // The picture's one encoder reads the frames on its standard input (and the windows' samples beside them).
    if (argv.includes("pipe:0") && argv.includes("yuv4mpegpipe")) return "encoder";
    if (argv.includes("pipe:0") && argv.includes("f32le")) return "sound";
    if (argv.includes("pipe:0")) return "encoder";
    if (argv.includes("pipe:1") && argv[argv.length - 2] === "pipe:1") return "part";
    if (argv.includes("copy")) return "join";
    if (argv.some((a) => /export-[0-9a-f]+-sound\./.test(a))) return "sound";
    if (argv.some((a) => /export-[0-9a-f]+-\d+\.mkv$/.test(a))) return "part";
    return "one run";
  } catch {
    return undefined;
  }
}

/** Every FFmpeg the runner's process has started, sampled every 20 ms: the largest sums of their memory,
 * the most at once, and each one's role, time and peak. */
function sampler(parent) {
  const seen = new Map();
  // `sound`: the sound's runs at once (its one run, or its encoder and a window).
  const peak = { rss: 0, pss: 0, atOnce: 0, sound: 0 };
  const t0 = performance.now();
  const tick = () => {
    let rss = 0;
    let pss = 0;
    let sound = 0;
    let n = 0;
    let kids = [];
    try {
      for (const task of readdirSync(`/proc/${parent}/task`))
        kids = kids.concat(
          readFileSync(`/proc/${parent}/task/${task}/children`, "utf8").trim().split(" ").filter(Boolean).map(Number),
        );
    } catch {}
    const now = (performance.now() - t0) / 1000;
    for (const pid of kids) {
      const m = memoryOf(pid);
      if (!m) continue;
      let entry = seen.get(pid);
      if (!entry) seen.set(pid, (entry = { role: roleOf(pid), from: now, to: now, pss: 0 }));
      entry.to = now;
      entry.pss = Math.max(entry.pss, m.pss);
      entry.cpu = cpuOf(pid) ?? entry.cpu ?? 0;
      rss += m.rss;
      pss += m.pss;
      if (entry.role === "sound" || entry.role === "window") sound += m.pss;
      n += 1;
    }
    peak.sound = Math.max(peak.sound, sound);
    peak.rss = Math.max(peak.rss, rss);
    peak.pss = Math.max(peak.pss, pss);
    peak.atOnce = Math.max(peak.atOnce, n);
  };
  const timer = setInterval(tick, 20);
  return {
    stop() {
      clearInterval(timer);
      return { peak, runs: [...seen.values()] };
    },
  };
}

/** An export as the page asks for it, run by the runner (export_cli): wall time end to end, the CPU time
 * of every FFmpeg and of the runner, the peak the largest sum of the Pss of the FFmpeg runs going at once
 * (sampled every 20 ms), the largest single run, and what each kind of run took. */
async function run(built, n = atOnce, program = cli) {
  const out = join(work, "out.mp4");
  const project = join(work, "project");
  mkdirSync(project, { recursive: true });
  writeFileSync(join(work, "request.json"), JSON.stringify(built));
  const t0 = performance.now();
  const child = spawn(program, [join(work, "request.json"), project, out, ...(n === undefined ? [] : [String(n)])], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const watch = sampler(child.pid);
  let stdout = "";
  let stderr = "";
  child.stdout.setEncoding("utf8").on("data", (d) => (stdout += d));
  child.stderr.setEncoding("utf8").on("data", (d) => (stderr = (stderr + d).slice(-8192)));
  const code = await new Promise((resolve) => child.on("close", resolve));
  const { peak, runs } = watch.stop();
  const wall = Number(((performance.now() - t0) / 1000).toFixed(2));
  const answer = JSON.parse(stdout.trim().split("\n").pop() || "{}");
  if (code !== 0 || !answer.ok) throw new Error(`The export failed: ${answer.error ?? stderr}`);
  const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out])
    .toString()
    .trim();
  const mb = (kb) => Math.round(kb / 1024);
  const span = (role) => {
    const of = runs.filter((r) => r.role === role);
    return of.length
      ? Number((Math.max(...of.map((r) => r.to)) - Math.min(...of.map((r) => r.from))).toFixed(1))
      : undefined;
  };
  const largest = runs.reduce((a, r) => (r.pss > a.pss ? r : a), { pss: 0 });
  // The largest run of each kind, in MB.
  const kinds = {};
  for (const r of runs) kinds[r.role] = Math.max(kinds[r.role] ?? 0, mb(r.pss));
  // The processor time of each kind of run, all its runs together.
  const cpuKinds = {};
  for (const r of runs) cpuKinds[r.role] = Number(((cpuKinds[r.role] ?? 0) + r.cpu).toFixed(1));
  return {
    wall,
    cpu: Number(answer.cpu.toFixed(2)),
    runnerCpu: Number(answer.selfCpu.toFixed(2)),
    runnerWaits: answer.selfWaits,
    peakMB: mb(peak.pss),
    rssSumMB: mb(peak.rss),
    onePeakMB: mb(largest.pss),
    onePeakRole: largest.role,
    soundPeakMB: mb(peak.sound),
    atOnce: peak.atOnce,
    runs: runs.length,
    encoderWall: span("encoder"),
    soundWall: span("sound"),
    joinWall: span("join"),
    kinds,
    cpuKinds,
    seconds: Number(probe),
  };
}

/** The encoder's options of a list the builder made: what follows its last "-map" up to its final "-t". */
function codecOptions(args) {
  const from = args.lastIndexOf("-map") + 2;
  const to = args.lastIndexOf("-t");
  return args.slice(from, to);
}

/** One program run under /usr/bin/time: its wall time, its CPU time and the peak of its (and its children's)
 * Pss, sampled every 20 ms. */
async function timed(program, args) {
  const t0 = performance.now();
  const child = spawn("/usr/bin/time", ["-f", "ZUVTIME %U %S", program, ...args], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.setEncoding("utf8").on("data", (d) => (stderr = (stderr + d).slice(-8192)));
  let peak = 0;
  const timer = setInterval(() => {
    let kids = [];
    try {
      for (const task of readdirSync(`/proc/${child.pid}/task`))
        kids = kids.concat(
          readFileSync(`/proc/${child.pid}/task/${task}/children`, "utf8")
            .trim()
            .split(" ")
            .filter(Boolean)
            .map(Number),
        );
    } catch {}
    const all = [...kids];
    for (const k of kids)
      try {
        all.push(
          ...readFileSync(`/proc/${k}/task/${k}/children`, "utf8").trim().split(" ").filter(Boolean).map(Number),
        );
      } catch {}
    let pss = 0;
    for (const pid of all) pss += memoryOf(pid)?.pss ?? 0;
    peak = Math.max(peak, pss);
  }, 20);
  const code = await new Promise((resolve) => child.on("close", resolve));
  clearInterval(timer);
  const wall = Number(((performance.now() - t0) / 1000).toFixed(2));
  const m = /ZUVTIME ([\d.]+) ([\d.]+)/.exec(stderr);
  if (code !== 0 || !m) throw new Error(`${program} failed: ${stderr}`);
  return { wall, cpu: Number((Number(m[1]) + Number(m[2])).toFixed(2)), peakMB: Math.round(peak / 1024) };
}

/** How long a file lasts, in seconds, and its video stream's frame count and rates. */
function probeOf(file) {
  const j = JSON.parse(
    execFileSync("ffprobe", [
      "-v",
      "error",
      "-count_packets",
      "-show_entries",
      "format=duration:stream=codec_type,nb_read_packets,r_frame_rate,avg_frame_rate",
      "-of",
      "json",
      file,
    ]).toString(),
  );
  const v = j.streams.find((s) => s.codec_type === "video");
  return { seconds: Number(j.format.duration), frames: Number(v?.nb_read_packets ?? 0), rate: v?.avg_frame_rate };
}

/** A plain FFmpeg transcode of the first source's first `n` seconds with the builder's own encoder options. */
async function plainTranscode(n, codec) {
  const out = join(work, "plain.mp4");
  const r = await timed("ffmpeg", [
    "-hide_banner",
    "-nostdin",
    "-v",
    "error",
    "-y",
    "-i",
    sources[0],
    "-map",
    "0:v:0",
    "-map",
    "0:a:0",
    ...codec,
    "-t",
    String(n),
    out,
  ]);
  return { ...r, ...probeOf(out) };
}

/** melt rendering the cut list (each cut's file, in and out point in frames at 30 fps) through its avformat
 * consumer with the same encoder settings: libx264 "medium" at CRF 18 (libx264's profile for 8-bit 4:2:0
 * is "high" by itself), yuv420p, AAC at 192 kb/s, 48 kHz stereo, MP4 with its index in front. */
async function meltRender(clips, codec) {
  const out = join(work, "melt.mp4");
  const option = (name) => codec[codec.indexOf(name) + 1];
  const producers = [];
  for (const c of clips) {
    const from = Math.round((c.sourceInUs * 30) / 1e6);
    producers.push(
      c.assetId === "a_s0" ? sources[0] : sources[1],
      `in=${from}`,
      `out=${from + Math.round((c.durationUs * 30) / 1e6) - 1}`,
    );
  }
  const threads = Math.max(1, Number(process.env.BENCH_MELT_THREADS ?? 1));
  const r = await timed("melt", [
    "-quiet",
    "-profile",
    "atsc_1080p_30",
    ...producers,
    "-consumer",
    `avformat:${out}`,
    "vcodec=libx264",
    `preset=${option("-preset")}`,
    `crf=${option("-crf")}`,
    `pix_fmt=${option("-pix_fmt")}`,
    "acodec=aac",
    `ab=${option("-b:a")}`,
    `ar=${option("-ar")}`,
    `channels=${option("-ac")}`,
    `movflags=${option("-movflags")}`,
    `real_time=-${threads}`,
  ]);
  return { ...r, ...probeOf(out) };
}
const peers = process.env.BENCH_NO_PEERS !== "1";

const options = { width: 1920, height: 1080 };
const uptime = () =>
  execFileSync("uptime")
    .toString()
    .trim()
    .replace(/^.*load average/, "load average");

const report = [];
const note = (label, { built, ...r }) => {
  report.push({ label, ...r });
  const ratios = r.timeRatio === undefined ? "" : ` (${r.timeRatio} × the time, ${r.cpuRatio} × the CPU of one input)`;
  const kinds = [
    r.encoderWall === undefined ? "" : `the encoder ${r.encoderWall} s`,
    r.soundWall === undefined ? "" : `the sound ${r.soundWall} s`,
    r.joinWall === undefined ? "" : `the join ${r.joinWall} s`,
  ]
    .filter(Boolean)
    .join(", ");
  console.log(
    `${label}: ${r.wall.toFixed(1)} s, ${r.cpu.toFixed(1)} s CPU (runner ${r.runnerCpu} s, ${r.runnerWaits} waits), ${r.peakMB} MB peak (resident ${r.rssSumMB} MB, ` +
      `the sound ${r.soundPeakMB} MB, one run at most ${r.onePeakMB} MB: ${r.onePeakRole}; ${Object.entries(r.kinds)
        .map(([k, v]) => `${k} ${v}`)
        .join(", ")}; CPU by kind: ${Object.entries(r.cpuKinds)
        .map(([k, v]) => `${k} ${v} s`)
        .join(", ")}), ${r.runs} run(s), ${r.atOnce} at most at once${kinds ? ` (${kinds})` : ""}, ` +
      `${r.seconds.toFixed(2)} s of video, ${r.uptime}${ratios}`,
  );
};
const measured = async (built, n = atOnce, program = cli) => {
  const before = uptime();
  const r = await run(built, n, program);
  return { ...r, uptime: `${before}, after: ${uptime().replace("load average: ", "")}` };
};
const against = (r, base) => ({
  ...r,
  timeRatio: Number((r.wall / base.wall).toFixed(2)),
  cpuRatio: Number((r.cpu / base.cpu).toFixed(2)),
});
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// BENCH_ALSO_CLI=path: each set also runs the export through that export_cli (another build of the runner),
// in the same turn; with BENCH_ALSO_TREE=dir, of the cut list as that checkout's builder makes it.
const alsoCli = process.env.BENCH_ALSO_CLI;
const alsoTree = process.env.BENCH_ALSO_TREE;
const alsoBuilder = alsoTree ? await exportBundle(join(work, "lib-also"), {}, alsoTree) : undefined;
// BENCH_TRY_PART_THREADS=n: each set also runs the export with the parts' decoders on n threads.
const tryThreads = Number(process.env.BENCH_TRY_PART_THREADS ?? 0);
const withPartThreads = (built, threads) => ({
  ...built,
  parts: built.parts?.map((p) => ({
    ...p,
    args: p.args.map((a, i) => (i > 0 && p.args[i - 1] === "-threads" && p.args[i + 1] === "-i" ? String(threads) : a)),
  })),
});
const peerLine = (label, r, base, cut) =>
  console.log(
    `${label}: ${r.wall.toFixed(1)} s, ${r.cpu.toFixed(1)} s CPU, ${r.peakMB} MB peak, ${r.seconds.toFixed(2)} s, ` +
      `${r.frames} frames at ${r.rate}, ${r.uptime} (the cuts take ${(cut.wall / r.wall).toFixed(2)} × its time; ` +
      `it takes ${(r.wall / base.wall).toFixed(2)} × the single input's)`,
  );
const peerMeasured = async (f) => {
  const before = uptime();
  const r = await f();
  return { ...r, uptime: `${before}, after: ${uptime().replace("load average: ", "")}` };
};
// Each set runs one after the other, the order turned every repetition, so all see the same load.
const repeats = Math.max(1, Number(process.env.BENCH_REPEAT ?? 1));
console.log(`${cores} cores, parts ${atOnce ?? "as the runner chooses"} at once`);
const summary = [];
for (const n of counts) {
  const doc = cuts(n);
  const rows = [];
  for (let rep = 0; rep < repeats; rep++) {
    const singleBuilt = buildExportArgs(single(n), "s_main", options);
    const codec = codecOptions(singleBuilt.args);
    const built = buildExportParts(doc, "s_main", options) ?? buildExportArgs(doc, "s_main", options);
    const steps = [
      ["base", () => measured(singleBuilt)],
      ["cut", async () => ({ ...(await measured(built)), built })],
      ...partVariants.map((v, k) => [
        `variant${k}`,
        () =>
          measured(
            v.builder.buildExportParts(doc, "s_main", options) ?? v.builder.buildExportArgs(doc, "s_main", options),
            v.at,
          ),
      ]),
      ...(alsoCli
        ? [
            [
              "alsoBase",
              () =>
                measured(alsoBuilder?.buildExportArgs(single(n), "s_main", options) ?? singleBuilt, atOnce, alsoCli),
            ],
            [
              "also",
              () =>
                measured(
                  alsoBuilder
                    ? (alsoBuilder.buildExportParts(doc, "s_main", options) ??
                        alsoBuilder.buildExportArgs(doc, "s_main", options))
                    : built,
                  atOnce,
                  alsoCli,
                ),
            ],
          ]
        : []),
      ...(peers
        ? [
            ["plain", () => peerMeasured(() => plainTranscode(n, codec))],
            ["melt", () => peerMeasured(() => meltRender(doc.sequences.s_main.tracks[1].clips, codec))],
          ]
        : []),
    ];
    if (rep % 2 === 1) steps.reverse();
    const got = {};
    for (const [key, f] of steps) got[key] = await f();
    const { base, cut } = got;
    note(`single input, ${n} s`, base);
    const r = against(cut, base);
    note(`${n} cuts`, r);
    const row = { timeRatio: r.timeRatio, cpuRatio: r.cpuRatio, peakMB: r.peakMB, soundPeakMB: r.soundPeakMB };
    if (got.also) {
      const other = alsoTree ?? alsoCli;
      note(`single input, ${n} s, through ${other}`, got.alsoBase);
      const ra = against(got.also, got.alsoBase);
      note(`${n} cuts through ${other}`, ra);
      row.alsoRatio = ra.timeRatio;
      row.alsoCpuRatio = ra.cpuRatio;
      row.alsoPeakMB = ra.peakMB;
    }
    partVariants.forEach((v, k) => {
      const rv = against(got[`variant${k}`], base);
      note(`${n} cuts, ${v.label}`, rv);
      row[`variant${k}`] = rv.timeRatio;
    });
    if (got.plain) {
      peerLine(`plain FFmpeg transcode, ${n} s`, got.plain, base, cut);
      report.push({ label: `plain ${n}`, ...got.plain });
      row.plainRatio = Number((cut.wall / got.plain.wall).toFixed(2));
    }
    if (got.melt) {
      peerLine(`melt, ${n} cuts`, got.melt, base, cut);
      report.push({ label: `melt ${n}`, ...got.melt });
      row.meltRatio = Number((cut.wall / got.melt.wall).toFixed(2));
      row.meltPeakMB = got.melt.peakMB;
    }
    rows.push(row);
    if (alsoAtOnce > 0)
      note(`${n} cuts, ${alsoAtOnce} part(s) at once`, against(await measured(cut.built, alsoAtOnce), base));
    if (tryThreads > 0)
      note(
        `${n} cuts, parts' decoders on ${tryThreads} threads`,
        against(await measured(withPartThreads(cut.built, tryThreads)), base),
      );
    if (process.env.BENCH_ONE_RUN === "1" && rep === 0)
      note(`${n} cuts in one run`, against(await measured(buildExportArgs(doc, "s_main", options)), base));
  }
  const med = (key) => (rows[0][key] === undefined ? undefined : median(rows.map((r) => r[key])));
  const s = {
    cuts: n,
    timeRatio: med("timeRatio"),
    cpuRatio: med("cpuRatio"),
    plainRatio: med("plainRatio"),
    meltRatio: med("meltRatio"),
    peakMB: Math.max(...rows.map((r) => r.peakMB)),
    soundPeakMB: Math.max(...rows.map((r) => r.soundPeakMB)),
    meltPeakMB: med("meltPeakMB"),
    alsoRatio: med("alsoRatio"),
    alsoCpuRatio: med("alsoCpuRatio"),
    alsoPeakMB: med("alsoPeakMB"),
  };
  partVariants.forEach((v, k) => (s[v.label] = med(`variant${k}`)));
  const met = s.timeRatio <= 1.15 && (s.meltRatio === undefined || s.meltRatio < 1) && s.peakMB <= 1000;
  s.goal =
    `${met ? "met" : "NOT met"}: ${s.timeRatio} × the single input (≤ 1.15)` +
    (s.meltRatio === undefined ? "" : `, ${s.meltRatio} × melt's time (< 1)`) +
    `, ${s.peakMB} MB (≤ 1000)`;
  summary.push(s);
}
console.log(JSON.stringify({ report, summary }, null, 2));
