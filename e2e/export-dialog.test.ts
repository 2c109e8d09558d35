// Exporting through the dialog against the real backend: import a clip, place it, open the dialog with
// Ctrl+E, choose a preset, save through the dialog's answers, watch the progress, play the file with FFmpeg;
// then a second, slow export from the File menu asks before it would replace the first, keeps running through a
// reload of the page, where the dialog shows it again, and is cancelled there, leaving no file behind.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { workFolder, zuvSession } from "./harness";

const work = workFolder("export-dialog");
const media = join(work, "media");
const projects = join(work, "projects");
const out = join(work, "out");
const clip = join(media, "long clip.mp4");
const answers = join(work, "answers.jsonl");

const app = zuvSession({
  work,
  args: ["--dialog-answers", answers],
  before: () => {
    for (const d of [media, projects, out]) mkdirSync(d, { recursive: true });
    execFileSync("ffmpeg", [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=640x360:rate=30:duration=12",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:duration=12",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
      clip,
    ]);
    // In order: the import dialog, the first save dialog (without an extension: the backend adds it), the second.
    writeFileSync(
      answers,
      [JSON.stringify([clip]), JSON.stringify(join(out, "First cut")), JSON.stringify(join(out, "Cancelled.mp4"))].join(
        "\n",
      ) + "\n",
    );
  },
});

test("export with progress, then a cancelled export that leaves nothing", async () => {
  const { page } = app;

  await page.fill("#np-name", "Export test");
  await page.fill("#np-dir", projects);
  await page.getByRole("button", { name: "Create project" }).click();
  await page.waitForSelector('[data-testid="editor"]');
  await page.getByRole("button", { name: "Import" }).click();
  await expect
    .poll(() => page.locator('[data-testid="media-card"][data-state="ready"]').count(), { timeout: 120_000 })
    .toBe(1);
  await page.locator('[data-testid="media-card"]').first().click();
  await page.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => page.locator('[data-testid="timeline-clip"]').count()).toBe(1);

  // Ctrl+E opens the dialog; once the encoders are known the presets can be chosen.
  await page.keyboard.press("Control+e");
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Export", exact: true }).waitFor();
  await expect
    .poll(() => dialog.getByRole("button", { name: /^H\.264 720p/ }).isEnabled(), { timeout: 60_000 })
    .toBe(true);
  await dialog.getByRole("button", { name: /^H\.264 720p/ }).click();
  await expect(dialog.getByText("1280×720").first().isVisible()).resolves.toBe(true);
  expect(await dialog.getByRole("button", { name: "Export", exact: true }).isDisabled()).toBe(true);
  // Why, in words under the button.
  await expect(dialog.getByTestId("export-blocked").textContent()).resolves.toBe("Choose where to save it first");
  await dialog.getByRole("button", { name: "Choose…" }).click();
  const first = join(out, "First cut.mp4");
  await expect.poll(() => dialog.getByTestId("export-path").getAttribute("title")).toBe(first);

  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  const seen = new Set<number>();
  const done = dialog.getByTestId("export-done");
  for (let i = 0; i < 1200 && !(await done.isVisible()); i++) {
    const bar = dialog.getByRole("progressbar");
    const v = (await bar.count()) ? Number(await bar.getAttribute("aria-valuenow").catch(() => null)) : NaN;
    if (Number.isFinite(v)) seen.add(v);
    await page.waitForTimeout(50);
  }
  await done.waitFor({ timeout: 5_000 });
  expect(
    [...seen].some((v) => v > 0 && v < 100),
    `progress seen: ${[...seen].join(", ")}`,
  ).toBe(true);
  await expect(done.getByText(first).isVisible()).resolves.toBe(true);
  const probe = JSON.parse(
    execFileSync("ffprobe", [
      "-v",
      "error",
      "-show_entries",
      "format=duration:stream=codec_name,width,height",
      "-of",
      "json",
      first,
    ]).toString(),
  ) as { format: { duration: string }; streams: { codec_name: string; width?: number; height?: number }[] };
  expect(Math.abs(Number(probe.format.duration) - 12)).toBeLessThan(0.1);
  expect(probe.streams.map((s) => s.codec_name)).toEqual(["h264", "aac"]);
  expect(probe.streams[0]).toMatchObject({ width: 1280, height: 720 });
  // It plays to its end.
  execFileSync("ffmpeg", ["-v", "error", "-xerror", "-i", first, "-f", "null", "-"]);
  await dialog.getByRole("button", { name: "Done" }).click();
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

  // Again from the File menu: the last choice comes back; a slow preset, a new file, cancelled while it runs.
  await page.getByRole("button", { name: "File" }).click();
  await page.getByRole("menuitem", { name: /Export video/ }).click();
  await expect
    .poll(() => dialog.getByRole("button", { name: /^YouTube 4K/ }).isEnabled(), { timeout: 60_000 })
    .toBe(true);
  expect(await dialog.getByRole("button", { name: /^H\.264 720p/ }).getAttribute("aria-pressed")).toBe("true");
  await dialog.getByRole("button", { name: /^YouTube 4K/ }).click();
  // The last target is offered again: exporting there asks first; Cancel leaves it as it was.
  await expect.poll(() => dialog.getByTestId("export-path").getAttribute("title")).toBe(first);
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  const ask = dialog.getByRole("alertdialog", { name: "Replace the file" });
  await ask.waitFor();
  await expect(ask.getByText("Replace “First cut.mp4”?").isVisible()).resolves.toBe(true);
  await ask.getByRole("button", { name: "Cancel" }).click();
  await expect.poll(() => ask.count()).toBe(0);
  expect(await dialog.getByRole("progressbar").count()).toBe(0);
  await dialog.getByRole("button", { name: "Change…" }).click();
  const cancelled = join(out, "Cancelled.mp4");
  await expect.poll(() => dialog.getByTestId("export-path").getAttribute("title")).toBe(cancelled);
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  await dialog.getByRole("button", { name: "Cancel" }).waitFor();
  // While it runs the dialog cannot be closed.
  await page.keyboard.press("Escape");
  await expect(dialog.getByRole("button", { name: "Cancel" }).isVisible()).resolves.toBe(true);
  // A reload of the page leaves the export running: the page opens its project again without stopping it,
  // and the dialog opened again shows it (its progress moving, Cancel) instead of offering a new one.
  await page.reload();
  await page.waitForSelector('[data-testid="editor"]', { timeout: 60_000 });
  await page.keyboard.press("Control+e");
  await dialog.getByRole("progressbar").waitFor({ timeout: 30_000 });
  expect(await dialog.getByRole("button", { name: "Export", exact: true }).count()).toBe(0);
  const percent = async () => Number(await dialog.getByRole("progressbar").getAttribute("aria-valuenow"));
  const before = await percent();
  await expect.poll(percent, { timeout: 120_000 }).toBeGreaterThan(before);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.getByRole("button", { name: "Export", exact: true }).waitFor({ timeout: 30_000 });
  expect(await dialog.getByTestId("export-failed").count()).toBe(0);
  expect(existsSync(cancelled)).toBe(false);
  expect(readdirSync(out).sort()).toEqual(["First cut.mp4"]);
}, 600_000);
