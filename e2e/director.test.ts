// The Director end to end: the real zuv --headless signed in to the stand-in platform server (a real keyring,
// the fake browser), a clip with a long pause transcribed by the stand-in speech engine, and the platform's
// scripted model asked "Remove the long pauses". The plan and the step show, the main track gets shorter,
// Undo brings it back, and after a restart the chat is in the project's History.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import {
  createProject,
  fakeBrowserEnv,
  importOntoTimeline,
  ipcSession,
  keyringMissing,
  placeSpeechEngine,
  signIn,
  transcribeCard,
  workFolder,
  zuvSession,
} from "./harness";

const work = workFolder("director");
const clip = join(work, "talk.mp4");
const projects = join(work, "projects");
const answers = join(work, "answers.jsonl");

// Six seconds of tone, silent from 1.5 s to 3.5 s: the media pipeline finds the one long pause there, and the
// stand-in engine hears a sentence on each side of it.
const scenario = [
  "segment 0 500 0.9  Hello",
  "segment 500 1300 0.9  world",
  "segment 1300 1400 0.9 .",
  "segment 3600 4200 0.9  The",
  "segment 4200 5000 0.9  rain",
  "segment 5000 5800 0.9  falls",
  "segment 5800 5900 0.9 .",
  "progress 100%",
  "write",
].join("\n");

const request = "Remove the long pauses";
const plan = ["Find the long pauses between sentences", "Cut them out of the main track"];
const summary = "I took out the long pause, so the talk runs straight on.";
const call = (id: string, name: string, args: unknown) => ({
  id,
  type: "function",
  function: { name, arguments: JSON.stringify(args) },
});

const app = zuvSession({
  work,
  platform: true,
  keyring: "empty",
  args: ["--dialog-answers", answers],
  env: fakeBrowserEnv(join(work, "browser.jsonl")),
  before: () => {
    mkdirSync(projects, { recursive: true });
    execFileSync("ffmpeg", [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=160x90:rate=30:duration=6",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=300:duration=6",
      "-af",
      "volume=enable='between(t,1.5,3.5)':volume=0",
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
    writeFileSync(answers, JSON.stringify([clip]) + "\n");
    placeSpeechEngine(app.keyring.env.XDG_DATA_HOME, scenario);
  },
});

const clips = (page: Page) => page.locator('[data-testid="timeline-clip"]');

// Where the sequence ends, as the End key shows it.
async function sequenceEndUs(page: Page): Promise<number> {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press("End");
  return Number(await page.getAttribute('[data-testid="preview-time"]', "data-us"));
}

test("the Director removes the long pause, Undo restores the track, and the chat is in History after a restart", async (ctx) => {
  if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
  // The model: a plan and the pause tool at once; once the tool's answer is in the conversation, finish.
  // Every call must carry the project digest with the transcript and the request.
  await app.platform.control("chat", {
    expect: ["transcribed, 2 sentences", "Hello world.", "The rain falls.", `REQUEST\\n${request}`],
    rules: [
      {
        contains: "The main track is now",
        reply: { content: null, tool_calls: [call("call_2", "finish", { summary })] },
      },
    ],
    replies: [
      {
        content: null,
        tool_calls: [call("call_1", "make_plan", { steps: plan }), call("call_1b", "remove_pauses", {})],
      },
    ],
  });

  let page = app.page;
  await signIn(page);
  await createProject(page, "Pauses", projects);
  const card = await importOntoTimeline(page);
  await transcribeCard(card);
  const before = await sequenceEndUs(page);
  expect(before).toBeGreaterThan(5_500_000);

  await page.getByRole("tab", { name: "Director" }).click();
  await page.getByLabel("Request for the Director").fill(request);
  await page.keyboard.press("Enter");
  const run = page.getByTestId("director-run");
  await run.getByRole("button", { name: "Keep" }).waitFor({ timeout: 60_000 });
  expect(await run.locator("ol li").allTextContents()).toEqual(plan);
  const steps = run.getByTestId("director-step");
  expect(await steps.allTextContents()).toEqual(["Removing pauses"]);
  expect(await steps.getByLabel("Done").count()).toBe(1);
  await run.getByText(summary).waitFor();
  await run.getByText("0:06 → 0:04").waitFor();

  // The tool's own account reached the model, which finished on it.
  const chats = (await app.platform.requests()).filter((r) => r.path === "/api/ai/chat");
  expect(chats).toHaveLength(2);
  expect(chats[1].body).toMatch(/Removed 1 pauses \(1\.\d s in total\)\. The main track is now 4\.\d s long\./);
  expect(JSON.parse(chats[0].body)).toMatchObject({
    model: "fast",
    tool_choice: { type: "function", function: { name: "make_plan" } },
  });
  expect(JSON.parse(chats[1].body).tool_choice).toBe("required");

  // The pause is gone from the main track: two pieces, shorter by about the pause.
  expect(await clips(page).count()).toBe(2);
  const after = await sequenceEndUs(page);
  expect(before - after).toBeGreaterThan(1_400_000);
  expect(before - after).toBeLessThan(2_000_000);

  await run.getByRole("button", { name: "Undo" }).click();
  await run.getByText("Undone: the timeline is back as it was.").waitFor();
  await expect.poll(() => clips(page).count()).toBe(1);
  expect(await sequenceEndUs(page)).toBe(before);
  // The chat is saved a second after its last change: wait until the backend holds it, then quit.
  const savedRuns = async () => {
    const { replies } = await ipcSession(page, [{ cmd: "director_chats_list", args: {} }]);
    const list = (replies[0].ok ?? []) as Array<{ id: string; title: string }>;
    if (list.length !== 1) return null;
    const got = await ipcSession(page, [{ cmd: "director_chat_get", args: { id: list[0].id } }]);
    return { title: list[0].title, runs: JSON.parse(got.replies[0].ok ?? "[]") as Array<{ status: string }> };
  };
  await expect.poll(savedRuns, { timeout: 10_000 }).toMatchObject({ title: request, runs: [{ status: "undone" }] });

  // A new run of the program: the saved session signs in, the project opens from the recent list, and the
  // chat opens from History as it was left.
  page = await app.restart({ newBrowser: true });
  await page.getByTestId("account-button").waitFor({ timeout: 30_000 });
  await page.getByRole("button", { name: /Pauses/ }).click();
  await page.waitForSelector('[data-testid="editor"]');
  await expect.poll(() => clips(page).count()).toBe(1);
  await page.getByRole("tab", { name: "Director" }).click();
  expect(await page.getByTestId("director-run").count()).toBe(0);
  await page.getByRole("button", { name: "Chat history" }).click();
  await page.getByRole("menuitem", { name: /^Remove the long pauses/ }).click();
  const stored = page.getByTestId("director-run");
  await stored.getByText("Undone: the timeline is back as it was.").waitFor();
  expect(await stored.locator("ol li").allTextContents()).toEqual(plan);
  expect(await stored.getByTestId("director-step").allTextContents()).toEqual(["Removing pauses"]);
  expect(await stored.getByText(summary).count()).toBe(1);
}, 600_000);
