// Motion graphics as a user meets them, against the real backend: the gallery's thumbnails, inserting a
// template, editing its text in the inspector, the live preview, and an export that renders the graphic
// through the sink and composites it (its pixels are read back from the exported file with FFmpeg); then a
// changed graphic's render cancelled from the export dialog.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createProject, workFolder, zuvSession } from "./harness";

// The template the flow inserts and edits.
const templateId = "lower-third";

const work = workFolder("motion-user");
const projects = join(work, "projects");
const out = join(work, "out");
const answers = join(work, "answers.jsonl");

const app = zuvSession({
  work,
  args: ["--dialog-answers", answers],
  before: () => {
    for (const d of [projects, out]) mkdirSync(d, { recursive: true });
    writeFileSync(answers, JSON.stringify(join(out, "Titles.mp4")) + "\n");
  },
});

/** How many pixels of the lower-left 640 × 240 of the exported frame at `seconds` are bright. */
function brightInLowerLeft(file: string, seconds: number): number {
  const gray = execFileSync("ffmpeg", [
    "-v",
    "error",
    "-ss",
    String(seconds),
    "-i",
    file,
    "-frames:v",
    "1",
    "-vf",
    "crop=640:240:0:480,format=gray",
    "-f",
    "rawvideo",
    "-",
  ]);
  expect(gray.length).toBe(640 * 240);
  return gray.filter((v) => v > 180).length;
}

/** Every folder named `name` below `dir`. */
function foldersNamed(dir: string, name: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isDirectory() && e.name === name)
    .map((e) => join(e.parentPath, e.name));
}

test("gallery, inspector, preview and an export with the graphic composited", async () => {
  const { page } = app;
  await createProject(page, "Motion test", projects);

  // The gallery from the Edit menu: each tile's thumbnail is drawn in the page at the sequence's shape.
  await page.getByRole("button", { name: "Edit" }).click();
  await page.getByRole("menuitem", { name: "Insert Motion Graphic…" }).click();
  const gallery = page.getByRole("dialog");
  await gallery.getByRole("heading", { name: "Motion graphics" }).waitFor();
  const tile = gallery.locator(`[data-testid="motion-tile"][data-template="${templateId}"]`);
  const thumb = tile.locator("img");
  await thumb.waitFor({ timeout: 60_000 });
  const drawn = await thumb.evaluate(async (img: HTMLImageElement) => {
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext("2d")!;
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, c.width, c.height).data;
    let seen = 0;
    for (let i = 3; i < px.length; i += 4) if (px[i]! > 128) seen++;
    return { w: img.naturalWidth, h: img.naturalHeight, seen };
  });
  expect(drawn).toMatchObject({ w: 320, h: 180 });
  expect(drawn.seen).toBeGreaterThan(50);

  // Insert it at the playhead: the clip is selected and the inspector shows the template's fields.
  await tile.click();
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  await expect.poll(() => page.locator('[data-testid="timeline-clip"]').count()).toBe(1);
  const form = page.getByTestId("motion-inspector");
  await form.waitFor();
  await form.getByLabel("Name", { exact: true }).fill("Zuv e2e");
  await form.getByLabel("Length (s)", { exact: true }).fill("2");
  // A lower third keeps its template's label as its name; the edit shows as the field's value (and, below, in
  // the exported frames and length).
  await expect
    .poll(() => page.getByTestId("inspector").getByText("Lower third", { exact: true }).count())
    .toBeGreaterThan(0);
  await expect.poll(() => form.getByLabel("Name", { exact: true }).inputValue()).toBe("Zuv e2e");

  // The preview draws it live once the playhead is inside it, past its entrance.
  const ruler = page.getByTestId("timeline-ruler");
  await ruler.click({ position: { x: 50, y: 10 } });
  await expect.poll(async () => Number(await page.getByTestId("preview-time").getAttribute("data-us"))).toBe(1_000_000);
  const lit = () =>
    page.getByTestId("preview-motion").evaluate((c: HTMLCanvasElement) => {
      const px = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i + 3]! > 200 && px[i]! > 200) n++;
      return n;
    });
  await expect.poll(lit, { timeout: 30_000 }).toBeGreaterThan(100);

  // Export at 720p: the graphic is rendered to a clip in the project's generated folder and composited.
  await page.keyboard.press("Control+e");
  const dialog = page.getByRole("dialog");
  await expect
    .poll(() => dialog.getByRole("button", { name: /^H\.264 720p/ }).isEnabled(), { timeout: 60_000 })
    .toBe(true);
  expect(await dialog.getByTestId("export-problems").count()).toBe(0);
  await dialog.getByRole("button", { name: /^H\.264 720p/ }).click();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  const file = join(out, "Titles.mp4");
  await expect.poll(() => dialog.getByTestId("export-path").getAttribute("title")).toBe(file);
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  await dialog.getByTestId("export-done").waitFor({ timeout: 300_000 });

  const generated = foldersNamed(projects, "generated");
  expect(generated).toHaveLength(1);
  expect(readdirSync(generated[0]!).filter((f) => /^motion_[0-9a-f]{8}\.mov$/.test(f))).toHaveLength(1);
  const probe = JSON.parse(
    execFileSync("ffprobe", [
      "-v",
      "error",
      "-show_entries",
      "format=duration:stream=codec_name,width,height",
      "-of",
      "json",
      file,
    ]).toString(),
  ) as {
    format: { duration: string };
    streams: { codec_name: string; width?: number; height?: number }[];
  };
  expect(Math.abs(Number(probe.format.duration) - 2)).toBeLessThan(0.1);
  expect(probe.streams[0]).toMatchObject({ codec_name: "h264", width: 1280, height: 720 });
  // The name bar at the lower left at 1 s; nothing yet at the very start, before the bar slides in.
  expect(brightInLowerLeft(file, 1)).toBeGreaterThan(500);
  expect(brightInLowerLeft(file, 0)).toBeLessThan(50);
  await dialog.getByRole("button", { name: "Done" }).click();
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

  // A changed graphic is rendered afresh; cancelling that returns to the form without a word, cancels the
  // render job (no part file left) and keeps the clip rendered before.
  await form.getByLabel("Name", { exact: true }).fill("Cancelled take");
  await page.keyboard.press("Control+e");
  await expect
    .poll(() => dialog.getByRole("button", { name: "Export", exact: true }).isEnabled(), { timeout: 60_000 })
    .toBe(true);
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  // The same file as the export before: it asks before replacing it.
  await dialog.getByRole("alertdialog", { name: "Replace the file" }).getByRole("button", { name: "Replace" }).click();
  await expect
    .poll(
      () =>
        dialog
          .getByTestId("export-progress")
          .textContent()
          .catch(() => ""),
      { timeout: 60_000 },
    )
    .toMatch(/^Rendering motion graphic 1 of 1 · /);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.getByRole("button", { name: "Export", exact: true }).waitFor({ timeout: 30_000 });
  expect(await dialog.getByTestId("export-failed").count()).toBe(0);
  await expect
    .poll(() => readdirSync(generated[0]!).filter((f) => f.includes(".part.")), { timeout: 10_000 })
    .toEqual([]);
  expect(readdirSync(generated[0]!).filter((f) => /^motion_[0-9a-f]{8}\.mov$/.test(f))).toHaveLength(1);
}, 600_000);
