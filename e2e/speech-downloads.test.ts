// Speech downloads from the Preferences AI page against the real backend: the application built with a
// catalogue that points at the stand-in release server on a loopback port (the test program
// zuv_test_catalogue; `zuv` itself keeps its built-in catalogue), a model downloaded with a moving bar,
// cancelled half-way, downloaded again and removed, and a failing address shown in words.
import { expect, test } from "vitest";
import { spawn, type ChildProcess } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { workFolder, zuvBinary, zuvSession } from "./harness";

const work = workFolder("downloads");
const served = join(work, "served");
const data = join(work, "data");
const models = join(data, "com.talvor.zuv", "asr", "models");
const catalogueFile = join(work, "catalogue.json");
const testProgram = join(dirname(zuvBinary), "zuv_test_catalogue");
const releaseServer = join(dirname(zuvBinary), "release_server");

const model = randomBytes(12 * 1024 * 1024);

let server: ChildProcess | undefined;
const app = zuvSession({
  work,
  env: { XDG_DATA_HOME: data },
  program: { binary: testProgram, args: ["--catalogue", catalogueFile] },
  before: async () => {
    mkdirSync(served, { recursive: true });
    writeFileSync(join(served, "model.bin"), model);
    const port = await serverStart();
    const base = `http://127.0.0.1:${port}`;
    writeFileSync(
      catalogueFile,
      JSON.stringify({
        // About five seconds for the whole body: long enough to see the bar move and to cancel.
        "model-small": {
          url: `${base}/slow/model.bin?piece=65536&ms=25`,
          sha256: createHash("sha256").update(model).digest("hex"),
          size: model.length,
        },
        "engine-cpu": { url: `${base}/404`, sha256: "0".repeat(64), size: 1000 },
      }),
    );
  },
  after: () => server?.kill("SIGTERM"),
});

/** Starts the stand-in release server over `served`; answers its port. */
async function serverStart(): Promise<number> {
  server = spawn(releaseServer, [served], { stdio: ["pipe", "pipe", "inherit"] });
  return await new Promise<number>((resolve, reject) => {
    let out = "";
    server!.stdout!.on("data", (d) => {
      out += d.toString();
      if (out.includes("\n")) resolve(Number(out.trim()));
    });
    server!.once("exit", (code) => reject(new Error(`release_server exited with ${code}`)));
  });
}

test("a model downloads with a moving bar, can be cancelled, downloaded again and removed", async () => {
  const { page } = app;

  await page.getByRole("button", { name: "File" }).click();
  await page.getByRole("menuitem", { name: "Preferences…" }).click();
  await page.getByRole("tab", { name: "AI" }).click();

  const row = page.getByRole("group", { name: "Small model (fast, English-first)" });
  await expect.poll(() => row.locator('[data-role="state"]').textContent()).toBe("Not installed");
  expect(await row.textContent()).toContain("12.6 MB");

  // Download: the bar moves, the bytes and the speed are shown.
  await row.getByRole("button", { name: "Download" }).click();
  const bar = row.getByRole("progressbar");
  const seen = new Set<number>();
  const deadline = Date.now() + 10_000;
  while (seen.size < 3 && Date.now() < deadline) {
    const v = await bar.getAttribute("aria-valuenow", { timeout: 5000 }).catch(() => null);
    if (v !== null && Number(v) > 0 && Number(v) < 100) seen.add(Number(v));
    await page.waitForTimeout(100);
  }
  expect(seen.size).toBeGreaterThanOrEqual(3);
  expect(await row.locator('[data-role="bytes"]').textContent()).toMatch(/^[\d.]+ (KB|MB) of 12\.6 MB$/);
  await expect.poll(() => row.locator('[data-role="speed"]').textContent()).toMatch(/^[\d.]+ (KB|MB)\/s$/);

  // Cancel: the download stops at once, nothing is left in the models folder.
  await row.getByRole("button", { name: "Cancel" }).click();
  await expect.poll(() => row.getByRole("alert").textContent(), { timeout: 5000 }).toBe("The download was cancelled.");
  await expect.poll(() => row.locator('[data-role="state"]').textContent()).toBe("Not installed");
  expect(await bar.count()).toBe(0);
  expect(existsSync(models) ? readdirSync(models) : []).toEqual([]);

  // Again, to the end: installed, the very bytes served.
  await row.getByRole("button", { name: "Download" }).click();
  await expect.poll(() => row.locator('[data-role="state"]').textContent(), { timeout: 30_000 }).toBe("Installed");
  expect(readFileSync(join(models, "ggml-small.bin")).equals(model)).toBe(true);
  expect(readdirSync(models)).toEqual(["ggml-small.bin"]);

  // Remove.
  await row.getByRole("button", { name: "Remove" }).click();
  await expect.poll(() => row.locator('[data-role="state"]').textContent()).toBe("Not installed");
  expect(readdirSync(models)).toEqual([]);

  // A failure is shown in words: a server that answered says what it answered.
  const engine = page.getByRole("group", { name: "Speech engine (any processor)" });
  await engine.getByRole("button", { name: "Download" }).click();
  await expect.poll(() => engine.getByRole("alert").textContent()).toBe("The download server answered 404.");
  await expect.poll(() => engine.locator('[data-role="state"]').textContent()).toBe("Not installed");
});
