import { describe, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { keyringMissing, workFolder, zuvSession } from "./harness";

const work = workFolder("shell");
// The recent list is kept only for a saved session: every zuv of this file runs on a private bus whose keyring
// holds one, and keeps its configuration across restarts.
const app = zuvSession({ work, keyring: "session", keyringOptional: true });
if (keyringMissing.length) console.warn(`the recent-list assertions are skipped: missing ${keyringMissing.join(", ")}`);

// The document as the backend stored it in the project's database, or null before the first save.
function storedDocument(projectDir: string): any {
  const out = execFileSync("sqlite3", [join(projectDir, "project.db"), "SELECT json FROM document WHERE id = 1"], {
    encoding: "utf8",
  });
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
    await expect.poll(() => app.page.getByTestId("splash").count(), { timeout: 15_000 }).toBe(0);
    for (const label of ["Landscape", "Vertical", "Square", "Portrait"])
      expect(await app.page.getByRole("radio", { name: new RegExp(label) }).count()).toBe(1);
    expect(await app.page.getByRole("button", { name: "Open project folder…" }).count()).toBe(1);
  });

  test("the title bar's buttons call the window commands", async () => {
    await app.page.getByRole("button", { name: "Maximise" }).click();
    await expect.poll(() => app.page.getByRole("button", { name: "Restore" }).count()).toBe(1);
    await app.page.getByRole("button", { name: "Restore" }).click();
    await expect.poll(() => app.page.getByRole("button", { name: "Maximise" }).count()).toBe(1);
  });

  test("a project created from the start screen opens, and is in the recent list after a restart", async (ctx) => {
    const parent = mkdtempSync(join(work, "projects-"));
    await createFromStartScreen(app.page, parent, "Holiday");
    await expect
      .poll(() => app.page.getByTestId("workspace").textContent(), { timeout: 15_000 })
      .toContain("1080×1920");
    if (keyringMissing.length) return ctx.skip(`the recent list needs ${keyringMissing.join(", ")}`);
    await app.restart();
    const recent = app.page.getByTestId("recent-projects");
    await expect.poll(() => recent.getAttribute("data-state"), { timeout: 15_000 }).toBe("ok");
    expect(await recent.textContent()).toContain("Holiday");
    await app.page.getByTitle(join(parent, "Holiday")).click();
    await expect.poll(() => app.page.getByTestId("workspace").textContent(), { timeout: 15_000 }).toContain("Holiday");
  });

  test("the saved document survives a restart", async () => {
    const parent = mkdtempSync(join(work, "projects-"));
    await app.restart();
    await createFromStartScreen(app.page, parent, "Autosaved");
    await expect
      .poll(() => app.page.getByTestId("workspace").textContent(), { timeout: 15_000 })
      .toContain("Autosaved");
    // The new document is saved at once; zuv is stopped from outside only once it is in the database.
    await expect
      .poll(() => storedDocument(join(parent, "Autosaved"))?.sequences?.s_main?.height, { timeout: 10_000 })
      .toBe(1920);
    // Reopened through the folder dialog, so this needs no saved session.
    const answers = join(parent, "answers.jsonl");
    writeFileSync(answers, `${JSON.stringify(join(parent, "Autosaved"))}\n`);
    await app.restart({ args: ["--dialog-answers", answers] });
    await app.page.getByRole("button", { name: "Open project folder…" }).click();
    // A vertical sequence can only come from the saved document: a project without one opens as landscape.
    await expect
      .poll(() => app.page.getByTestId("workspace").textContent(), { timeout: 15_000 })
      .toContain("1080×1920");
  });

  test("an edit made in the editor is autosaved and is there after a restart", async () => {
    const parent = mkdtempSync(join(work, "projects-"));
    const picture = join(parent, "still.png");
    execFileSync("ffmpeg", [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=red:s=64x64",
      "-frames:v",
      "1",
      picture,
    ]);
    const importAnswers = join(parent, "import.jsonl");
    writeFileSync(importAnswers, `${JSON.stringify([picture])}\n`);
    const reopenAnswers = join(parent, "reopen.jsonl");
    writeFileSync(reopenAnswers, `${JSON.stringify(join(parent, "Edited"))}\n`);
    const clips = () => app.page.locator('[data-testid="timeline-clip"]').count();

    await app.restart({ args: ["--dialog-answers", importAnswers] });
    await createFromStartScreen(app.page, parent, "Edited");
    await app.page.getByRole("button", { name: "Import" }).click();
    const card = app.page.locator('[data-testid="media-card"]');
    await expect.poll(() => card.count(), { timeout: 15_000 }).toBe(1);
    await card.click();
    await app.page.getByRole("button", { name: "Add to timeline" }).click();
    await expect.poll(clips).toBe(1);

    // The autosave, seen in the project's database: the clip in the document and its operation-log entry.
    const project = join(parent, "Edited");
    const storedClips = () => {
      const doc = storedDocument(project);
      const tracks: Array<{ clips: Array<{ assetId: string }> }> = doc?.sequences?.[doc.activeSequenceId]?.tracks ?? [];
      return tracks.flatMap((t) => t.clips).map((c) => doc.assets[c.assetId]?.path);
    };
    await expect.poll(storedClips, { timeout: 10_000 }).toEqual([picture]);
    const logged = execFileSync(
      "sqlite3",
      [join(project, "project.db"), "SELECT count(*) FROM op_log WHERE ops_json LIKE '%clip.add%'"],
      { encoding: "utf8" },
    );
    expect(Number(logged)).toBe(1);

    // Stopped from outside, so nothing more is saved on the way out.
    await app.restart({ args: ["--dialog-answers", reopenAnswers] });
    await app.page.getByRole("button", { name: "Open project folder…" }).click();
    await expect.poll(clips, { timeout: 15_000 }).toBe(1);
  });
});
