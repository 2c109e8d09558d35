// The export dialog against a stand-in backend: a choice made while the encoder check runs stays when its
// answer comes, and an export the backend runs that this page did not start (the page was reloaded) is shown
// with its progress and can be cancelled.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

const calls: Array<[string, unknown]> = [];
const answers: Record<string, (args: never) => unknown> = {};
vi.mock("@/foundations/ipc", () => ({
  isDesktop: true,
  InvokeError: class extends Error {},
  Channel: class {},
  invokeRaw: vi.fn(),
  listen: () => () => {},
  invoke: vi.fn(async (cmd: string, args: unknown) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    if (!a) throw new Error(`${cmd} is not available yet`);
    return a(args as never);
  }),
}));
vi.mock("@/foundations/toast", () => ({
  toast: { error: () => undefined, success: () => undefined, info: () => undefined },
}));

const { ExportDialog } = await import("./ExportDialog");
const { forgetEncoders } = await import("./encoders");
const { useProjectStore, useUiStore } = await import("@/foundations");
const { asset, clip, docWith } = await import("./testing");

// jsdom lacks what the menus of the selects call.
Element.prototype.hasPointerCapture ??= () => false;
Element.prototype.releasePointerCapture ??= () => undefined;
Element.prototype.scrollIntoView ??= () => undefined;

/** The encoder check, answered when the test says so. */
let answerEncoders: (list: string[]) => void = () => undefined;

beforeEach(() => {
  calls.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  localStorage.clear();
  forgetEncoders();
  answers.detect_encoders = () => new Promise<string[]>((resolve) => (answerEncoders = resolve));
  answers.export_target = () => "/out/Film.mp4";
  answers.export_target_extension = ({ extension }: { extension: string }) => `/out/Film.${extension}`;
  answers.export_running = () => null;
  const doc = docWith([asset("a_1", "video", "/media/a.mp4")], { t_v1: [clip("c_1", "a_1", 0, 5_000_000)] });
  useProjectStore.getState().load({ dir: "/projects/P", name: "P" }, doc, 1);
  useUiStore.getState().openDialog("export");
});
afterEach(() => {
  cleanup();
  useUiStore.getState().closeDialog();
  useProjectStore.getState().clear();
});

const pressed = (label: RegExp) => screen.getByRole("button", { name: label }).getAttribute("aria-pressed");

/** Picks an entry of a select (a Radix select: opened from the keyboard, its entry chosen by a click). */
async function choose(select: string, entry: RegExp) {
  const trigger = screen.getByRole("combobox", { name: select });
  fireEvent.keyDown(trigger, { key: "Enter" });
  const option = await screen.findByRole("option", { name: entry });
  fireEvent.click(option);
  await waitFor(() => expect(screen.queryByRole("option")).toBeNull());
}

describe("the encoder check", () => {
  test("without a choice of the user's, its answer brings the last choice (none: match the sequence)", async () => {
    render(<ExportDialog />);
    await act(async () => answerEncoders(["libx264"]));
    await waitFor(() => expect(pressed(/^H\.264, match sequence/)).toBe("true"));
    await waitFor(() => expect(screen.getByTestId("export-path").getAttribute("title")).toBe("/out/Film.mp4"));
  });

  test("a size chosen while it runs stays when its answer comes, and so does a path chosen meanwhile", async () => {
    answers.export_pick_path = () => "/elsewhere/Mine.mp4";
    render(<ExportDialog />);
    expect(pressed(/^H\.264, match sequence/)).toBe("false");
    await choose("Resolution", /^1080p/);
    expect(screen.getByText("Custom")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await waitFor(() => expect(screen.getByTestId("export-path").getAttribute("title")).toBe("/elsewhere/Mine.mp4"));
    // The answer comes seconds later.
    await act(async () => answerEncoders(["libx264"]));
    await waitFor(() =>
      expect(screen.getByRole("button", { name: /^H\.264, match sequence/ }).hasAttribute("disabled")).toBe(false),
    );
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(screen.getByText("Custom")).toBeTruthy();
    expect(pressed(/^H\.264, match sequence/)).toBe("false");
    expect(screen.getByRole("combobox", { name: "Resolution" }).textContent).toMatch(/^1080p/);
    expect(screen.getByText("1920×1080")).toBeTruthy();
    expect(screen.getByTestId("export-path").getAttribute("title")).toBe("/elsewhere/Mine.mp4");
    expect(calls.map(([c]) => c)).not.toContain("export_target");
  });

  test("a format chosen while it runs stays, and the saved target follows its extension", async () => {
    render(<ExportDialog />);
    await choose("Format", /^QuickTime/);
    await act(async () => answerEncoders(["libx264"]));
    await waitFor(() => expect(screen.getByTestId("export-path").getAttribute("title")).toBe("/out/Film.mov"));
    expect(screen.getByText("Custom")).toBeTruthy();
    expect(screen.getByRole("combobox", { name: "Format" }).textContent).toMatch(/^QuickTime/);
  });
});

describe("an export started before the page was reloaded", () => {
  test("shows as running with its progress, and Cancel stops it and gives the form back", async () => {
    let running: { jobId: string; target: string; progress: number } | null = {
      jobId: "export_abc12345",
      target: "/out/Film.mp4",
      progress: 0.25,
    };
    answers.export_running = () => running;
    answers.cancel_job = () => {
      running = null;
      return null;
    };
    render(<ExportDialog />);
    const bar = await screen.findByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe("25");
    // Not offered again while it runs.
    expect(screen.queryByRole("button", { name: "Export" })).toBeNull();
    running!.progress = 0.5;
    await waitFor(() => expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50"), {
      timeout: 3000,
    });
    const footer = screen.getByRole("progressbar").closest("div")!.parentElement!.parentElement!;
    fireEvent.click(within(footer).getByRole("button", { name: "Cancel" }));
    expect(calls).toContainEqual(["cancel_job", { jobId: "export_abc12345" }]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Export" })).toBeTruthy(), { timeout: 3000 });
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.queryByTestId("export-failed")).toBeNull();
  });
});

test("the finished export's time counts the motion pre-render apart", async () => {
  const { doneText } = await import("./ExportPanes");
  expect(
    [
      [73.4, null],
      [0.2, null],
      [73.4, 240],
      [0.2, 12.6],
    ].map(([s, r]) => doneText(s!, r ?? null)),
  ).toEqual([
    "Exported in 73 s",
    "Exported in 1 s",
    "Rendered graphics in 4 min, exported in 73 s",
    "Rendered graphics in 13 s, exported in 1 s",
  ]);
});
