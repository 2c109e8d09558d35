// The account end to end: the real zuv --headless against the stand-in platform server and a real keyring,
// with a fake xdg-open first on PATH playing the browser. Sign in, the account shows, the recent list is
// the account's own, sign out; then the rating prompt after the fifth export sends its review.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createProject, fakeBrowserEnv, keyringMissing, signIn as signInAs, workFolder, zuvSession } from "./harness";

const work = workFolder("account");
const browserLog = join(work, "browser.jsonl");
const answers = join(work, "answers.jsonl");
const clip = join(work, "clip.mp4");
const projects = join(work, "projects");
const out = join(work, "out");

const app = zuvSession({
  work,
  platform: true,
  keyring: "empty",
  args: ["--dialog-answers", answers],
  env: fakeBrowserEnv(browserLog),
  before: () => {
    for (const d of [projects, out]) mkdirSync(d, { recursive: true });
    execFileSync("ffmpeg", [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=320x180:rate=25:duration=1",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      clip,
    ]);
    // The import, then one save answer per export.
    writeFileSync(
      answers,
      [JSON.stringify([clip]), ...[1, 2, 3, 4, 5].map((n) => JSON.stringify(join(out, `cut ${n}.mp4`)))].join("\n") +
        "\n",
    );
  },
});

function browserVisits(): Array<{ url: string; page?: string; error?: string }> {
  if (!existsSync(browserLog)) return [];
  return readFileSync(browserLog, "utf8")
    .trim()
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

const signIn = (name: string) => signInAs(app.page, name);

async function signOut() {
  await app.page.getByTestId("account-button").click();
  await app.page.getByRole("menuitem", { name: "Sign out" }).click();
  await app.page.getByRole("button", { name: "Sign in" }).waitFor();
}

const recentNames = () => app.page.getByTestId("recent-projects").locator("li .text-sm").allTextContents();

test("sign in through the browser, the account's own recent list, sign out", async (ctx) => {
  if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
  await app.page.getByRole("button", { name: "Sign in" }).waitFor();
  await expect.poll(() => app.page.getByTestId("recent-projects").getAttribute("data-state")).toBe("ok");
  expect(await recentNames()).toEqual([]);

  await signIn("Ada Stand-in");
  const visits = browserVisits();
  expect(visits).toHaveLength(1);
  expect(
    visits[0].url.startsWith(
      `${app.platform.url}/desktop/authorize?client_id=zuv&redirect_uri=http%3A%2F%2F127.0.0.1%3A`,
    ),
  ).toBe(true);
  expect(visits[0].page).toContain('<h1 style="font-size:20px;margin:0 0 8px">Signed in to Zuv</h1>');
  const exchange = (await app.platform.requests()).filter((r) => r.path === "/api/desktop/token");
  expect(exchange).toHaveLength(1);
  expect(exchange[0].body.startsWith('{"client_id":"zuv","code":"')).toBe(true);

  // The account's project shows in its list.
  await createProject(app.page, "Ada's project", projects);
  await app.page.getByRole("button", { name: "File" }).click();
  await app.page.getByRole("menuitem", { name: "Close project" }).click();
  await expect.poll(recentNames).toEqual(["Ada's project"]);

  // Signed out there is no list; another account has its own, empty one; the first gets its list back.
  await signOut();
  await expect.poll(recentNames).toEqual([]);
  expect((await app.platform.requests()).filter((r) => r.path === "/api/desktop/revoke")).toHaveLength(1);
  await app.platform.control("config", {
    user: { id: "user-2", name: "Bea Other", email: "bea@example.test", image: null },
  });
  await signIn("Bea Other");
  await expect.poll(recentNames).toEqual([]);
  await signOut();
  await app.platform.control("config", {
    user: { id: "user-1", name: "Ada Stand-in", email: "ada@example.test", image: null },
  });

  // A refusal shows the platform's text in a toast, which goes; a pending sign-in can be cancelled, quietly.
  await app.platform.control("inject", {
    route: "/api/desktop/token",
    status: 400,
    body: { error: "invalid_grant", error_description: "This account is suspended." },
  });
  await app.page.getByRole("button", { name: "Sign in" }).click();
  const refusal = app.page.locator("[data-sonner-toast]").filter({ hasText: "This account is suspended." });
  await expect.poll(() => refusal.count(), { timeout: 30_000 }).toBe(1);
  await expect.poll(() => refusal.count(), { timeout: 30_000 }).toBe(0);
  await app.platform.control("inject", { route: "/desktop/authorize", delay_ms: 60_000, times: 1 });
  await app.page.getByRole("button", { name: "Sign in" }).click();
  await app.page.getByTestId("account-pending").getByRole("button", { name: "Cancel" }).click();
  await app.page.getByRole("button", { name: "Sign in" }).waitFor();
  expect(await app.page.locator("[data-sonner-toast]").count()).toBe(0);

  await signIn("Ada Stand-in");
  await expect.poll(recentNames).toEqual(["Ada's project"]);
}, 300_000);

test("the rating prompt after the fifth export sends its review", async (ctx) => {
  if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
  // Asked once already, after the first export ever.
  await app.page.evaluate(() =>
    localStorage.setItem("zuv.review", JSON.stringify({ exports: 1, askedAt: 1, dismissals: 0, rated: false })),
  );
  await app.page.getByRole("button", { name: /Ada's project/ }).click();
  await app.page.waitForSelector('[data-testid="editor"]');
  await app.page.getByRole("button", { name: "Import" }).click();
  await expect
    .poll(() => app.page.locator('[data-testid="media-card"][data-state="ready"]').count(), { timeout: 120_000 })
    .toBe(1);
  await app.page.locator('[data-testid="media-card"]').first().click();
  await app.page.getByRole("button", { name: "Add to timeline" }).click();
  await expect.poll(() => app.page.locator('[data-testid="timeline-clip"]').count()).toBe(1);

  const dialog = app.page.getByRole("dialog");
  for (let n = 1; n <= 5; n++) {
    await app.page.keyboard.press("Control+e");
    await dialog.getByRole("heading", { name: "Export", exact: true }).waitFor();
    const pick = dialog.getByRole("button", { name: /^(Choose|Change)…$/ });
    await pick.click();
    await expect.poll(() => dialog.getByTestId("export-path").getAttribute("title")).toBe(join(out, `cut ${n}.mp4`));
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    await dialog.getByTestId("export-done").waitFor({ timeout: 120_000 });
    expect(await dialog.getByTestId("rating-prompt").count(), `after export ${n}`).toBe(n === 5 ? 1 : 0);
    if (n < 5) {
      await dialog.getByRole("button", { name: "Done" }).click();
      await expect.poll(() => app.page.getByRole("dialog").count()).toBe(0);
    }
  }
  await dialog.getByText("How was editing with Zuv?").waitFor();
  await dialog.getByRole("radio", { name: "4 stars" }).click();
  await dialog.getByText("Thanks for rating Zuv.").waitFor();
  await expect
    .poll(async () => (await app.platform.requests()).filter((r) => r.path === "/api/reviews").length)
    .toBe(1);
  const review = (await app.platform.requests()).find((r) => r.path === "/api/reviews")!;
  expect(review.headers.authorization.startsWith("Bearer at-")).toBe(true);
  expect(JSON.parse(review.body)).toMatchObject({ rating: 4, context: { container: "mp4", codec: "h264" } });
  expect(review.body).toMatch(
    /^\{"context":\{"codec":"h264","container":"mp4","height":\d+,"seconds":\d+\},"rating":4\}$/,
  );
  expect(JSON.parse((await app.page.evaluate(() => localStorage.getItem("zuv.review")))!)).toMatchObject({
    exports: 6,
    askedAt: 6,
    rated: true,
  });
}, 600_000);
