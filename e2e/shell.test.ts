import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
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

// The document as the backend stored it in the project's database, or null before the first save.
function storedDocument(projectDir: string): any {
  const out = execFileSync("sqlite3", [join(projectDir, "project.db"), "SELECT json FROM document WHERE id = 1"], { encoding: "utf8" });
  return out.trim() ? JSON.parse(out) : null;
}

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
    // The new document is saved at once; zuv is stopped from outside only once it is in the database.
    await expect.poll(() => storedDocument(join(parent, "Autosaved"))?.sequences?.s_main?.height, { timeout: 10_000 }).toBe(1920);
    // Reopened through the folder dialog, so this needs no saved session.
    const answers = join(parent, "answers.jsonl");
    writeFileSync(answers, `${JSON.stringify(join(parent, "Autosaved"))}\n`);
    await restart(["--dialog-answers", answers]);
    await page.getByRole("button", { name: "Open project folder…" }).click();
    // A vertical sequence can only come from the saved document: a project without one opens as landscape.
    await expect.poll(() => page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("1080×1920");
  });

  test("an edit made in the editor is autosaved and is there after a restart", async () => {
    const parent = mkdtempSync(join(tmpdir(), "zuv-projects-"));
    const picture = join(parent, "still.png");
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", picture]);
    const importAnswers = join(parent, "import.jsonl");
    writeFileSync(importAnswers, `${JSON.stringify([picture])}\n`);
    const reopenAnswers = join(parent, "reopen.jsonl");
    writeFileSync(reopenAnswers, `${JSON.stringify(join(parent, "Edited"))}\n`);
    const clips = () => page.locator('[data-testid="timeline-clip"]').count();

    await restart(["--dialog-answers", importAnswers]);
    await createFromStartScreen(page, parent, "Edited");
    await page.getByRole("button", { name: "Import" }).click();
    const card = page.locator('[data-testid="media-card"]');
    await expect.poll(() => card.count(), { timeout: 15_000 }).toBe(1);
    await card.click();
    await page.getByRole("button", { name: "Add to timeline" }).click();
    await expect.poll(clips).toBe(1);

    // The autosave, seen in the project's database: the clip in the document and its operation-log entry.
    const project = join(parent, "Edited");
    const storedClips = () => {
      const doc = storedDocument(project);
      const tracks: Array<{ clips: Array<{ assetId: string }> }> = doc?.sequences?.[doc.activeSequenceId]?.tracks ?? [];
      return tracks.flatMap((t) => t.clips).map((c) => doc.assets[c.assetId]?.path);
    };
    await expect.poll(storedClips, { timeout: 10_000 }).toEqual([picture]);
    const logged = execFileSync("sqlite3", [join(project, "project.db"), "SELECT count(*) FROM op_log WHERE ops_json LIKE '%clip.add%'"], { encoding: "utf8" });
    expect(Number(logged)).toBe(1);

    // Stopped from outside, so nothing more is saved on the way out.
    await restart(["--dialog-answers", reopenAnswers]);
    await page.getByRole("button", { name: "Open project folder…" }).click();
    await expect.poll(clips, { timeout: 15_000 }).toBe(1);
  });
});
