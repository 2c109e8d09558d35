// Builds the motion page (index.html, main.ts) with the interface's Vite and serves it on 127.0.0.1 at a
// free port. Used by e2e/motion.test.ts and bench/motion_bench.mjs (which may pass a page folder of its own,
// `root`, built the same way).
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const iface = join(here, "..", "..", "interface");
const fromIface = createRequire(join(iface, "package.json"));

/** `base`: the path the page is served under ("/" unless given), so it can be routed into another origin. */
export async function serveMotionPage(root = here, { base = "/" } = {}) {
  const { build, preview } = await import(pathToFileURL(fromIface.resolve("vite")).href);
  const modules = join(iface, "node_modules");
  const outDir = mkdtempSync(join(tmpdir(), "zuv-motion-page-"));
  const config = {
    configFile: false,
    root,
    base,
    logLevel: "warn",
    resolve: {
      alias: [
        { find: "@", replacement: join(iface, "src") },
        // The page lives outside the interface's folder: its bare imports resolve from there too.
        { find: /^(three|zod|bidi-js|@fontsource(?:-variable)?\/[^/]+)(\/.*)?$/, replacement: `${modules}/$1$2` },
      ],
    },
    cacheDir: join(outDir, ".cache"),
    build: { outDir: join(outDir, "dist"), emptyOutDir: true, chunkSizeWarningLimit: 4096 },
    preview: { host: "127.0.0.1", port: 0, strictPort: false },
  };
  await build(config);
  const server = await preview(config);
  const url = server.resolvedUrls.local[0];
  return {
    url,
    close: async () => {
      await new Promise((r) => server.httpServer.close(r));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}
