// The editor against the real backend: import two generated clips through the open dialog, watch both
// prepare, put them on the timeline, split, move, undo, play, change a clip's look that survives a restart,
// and type a clip's start in the inspector.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { createProject, workFolder, zuvSession } from "./harness";

const work = workFolder("editor");
const media = join(work, "media");
const projects = join(work, "projects");
const clipA = join(media, "first clip.mp4");
const clipB = join(media, "second clip.mp4");
const answers = join(work, "answers.jsonl");
const reopenAnswers = join(work, "reopen.jsonl");

function makeClip(path: string, tone: number): void {
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=320x180:rate=30:duration=2",
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=${tone}:duration=2`,
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    path,
  ]);
}

function prepareMedia(): void {
  mkdirSync(media, { recursive: true });
  mkdirSync(projects, { recursive: true });
  makeClip(clipA, 440);
  makeClip(clipB, 660);
  // The import dialog answers with both clips (one answer: a list of paths, inside the list of answers); the
  // project folder is typed into the form.
  writeFileSync(answers, JSON.stringify([[clipA, clipB]]));
  // After the restart the project folder is chosen in the folder dialog.
  writeFileSync(reopenAnswers, JSON.stringify([join(projects, "Editor test")]));
}

const app = zuvSession({ work, args: ["--dialog-answers", answers], before: prepareMedia });

const clips = (page: Page) => page.locator('[data-testid="timeline-clip"]');

async function clickClip(page: Page, index: number) {
  const box = (await clips(page).nth(index).boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

test("import, prepare, edit, play and keep a look across a restart", async () => {
  let page = app.page;
  await createProject(page, "Editor test", projects);

  await page.getByRole("button", { name: "Import" }).click();
  const cards = page.locator('[data-testid="media-card"]');
  await expect.poll(() => cards.count(), { timeout: 15_000 }).toBe(2);
  await expect
    .poll(() => page.locator('[data-testid="media-card"][data-state="ready"]').count(), { timeout: 120_000 })
    .toBe(2);

  // Both on the timeline, one after the other: select each asset and add it at the playhead.
  await cards.nth(0).click();
  await page.getByRole("button", { name: "Add to timeline" }).click();
  await page.keyboard.press("End");
  await cards.nth(1).click();
  await page.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => clips(page).count()).toBe(2);

  // Split the first clip at 1 s.
  await page.keyboard.press("Home");
  for (let i = 0; i < 30; i++) await page.keyboard.press("ArrowRight");
  await clickClip(page, 0);
  await page.keyboard.press("s");
  await expect.poll(() => clips(page).count()).toBe(3);

  // Move the last clip right by dragging it, then undo the move.
  const last = (await clips(page).nth(2).boundingBox())!;
  const before = await clips(page)
    .nth(2)
    .evaluate((el) => (el as HTMLElement).style.left);
  await page.mouse.move(last.x + last.width / 2, last.y + last.height / 2);
  await page.mouse.down();
  await page.mouse.move(last.x + last.width / 2 + 80, last.y + last.height / 2, { steps: 8 });
  await page.mouse.up();
  await expect
    .poll(() =>
      clips(page)
        .nth(2)
        .evaluate((el) => (el as HTMLElement).style.left),
    )
    .not.toBe(before);
  await page.keyboard.press("Control+z");
  await expect
    .poll(() =>
      clips(page)
        .nth(2)
        .evaluate((el) => (el as HTMLElement).style.left),
    )
    .toBe(before);

  // Play for a second: the preview's time moves on.
  await page.keyboard.press("Home");
  const previewTime = async () => Number(await page.getAttribute('[data-testid="preview-time"]', "data-us"));
  const t0 = await previewTime();
  await page.getByTestId("preview-play").click();
  await expect.poll(previewTime, { timeout: 10_000 }).toBeGreaterThan(t0 + 500_000);
  await page.getByTestId("preview-play").click();

  // A look on the first clip, saved by the autosave and there again after a restart.
  await clickClip(page, 0);
  await page.selectOption('[data-testid="inspector-look"]', "film");
  // Closing the project saves what is pending.
  await page.getByRole("button", { name: "File" }).click();
  await page.getByRole("menuitem", { name: "Close project" }).click();
  await page.getByRole("button", { name: "Open project folder…" }).waitFor();
  page = await app.restart({ args: ["--dialog-answers", reopenAnswers], newBrowser: true });
  await page.getByRole("button", { name: "Open project folder…" }).click();
  await page.waitForSelector('[data-testid="timeline-clip"]');
  await clickClip(page, 0);
  expect(await page.inputValue('[data-testid="inspector-look"]')).toBe("film");

  // A start typed key by key moves the clip once, on Enter: passing through 1 s on the way to 10 s must not
  // cut away the clip that lies at 1 s. Escape leaves the field as the document has it.
  const start = page.getByLabel("Start", { exact: true });
  await start.click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("10");
  expect(await clips(page).count()).toBe(3);
  await page.keyboard.press("Enter");
  await expect.poll(() => start.inputValue()).toBe("10");
  expect(await clips(page).count()).toBe(3);
  await page.keyboard.press("Control+a");
  await page.keyboard.type("5");
  await page.keyboard.press("Escape");
  expect(await start.inputValue()).toBe("10");
}, 150_000); // two preparations with proxies: slow on a small machine
