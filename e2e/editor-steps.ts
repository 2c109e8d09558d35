// The editor's gestures as steps that either engine runs: Chromium through playwright-core, the desktop
// window through xdotool and the probe socket. A step reads the page by script and moves the pointer at the
// page's own coordinates, so the same scenario proves the same behaviour in both.
import { expect } from "vitest";
import type { Page } from "playwright-core";

export type Point = { x: number; y: number };
export type Box = { x: number; y: number; w: number; h: number };
export type Button = "left" | "right";
export type ClickOptions = { button?: Button; count?: number; shift?: boolean };

/** What a step needs of an engine: page script, the pointer at page coordinates, and keys. */
export interface Driver {
  /** Runs the body of an async function in the page and answers its JSON result (undefined as null). */
  run<T = any>(body: string): Promise<T>;
  move(p: Point): Promise<void>;
  down(): Promise<void>;
  up(): Promise<void>;
  click(p: Point, options?: ClickOptions): Promise<void>;
  /** A key or chord in the browser's names: "End", "Escape", "Delete", "Control+z". */
  press(key: string): Promise<void>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Waits for a state, never for a time: `f` is asked again until it answers something other than undefined,
 * null or false. The limit is generous, since a loaded machine can take many seconds for a step.
 */
export async function until<T>(
  what: string,
  f: () => T | undefined | null | false | Promise<T | undefined | null | false>,
  limit = 45_000,
): Promise<T> {
  const end = Date.now() + limit;
  for (;;) {
    const v = await f();
    if (v !== undefined && v !== null && v !== false) return v as T;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

/** Waits until a page expression equals `expected`; a mismatch at the limit fails with both values. */
export async function settles(d: Driver, what: string, expr: string, expected: unknown, limit = 45_000) {
  let last: unknown;
  try {
    await until(
      what,
      async () => {
        last = await d.run(`return ${expr}`);
        return JSON.stringify(last) === JSON.stringify(expected);
      },
      limit,
    );
  } catch {
    expect(last, what).toEqual(expected);
  }
}

export const value = <T = any>(d: Driver, expr: string): Promise<T> => d.run<T>(`return ${expr}`);

// Page expressions for the editor's parts. Each yields an element (or null), or a list where it says so.
export const byTest = (id: string) => `document.querySelector('[data-testid="${id}"]')`;
export const card = (name: string) =>
  `[...document.querySelectorAll('[data-testid="media-card"]')].find((c) => [...c.querySelectorAll("span")].some((s) => s.textContent === ${JSON.stringify(name)}))`;
export const clipsOn = (trackId: string) =>
  `[...document.querySelectorAll('[data-testid="timeline-track"][data-track-id="${trackId}"] [data-testid="timeline-clip"]')]`;
export const clipOn = (trackId: string, nth = 0) => `${clipsOn(trackId)}[${nth}]`;
export const labelled = (name: string) => `document.querySelector('[aria-label="${name}"]')`;
export const menuItem = (name: string) =>
  `[...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent === ${JSON.stringify(name)})`;
export const tab = (name: string) =>
  `[...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent === ${JSON.stringify(name)})`;
/** The field a visible label names, as a user finds it. */
export const field = (label: string) =>
  `(() => { const l = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === ${JSON.stringify(label)}); return l && document.getElementById(l.htmlFor); })()`;

/** Waits until no menu is open: while one is, the page takes a click outside it as closing it. */
export const menuClosed = (d: Driver) =>
  settles(d, "the menu closed", `!document.querySelector('[role="menu"]')`, true);

/** The element's box once it is laid out. */
export function boxOf(d: Driver, target: string): Promise<Box> {
  return until(`the element ${target.slice(0, 160)}`, () =>
    d.run<Box | null>(`const el = ${target}; if (!el) return null; const b = el.getBoundingClientRect();
      return b.width > 0 && b.height > 0 ? { x: b.x, y: b.y, w: b.width, h: b.height } : null;`),
  );
}

/** The element's box once two readings a frame apart agree: a click aimed at a box still moving misses. */
async function restingBoxOf(d: Driver, target: string): Promise<Box> {
  let last = await boxOf(d, target);
  const same = (a: Box, b: Box) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
  return until(`the element at rest ${target.slice(0, 160)}`, async () => {
    await sleep(30);
    const now = await boxOf(d, target);
    const rests = same(now, last);
    last = now;
    return rests ? now : undefined;
  });
}

const centre = (b: Box): Point => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });

export async function clickOn(d: Driver, target: string, options?: ClickOptions, at?: (b: Box) => Point) {
  const b = await restingBoxOf(d, target);
  await d.click((at ?? centre)(b), options);
}

/**
 * Presses at the path's first point, moves along it (`steps[k]` steps to point k + 1) and lets go at its last:
 * a clip's move, or a media card dragged to the timeline. The button is
 * let go only once the page has seen the pointer arrive: the web view's own drag and drop answers a drop
 * only where its last drag-enter or drag-over was answered, so a release that overtakes that answer drops
 * nothing.
 */
export async function dragAlong(d: Driver, path: Point[], steps: number[]) {
  const [from, ...rest] = path;
  const to = rest[rest.length - 1]!;
  await d.run(`window.__pointerAt = null;
    if (!window.__pointerWatched) {
      window.__pointerWatched = true;
      for (const type of ["pointermove", "dragenter", "dragover"])
        document.addEventListener(type, (e) => (window.__pointerAt = [e.clientX, e.clientY]), true);
    }`);
  await d.move(from!);
  await d.down();
  let here = from!;
  for (const [k, next] of rest.entries()) {
    const n = steps[k] ?? 1;
    for (let i = 1; i <= n; i++)
      await d.move({ x: here.x + ((next.x - here.x) * i) / n, y: here.y + ((next.y - here.y) * i) / n });
    here = next;
  }
  let at: [number, number] | null = null;
  // Under load the drag's last motion can be lost between the window system and the web view (the page
  // keeps the one before it): a hand would move on, so after a while the pointer nudges a pixel and back.
  let nudgeAt = Date.now() + 2_000;
  try {
    await until("the pointer seen at the drop", async () => {
      at = await value<[number, number] | null>(d, "window.__pointerAt");
      if (at !== null && Math.abs(at[0] - to.x) <= 1.5 && Math.abs(at[1] - to.y) <= 1.5) return true;
      if (Date.now() > nudgeAt) {
        await d.move({ x: to.x + 1, y: to.y });
        await d.move(to);
        nudgeAt = Date.now() + 2_000;
      }
      return false;
    });
  } catch {
    throw new Error(`the page never saw the pointer at ${to.x}, ${to.y}; last at ${JSON.stringify(at)}`);
  }
  await d.up();
}

/** Playwright's page as a driver. */
export function pageDriver(page: Page): Driver {
  return {
    run: async <T>(body: string) => ((await page.evaluate(`(async () => { ${body} })()`)) ?? null) as T,
    move: (p) => page.mouse.move(p.x, p.y),
    down: () => page.mouse.down(),
    up: () => page.mouse.up(),
    click: async (p, o = {}) => {
      if (o.shift) await page.keyboard.down("Shift");
      await page.mouse.click(p.x, p.y, { button: o.button ?? "left", clickCount: o.count ?? 1 });
      if (o.shift) await page.keyboard.up("Shift");
    },
    press: (key) => page.keyboard.press(key),
  };
}

/** The three files the gesture steps work on, by the names their cards show. */
export const gestureNames = { video: "talk.mp4", song: "song.wav", still: "still.png" } as const;

const count = (list: string) => `${list}.length`;
const left = (clip: string) => `parseFloat(${clip}.style.left)`;
const width = (clip: string) => `parseFloat(${clip}.style.width)`;

/** Waits until every media card is prepared. */
export const allPrepared = (d: Driver, n: number) =>
  settles(
    d,
    "the media prepared",
    `document.querySelectorAll('[data-testid="media-card"][data-state="ready"]').length`,
    n,
    180_000,
  );

/**
 * On an empty timeline the hint names what works, and it works: a double-click on the video's card puts it
 * on V1; the song's own menu puts it on A1; with the playhead at the end of the timeline (the song's end)
 * "Add to timeline" still puts the next video right after the first, at 3 s.
 */
export async function hintAndAdd(d: Driver) {
  const { video, song } = gestureNames;
  const hint = await value<string>(d, `${byTest("timeline-empty")}.textContent`);
  expect(hint).toMatch(/double-click/);
  expect(hint).toMatch(/Add to timeline/);
  await clickOn(d, card(video), { count: 2 });
  await settles(d, "the video on V1", count(clipsOn("t_v1")), 1);

  await clickOn(d, card(song), { button: "right" });
  await settles(
    d,
    "the card's own menu",
    `[...document.querySelectorAll('[data-testid="media-card-menu"] [role="menuitem"]')].map((i) => i.textContent)`,
    ["Add to timeline", "Transcribe", "Show in folder", "Remove from project"],
  );
  await clickOn(d, menuItem("Add to timeline"));
  await settles(d, "the song on A1", count(clipsOn("t_a1")), 1);
  // The editor's keys are not its own while a menu is on screen.
  await menuClosed(d);
  await d.press("End");
  const songEnd = `${left(clipOn("t_a1"))} + ${width(clipOn("t_a1"))}`;
  await until("the playhead at the song's end", () =>
    value<boolean>(d, `Math.abs(${left(byTest("timeline-playhead"))} - (${songEnd})) < 1`),
  );
  await clickOn(d, card(video));
  await clickOn(d, `document.querySelector('[data-testid="media-header"] [aria-label="Add to timeline"]')`);
  await settles(d, "the second video on V1", count(clipsOn("t_v1")), 2);
  await settles(d, "its start", `${field("Start")}?.value`, "3");
}

/**
 * On V1's two clips: a right click selects the clip it lands on; with both selected, a drag of one moves
 * both; the end edge shows the resize cursor and "Out <time>" while trimming; a still dropped from the media
 * panel just past the last clip's end meets that end, as a moved clip would.
 */
/** Whether a timeline clip is selected: "true", or null. */
const selected = (clip: string) => `${clip}.dataset.selected ?? null`;

export async function selectionGestures(d: Driver) {
  const [a, b] = [clipOn("t_v1", 0), clipOn("t_v1", 1)];
  await clickOn(d, byTest("timeline-tracks"), {}, (r) => ({ x: r.x + 5, y: r.y + 5 }));
  await clickOn(d, b);
  await clickOn(d, a, { button: "right" });
  await settles(d, "the right-clicked clip selected", `[${selected(a)}, ${selected(b)}]`, ["true", null]);
  await d.press("Escape");
  await menuClosed(d);

  // Two selected, one dragged: both move by the same amount, and one undo puts them back.
  await clickOn(d, b, { shift: true });
  await settles(d, "both selected", `[${selected(a)}, ${selected(b)}]`, ["true", "true"]);
  const [a0, b0] = await value<[number, number]>(d, `[${left(a)}, ${left(b)}]`);
  const ab = await boxOf(d, a);
  const from = centre(ab);
  await dragAlong(d, [from, { x: from.x + 60, y: from.y }], [8]);
  const [a1, b1] = await until("the selection moved", async () => {
    const l = await value<[number, number]>(d, `[${left(a)}, ${left(b)}]`);
    return l[0] > a0 + 30 ? l : undefined;
  });
  expect(b1 - b0).toBeCloseTo(a1 - a0, 0);
  await d.press("Control+z");
  await settles(d, "the move undone", `[${left(a)}, ${left(b)}]`, [a0, b0]);

  // The end edge: the resize cursor, then "Out <time>" while dragging, and a shorter clip.
  const bb = await boxOf(d, b);
  const w0 = await value<number>(d, width(b));
  const edge = { x: bb.x + bb.w - 2, y: bb.y + bb.h / 2 };
  await d.move(edge);
  await settles(d, "the resize cursor", `${byTest("timeline-content")}.style.cursor`, "ew-resize");
  await d.down();
  for (let i = 1; i <= 6; i++) await d.move({ x: edge.x - (40 * i) / 6, y: edge.y });
  const shown = await until("the trim's time", () => value<string | null>(d, `${byTest("trim-time")}?.textContent`));
  expect(shown).toMatch(/^Out \d\d:\d\d:\d\d:\d\d$/);
  await d.up();
  await until("the trimmed clip", async () => (await value<number>(d, width(b))) < w0 - 20);
  await settles(d, "the trim's time gone", `!${byTest("trim-time")}`, true);

  // A still dropped just past the end of the last clip meets that end exactly.
  const end = await value<number>(d, `${left(b)} + ${width(b)}`);
  const content = await boxOf(d, byTest("timeline-content"));
  const v2 = await boxOf(d, `document.querySelector('[data-testid="timeline-track"][data-track-id="t_v2"]')`);
  const still = await boxOf(d, card(gestureNames.still));
  // Its last step comes down from the ruler onto the track, where WebKit answers by the drag-enter alone.
  const onto = { x: content.x + end + 5, y: v2.y + v2.h / 2 };
  await dragAlong(d, [centre(still), { x: onto.x, y: v2.y - 8 }, onto], [10, 1]);
  await settles(d, "the still on V2", count(clipsOn("t_v2")), 1);
  expect(await value<number>(d, left(clipOn("t_v2")))).toBeCloseTo(end, 0);
}

/**
 * After `selectionGestures`, whose last edit dropped the still: the video's clip shows Source in, Speed and
 * Gain and a dark native select; the still shows only Timing and Picture; an undo that takes the selected
 * still away leaves the inspector empty.
 */
export async function inspectorSections(d: Driver) {
  const present = (labels: string[]) => `[${labels.map((l) => `!!${field(l)}`).join(", ")}]`;
  const kinds = ["Source in", "Speed", "Gain"];
  const legends = `[...document.querySelectorAll('[data-testid="inspector"] legend')].map((l) => l.textContent)`;
  await clickOn(d, clipOn("t_v1"));
  await settles(d, "the video's clip selected", selected(clipOn("t_v1")), "true");
  await clickOn(d, tab("Inspector"));
  await boxOf(d, byTest("inspector-look"));
  const style = await value<Record<string, string>>(
    d,
    `(() => { const cs = getComputedStyle(${byTest("inspector-look")});
       return { appearance: cs.appearance || cs.webkitAppearance, scheme: cs.colorScheme, background: cs.backgroundColor }; })()`,
  );
  expect(style.appearance).toBe("none");
  expect(style.scheme).toBe("dark");
  expect(style.background).not.toMatch(/^rgb\(255, 255, 255\)$|^rgba\(0, 0, 0, 0\)$/);
  await settles(d, "the video's sections", present(kinds), [true, true, true]);

  await clickOn(d, clipOn("t_v2"));
  await settles(d, "the still's sections", legends, ["Timing", "Picture"]);
  expect(await value(d, present(kinds))).toEqual([false, false, false]);
  await d.press("Control+z");
  await settles(d, "the still's drop undone", count(clipsOn("t_v2")), 0);
  await settles(
    d,
    "the inspector cleared",
    `${byTest("inspector")}.textContent`,
    "Select a clip on the timeline to adjust it.",
  );
}

/** The stand-in speech engine's scripts: one that hears nothing and never ends, one that hears a sentence. */
export const engineScenarios = {
  hang: ["record", "progress 10%", "hang"].join("\n"),
  speak: [
    "progress 0%",
    "segment 0 400 0.9  Cancel",
    "segment 400 900 0.9  worked",
    "segment 900 950 0.9 .",
    "progress 100%",
    "write",
  ].join("\n"),
};
/** The sentence list the Transcript tab shows for what `engineScenarios.speak` heard. */
export const spokenSentences = ["0:00Cancel worked."];

/**
 * The Transcript tab shows the selected clip's file, whichever card was picked before, and the card chosen
 * in the media panel when no clip is selected. `spoken` has the transcript `sentences`, `silent` none.
 */
export async function transcriptFollowsSelection(
  d: Driver,
  spoken: { card: string; clip: string },
  silent: { card: string; clip: string },
  sentences: string[],
) {
  const shown = `[...document.querySelectorAll('[data-testid="transcript-panel"] [data-testid="transcript-sentence"]')].map((s) => s.textContent)`;
  const untranscribed = `[...document.querySelectorAll('[data-testid="transcript-panel"] *')].some((e) => e.textContent === "Not transcribed yet.")`;
  await clickOn(d, tab("Transcript"));
  await boxOf(d, byTest("transcript-panel"));
  await clickOn(d, silent.card);
  await settles(d, "the silent card's transcript", untranscribed, true);
  await clickOn(d, spoken.clip);
  await settles(d, "the spoken clip's transcript", shown, sentences);
  await clickOn(d, silent.clip);
  await settles(d, "the silent clip's transcript", untranscribed, true);
  expect(await value(d, shown)).toEqual([]);
  // Nothing selected on the timeline: the card chosen in the media panel.
  await clickOn(d, spoken.card);
  await settles(d, "the spoken card's transcript", shown, sentences);
}
