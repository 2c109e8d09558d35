// A new user's first session against the real backend: where a typed location puts the project, import
// failures in words, an asset dragged onto a track, Ctrl+A and the editor's keys around the export dialog,
// zoom that keeps the playhead on screen, the cut a drag would make, the inspector's refusals, a reload that
// keeps the open project, and a backend that dies: the page stops taking edits and a restart brings back
// the edit that was not saved yet.
import { afterAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import {
  createProject,
  ipcSession,
  openApp,
  openBrowser,
  startZuv,
  workFolder,
  type Browser,
  type Zuv,
} from "./harness";

const work = workFolder("first");
const home = join(work, "home");
const media = join(work, "media");
const clip = join(media, "clip.mp4");
const broken = join(media, "broken.mp4");
const notes = join(media, "notes.txt");
const answers = join(work, "answers.jsonl");
// The same home folder for every run: a restarted backend uses the same configuration.
const env = { HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share") };

const running: Zuv[] = [];
let browser: Browser | undefined;

afterAll(async () => {
  await browser?.close();
  for (const z of running) await z.stop();
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

async function start(args: string[] = []): Promise<Zuv> {
  const z = await startZuv(args, env);
  running.push(z);
  return z;
}

function prepareMedia(): void {
  mkdirSync(media, { recursive: true });
  mkdirSync(home, { recursive: true });
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=160x90:rate=30:duration=2",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:duration=2",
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
  // The first part of a real MP4, as a copy that stopped half-way leaves it; and a text file with a media name.
  writeFileSync(broken, readFileSync(clip).subarray(0, 2000));
  writeFileSync(notes, "not a film\n");
  // The first run answers its import dialog with the three files.
  // One answer, a list of three paths, in the list of answers.
  writeFileSync(answers, JSON.stringify([[clip, broken, notes]]));
}

const clips = (page: Page) => page.locator('[data-testid="timeline-clip"]');
const lane = (page: Page, trackId: string) =>
  page.locator(`[data-testid="timeline-track"][data-track-id="${trackId}"]`);
const leftOf = (l: Locator) => l.evaluate((el) => parseFloat((el as HTMLElement).style.left));
const previewUs = async (page: Page) => Number(await page.getAttribute('[data-testid="preview-time"]', "data-us"));

let page: Page;
let zuv: Zuv;

test("a typed location is a full path, and the project is made where it says", async () => {
  prepareMedia();
  zuv = await start(["--dialog-answers", answers]);
  browser = await openBrowser();
  page = await openApp(browser.context, zuv);

  // A relative folder is refused in words before anything is made.
  await page.fill("#np-name", "First");
  await page.fill("#np-dir", "relative/folder");
  await expect
    .poll(() => page.getByTestId("np-location-note").textContent())
    .toContain("Type a full folder path, starting with / or ~");
  expect(await page.getByRole("button", { name: "Create project" }).isDisabled()).toBe(true);

  // "~" is the home folder; the full folder is said once the project is made.
  await page.fill("#np-dir", "~/Videos");
  await expect
    .poll(() => page.getByTestId("np-location-note").textContent())
    .toBe("The project folder will be ~/Videos/First");
  await page.getByRole("button", { name: "Create project" }).click();
  await page.waitForSelector('[data-testid="editor"]');
  await page.getByText(`Made the project in ${join(home, "Videos", "First")}`).waitFor();
  expect(existsSync(join(home, "Videos", "First", "project.db"))).toBe(true);
  expect(existsSync(join(home, "Videos", "~"))).toBe(false);
  // The empty editor says what to do.
  await page.getByTestId("timeline-empty").waitFor();
  await page.getByTestId("preview-empty").waitFor();
}, 90_000);

test("import failures in words, an asset dropped on a track, Ctrl+A, and the keys around the export dialog", async () => {
  await page.getByRole("button", { name: "Import" }).click();
  const failures = page.getByTestId("import-failure");
  await expect.poll(() => failures.count(), { timeout: 20_000 }).toBe(2);
  const texts = await failures.locator("p").allTextContents();
  expect(texts).toEqual([
    "Couldn't import broken.mp4: the file is empty, damaged or incomplete.",
    "Couldn't import notes.txt: it is not a media file Zuv can read.",
  ]);
  // The probe's own lines are behind the disclosure, not in the sentence.
  expect(texts.join(" ")).not.toMatch(/0x[0-9a-f]|moov|@/);
  await failures.first().getByText("Details").click();
  expect(await failures.first().locator("pre").textContent()).toContain("moov atom not found");
  await page.getByRole("button", { name: "Dismiss all" }).click();
  await expect.poll(() => failures.count()).toBe(0);

  // Dragging the asset onto V1 puts it there, at the drop time: 100 px at 50 px a second is 2 s.
  const card = page.getByTestId("media-card").first();
  await card.dragTo(lane(page, "t_v1"), { targetPosition: { x: 100, y: 20 } });
  await expect.poll(() => lane(page, "t_v1").getByTestId("timeline-clip").count()).toBe(1);
  expect(await leftOf(lane(page, "t_v1").getByTestId("timeline-clip"))).toBeCloseTo(100, 0);
  // The button adds at the playhead, on V1 where there is room: after the first clip.
  await page.keyboard.press("End");
  await page.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => lane(page, "t_v1").getByTestId("timeline-clip").count()).toBe(2);

  // Ctrl+A selects the clips, never the page's text.
  await page.getByTestId("timeline-ruler").click({ position: { x: 10, y: 5 } });
  await page.keyboard.press("Control+a");
  expect(await page.evaluate(() => window.getSelection()?.toString() ?? "")).toBe("");
  await expect.poll(() => page.locator('[data-testid="timeline-clip"][data-selected]').count()).toBe(2);

  // Ctrl+E opens the export dialog; once it is closed the editor's keys work again.
  await page.keyboard.press("Control+e");
  await page.getByRole("dialog").waitFor();
  await page.keyboard.press("Escape");
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  await page.keyboard.press("Home");
  for (let i = 0; i < 45; i++) await page.keyboard.press("ArrowRight");
  await expect.poll(() => previewUs(page)).toBe(1_500_000);
  await page.keyboard.press("End");
  expect(await previewUs(page)).toBe(6_000_000);
  // The same from the File menu, then Space plays and S splits.
  await page.getByRole("button", { name: "File" }).click();
  await page.getByRole("menuitem", { name: /^Export video/ }).click();
  await page.getByRole("dialog").waitFor();
  await page.keyboard.press("Escape");
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  await page.keyboard.press("Home");
  for (let i = 0; i < 90; i++) await page.keyboard.press("ArrowRight");
  // 3 s: inside the first clip (2 s to 4 s).
  await clips(page).nth(0).click();
  await page.keyboard.press("s");
  await expect.poll(() => clips(page).count()).toBe(3);
  await page.keyboard.press("Control+z");
  await expect.poll(() => clips(page).count()).toBe(2);
  // The Edit menu says what Undo and Redo would do; Ctrl+Y redoes.
  await page.getByRole("button", { name: "Edit" }).click();
  await page.getByRole("menuitem", { name: /^Redo Split clip/ }).waitFor();
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+y");
  await expect.poll(() => clips(page).count()).toBe(3);
  await page.keyboard.press("Control+z");
  await expect.poll(() => clips(page).count()).toBe(2);
  await page.keyboard.press(" ");
  await expect.poll(() => page.getByTestId("preview-play").getAttribute("aria-label")).toBe("Pause");
  await page.keyboard.press(" ");
  await expect.poll(() => page.getByTestId("preview-play").getAttribute("aria-label")).toBe("Play");
}, 120_000);

test("zoom keeps the playhead on screen, the ruler reads as the preview, and zooming out stops at the end", async () => {
  const playhead = page.getByTestId("timeline-playhead");
  const scroller = page.getByTestId("timeline-content").locator("..");
  const onScreen = async () => (await playhead.boundingBox())!.x - (await scroller.boundingBox())!.x;
  // The playhead at 3 s, then zoom in from the keyboard and the buttons.
  await page.keyboard.press("Home");
  for (let i = 0; i < 90; i++) await page.keyboard.press("ArrowRight");
  const before = await onScreen();
  for (let i = 0; i < 4; i++) await page.keyboard.press("+");
  await expect.poll(onScreen).toBeCloseTo(before, -0.5);
  for (let i = 0; i < 3; i++) await page.getByRole("button", { name: "Zoom in" }).click();
  await expect.poll(onScreen).toBeCloseTo(before, -0.5);
  // Ticks in the preview's hours:minutes:seconds:frames.
  const ticks = await page.getByTestId("timeline-ruler").locator("div").allTextContents();
  expect(ticks.length).toBeGreaterThan(1);
  for (const t of ticks) expect(t).toMatch(/^\d\d:\d\d:\d\d:\d\d$/);
  // Zooming far out stops where the whole sequence (6 s) fills the view, a little short of its right edge.
  for (let i = 0; i < 40; i++) await page.keyboard.press("-");
  const width = (await scroller.boundingBox())!.width;
  const last = clips(page).nth(1);
  await expect
    .poll(
      async () =>
        ((await last.boundingBox())!.x + (await last.boundingBox())!.width - (await scroller.boundingBox())!.x) / width,
    )
    .toBeGreaterThan(0.85);
  await page.getByRole("button", { name: "Zoom to fit" }).click();
}, 60_000);

test("a drag shows where the clip lands and what it cuts; the inspector says why it refuses", async () => {
  // Back to 50 px a second: zoom to fit shows 6 s in the view, so work in the clips' own pixels.
  const first = clips(page).nth(0);
  const second = clips(page).nth(1);
  const a = (await first.boundingBox())!;
  const b = (await second.boundingBox())!;
  const firstId = await first.getAttribute("data-clip-id");
  // Drag the second clip left over a third of the first one.
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2 - a.width / 3, b.y + b.height / 2, { steps: 10 });
  const cut = page.getByTestId("timeline-cut");
  await cut.waitFor();
  expect(await cut.getAttribute("data-clip-id")).toBe(firstId);
  await page.getByTestId("timeline-landing").waitFor();
  await page.mouse.up();
  await expect.poll(() => page.getByTestId("timeline-cut").count()).toBe(0);
  await expect.poll(async () => (await first.boundingBox())!.width).toBeLessThan(a.width * 0.75);
  await page.keyboard.press("Control+z");
  await expect.poll(async () => (await first.boundingBox())!.width).toBeCloseTo(a.width, 0);
  // Dragged a few pixels only, the clip's start meets the first clip's end again.
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2 + 6, b.y + b.height / 2, { steps: 4 });
  await page.getByTestId("timeline-snap").waitFor();
  await page.mouse.up();
  expect((await second.boundingBox())!.x).toBeCloseTo(b.x, 0);

  // The inspector: refusals are said next to the field, with the accepted range.
  await second.click();
  for (const [label, text, want] of [
    ["Speed", "0", "Speed takes 0.25× to 4×."],
    ["Speed", "100", "Speed takes 0.25× to 4×."],
    ["Speed", "abc", '"abc" isn\'t a number. Speed takes 0.25× to 4×.'],
    ["Duration", "-1", "Duration takes at least 0.001 s."],
    ["Scale", "9", "Scale takes 0.05× to 4×."],
    ["Position X", "500", "Position X takes -300% to 300%."],
  ] as const) {
    const field = page.getByLabel(label, { exact: true });
    await field.fill(text);
    await field.press("Enter");
    const note = page.locator(`#${await field.getAttribute("aria-describedby")}`);
    await expect.poll(() => note.textContent()).toBe(want);
    expect(await note.getAttribute("role")).toBe("alert");
  }
  expect(await page.getByLabel("Speed", { exact: true }).inputValue()).toBe("1");
}, 60_000);

test("a reload keeps the open project open, with an edit made just before it", async () => {
  const count = await clips(page).count();
  await clips(page).nth(0).click();
  await page.keyboard.press("Delete");
  await expect.poll(() => clips(page).count()).toBe(count - 1);
  // At once, before the autosave's delay is over.
  await page.reload();
  await page.waitForSelector('[data-testid="editor"]');
  await expect.poll(() => clips(page).count()).toBe(count - 1);
  // The backend holds the same project: its index answers, and a save lands in it.
  const { replies } = await ipcSession(page, [{ cmd: "index_status", args: {} }]);
  expect(replies[0].err).toBeUndefined();
  await page.getByRole("button", { name: "File" }).click();
  await page.getByRole("menuitem", { name: "Close project" }).click();
  await page.getByRole("button", { name: "Open project folder…" }).waitFor();
  const closed = await ipcSession(page, [{ cmd: "index_status", args: {} }]);
  expect(closed.replies[0].err).toBe("No project is open");
  // Reloaded on the start screen, the page stays there.
  await page.reload();
  await page.getByRole("button", { name: "Open project folder…" }).waitFor();
}, 60_000);

async function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

test("when the backend dies the page says so and refuses edits; a restart brings back the unsaved edit", async () => {
  // A fixed port: the restarted backend serves the same address, whose storage holds the kept edits.
  const port = await freePort();
  writeFileSync(answers, JSON.stringify([[clip]]));
  const dying = await start(["--port", String(port), "--dialog-answers", answers]);
  const tab = await browser!.context.newPage();
  await tab.goto(dying.launchUrl);
  await createProject(tab, "Dying", work);
  await tab.getByRole("button", { name: "Import" }).click();
  await expect.poll(() => tab.getByTestId("media-card").count(), { timeout: 20_000 }).toBe(1);
  await tab.getByTestId("media-card").first().click();
  await tab.getByRole("button", { name: "Add to timeline" }).click();
  await tab.keyboard.press("End");
  await tab.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => clips(tab).count()).toBe(2);
  await tab.waitForTimeout(1500); // both saved
  // An edit, and the backend killed before the autosave's delay is over.
  await clips(tab).nth(0).click();
  await tab.keyboard.press("Delete");
  await expect.poll(() => clips(tab).count()).toBe(1);
  dying.proc.kill("SIGKILL");
  await tab.getByTestId("connection-lost").waitFor({ timeout: 10_000 });
  // Edits are refused now: a delete and an undo change nothing.
  await clips(tab).nth(0).click();
  await tab.keyboard.press("Delete");
  await tab.keyboard.press("Control+z");
  await tab.waitForTimeout(300);
  expect(await clips(tab).count()).toBe(1);

  const restarted = await start(["--port", String(port)]);
  await tab.goto(restarted.launchUrl);
  await tab.waitForSelector('[data-testid="editor"]');
  await tab.getByText("Brought back the edits that weren't saved before Zuv stopped").waitFor();
  await expect.poll(() => clips(tab).count()).toBe(1);
  // And they are saved now: a fresh open from the backend has them.
  await tab.waitForTimeout(1000);
  const { replies } = await ipcSession(tab, [{ cmd: "project_open", args: { dir: join(work, "Dying") } }]);
  const doc = JSON.parse(replies[0].ok.docJson);
  const placed = Object.values(doc.sequences).flatMap((s: any) => s.tracks.flatMap((t: any) => t.clips));
  expect(placed).toHaveLength(1);
  await tab.close();
}, 150_000);
