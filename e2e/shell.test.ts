import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { openApp, openBrowser, startZuv, type Zuv } from "./harness";

let zuv: Zuv;
let browser: Awaited<ReturnType<typeof openBrowser>>;
let page: Page;

beforeAll(async () => {
  zuv = await startZuv();
  browser = await openBrowser();
  page = await openApp(browser.context, zuv);
});

afterAll(async () => {
  await browser?.close();
  await zuv?.stop();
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

  // Waits for the shell's plugin:window commands in headless mode.
  test.skip("the title bar's buttons call the window commands", async () => {
    await page.getByRole("button", { name: "Maximise" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Restore" }).count()).toBe(1);
  });

  // Waits for project_create, project_save and recent_projects.
  test.skip("a project created from the start screen opens, and is in the recent list after a restart", async () => {
    const parent = mkdtempSync(join(tmpdir(), "zuv-projects-"));
    await createFromStartScreen(page, parent, "Holiday");
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("1080×1920");
    await zuv.stop();
    zuv = await startZuv();
    page = await openApp(browser.context, zuv);
    const recent = page.getByTestId("recent-projects");
    await expect.poll(() => recent.getAttribute("data-state"), { timeout: 15_000 }).toBe("ok");
    expect(await recent.textContent()).toContain("Holiday");
    await page.getByTitle(join(parent, "Holiday")).click();
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("Holiday");
  });

  // Waits for project_create, project_open and project_save.
  test.skip("the saved document survives a restart", async () => {
    const parent = mkdtempSync(join(tmpdir(), "zuv-projects-"));
    await createFromStartScreen(page, parent, "Autosaved");
    await expect.poll(() => page.getByTestId("workspace").count(), { timeout: 15_000 }).toBe(1);
    await zuv.stop();
    zuv = await startZuv();
    page = await openApp(browser.context, zuv);
    await page.getByTitle(join(parent, "Autosaved")).click();
    // A vertical sequence can only come from the saved document: a project without one opens as landscape.
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("1080×1920");
  });
});
