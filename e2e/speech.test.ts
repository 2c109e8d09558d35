// Speech from the interface against the real backend: a prepared clip is transcribed by the stand-in speech
// engine placed by hand in a private data folder (engines/cpu/whisper-cli and a ggml model file), the
// engine's failure shows on the media item in the backend's words, the transcript shows in the transcript
// panel, and a sentence and a search hit move the playhead to where the timeline plays them.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { createProject, placeSpeechEngine, workFolder, zuvSession } from "./harness";

const work = workFolder("speech");
const media = join(work, "media");
const projects = join(work, "projects");
const data = join(work, "data");
const clipPath = join(media, "talk.mp4");
const answers = join(work, "answers.jsonl");

// What the stand-in "hears": two sentences, the second from 1.5 s, with progress on the way.
const scenario = [
  "progress 0%",
  "segment 0 400 0.9  Hello",
  "segment 400 900 0.9  world",
  "segment 900 950 0.9 .",
  "progress 40%",
  "sleep 1000",
  "segment 1500 1800 0.9  The",
  "segment 1800 2100 0.9  rain",
  "segment 2100 2500 0.9  falls",
  "segment 2500 2550 0.9 .",
  "progress 100%",
  "write",
].join("\n");

let engine = "";
const app = zuvSession({
  work,
  args: ["--dialog-answers", answers],
  env: { XDG_DATA_HOME: data },
  before: () => (engine = prepareFiles()),
});

function prepareFiles(): string {
  mkdirSync(media, { recursive: true });
  mkdirSync(projects, { recursive: true });
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=320x180:rate=30:duration=3",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=300:duration=3",
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    clipPath,
  ]);
  writeFileSync(answers, JSON.stringify([clipPath]));
  // Placed by hand, as a user who already has the engine and a model would: no download.
  return placeSpeechEngine(data, "stderr whisper: the model file is damaged\nexit 3\n");
}

const previewUs = async (page: Page) => Number(await page.getAttribute('[data-testid="preview-time"]', "data-us"));

test("a prepared clip is transcribed by the speech engine; its transcript and a search hit open on the timeline", async () => {
  const { page } = app;

  await createProject(page, "Speech test", projects);
  await page.getByRole("button", { name: "Import" }).click();
  const card = page.locator('[data-testid="media-card"]');
  await expect.poll(() => card.count(), { timeout: 15_000 }).toBe(1);
  await expect.poll(() => card.getAttribute("data-state"), { timeout: 120_000 }).toBe("ready");

  // The playhead one second in (30 frames), then "Add to timeline": the clip goes to the end of the video
  // track (0 s on an empty timeline) and the playhead stays at 1 s.
  await card.click();
  for (let i = 0; i < 30; i++) await page.keyboard.press("ArrowRight");
  await page.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => page.locator('[data-testid="timeline-clip"]').count()).toBe(1);

  // The engine fails: the media item says what the backend says.
  await card.getByRole("button", { name: "Transcribe" }).click();
  const line = card.locator('[data-testid="transcription"]');
  await expect.poll(() => line.getAttribute("data-state"), { timeout: 30_000 }).toBe("failed");
  const failure = (await line.textContent()) ?? "";
  expect(failure.startsWith("Transcription failed: ")).toBe(true);
  expect(failure.endsWith("whisper: the model file is damaged")).toBe(true);

  // Now it hears two sentences; "Transcribe all" takes the clip, the only one with speech and no transcript.
  writeFileSync(join(engine, "scenario.txt"), scenario);
  await page.getByRole("button", { name: "Transcribe all" }).click();
  await expect.poll(() => line.getAttribute("data-state"), { timeout: 10_000 }).toBe("running");
  await expect.poll(() => card.getByText("Transcript (en)").count(), { timeout: 60_000 }).toBe(1);
  expect(await line.count()).toBe(0);

  await page.getByRole("tab", { name: "Transcript" }).click();
  const sentences = page.locator('[data-testid="transcript-sentence"]');
  await expect.poll(() => sentences.allTextContents()).toEqual(["0:00Hello world.", "0:02The rain falls."]);
  await sentences.nth(0).click();
  await expect.poll(() => previewUs(page)).toBe(0);

  await page.getByLabel("Search transcripts").fill("rain");
  const hit = page.locator('[data-testid="search-hit"]');
  await expect.poll(() => hit.count(), { timeout: 10_000 }).toBe(1);
  expect(await hit.locator("mark").textContent()).toBe("rain");
  await hit.click();
  await expect.poll(() => previewUs(page)).toBe(1_500_000);
  // The sentence the playhead is in is marked in the list.
  await expect.poll(() => sentences.nth(1).getAttribute("aria-current")).toBe("true");
  expect(await sentences.nth(0).getAttribute("aria-current")).toBe("false");
}, 180_000);
