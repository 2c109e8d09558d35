import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The backend a development server forwards to (zuv --headless --port 8790 --allow-origin http://127.0.0.1:5173).
const backend = process.env.ZUV_BACKEND ?? "http://127.0.0.1:8790";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    // Both web views load module preloads themselves; the polyfill would only watch every change of the
    // document for the whole session.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        // Non-ASCII characters escaped: a script of ASCII alone is held and scanned as one-byte text.
        charset: "ascii",
        // The start screen's scripts in a few pieces of similar size, which the browser fetches at once
        // (module preloads) and parses side by side off the main thread; one large script is parsed on one
        // thread, and that parse was the longest step before the first paint. Only the modules of the first
        // paint are grouped; the lazy chunks stay as they are split.
        codeSplitting: {
          groups: [
            {
              name: "react",
              tags: ["$initial"],
              test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/,
              priority: 2,
            },
            { name: "zod", tags: ["$initial"], test: /node_modules[\\/]zod[\\/]/, priority: 1 },
            { name: "kit", tags: ["$initial"], test: /node_modules[\\/]/ },
          ],
        },
      },
      // A folder's index.ts only re-exports (src/layers.test.ts checks it): importing one name through it must
      // not bring the folder's other modules into the importer's chunk, or the start screen's chunk would
      // carry the editor, the export dialog and the motion renderer.
      treeshake: { moduleSideEffects: [{ test: /[\\/]src[\\/](?:[^\\/]+[\\/])+index\.ts$/, sideEffects: false }] },
    },
  },
  server: {
    host: "127.0.0.1",
    port: 5173,
    proxy: {
      "/ipc": { target: backend, ws: true, changeOrigin: true },
      "/asset": { target: backend, changeOrigin: true },
      "/__launch": { target: backend, changeOrigin: true },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Rendering the whole shell in jsdom takes several seconds when the machine is busy (a build beside it).
    testTimeout: 20_000,
  },
});
