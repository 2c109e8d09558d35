// Exports of many one-second cuts against a single-input transcode of the same length: wall time and peak
// memory of FFmpeg running the argument builder's output, as the export runner runs it.
// Run: node bench/export_bench.mjs [cuts ...]   (after `npm ci` in interface/; needs ffmpeg and GNU time).
// Default cut counts: 20 60 120. BENCH_REPEAT=n runs each pair n times, the order turned each time, and
// reports the median ratios; BENCH_PARTS_AT_ONCE=n overrides the runner's choice; BENCH_ONE_RUN=1 also runs
// each cut list as one FFmpeg run over all inputs. Prints one line per run, with the load before and after
// it, and a JSON report at the end.
//
// Goal: at 60 cuts at most 1.5 × the single-input time and at most 1 GB peak, memory not growing with the
// number of cuts.
//
// Figures (8 cores shared with other builds, so wall times vary by run; "-preset medium -crf 18"):
//   One FFmpeg run over all inputs, one decoder thread each (before the parts): 20 cuts 1,487 MB (1.62 ×),
//   60 cuts 3,035 MB (2.04 ×), 120 cuts 5,344 MB (1.89 ×), about 37 MB a cut: FFmpeg 5.1 opens and primes
//   every input at the start of a run and keeps its decoder until the end. Its CPU time is that of one
//   input (20 cuts: 53.1 s against 52.1 s); its wall time is lost to one thread decoding every input.
//   In parts (now, load 35 to 50): 20 cuts 118.6 s / 78.7 s CPU / 900 MB against 55.3 s / 51.9 s CPU /
//   807 MB (2.14 × the time, 1.52 × the CPU); 60 cuts 291.4 s / 214.1 s CPU / 899 MB against 106.0 s /
//   133.3 s CPU / 808 MB (2.75 ×, 1.61 × the CPU); 120 cuts: one input 244.3 s / 249.9 s CPU / 809 MB.
//   Memory is bounded (each part opens at most 4 decoders beside libx264's own ~700 MB). The time goal is
//   not met: every part restarts the encoder (a new GOP, its lookahead filled again), and under heavy load
//   a run with fewer threads gets a smaller share of the machine, so the wall ratio is above the CPU ratio.
//   On a quiet machine (load about 3): 20 cuts 14.1 s / 36.5 s CPU / 899 MB against 7.0 s / 34.7 s CPU /
//   806 MB (2.01 ×, 1.05 × the CPU); 60 cuts 42.0 s / 111.3 s CPU / 899 MB in 16 runs against 17.2 s /
//   103.6 s CPU / 808 MB (2.45 ×, 1.07 × the CPU): the work is that of one input, but the parts run one
//   after another and each keeps about 2.6 cores busy where one input keeps 6.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { availableParallelism, loadavg, tmpdir } from "node:os";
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
const sources = ["testsrc2", "testsrc"].map((pattern, i) => {
  const path = join(work, `source${i}.mp4`);
  ffmpeg(
    "-f", "lavfi", "-i", `${pattern}=s=1920x1080:r=30:d=${sourceSeconds}`, "-f", "lavfi", "-i", `sine=f=${330 + 110 * i}:r=48000:d=${sourceSeconds}`,
    "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path,
  );
  return path;
});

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

/** An export as the runner runs it: one run, or the picture's parts (up to `atOnce` side by side) and then
 * the joining run over them. Wall time end to end, CPU
 * summed, the peak the largest sum of the resident memory of the FFmpeg runs going at once (sampled every
 * 20 ms), beside the largest peak of any one run. */
async function run(built) {
  const out = join(work, "out.mp4");
  const runs = [];
  const t0 = performance.now();
  sampled = { rss: 0, pss: 0 };
  const timer = setInterval(sample, 20);
  let args = built.args;
  if (built.parts) {
    const list = ["ffconcat version 1.0"];
    built.parts.forEach((p, k) => list.push(`file part-${k}.mkv`, `duration ${(p.durationUs / 1e6).toFixed(6)}`));
    let next = 0;
    const worker = async () => {
      while (next < built.parts.length) {
        const k = next++;
        runs.push(await ffmpegRun(built.parts[k].args, join(work, `part-${k}.mkv`)));
      }
    };
    await Promise.all(Array.from({ length: Math.min(atOnce, built.parts.length) }, worker));
    writeFileSync(join(work, "parts.ffconcat"), `${list.join("\n")}\n`);
    const map = args.indexOf("-map");
    args = ["-f", "concat", "-i", join(work, "parts.ffconcat"), ...args.slice(0, map), "-map", "0:v", "-c:v", "copy", ...args.slice(map)];
  }
  runs.push(await ffmpegRun(args, out));
  clearInterval(timer);
  const wall = Number(((performance.now() - t0) / 1000).toFixed(2));
  const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out]).toString().trim();
  const cpu = Number(runs.reduce((t, r) => t + r.cpu, 0).toFixed(2));
  const onePeak = Math.max(...runs.map((r) => r.peakMB));
  const mb = (kb) => Math.round(kb / 1024);
  const joinWall = built.parts ? Number(runs[runs.length - 1].wall.toFixed(2)) : undefined;
  return { wall, cpu, peakMB: mb(sampled.pss), rssSumMB: mb(sampled.rss), onePeakMB: onePeak, runs: runs.length, joinWall, seconds: Number(probe) };
}
const options = { width: 1920, height: 1080 };
const uptime = () => execFileSync("uptime").toString().trim().replace(/^.*load average/, "load average");

const report = [];
const note = (label, r) => {
  report.push({ label, ...r });
  const ratios = r.timeRatio === undefined ? "" : ` (${r.timeRatio} × the time, ${r.cpuRatio} × the CPU of one input)`;
  console.log(
    `${label}: ${r.wall.toFixed(1)} s, ${r.cpu.toFixed(1)} s CPU, ${r.peakMB} MB peak (resident ${r.rssSumMB} MB, one run at most ${r.onePeakMB} MB), ${r.runs} run(s)${r.joinWall === undefined ? "" : ` (the join ${r.joinWall.toFixed(1)} s)`}, ` +
      `${r.seconds.toFixed(2)} s of video, ${r.uptime}${ratios}`,
  );
};
const measured = async (built) => {
  const before = uptime();
  const r = await run(built);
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
  for (let rep = 0; rep < repeats; rep++) {
    const one = () => measured(buildExportArgs(single(n), "s_main", options));
    const parted = () => measured(buildExportParts(doc, "s_main", options) ?? buildExportArgs(doc, "s_main", options));
    let base, cut;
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
  }
  if (process.env.BENCH_ONE_RUN === "1") note(`${n} cuts in one run`, against(await measured(buildExportArgs(doc, "s_main", options)), report[report.length - 2]));
  summary.push({ cuts: n, timeRatio: median(ratios.map((r) => r.timeRatio)), cpuRatio: median(ratios.map((r) => r.cpuRatio)), peakMB: Math.max(...ratios.map((r) => r.peakMB)) });
}
console.log(JSON.stringify({ report, summary }, null, 2));
