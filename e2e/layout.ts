// What a user sees cut off: the page's controls that lie outside the window or outside a box that clips
// them, are squashed below a usable size, or hold more text than they show. The check is page script in a
// text, so that Chromium (page.evaluate) and the desktop window (the probe socket) run the very same code.
import { until, type Driver } from "./editor-steps";

/**
 * A function expression: called in the page, it answers one line per clipped control ("button “Import”:
 * outside the window on the right by 12 px"), none when everything can be seen and reached. Parts that a
 * scrolling box hides are reachable by scrolling and do not count; names cut with an ellipsis and given in
 * full as a title do not count.
 */
export const clippedControlsScript = String.raw`() => {
  const controls = 'button, select, input, textarea, [role="tab"], [role="button"], [role="switch"], a[href]';
  // Parts that hold controls or the time: they must be seen whole, though what they draw may run past them.
  const parts = '[data-testid="timeline-ruler"], [data-testid="track-header"]';
  const out = [];
  const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
  const name = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || el.getAttribute("data-testid") || "").trim().replace(/\s+/g, " ");
    return el.tagName.toLowerCase() + (text ? " “" + text.slice(0, 40) + "”" : "");
  };
  const shown = (el) => {
    if (el.getClientRects().length === 0) return false;
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.visibility === "hidden" || cs.opacity === "0") return false;
      if (e.getAttribute("aria-hidden") === "true" || e.classList.contains("sr-only")) return false;
    }
    return true;
  };
  const scrolls = (v) => v === "auto" || v === "scroll" || v === "overlay";
  for (const el of document.querySelectorAll(controls + ", " + parts)) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    const what = name(el);
    // A control squashed by its neighbours: the "2 px" button.
    if (r.width < 12 || r.height < 12) { out.push(what + ": squashed to " + Math.round(r.width) + "×" + Math.round(r.height) + " px"); continue; }
    // Text wider than its control, cut off without an ellipsis and a title that gives it whole.
    const cs = getComputedStyle(el);
    const ellipsis = cs.textOverflow === "ellipsis" && el.hasAttribute("title");
    if (el.matches(controls) && el.tagName !== "INPUT" && el.tagName !== "TEXTAREA" && !scrolls(cs.overflowX) && !ellipsis && el.scrollWidth > el.clientWidth + 1)
      out.push(what + ": its content is " + (el.scrollWidth - el.clientWidth) + " px wider than the control");
    // Every box around it that cuts its content: the control lies inside, unless that box scrolls on that axis
    // (then it is reached by scrolling, and the window's edges no longer decide on that axis).
    let reachX = false, reachY = false;
    for (let p = el.parentElement; p && p !== document.documentElement; p = p.parentElement) {
      const ps = getComputedStyle(p);
      const cutX = ps.overflowX !== "visible", cutY = ps.overflowY !== "visible";
      if (!cutX && !cutY) continue;
      const b = p.getBoundingClientRect();
      const inX = r.left >= b.left - 1 && r.right <= b.right + 1;
      const inY = r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
      if (cutX && !reachX) { if (scrolls(ps.overflowX)) reachX = true; else if (!inX) out.push(what + ": cut by its box " + name(p) + " (" + Math.round(Math.max(b.left - r.left, r.right - b.right)) + " px across)"); }
      if (cutY && !reachY) { if (scrolls(ps.overflowY)) reachY = true; else if (!inY) out.push(what + ": cut by its box " + name(p) + " (" + Math.round(Math.max(b.top - r.top, r.bottom - b.bottom)) + " px down)"); }
    }
    if (!reachX && (r.left < -1 || r.right > vw + 1)) out.push(what + ": outside the window across (" + Math.round(r.left) + " to " + Math.round(r.right) + " of " + vw + ")");
    if (!reachY && (r.top < -1 || r.bottom > vh + 1)) out.push(what + ": outside the window down (" + Math.round(r.top) + " to " + Math.round(r.bottom) + " of " + vh + ")");
  }
  // The page itself never scrolls: whatever it lays out fits the window.
  const se = document.scrollingElement;
  if (se && (se.scrollWidth > vw + 1 || se.scrollHeight > vh + 1)) out.push("the page: " + se.scrollWidth + "×" + se.scrollHeight + " in a " + vw + "×" + vh + " window");
  return [...new Set(out)];
}`;

/** The sizes a desktop editor must fit: the window's default, and the two around it. */
export const screenSizes = [
  { width: 1600, height: 1000 },
  { width: 1440, height: 900 },
  { width: 1280, height: 720 },
] as const;

const clippedAfterLayout = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return (${clippedControlsScript})();`;

/**
 * The clipped controls once the page has laid out again after a resize: each answer waits two frames (the
 * resize observers have run, the panels have laid out), and answers are asked until two in a row agree, since
 * on a loaded machine a panel's second layout can come later than that.
 */
export async function clippedOnceSettled(d: Driver): Promise<string[]> {
  let last = JSON.stringify(await d.run<string[]>(clippedAfterLayout));
  return JSON.parse(
    await until("the layout settled", async () => {
      const now = JSON.stringify(await d.run<string[]>(clippedAfterLayout));
      const same = now === last;
      last = now;
      return same ? now : undefined;
    }),
  );
}
