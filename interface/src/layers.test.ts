// @vitest-environment node
// The layers of src/ (CONTRIBUTING.md) as the lint enforces them: a back-import, a bypassed index or a test helper in
// shipped code fails `npm run lint`, and every folder's index.ts only re-exports, as the build assumes.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { beforeAll, describe, expect, test } from "vitest";

const root = fileURLToPath(new URL("..", import.meta.url));
const src = join(root, "src");
const folders = readdirSync(src, { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

const eslint = new ESLint({ cwd: root });
async function importErrors(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: join(root, filePath) });
  return result!.messages.filter((m) => /restricted/.test(m.ruleId ?? "")).map((m) => m.ruleId!);
}

const value = (from: string) => `import { x } from "${from}";\nexport const y = x;\n`;
const type = (from: string) => `import type { X } from "${from}";\nexport type Y = X;\n`;
const dynamic = (from: string) => `export const load = () => import("${from}");\n`;

describe("the layer rule", () => {
  // The first lint loads the configuration and its plugins: seconds, more on a busy machine.
  beforeAll(() => importErrors("src/motion/probe.ts", ""), 120_000);

  test.each([
    ["a value from a higher folder", "src/motion/probe.ts", value("@/shell"), false],
    ["a value from a higher folder, in a test", "src/motion/probe.test.ts", value("@/editor"), false],
    ["a higher folder's testing entry, in a test", "src/foundations/probe.test.ts", value("@/director/testing"), false],
    ["a type from a higher folder's index", "src/motion/probe.ts", type("@/shell"), true],
    ["a type from a higher folder's inner file", "src/motion/probe.ts", type("@/editor/Editor"), false],
    ["a value from a lower folder's index", "src/editor/timeline/probe.ts", value("@/motion"), true],
    ["a value from a lower folder's inner file", "src/editor/timeline/probe.ts", value("@/motion/renderer"), false],
    ["a type from a lower folder's inner file", "src/shell/probe.tsx", type("@/foundations/schema"), false],
    [
      "a re-export of a lower folder's inner file",
      "src/export/probe.ts",
      `export { x } from "@/foundations/time";\n`,
      false,
    ],
    ["a lower folder's testing entry, in a test", "src/export/probe.test.ts", value("@/foundations/testing"), true],
    ["a lower folder's testing entry, in a test helper", "src/director/testing.ts", value("@/editor/testing"), true],
    ["a lower folder's testing entry, in shipped code", "src/export/probe.ts", value("@/foundations/testing"), false],
    ["the folder's own index, from inside", "src/editor/media/probe.ts", value("@/editor"), false],
    [
      "the folder's own module by its full name",
      "src/editor/media/probe.ts",
      value("@/editor/timeline/geometry"),
      true,
    ],
    ["a relative import within the folder", "src/editor/media/probe.ts", value("../motion/edits"), true],
    ["a relative import out of the folder", "src/editor/media/probe.ts", value("../../shell/App"), false],
    ["a dynamic import of a higher folder", "src/export/probe.ts", dynamic("@/director"), false],
    ["a dynamic import of a lower folder's inner file", "src/shell/probe.ts", dynamic("@/export/ExportDialog"), false],
    ["a dynamic import of a lower folder's index", "src/shell/probe.test.ts", dynamic("@/editor"), true],
  ])("%s", async (_, file, code, allowed) => {
    const errors = await importErrors(file, code);
    if (allowed) expect(errors).toEqual([]);
    else expect(errors.length).toBeGreaterThan(0);
  });

  test("every folder of src/ has its place in the order: a value import of the shell fails in each", async () => {
    for (const folder of folders.filter((f) => f !== "shell")) {
      expect(await importErrors(`src/${folder}/probe.ts`, value("@/shell")), folder).not.toEqual([]);
    }
  });
});

test("every index.ts only re-exports, so importing one name through it brings nothing else", () => {
  const indexes = readdirSync(src, { recursive: true, encoding: "utf8" }).filter((f) => /(^|\/)index\.ts$/.test(f));
  expect(indexes.length).toBeGreaterThan(folders.length - 2);
  for (const file of indexes) {
    const code = readFileSync(join(src, file), "utf8").replace(/\/\/.*$/gm, "");
    const statements = code
      .split(";")
      .map((s) => s.trim())
      .filter(Boolean);
    for (const s of statements) expect(s, file).toMatch(/^export (type )?(\*|\{[^}]*\}) from "\.\.?\/[^"]+"$/);
  }
});
