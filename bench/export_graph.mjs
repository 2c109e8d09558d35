// The size of what the argument builder makes for long timelines: the bytes of every filter graph and the
// inputs of every list, for one run and for an export in parts (the largest list and the sum over the
// request), for timelines of plain one-second cuts with sound and of cuts that each use every effect the
// builder knows. The runner's caps (kGraphLimit, kInputLimit, kRequestGraphLimit, kRequestInputLimit in
// src/exporting/args.hpp) are set from these figures, for 5,000 cuts, with a margin.
// Run: node bench/export_graph.mjs [cuts ...]   (after `npm ci` in interface/). Default: 1000 5000.
// Figures are in bench/RESULTS.md.
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const iface = join(here, "..", "interface");
const fromIface = createRequire(join(iface, "package.json"));
const { build } = await import(pathToFileURL(fromIface.resolve("vite")).href);

const work = mkdtempSync(join(tmpdir(), "zuv-export-graph-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));
await build({
  configFile: false,
  logLevel: "warn",
  resolve: { alias: [{ find: "@", replacement: join(iface, "src") }] },
  ssr: { noExternal: true },
  build: {
    ssr: join(iface, "src", "export", "builder.ts"),
    outDir: join(work, "lib"),
    emptyOutDir: true,
    rollupOptions: { output: { entryFileNames: "builder.mjs" } },
  },
});
const { buildExportArgs, buildExportParts } = await import(pathToFileURL(join(work, "lib", "builder.mjs")).href);

const counts = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
const cutCounts = counts.length ? counts : [1000, 5000];

const sourceSeconds = 3600;
const asset = (id, path) => ({
  id,
  kind: "video",
  name: id,
  path: `/media/${path}`,
  probe: { durationUs: sourceSeconds * 1e6, width: 1920, height: 1080, hasAudio: true },
});
const plain = (i) => ({
  id: `c_${i}`,
  assetId: `a_s${i % 2}`,
  startUs: i * 1e6,
  durationUs: 1e6,
  sourceInUs: ((i * 37) % 3000) * 1e6 + 300_000,
  gainDb: 0,
  muted: false,
  fadeInUs: 0,
  fadeOutUs: 0,
  fit: "fit",
  origin: "user",
});
const looks = ["punchy", "vivid", "film", "warm", "cool", "mono", "fade"];
/** A cut with every effect at once: speed, look, Ken Burns, animations, punches, dips, a transform,
 * keyframes of every property (opacity sampled at every frame), gain and fades. */
const rich = (i) => ({
  ...plain(i),
  speed: 1.5,
  fit: "fill",
  look: looks[i % looks.length],
  kenBurns: i % 2 ? "in" : "out",
  animIn: { kind: "zoom", durationUs: 300_000 },
  animOut: { kind: "slide-left", durationUs: 300_000 },
  punches: [
    { atUs: 200_000, amount: 0.1 },
    { atUs: 600_000, amount: 0.2 },
  ],
  dipIn: { color: "white", durationUs: 200_000 },
  dipOut: { color: "black", durationUs: 200_000 },
  transform: { x: 0.1, y: -0.1, scale: 1.2 },
  keyframes: [
    { atUs: 0, x: 0, y: 0, scale: 1, rotation: 0, opacity: 0 },
    { atUs: 300_000, x: 0.2, y: 0.1, scale: 1.3, rotation: 10, opacity: 1, ease: "inOut" },
    { atUs: 700_000, x: -0.2, y: 0.2, scale: 1.1, rotation: -5, opacity: 0.6 },
    { atUs: 1_000_000, x: 0, y: 0, scale: 1, rotation: 0, opacity: 0 },
  ],
  gainDb: -3,
  fadeInUs: 100_000,
  fadeOutUs: 100_000,
});
function documentOf(clips) {
  const track = (id, kind, list = []) => ({
    id,
    kind,
    name: id,
    locked: false,
    muted: false,
    hidden: false,
    clips: list,
  });
  return {
    schemaVersion: 1,
    assets: { a_s0: asset("a_s0", "source0.mp4"), a_s1: asset("a_s1", "source1.mp4") },
    sequences: {
      s_main: {
        id: "s_main",
        name: "Graph",
        width: 1920,
        height: 1080,
        fps: { num: 30, den: 1 },
        background: "#000000",
        tracks: [track("t_v2", "video"), track("t_v1", "video", clips), track("t_a1", "audio")],
      },
    },
    activeSequenceId: "s_main",
  };
}

/** The graph bytes and inputs of one list. */
function sizeOf(args) {
  let graph = 0;
  let inputs = 0;
  for (let i = 0; i + 1 < args.length; i++) {
    if (args[i] === "-filter_complex") graph += Buffer.byteLength(args[i + 1]);
    if (args[i] === "-i") inputs += 1;
  }
  return { graph, inputs };
}

const options = { width: 1920, height: 1080 };
const mib = (b) => Number((b / 2 ** 20).toFixed(2));
const rows = [];
for (const [kind, make] of [
  ["plain", plain],
  ["every effect", rich],
]) {
  for (const n of cutCounts) {
    const doc = documentOf(Array.from({ length: n }, (_, i) => make(i)));
    const one = sizeOf(buildExportArgs(doc, "s_main", options).args);
    const parted = buildExportParts(doc, "s_main", options);
    const lists = parted
      ? [parted.args, ...parted.parts.map((p) => p.args), ...(parted.soundWindows ?? []).map((w) => w.args)]
      : [];
    const sizes = lists.map(sizeOf);
    const most = (key) => Math.max(0, ...sizes.map((s) => s[key]));
    const sum = (key) => sizes.reduce((a, s) => a + s[key], 0);
    const row = {
      timeline: `${n} ${kind} cuts`,
      oneRunGraphMiB: mib(one.graph),
      oneRunInputs: one.inputs,
      lists: lists.length,
      largestListGraphMiB: mib(most("graph")),
      largestListInputs: most("inputs"),
      requestGraphMiB: mib(sum("graph")),
      requestInputs: sum("inputs"),
    };
    rows.push(row);
    console.log(
      `${row.timeline}: one run ${row.oneRunGraphMiB} MiB of graph, ${row.oneRunInputs} inputs; in parts ${row.lists} lists, ` +
        `the largest ${row.largestListGraphMiB} MiB and ${row.largestListInputs} inputs, all together ${row.requestGraphMiB} MiB ` +
        `and ${row.requestInputs} inputs`,
    );
  }
}
console.log(JSON.stringify(rows, null, 2));
