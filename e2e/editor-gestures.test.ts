// The editor's gestures as a new user makes them, against the real backend in Chromium: the empty
// timeline's hint and the double-click it names, Add to timeline after the video track's last clip, the
// media card's own menu and no browser menu elsewhere, a right-click that selects, a drag that moves the
// selection, trims with their cursor and time, drops that snap, track switches that undo, a locked track
// that refuses, dark native selects, and an inspector that shows only what applies and clears on an undo.
import { expect, test } from "vitest";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { makeEditorMedia } from "./editor-media";
import { createProject, workFolder, zuvSession } from "./harness";

const work = workFolder("gestures");
const media = join(work, "media");
const projects = join(work, "projects");
const answers = join(work, "answers.jsonl");
const files = { video: join(media, "talk.mp4"), song: join(media, "song.wav"), still: join(media, "still.png") };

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

const card = (page: Page, name: string) =>
  page.getByTestId("media-card").filter({ has: page.getByText(name, { exact: true }) });
const lane = (page: Page, trackId: string) =>
  page.locator(`[data-testid="timeline-track"][data-track-id="${trackId}"]`);
const clipsOn = (page: Page, trackId: string) => lane(page, trackId).getByTestId("timeline-clip");
const left = (clip: Locator) => clip.evaluate((el) => parseFloat((el as HTMLElement).style.left));
const width = (clip: Locator) => clip.evaluate((el) => parseFloat((el as HTMLElement).style.width));
const startField = (page: Page) => page.getByLabel("Start", { exact: true });
const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });

async function box(l: Locator) {
  const b = await l.boundingBox();
  if (!b) throw new Error("not on screen");
  return b;
}

test("hint, double-click, Add to timeline at the end of the video track, and the card's own menu", async () => {
  const { page } = app;
  await page.setViewportSize({ width: 1440, height: 900 });
  await createProject(page, "Gestures", projects);
  await page.getByRole("button", { name: "Import" }).click();
  await expect
    .poll(() => page.locator('[data-testid="media-card"][data-state="ready"]').count(), { timeout: 120_000 })
    .toBe(3);

  // The hint names what works, and it works.
  const hint = (await page.getByTestId("timeline-empty").textContent()) ?? "";
  expect(hint).toMatch(/double-click/);
  expect(hint).toMatch(/Add to timeline/);
  await card(page, "talk.mp4").dblclick();
  await expect.poll(() => clipsOn(page, "t_v1").count()).toBe(1);

  // The song on A1 runs to 5 s and End goes there; the next video still lands right after the first, at 3 s.
  await card(page, "song.wav").click({ button: "right" });
  const menu = page.getByTestId("media-card-menu");
  expect(await menu.getByRole("menuitem").allTextContents()).toEqual([
    "Add to timeline",
    "Transcribe",
    "Show in folder",
    "Remove from project",
  ]);
  await menu.getByRole("menuitem", { name: "Add to timeline" }).click();
  await expect.poll(() => clipsOn(page, "t_a1").count()).toBe(1);
  await page.keyboard.press("End");
  await card(page, "talk.mp4").click();
  await page.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => clipsOn(page, "t_v1").count()).toBe(2);
  await expect.poll(() => startField(page).inputValue()).toBe("3");

  // No browser menu where the page draws none: the preview's right click is cancelled.
  const prevented = await page.getByTestId("preview").evaluate((el) => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  });
  expect(prevented).toBe(true);
}, 240_000);

test("a right click selects, a drag moves the selection, trims show their cursor and time, drops snap", async () => {
  const { page } = app;
  const [a, b] = [clipsOn(page, "t_v1").nth(0), clipsOn(page, "t_v1").nth(1)];
  await page.getByTestId("timeline-tracks").click({ position: { x: 5, y: 5 } });
  await b.click();
  await a.click({ button: "right" });
  await expect.poll(() => a.getAttribute("data-selected")).toBe("true");
  expect(await b.getAttribute("data-selected")).toBeNull();
  await page.keyboard.press("Escape");

  // Two selected, one dragged: both move by the same amount.
  await b.click({ modifiers: ["Shift"] });
  const [a0, b0] = [await left(a), await left(b)];
  const ab = await box(a);
  await page.mouse.move(ab.x + ab.width / 2, ab.y + ab.height / 2);
  await page.mouse.down();
  await page.mouse.move(ab.x + ab.width / 2 + 60, ab.y + ab.height / 2, { steps: 8 });
  await page.mouse.up();
  await expect.poll(() => left(a)).toBeGreaterThan(a0 + 30);
  expect((await left(b)) - b0).toBeCloseTo((await left(a)) - a0, 0);
  await page.keyboard.press("Control+z");
  await expect.poll(() => left(a)).toBe(a0);

  // The end edge: the resize cursor, then "Out <time>" while dragging, and a shorter clip.
  const content = page.getByTestId("timeline-content");
  const bb = await box(b);
  const w0 = await width(b);
  await page.mouse.move(bb.x + bb.width - 2, bb.y + bb.height / 2);
  await expect.poll(() => content.evaluate((el) => (el as HTMLElement).style.cursor)).toBe("ew-resize");
  await page.mouse.down();
  await page.mouse.move(bb.x + bb.width - 40, bb.y + bb.height / 2, { steps: 6 });
  expect(await page.getByTestId("trim-time").textContent()).toMatch(/^Out \d\d:\d\d:\d\d:\d\d$/);
  await page.mouse.up();
  await expect.poll(() => width(b)).toBeLessThan(w0 - 20);
  expect(await page.getByTestId("trim-time").count()).toBe(0);

  // A still dropped just past the end of the last clip meets that end exactly, as a moved clip would.
  const end = (await left(b)) + (await width(b));
  const v2 = await box(lane(page, "t_v2"));
  const contentBox = await box(content);
  await card(page, "still.png").dragTo(lane(page, "t_v2"), {
    targetPosition: { x: end + 5 - (v2.x - contentBox.x), y: v2.height / 2 },
  });
  await expect.poll(() => clipsOn(page, "t_v2").count()).toBe(1);
  expect(await left(clipsOn(page, "t_v2").first())).toBeCloseTo(end, 0);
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
  const { page } = app;
  await clipsOn(page, "t_v1").first().click();
  const look = page.getByTestId("inspector-look");
  const style = await look.evaluate((el) => {
    const cs = getComputedStyle(el);
    return { appearance: cs.appearance, scheme: cs.colorScheme, background: cs.backgroundColor };
  });
  expect(style.appearance).toBe("none");
  expect(style.scheme).toBe("dark");
  expect(style.background).not.toBe("rgb(255, 255, 255)");
  for (const label of ["Source in", "Speed", "Gain"]) expect(await page.getByLabel(label).count(), label).toBe(1);

  // The still: timing and picture, nothing of sound or speed.
  await clipsOn(page, "t_v2").first().click();
  await expect
    .poll(() => page.locator('[data-testid="inspector"] legend').allTextContents())
    .toEqual(["Timing", "Picture"]);
  for (const label of ["Source in", "Speed", "Gain"]) expect(await page.getByLabel(label).count(), label).toBe(0);
  // Undo the still's drop while it is selected: the inspector clears.
  await page.keyboard.press("Control+z");
  await expect.poll(() => clipsOn(page, "t_v2").count()).toBe(0);
  expect(await page.getByTestId("inspector").textContent()).toBe("Select a clip on the timeline to adjust it.");
});
