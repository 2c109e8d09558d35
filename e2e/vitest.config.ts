import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  // Tests that run the interface's own argument builder against the real runner import it as the page does.
  resolve: { alias: { "@": fileURLToPath(new URL("../interface/src", import.meta.url)) } },
  test: {
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Each file starts its own zuv and a browser whose software GPU takes several cores while it draws: one
    // file for every four cores, at least two (a 2-core machine stays responsive) and at most four.
    maxWorkers: Math.max(2, Math.min(4, Math.floor(availableParallelism() / 4))),
    fileParallelism: true,
  },
});
