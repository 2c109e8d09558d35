import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { keyringMissing, openApp, openBrowser, startKeyring, startZuv, type Keyring, type Zuv } from "./harness";

let zuv: Zuv;
let browser: Awaited<ReturnType<typeof openBrowser>>;
let page: Page;
// The recent list is kept only for a saved session: every zuv of this file runs on a private bus whose keyring
// holds one, and keeps its configuration across restarts.
let keyring: Keyring | undefined;
if (keyringMissing.length) console.warn(`the recent-list assertions are skipped: missing ${keyringMissing.join(", ")}`);

const restart = async (args: string[] = []) => {
  await zuv.stop();
  zuv = await startZuv(args, keyring?.env);
  page = await openApp(browser.context, zuv);
};

beforeAll(async () => {
  if (!keyringMissing.length) keyring = await startKeyring();
  zuv = await startZuv([], keyring?.env);
  browser = await openBrowser();
  page = await openApp(browser.context, zuv);
});

afterAll(async () => {
  await browser?.close();
  await zuv?.stop();
  await keyring?.stop();
});

// Types a project folder into the start screen and creates the project.
async function createFromStartScreen(p: Page, parent: string, name: string) {
  await p.getByLabel("Name").fill(name);
  await p.getByLabel("Location").fill(parent);
  await p.getByRole("radio", { name: /Vertical/ }).click();
  await p.getByRole("button", { name: "Create project" }).click();
}

describe("the shell", () => {
  test("shows the start screen with the four formats once the splash is gone", async () => {
    await expect.poll(() => page.getByTestId("splash").count(), { timeout: 15_000 }).toBe(0);
    for (const label of ["Landscape", "Vertical", "Square", "Portrait"]) expect(await page.getByRole("radio", { name: new RegExp(label) }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Open project folder…" }).count()).toBe(1);
  });

  test("the title bar's buttons call the window commands", async () => {
    await page.getByRole("button", { name: "Maximise" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Restore" }).count()).toBe(1);
    await page.getByRole("button", { name: "Restore" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Maximise" }).count()).toBe(1);
  });

  test("a project created from the start screen opens, and is in the recent list after a restart", async (ctx) => {
    const parent = mkdtempSync(join(tmpdir(), "zuv-projects-"));
    await createFromStartScreen(page, parent, "Holiday");
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("1080×1920");
    if (!keyring) return ctx.skip(`the recent list needs ${keyringMissing.join(", ")}`);
    await restart();
    const recent = page.getByTestId("recent-projects");
    await expect.poll(() => recent.getAttribute("data-state"), { timeout: 15_000 }).toBe("ok");
    expect(await recent.textContent()).toContain("Holiday");
    await page.getByTitle(join(parent, "Holiday")).click();
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("Holiday");
  });

  test("the saved document survives a restart", async () => {
    const parent = mkdtempSync(join(tmpdir(), "zuv-projects-"));
    await restart();
    await createFromStartScreen(page, parent, "Autosaved");
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("Autosaved");
    // Reopened through the folder dialog, so this needs no saved session.
    const answers = join(parent, "answers.jsonl");
    writeFileSync(answers, `${JSON.stringify(join(parent, "Autosaved"))}\n`);
    await restart(["--dialog-answers", answers]);
    await page.getByRole("button", { name: "Open project folder…" }).click();
    // A vertical sequence can only come from the saved document: a project without one opens as landscape.
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("1080×1920");
  });
});
