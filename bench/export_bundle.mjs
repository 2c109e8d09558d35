// The export composer for node: the argument builder and the long timelines of its test documents
// (interface/src/export/builder.ts and testing.ts), bundled by the interface's own Vite, for the export
// benchmarks. `sizes` replaces the builder's constants of interface/src/export/windows.ts by name (partInputs:
// the most decoding inputs a picture part holds; soundInputs: the most clips a window of the sound mixes);
// `tree` is the checkout whose interface is bundled (another one's, to measure two builders side by side).
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ownTree = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function exportBundle(outDir, sizes = {}, tree = ownTree) {
  const iface = join(tree, "interface");
  const { build } = await import(pathToFileURL(createRequire(join(iface, "package.json")).resolve("vite")).href);
  await build({
    configFile: false,
    logLevel: "error",
    plugins: [
      {
        name: "sizes",
        transform: (code, id) =>
          id.endsWith("/export/windows.ts")
            ? Object.entries(sizes).reduce(
                (text, [name, n]) =>
                  text.replace(new RegExp(`export const ${name} = \\d+;`), `export const ${name} = ${n};`),
                code,
              )
            : null,
      },
    ],
    resolve: { alias: [{ find: "@", replacement: join(iface, "src") }] },
    ssr: { noExternal: true },
    build: {
      ssr: true,
      outDir,
      emptyOutDir: true,
      rollupOptions: {
        input: {
          builder: join(iface, "src", "export", "builder.ts"),
          testing: join(iface, "src", "export", "testing.ts"),
        },
        output: { entryFileNames: "[name].mjs" },
      },
    },
  });
  const builder = await import(pathToFileURL(join(outDir, "builder.mjs")).href);
  const testing = await import(pathToFileURL(join(outDir, "testing.mjs")).href);
  return { ...builder, ...testing };
}
