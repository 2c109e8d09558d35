// Transcription in the editor against the real backend and the stand-in speech engine: Cancel on a card
// whose engine hangs ends the engine's process and lets the next transcription in the queue run, and the
// Transcript tab follows the clip selected on the timeline (the media panel's file when none is).
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { card, clipOn, engineScenarios, pageDriver, spokenSentences, transcriptFollowsSelection } from "./editor-steps";
import { createProject, placeSpeechEngine, workFolder, zuvSession } from "./harness";

const work = workFolder("transcribe");
const media = join(work, "media");
const projects = join(work, "projects");
const data = join(work, "data");
const clips = { hangs: join(media, "hangs.mp4"), speaks: join(media, "speaks.mp4") };
const answers = join(work, "answers.jsonl");

let engine = "";
const app = zuvSession({
  work,
  args: ["--dialog-answers", answers],
  env: { XDG_DATA_HOME: data },
  before: () => {
    mkdirSync(media, { recursive: true });
    mkdirSync(projects, { recursive: true });
    for (const [i, path] of [clips.hangs, clips.speaks].entries())
      execFileSync("ffmpeg", [
        ...["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=2"],
        ...["-f", "lavfi", "-i", `sine=frequency=${300 + 200 * i}:duration=2`],
        ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
      ]);
    writeFileSync(answers, JSON.stringify([[clips.hangs, clips.speaks]]));
    // The first transcription hears nothing and never ends; the one after it hears a sentence.
    engine = placeSpeechEngine(data, engineScenarios.hang);
  },
});

/** Whether a process is still there; one that has exited but is not yet reaped still counts as there. */
const alive = (pid: number) => existsSync(`/proc/${pid}`);

const cardOf = (page: Page, name: string) =>
  page.getByTestId("media-card").filter({ has: page.getByText(name, { exact: true }) });

test("Cancel ends a hung speech engine and the queue goes on; the Transcript tab follows the selected clip", async () => {
  const { page } = app;
  await createProject(page, "Transcribe test", projects);
  await page.getByRole("button", { name: "Import" }).click();
  await expect
    .poll(() => page.locator('[data-testid="media-card"][data-state="ready"]').count(), { timeout: 120_000 })
    .toBe(2);
  const hangs = cardOf(page, "hangs.mp4");
  const speaks = cardOf(page, "speaks.mp4");
  for (const c of [hangs, speaks]) {
    await c.click();
    await page.getByRole("button", { name: "Add to timeline" }).click();
  }
  await expect.poll(() => page.getByTestId("timeline-clip").count()).toBe(2);

  await hangs.getByRole("button", { name: "Transcribe" }).click();
  const pidFile = join(engine, "pid.txt");
  await expect.poll(() => existsSync(pidFile), { timeout: 30_000 }).toBe(true);
  const pid = Number(readFileSync(pidFile, "utf8"));
  rmSync(pidFile);
  expect(alive(pid)).toBe(true);
  await speaks.getByRole("button", { name: "Transcribe" }).click();
  await expect.poll(() => speaks.getByTestId("transcription").getAttribute("data-state")).toBe("queued");

  // What the next run of the engine hears; the hung one keeps hanging until it is ended.
  writeFileSync(join(engine, "scenario.txt"), engineScenarios.speak);
  await hangs.getByRole("button", { name: "Cancel transcription" }).click();
  await expect.poll(() => hangs.getByTestId("transcription").textContent()).toBe("Transcription cancelled");
  await expect.poll(() => alive(pid), { timeout: 15_000 }).toBe(false);
  await expect.poll(() => speaks.getByText("Transcript (en)").count(), { timeout: 60_000 }).toBe(1);
  expect(await hangs.getByText(/^Transcript \(/).count()).toBe(0);

  await transcriptFollowsSelection(
    pageDriver(page),
    { card: card("speaks.mp4"), clip: clipOn("t_v1", 1) },
    { card: card("hangs.mp4"), clip: clipOn("t_v1", 0) },
    spokenSentences,
  );
}, 240_000);
