// The size of what the argument builder makes for long timelines: the bytes of every filter graph and the
// inputs of every list, for one run and for an export in parts (the largest list and the sum over the
// request), for timelines of plain one-second cuts with sound and of cuts that each use every effect the
// builder knows. The runner's caps (kGraphLimit, kInputLimit, kRequestGraphLimit, kRequestInputLimit in
// src/exporting/args.hpp) are set from these figures, for 5,000 cuts, with a margin.
// Run: node bench/export_graph.mjs [cuts ...]   (after `npm ci` in interface/). Default: 1000 5000.
// Figures are in bench/RESULTS.md.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { exportBundle } from "./export_bundle.mjs";

const work = mkdtempSync(join(tmpdir(), "zuv-export-graph-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));
const { asset, buildExportArgs, buildExportParts, docWith, longCuts } = await exportBundle(join(work, "lib"));

const counts = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
const cutCounts = counts.length ? counts : [1000, 5000];

const sourceSeconds = 3600;
const source = (id, path) =>
  asset(id, "video", `/media/${path}`, {
    probe: { durationUs: sourceSeconds * 1e6, width: 1920, height: 1080, hasAudio: true },
  });
const documentOf = (clips) => docWith([source("a_s0", "source0.mp4"), source("a_s1", "source1.mp4")], { t_v1: clips });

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
for (const [kind, rich] of [
  ["plain", false],
  ["every effect", true],
]) {
  for (const n of cutCounts) {
    const doc = documentOf(longCuts(n, ["a_s0", "a_s1"], { spanS: 3000, rich }));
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
