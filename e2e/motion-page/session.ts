// The motion page in Chromium for one test file: built and served before the file's tests, closed after.
import { afterAll, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import { openBrowser, type Browser } from "../harness";
import { serveMotionPage } from "./serve.mjs";

/** Registers the file's set-up and tear-down; the answer's `page` is ready inside the tests. */
export function motionPageSession(): { page: Page } {
  const session = {} as { page: Page };
  let browser: Browser | undefined;
  let server: Awaited<ReturnType<typeof serveMotionPage>> | undefined;
  beforeAll(async () => {
    server = await serveMotionPage();
    browser = await openBrowser();
    session.page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await session.page.goto(server.url);
    await session.page.waitForSelector("body[data-ready]", { state: "attached" });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return session;
}
