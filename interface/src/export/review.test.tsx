import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";

const sent: unknown[] = [];
let desktop = true;
vi.mock("@/foundations/ipc", () => ({
  get isDesktop() {
    return desktop;
  },
  InvokeError: class extends Error {},
  Channel: class {},
  invokeRaw: vi.fn(),
  listen: () => () => {},
  invoke: vi.fn(async (cmd: string, args: { body: unknown }) => {
    if (cmd === "review_send") sent.push(args.body);
    return { ok: true };
  }),
}));

const { countExportForReview, readReviewState, reviewKey } = await import("./review");
const { RatingPrompt } = await import("./RatingPrompt");

const context = { container: "mp4", codec: "h264", height: 1080, seconds: 12 };

beforeEach(() => {
  localStorage.clear();
  sent.length = 0;
  desktop = true;
});
afterEach(cleanup);

describe("when the rating prompt is due", () => {
  test("after the 1st export, then after every fifth further one", () => {
    const due = Array.from({ length: 12 }, () => countExportForReview());
    expect(due.map((d, i) => (d ? i + 1 : 0)).filter(Boolean)).toEqual([1, 6, 11]);
    expect(readReviewState()).toEqual({ exports: 12, askedAt: 11, dismissals: 0, rated: false });
  });
  test("never after three dismissals or one rating; never outside the window; unreadable state counts as unavailable", () => {
    localStorage.setItem(reviewKey, JSON.stringify({ exports: 9, askedAt: 1, dismissals: 3 }));
    expect(countExportForReview()).toBe(false);
    localStorage.setItem(reviewKey, JSON.stringify({ exports: 9, askedAt: 1, rated: true }));
    expect(countExportForReview()).toBe(false);
    localStorage.setItem(reviewKey, "{not json");
    expect(countExportForReview()).toBe(false);
    expect(localStorage.getItem(reviewKey)).toBe("{not json");
    localStorage.clear();
    desktop = false;
    expect(countExportForReview()).toBe(false);
    expect(localStorage.getItem(reviewKey)).toBeNull();
  });
});

describe("the rating prompt", () => {
  test("four or five stars send at once and thank", async () => {
    render(<RatingPrompt context={context} />);
    expect(screen.getByText("How was editing with Zuv?")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "5 stars" })));
    expect(sent).toEqual([{ rating: 5, context }]);
    expect(screen.getByText("Thanks for rating Zuv.")).toBeTruthy();
    expect(readReviewState()?.rated).toBe(true);
  });
  test("three stars ask why; Send carries the trimmed text, Skip none", async () => {
    render(<RatingPrompt context={context} />);
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "3 stars" })));
    expect(screen.getByText("What should we fix?")).toBeTruthy();
    const box = screen.getByPlaceholderText("What was slow, confusing or missing? (optional)") as HTMLTextAreaElement;
    expect(document.activeElement).toBe(box);
    expect(box.maxLength).toBe(2000);
    fireEvent.change(box, { target: { value: "  the timeline  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send" })));
    expect(sent).toEqual([{ rating: 3, comment: "the timeline", context }]);
    expect(
      screen.getByText("Thanks. We read every one of these and use them to decide what to fix next."),
    ).toBeTruthy();
    cleanup();
    render(<RatingPrompt context={context} />);
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "1 star" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Skip" })));
    expect(sent[1]).toEqual({ rating: 1, context });
  });
  test("Not now counts a dismissal and hides the prompt", () => {
    render(<RatingPrompt context={context} />);
    fireEvent.click(screen.getByText("Not now"));
    expect(screen.queryByTestId("rating-prompt")).toBeNull();
    expect(readReviewState()?.dismissals).toBe(1);
    expect(sent).toEqual([]);
  });
});
