// @vitest-environment node
// The builder's argument lists for the sequences of cases.ts, kept in tests/fixtures/export_args.json: the
// backend's export runner checks every one of them against its allowed vocabulary, so the two cannot drift.
// After a deliberate change of the builder: UPDATE_EXPORT_ARGS=1 npx vitest run src/export/fixture.test.ts
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { buildExportArgs } from "./builder";
import { exportCases } from "./cases";
import { asset, clip, docWith } from "./testing";

const file = join(__dirname, "..", "..", "..", "tests", "fixtures", "export_args.json");
const media = {
  redGreen: "/project/media/red green.mp4",
  blue: "/project/media/blue.mp4",
  tone: "/project/media/tone.wav",
  still: "/project/media/still.png",
};

function current() {
  const cases = exportCases(media).map((c) => ({ name: c.name, ...buildExportArgs(c.doc, "s_main", c.options) }));
  const motion = asset("a_mo", "motion", "", { name: "Title", probe: { durationUs: 2_000_000 } });
  const doc = docWith([motion], { t_v1: [clip("c_mo", "a_mo", 0, 2_000_000, { animIn: { kind: "fade", durationUs: 300_000 } })] });
  const rendered = buildExportArgs(doc, "s_main", { width: 1920, height: 1080, motionFiles: { a_mo: "/project/generated/motion_0a1b2c3d.mov" } });
  cases.push({ name: "a rendered motion graphic", ...rendered });
  return {
    about: "Argument lists made by interface/src/export/builder.ts (see fixture.test.ts); the media live under /project/media, rendered motion graphics under /project/generated.",
    cases,
  };
}

test("the kept argument lists are the builder's own", () => {
  const now = `${JSON.stringify(current(), null, 2)}\n`;
  if (process.env.UPDATE_EXPORT_ARGS === "1") writeFileSync(file, now);
  expect(existsSync(file), `${file} is missing`).toBe(true);
  expect(readFileSync(file, "utf8")).toBe(now);
});
