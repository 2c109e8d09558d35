// Exports of many one-second cuts against a single-input transcode of the same length: wall time and peak
// memory of FFmpeg running the argument builder's output, as the export runner runs it (an export in parts:
// the picture's parts side by side with the sound's run, then the join copying both).
// Run: node bench/export_bench.mjs [cuts ...]   (after `npm ci` in interface/; needs ffmpeg and GNU time).
// Default cut counts: 20 60 120. BENCH_REPEAT=n runs each pair n times, the order turned each time, and
// reports the median ratios; BENCH_PARTS_AT_ONCE=n overrides the runner's choice; BENCH_ALSO_AT_ONCE=n also
// runs each pair's parts n at once (1: one after another); BENCH_ONE_RUN=1 also runs each cut list as one
// FFmpeg run over all inputs. Prints one line per run, with the load before and after
// it, and a JSON report at the end.
//
// Goal: at 60 cuts at most 1.5 × the single-input time and at most 1 GB peak, memory not growing with the
// number of cuts.
//
// Peak memory is the largest sum, sampled every 20 ms from /proc, of the memory of every FFmpeg run going at
// once: their proportional set size (Pss: pages they share, the libraries mostly, counted once), with the
// sum of their resident sizes beside it and GNU time's peak of the largest single run.
//
// Figures (8 cores shared with other helpers' builds and tests, so wall times vary by run and by load;
// "-preset medium -crf 18"; `uptime` before each run):
//   One FFmpeg run over all inputs, one decoder thread each (before the parts): 20 cuts 1,487 MB (1.62 ×),
//   60 cuts 3,035 MB (2.04 ×), 120 cuts 5,344 MB (1.89 ×), about 37 MB a cut: FFmpeg 5.1 opens and primes
//   every input at the start of a run and keeps its decoder until the end.
//   Parts one after another, each encoder with FFmpeg's own threads (before, quiet machine, load about 3):
//   60 cuts 42.0 s / 111.3 s CPU / 899 MB against 17.2 s / 103.6 s CPU / 808 MB (2.45 ×, 1.07 × the CPU).
//   Now: two parts side by side, each with one decoder thread per input, its encoder "-threads 4" and
//   libx264 "-rc-lookahead 10" (one 1080p part about 476 MB resident):
//     60 cuts, load 3.6 to 5.4: 28.6 s / 100.4 s CPU / 901 MB (947 MB resident) against 17.4 s / 96.6 s
//       CPU / 806 MB: 1.64 × the time, 1.04 × the CPU.
//     Load 9 to 13, each line one after the other:
//       20 cuts  21.0 s / 51.0 s CPU / 891 MB against 15.4 s / 45.9 s / 794 MB: 1.36 ×, 1.11 × the CPU;
//                the same parts one after another 26.8 s (1.73 ×); the join 3.1 s.
//       60 cuts  54.1 s / 140.8 s CPU / 895 MB against 34.5 s / 118.0 s / 806 MB: 1.57 ×, 1.19 × the CPU;
//                one after another 65.8 s (1.91 ×); the join 4.4 to 9.1 s.
//       120 cuts 62.4 s / 217.6 s CPU / 907 MB against 33.3 s / 195.8 s / 807 MB: 1.88 ×, 1.11 × the CPU;
//                one after another 109.8 s (3.30 ×); the join 12.1 to 12.9 s.
//   Tried on the way (60 cuts): two decoder threads and encoders of 3 threads, load 6 to 8: 931 MB,
//   1.72 × and 2.05 × (one after another 2.57 × and 3.02 ×); two decoder threads and 4 encoder threads
//   977 MB (1,023 MB resident); 6 encoder threads 1,050 MB, or 990 MB (1,036 MB resident) with one decoder
//   thread: past the goal.
//   With the join after the parts rendering the sound: memory flat in the cut count (891 to 907 MB against
//   about 806 MB for one input); time 1.57 to 1.64 × at 60 cuts, the join opening every clip's sound after
//   all the parts (3 s at 20 cuts, 4 to 9 s at 60, 13 s at 120).
//   Now the sound renders beside the parts (its own run into a file of the target's container) and the
//   join copies picture and sound:
//     60 cuts, load 9.8 to 12.3: 52.6 s / 145.5 s CPU / 1,013 MB (1,111 MB resident) against 32.2 s /
//       110.6 s CPU / 783 MB: 1.63 × the time, 1.32 × the CPU; the sound 5.5 s beside the parts, the join
//       1.3 s (was 4.4 to 9.1 s).
//     60 cuts, load 4.4 to 6.5: 30.5 s / 122.0 s CPU / 1,028 MB (1,116 MB resident) against 20.0 s /
//       111.1 s CPU / 806 MB: 1.52 × the time, 1.10 × the CPU; the sound 5.4 s, the join 0.6 s.
//   Time: 1.52 to 1.63 × at 60 cuts, just short of the goal; the join no longer grows with the cuts, what
//   is left is the parts themselves. Memory: the sound run beside the two parts adds 110 to 130 MB (60
//   inputs opened for their sound), just past the 1 GB goal.
//   The sound now takes the first worker's place (the runner's order), so two FFmpeg run at most: 60 cuts
//     27.5 s / 107.1 s CPU / 870 MB (916 resident) against 17.3 s / 99.8 s CPU / 806 MB at load 3.2 to 4.8:
//     1.59 × the time, 1.07 × the CPU; the sound 4.1 s, the join 0.6 s. Memory met, time not yet.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const iface = join(here, "..", "interface");
const fromIface = createRequire(join(iface, "package.json"));
const { build } = await import(pathToFileURL(fromIface.resolve("vite")).href);

const work = mkdtempSync(join(tmpdir(), "zuv-export-bench-"));
const keep = process.env.BENCH_KEEP === "1";
process.on("exit", () => keep || rmSync(work, { recursive: true, force: true }));

// The builder as the page runs it, bundled for node.
await build({
  configFile: false,
  logLevel: "warn",
  resolve: { alias: [{ find: "@", replacement: join(iface, "src") }] },
  ssr: { noExternal: true },
  build: { ssr: join(iface, "src", "export", "builder.ts"), outDir: join(work, "lib"), emptyOutDir: true, rollupOptions: { output: { entryFileNames: "builder.mjs" } } },
});
const { buildExportArgs, buildExportParts } = await import(pathToFileURL(join(work, "lib", "builder.mjs")).href);

const cutCounts = process.argv.slice(2).map(Number).filter((n) => n > 0);
const counts = cutCounts.length ? cutCounts : [20, 60, 120];
const longest = Math.max(...counts);
const sourceSeconds = 2 * longest + 10;

// Two 1080p30 sources with sound, a keyframe every 2 s as cameras often write them.
const ffmpeg = (...args) => execFileSync("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-y", ...args], { maxBuffer: 64 << 20 });
// BENCH_SOURCES=dir keeps them there between runs (made once, outside a quiet run, with BENCH_SOURCES_ONLY=1).
const sourceDir = process.env.BENCH_SOURCES ?? work;
mkdirSync(sourceDir, { recursive: true });
const sources = ["testsrc2", "testsrc"].map((pattern, i) => {
  const path = join(sourceDir, `source${i}-${sourceSeconds}s.mp4`);
  if (existsSync(path)) return path;
  ffmpeg(
    "-f", "lavfi", "-i", `${pattern}=s=1920x1080:r=30:d=${sourceSeconds}`, "-f", "lavfi", "-i", `sine=f=${330 + 110 * i}:r=48000:d=${sourceSeconds}`,
    "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", `${path}.tmp.mp4`,
  );
  renameSync(`${path}.tmp.mp4`, path);
  return path;
});
if (process.env.BENCH_SOURCES_ONLY === "1") process.exit(0);

const asset = (id, path) => ({ id, kind: "video", name: id, path, probe: { durationUs: sourceSeconds * 1e6, width: 1920, height: 1080, hasAudio: true } });
const clip = (id, assetId, startUs, durationUs, sourceInUs) => ({
  id, assetId, startUs, durationUs, sourceInUs, gainDb: 0, muted: false, fadeInUs: 0, fadeOutUs: 0, fit: "fit", origin: "user",
});
function documentOf(clips) {
  const track = (id, kind, list = []) => ({ id, kind, name: id, locked: false, muted: false, hidden: false, clips: list });
  return {
    schemaVersion: 1,
    assets: { a_s0: asset("a_s0", sources[0]), a_s1: asset("a_s1", sources[1]) },
    sequences: {
      s_main: {
        id: "s_main", name: "Bench", width: 1920, height: 1080, fps: { num: 30, den: 1 }, background: "#000000",
        tracks: [track("t_v2", "video"), track("t_v1", "video", clips), track("t_a1", "audio")],
      },
    },
    activeSequenceId: "s_main",
  };
}
/** n one-second cuts taken from both sources, each from its own place (never in order). */
const cuts = (n) =>
  documentOf(Array.from({ length: n }, (_, i) => clip(`c_${i}`, `a_s${i % 2}`, i * 1e6, 1e6, ((i * 37) % (2 * longest)) * 1e6 + 300_000)));
const single = (seconds) => documentOf([clip("c_0", "a_s0", 0, seconds * 1e6, 0)]);

// The runner's `parts_at_once` (src/export/runner.cpp): this many parts side by side.
const cores = availableParallelism();
const atOnce = Number(process.env.BENCH_PARTS_AT_ONCE ?? (cores >= 4 ? 2 : 1));
// BENCH_ALSO_AT_ONCE=n: each pair also runs the parts n at once (1: one after another), under the same load.
const alsoAtOnce = Number(process.env.BENCH_ALSO_AT_ONCE ?? 0);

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

/** The FFmpeg processes running under GNU time, sampled together: the largest sums of their memory. */
const running = new Set();
let sampled = { rss: 0, pss: 0 };
function sample() {
  let rss = 0;
  let pss = 0;
  for (const r of running) {
    if (r.ffmpegPid === undefined) {
      // GNU time's one child is FFmpeg.
      try {
        const kids = readFileSync(`/proc/${r.child.pid}/task/${r.child.pid}/children`, "utf8").trim();
        if (kids) r.ffmpegPid = Number(kids.split(" ")[0]);
      } catch {}
    }
    const m = r.ffmpegPid === undefined ? null : memoryOf(r.ffmpegPid);
    rss += m?.rss ?? 0;
    pss += m?.pss ?? 0;
  }
  sampled = { rss: Math.max(sampled.rss, rss), pss: Math.max(sampled.pss, pss) };
}

/** One FFmpeg run as the runner runs it (its fixed options in front, the output last): wall and CPU seconds,
 * its own peak resident MB (GNU time's). */
function ffmpegRun(args, out) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const child = spawn(
      "/usr/bin/time", ["-f", "%e %M %U %S", "ffmpeg", "-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "-v", "error", ...args, out],
      { stdio: ["ignore", "ignore", "pipe"] },
    );
    const entry = { child };
    running.add(entry);
    let stderr = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (d) => (stderr = (stderr + d).slice(-8192)));
    child.on("close", (code) => {
      running.delete(entry);
      if (code !== 0) return reject(new Error(`FFmpeg failed: ${stderr}`));
      const [, kb, user, sys] = (stderr.trim().split("\n").pop() ?? "").split(" ").map(Number);
      resolve({ wall: (performance.now() - t0) / 1000, cpu: user + sys, peakMB: Math.round(kb / 1024) });
    });
  });
}

/** The sound run and the join of an export in parts, as the runner splits the last list: the codec tag and
 * the container's flags go to the join, which copies the joined picture and the sound. */
function soundAndJoin(args, list, sound) {
  const own = ["-f", "lavfi", "-t", "0", "-i", "anullsrc"]; // input 0, the joined picture's place
  const join = ["-f", "concat", "-i", list, "-i", sound, "-map", "0:v", "-map", "1:a", "-c", "copy"];
  for (let i = 0; i < args.length; i++) {
    if ((args[i] === "-tag:v" || args[i] === "-movflags") && i + 1 < args.length) join.push(args[i], args[++i]);
    else own.push(args[i]);
  }
  return { sound: own, join };
}

/** An export as the runner runs it: one run, or the picture's parts (up to `atOnce` side by side) with the
 * sound's run beside them, then the join copying both. Wall time end to end, CPU
 * summed, the peak the largest sum of the resident memory of the FFmpeg runs going at once (sampled every
 * 20 ms), beside the largest peak of any one run. */
async function run(built, atOnce) {
  const out = join(work, "out.mp4");
  const runs = [];
  const t0 = performance.now();
  sampled = { rss: 0, pss: 0 };
  const timer = setInterval(sample, 20);
  let args = built.args;
  let soundWall;
  if (built.parts) {
    const list = ["ffconcat version 1.0"];
    built.parts.forEach((p, k) => list.push(`file part-${k}.mkv`, `duration ${(p.durationUs / 1e6).toFixed(6)}`));
    writeFileSync(join(work, "parts.ffconcat"), `${list.join("\n")}\n`);
    const split = soundAndJoin(args, join(work, "parts.ffconcat"), join(work, "sound.mp4"));
    // The sound takes the first worker's place, as in the runner; the parts follow in order.
    let next = -1;
    const worker = async () => {
      while (next < built.parts.length) {
        const k = next++;
        if (k < 0) {
          const r = await ffmpegRun(split.sound, join(work, "sound.mp4"));
          runs.push(r);
          soundWall = r.wall;
        } else {
          runs.push(await ffmpegRun(built.parts[k].args, join(work, `part-${k}.mkv`)));
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(atOnce, built.parts.length + 1) }, worker));
    args = split.join;
  }
  runs.push(await ffmpegRun(args, out));
  clearInterval(timer);
  const wall = Number(((performance.now() - t0) / 1000).toFixed(2));
  const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out]).toString().trim();
  const cpu = Number(runs.reduce((t, r) => t + r.cpu, 0).toFixed(2));
  const onePeak = Math.max(...runs.map((r) => r.peakMB));
  const mb = (kb) => Math.round(kb / 1024);
  const joinWall = built.parts ? Number(runs[runs.length - 1].wall.toFixed(2)) : undefined;
  return { wall, cpu, peakMB: mb(sampled.pss), rssSumMB: mb(sampled.rss), onePeakMB: onePeak, runs: runs.length, joinWall, soundWall, seconds: Number(probe) };
}
const options = { width: 1920, height: 1080 };
const uptime = () => execFileSync("uptime").toString().trim().replace(/^.*load average/, "load average");

const report = [];
const note = (label, { built, ...r }) => {
  report.push({ label, ...r });
  const ratios = r.timeRatio === undefined ? "" : ` (${r.timeRatio} × the time, ${r.cpuRatio} × the CPU of one input)`;
  console.log(
    `${label}: ${r.wall.toFixed(1)} s, ${r.cpu.toFixed(1)} s CPU, ${r.peakMB} MB peak (resident ${r.rssSumMB} MB, one run at most ${r.onePeakMB} MB), ${r.runs} run(s)${r.joinWall === undefined ? "" : ` (the sound ${r.soundWall.toFixed(1)} s beside the parts, the join ${r.joinWall.toFixed(1)} s)`}, ` +
      `${r.seconds.toFixed(2)} s of video, ${r.uptime}${ratios}`,
  );
};
const measured = async (built, n = atOnce) => {
  const before = uptime();
  const r = await run(built, n);
  return { ...r, uptime: `${before}, after: ${uptime().replace("load average: ", "")}` };
};
const against = (r, base) => ({ ...r, timeRatio: Number((r.wall / base.wall).toFixed(2)), cpuRatio: Number((r.cpu / base.cpu).toFixed(2)) });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Each pair runs one after the other, the order turned every repetition, so both see the same load.
const repeats = Math.max(1, Number(process.env.BENCH_REPEAT ?? 1));
console.log(`${cores} cores, parts ${atOnce} at once`);
const summary = [];
for (const n of counts) {
  const doc = cuts(n);
  const ratios = [];
  let base;
  for (let rep = 0; rep < repeats; rep++) {
    const one = () => measured(buildExportArgs(single(n), "s_main", options));
    const built = buildExportParts(doc, "s_main", options) ?? buildExportArgs(doc, "s_main", options);
    const parted = async () => ({ ...(await measured(built)), built });
    let cut;
    if (rep % 2 === 0) {
      base = await one();
      cut = await parted();
    } else {
      cut = await parted();
      base = await one();
    }
    note(`single input, ${n} s`, base);
    const r = against(cut, base);
    note(`${n} cuts`, r);
    ratios.push(r);
    if (alsoAtOnce > 0) note(`${n} cuts, ${alsoAtOnce} part(s) at once`, against(await measured(cut.built, alsoAtOnce), base));
  }
  if (process.env.BENCH_ONE_RUN === "1") note(`${n} cuts in one run`, against(await measured(buildExportArgs(doc, "s_main", options)), base));
  summary.push({ cuts: n, timeRatio: median(ratios.map((r) => r.timeRatio)), cpuRatio: median(ratios.map((r) => r.cpuRatio)), peakMB: Math.max(...ratios.map((r) => r.peakMB)) });
}
console.log(JSON.stringify({ report, summary }, null, 2));
