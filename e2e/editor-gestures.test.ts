// The editor's gestures as a new user makes them, against the real backend in Chromium: the empty
// timeline's hint and the double-click it names, Add to timeline after the video track's last clip, the
// media card's own menu and no browser menu elsewhere, a right-click that selects, a drag that moves the
// selection, trims with their cursor and time, drops that snap, track switches that undo, a locked track
// that refuses, dark native selects, and an inspector that shows only what applies and clears on an undo.
import { expect, test } from "vitest";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { makeEditorMedia } from "./editor-media";
import {
  allPrepared,
  gestureNames,
  hintAndAdd,
  inspectorSections,
  pageDriver,
  selectionGestures,
} from "./editor-steps";
import { createProject, workFolder, zuvSession } from "./harness";

const work = workFolder("gestures");
const media = join(work, "media");
const projects = join(work, "projects");
const answers = join(work, "answers.jsonl");
const files = {
  video: join(media, gestureNames.video),
  song: join(media, gestureNames.song),
  still: join(media, gestureNames.still),
};

const app = zuvSession({
  work,
  args: ["--dialog-answers", answers],
  before: () => {
    mkdirSync(projects, { recursive: true });
    // The song is longer than the video: the end of the timeline is not the end of the video track.
    makeEditorMedia(files, 5);
    writeFileSync(answers, JSON.stringify([[files.video, files.song, files.still]]));
  },
});

const lane = (page: Page, trackId: string) =>
  page.locator(`[data-testid="timeline-track"][data-track-id="${trackId}"]`);
const clipsOn = (page: Page, trackId: string) => lane(page, trackId).getByTestId("timeline-clip");
const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });

test("hint, double-click, Add to timeline at the end of the video track, and the card's own menu", async () => {
  const { page } = app;
  await page.setViewportSize({ width: 1440, height: 900 });
  await createProject(page, "Gestures", projects);
  await page.getByRole("button", { name: "Import" }).click();
  const d = pageDriver(page);
  await allPrepared(d, 3);
  await hintAndAdd(d);

  // No browser menu where the page draws none: the preview's right click is cancelled.
  const prevented = await page.getByTestId("preview").evaluate((el) => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  });
  expect(prevented).toBe(true);
}, 240_000);

test("a right click selects, a drag moves the selection, trims show their cursor and time, drops snap", async () => {
  await selectionGestures(pageDriver(app.page));
});

test("track switches are undoable edits, and a locked track refuses with a word", async () => {
  const { page } = app;
  const mute = page.getByRole("button", { name: "Mute A1" });
  await mute.click();
  expect(await mute.getAttribute("aria-pressed")).toBe("true");
  await page.getByRole("button", { name: "Edit" }).click();
  expect(await page.getByRole("menuitem", { name: /^Undo/ }).textContent()).toContain("Undo Mute A1");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+z");
  await expect.poll(() => mute.getAttribute("aria-pressed")).toBe("false");

  const lock = page.getByRole("button", { name: "Lock V1" });
  await lock.click();
  await expect.poll(() => lane(page, "t_v1").getAttribute("data-locked")).toBe("true");
  await clipsOn(page, "t_v1").first().click();
  await page.keyboard.press("Delete");
  await expect.poll(() => toast(page, "Track V1 is locked").count()).toBe(1);
  expect(await clipsOn(page, "t_v1").count()).toBe(2);
  await page.keyboard.press("Control+z");
  await expect.poll(() => lock.getAttribute("aria-pressed")).toBe("false");
});

test("the inspector: dark selects, only the sections that apply, and cleared by an undo that takes the clip away", async () => {
  await inspectorSections(pageDriver(app.page));
});
