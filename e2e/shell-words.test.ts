// What the shell says, against the real headless backend: Preferences → AI names where to place the
// components this build cannot download, before anyone asks; the Director's card that asks for a sign-in
// carries Sign in, and a sign-in that fails says so in a toast that goes; File ▸ Quit ends the backend and
// the page says it has quit.
import { expect, test } from "vitest";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createProject, workFolder, zuvSession } from "./harness";

const work = workFolder("words");
const projects = join(work, "projects");
const data = join(work, "data");
const bin = join(work, "bin");
// No browser opens here: xdg-open fails, as on a desktop without one.
const app = zuvSession({
  work,
  env: { XDG_DATA_HOME: data, PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` },
  before: () => {
    mkdirSync(projects, { recursive: true });
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\nexit 3\n", { mode: 0o755 });
  },
});

test("Preferences → AI: each component this build has no address for says where to place it by hand", async () => {
  const { page } = app;
  await page.getByRole("button", { name: "File" }).click();
  await page.getByRole("menuitem", { name: "Preferences…" }).click();
  await page.getByRole("tab", { name: "AI" }).click();
  const rows = page.getByRole("group");
  await expect.poll(() => rows.count()).toBe(4);
  const asr = join(data, "com.talvor.zuv", "asr");
  expect(await page.locator('[data-role="by-hand"]').allTextContents()).toEqual([
    `Place it by hand in ${join(asr, "engines", "cpu")}.`,
    `Place it by hand in ${join(asr, "engines", "gpu")}.`,
    `Place it by hand in ${join(asr, "models", "ggml-small.bin")}.`,
    `Place it by hand in ${join(asr, "models", "ggml-large-v3-turbo-q5_0.bin")}.`,
  ]);
  expect(await page.getByRole("button", { name: "Download" }).count()).toBe(0);
  await page.keyboard.press("Escape");
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
});

test("the Director's card that asks for a sign-in carries Sign in; its failure is a toast that goes", async () => {
  const { page } = app;
  await createProject(page, "Words test", projects);
  await page.getByRole("tab", { name: "Director" }).click();
  await page.getByLabel("Request for the Director").fill("Make it shorter");
  await page.getByRole("button", { name: "Send" }).click();
  const card = page.getByRole("article");
  await card.getByText("Sign in to use AI features.").waitFor({ timeout: 30_000 });
  await card.getByRole("button", { name: "Sign in" }).click();
  const failure = page.locator("[data-sonner-toast]").filter({ hasText: "Couldn't open your browser" });
  await expect.poll(() => failure.count(), { timeout: 30_000 }).toBe(1);
  expect(await failure.textContent()).toContain("xdg-open");
  // Nothing of it is kept in the title bar, and the toast goes by itself.
  expect(
    await page
      .locator("header")
      .getByText(/xdg-open/)
      .count(),
  ).toBe(0);
  await expect.poll(() => failure.count(), { timeout: 30_000 }).toBe(0);
  await card.getByRole("button", { name: "Sign in" }).waitFor();
});

test("File ▸ Quit ends the backend and the page says so", async () => {
  const { page, zuv } = app;
  const exited = new Promise<number | null>((r) => zuv.proc.once("exit", (code) => r(code)));
  await page.getByRole("button", { name: "File" }).click();
  await page.getByRole("menuitem", { name: "Quit" }).click();
  expect(await Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 20_000))])).toBe(0);
  await page.getByTestId("quit-notice").waitFor();
  expect(await page.getByTestId("quit-notice").textContent()).toContain("Zuv has quit.");
  expect(await page.getByTestId("connection-lost").count()).toBe(0);
});
