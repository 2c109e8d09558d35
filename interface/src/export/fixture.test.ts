// @vitest-environment node
// The builder's argument lists for the sequences of cases.ts, kept in tests/fixtures/export_args.json with
// the n-th input written "@n": the backend's export runner checks every case of that file against its allowed
// vocabulary, so the two cannot drift. The file also holds hand-written cases of the backend's own.
// After a deliberate change of the builder: UPDATE_EXPORT_ARGS=1 npx vitest run src/export/fixture.test.ts
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { buildExportArgs, buildExportParts, type ExportArgs } from "./builder";
import { exportCases } from "./cases";
import { asset, clip, docWith } from "./testing";

const file = join(__dirname, "..", "..", "..", "tests", "fixtures", "export_args.json");
const media = { redGreen: "/m/red green.mp4", blue: "/m/blue.mp4", tone: "/m/tone.wav", still: "/m/still.png" };

type KeptPart = { args: string[]; durationUs: number };
type Kept = { name: string; args: string[]; parts?: KeptPart[]; soundWindows?: KeptPart[] };
const kept = (name: string, r: ExportArgs & { parts?: KeptPart[]; soundWindows?: KeptPart[] }): Kept => {
  const at = new Map(r.inputs.map((p, i) => [p, i]));
  const marked = (args: string[]) => args.map((a, i) => (args[i - 1] === "-i" ? `@${at.get(a) ?? a}` : a));
  const out: Kept = { name: `builder: ${name}`, args: marked(r.args) };
  if (r.parts) out.parts = r.parts.map((p) => ({ args: marked(p.args), durationUs: p.durationUs }));
  if (r.soundWindows)
    out.soundWindows = r.soundWindows.map((w) => ({ args: marked(w.args), durationUs: w.durationUs }));
  return out;
};

function generated(): Kept[] {
  const out: Kept[] = [];
  for (const c of exportCases(media)) {
    out.push(kept(c.name, buildExportArgs(c.doc, "s_main", c.options)));
    const parts = buildExportParts(c.doc, "s_main", c.options);
    if (parts) out.push(kept(`${c.name}, in parts`, parts));
  }
  const motion = asset("a_mo", "motion", "", { name: "Title", probe: { durationUs: 2_000_000 } });
  const doc = docWith([motion], {
    t_v1: [clip("c_mo", "a_mo", 0, 2_000_000, { animIn: { kind: "fade", durationUs: 300_000 } })],
  });
  out.push(
    kept(
      "a rendered motion graphic",
      buildExportArgs(doc, "s_main", {
        width: 1920,
        height: 1080,
        motionFiles: { a_mo: "/p/generated/motion_0a1b2c3d.mov" },
      }),
    ),
  );
  // Sound slowed to where the stretch reads it at another rate first.
  const tone = asset("a_tone", "audio", media.tone, { probe: { durationUs: 4_000_000, hasAudio: true } });
  const slow = docWith([tone], { t_a1: [clip("c_slow", "a_tone", 0, 2_000_000, { speed: 0.41 })] });
  out.push(kept("sound at 0.41 times", buildExportArgs(slow, "s_main", { width: 1920, height: 1080 })));
  return out;
}

test("the kept argument lists are the builder's own", () => {
  const stored = JSON.parse(readFileSync(file, "utf8")) as { about: string; cases: Kept[] };
  const now = generated();
  if (process.env.UPDATE_EXPORT_ARGS === "1") {
    const own = stored.cases.filter((c) => !c.name.startsWith("builder: "));
    writeFileSync(file, `${JSON.stringify({ ...stored, cases: [...own, ...now] }, null, 2)}\n`);
    return;
  }
  const ours = stored.cases.filter((c) => c.name.startsWith("builder: "));
  expect(ours).toEqual(now);
  // In parts with the sound in one run and in windows.
  expect(now.filter((c) => c.parts && !c.soundWindows).length).toBeGreaterThan(0);
  expect(now.filter((c) => c.soundWindows).length).toBeGreaterThan(0);
});
