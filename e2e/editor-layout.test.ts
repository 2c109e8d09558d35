// The interface fits the screen: at 1600×1000, 1440×900 and 1280×720 no control of the start screen or of
// the editor (media, preview, each right-hand tab, the timeline with four tracks) is cut off, squashed or
// pushed out of the window, and the timeline's ruler stays in place while its tracks scroll under it.
import { expect, test } from "vitest";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { makeEditorMedia } from "./editor-media";
import { createProject, workFolder, zuvSession } from "./harness";
import { pageDriver } from "./editor-steps";
import { clippedOnceSettled, screenSizes } from "./layout";

const work = workFolder("layout");
const media = join(work, "media");
const projects = join(work, "projects");
const answers = join(work, "answers.jsonl");
// Long names: a card or a header must cut a name, never a button.
const files = {
  video: join(media, "a rather long name for the interview recorded on the first day.mp4"),
  song: join(media, "the whole soundtrack of the film.wav"),
  still: join(media, "poster.png"),
};

function prepareMedia(): void {
  mkdirSync(projects, { recursive: true });
  makeEditorMedia(files, 4);
  writeFileSync(answers, JSON.stringify([[files.video, files.song, files.still]]));
}

const app = zuvSession({ work, args: ["--dialog-answers", answers], before: prepareMedia });

async function clippedAt(page: Page, size: { width: number; height: number }): Promise<string[]> {
  await page.setViewportSize(size);
  return clippedOnceSettled(pageDriver(page));
}

async function expectNothingClipped(page: Page, where: string): Promise<void> {
  for (const size of screenSizes)
    expect(await clippedAt(page, size), `${where} at ${size.width}×${size.height}`).toEqual([]);
}

test("nothing is cut off on the start screen or in the editor at the three screen sizes", async () => {
  const { page } = app;
  await page.getByRole("button", { name: "Create project" }).waitFor();
  await expectNothingClipped(page, "the start screen");

  await createProject(page, "Layout test", projects);
  await page.getByRole("button", { name: "Import" }).click();
  const cards = page.getByTestId("media-card");
  await expect.poll(() => cards.count(), { timeout: 15_000 }).toBe(3);
  await expect
    .poll(() => page.locator('[data-testid="media-card"][data-state="ready"]').count(), { timeout: 120_000 })
    .toBe(3);
  for (let i = 0; i < 3; i++) {
    await cards.nth(i).click();
    await page.getByRole("button", { name: "Add to timeline" }).click();
  }
  await expect.poll(() => page.getByTestId("timeline-clip").count()).toBe(3);
  // The video's clip selected: the inspector shows all its sections.
  await page.getByTestId("timeline-clip").first().click();
  await page.getByLabel("Start", { exact: true }).waitFor();

  for (const tab of ["Inspector", "Transcript", "Director"]) {
    const t = page.getByRole("tab", { name: tab });
    if ((await t.count()) === 0) continue;
    await t.click();
    await expectNothingClipped(page, `the editor with the ${tab} tab`);
  }
}, 300_000); // three preparations on a loaded machine

test("the ruler stays at the top while the tracks scroll, and the last track can be reached", async () => {
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 720 });
  const tracks = page.getByTestId("timeline-tracks");
  const box = async (testId: string, nth = 0) => (await page.getByTestId(testId).nth(nth).boundingBox())!;
  await expect.poll(() => tracks.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  const top = (await tracks.boundingBox())!.y;
  expect((await box("timeline-ruler")).y).toBeCloseTo(top, 0);

  await tracks.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // The ruler has not moved; the last lane and its header lie whole inside the scrolled box, below the ruler.
  const view = (await tracks.boundingBox())!;
  const ruler = await box("timeline-ruler");
  expect(ruler.y).toBeCloseTo(top, 0);
  const last = (await page.getByTestId("track-header").count()) - 1;
  for (const id of ["track-header", "timeline-track"]) {
    const lane = await box(id, last);
    expect(lane.y, id).toBeGreaterThanOrEqual(ruler.y + ruler.height - 1);
    expect(lane.y + lane.height, id).toBeLessThanOrEqual(view.y + view.height + 1);
  }
});
