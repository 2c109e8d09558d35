import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";

const calls: Array<[string, unknown]> = [];
const answers: Record<string, (args: any) => unknown> = {};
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
    return a(args);
  }),
}));

const { TitleBar } = await import("./TitleBar");
const { StartScreen } = await import("./StartScreen");
const { openProject } = await import("./lifecycle");
const { useProjectStore } = await import("@/foundations/stores");
const { newDocument } = await import("@/foundations/document");

beforeEach(() => {
  calls.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  useProjectStore.getState().clear();
});
afterEach(cleanup);

describe("the title bar", () => {
  test("its buttons and drag area call the window commands", async () => {
    answers["plugin:window|is_maximized"] = () => false;
    for (const c of ["minimize", "toggle_maximize", "close", "start_dragging", "internal_toggle_maximize"]) answers[`plugin:window|${c}`] = () => null;
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "Minimise" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximise" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    const drag = screen.getByTestId("title-drag");
    fireEvent.mouseDown(drag, { button: 0, detail: 1 });
    fireEvent.mouseDown(drag, { button: 0, detail: 2 });
    await waitFor(() =>
      expect(calls.map(([c]) => c).filter((c) => c !== "plugin:window|is_maximized")).toEqual([
        "plugin:window|minimize",
        "plugin:window|toggle_maximize",
        "plugin:window|close",
        "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize",
      ]),
    );
  });

  test("the maximise button shows the state the window reports after the toggle", async () => {
    // Nothing else says so: a headless window sends no resize, and a window system may not either.
    let maximised = false;
    answers["plugin:window|is_maximized"] = () => maximised;
    answers["plugin:window|toggle_maximize"] = () => ((maximised = !maximised), null);
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "Maximise" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Restore" })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Maximise" })).toBeTruthy());
  });
});

describe("the start screen", () => {
  test("lists recent projects with their existence flags", async () => {
    answers.recent_projects = () => [
      { dir: "/p/Trip", name: "Trip", openedAt: 1_700_000_000_000, exists: true },
      { dir: "/p/Gone", name: "Gone", openedAt: 1_600_000_000_000, exists: false },
    ];
    render(<StartScreen />);
    await waitFor(() => expect(screen.getByTestId("recent-projects").dataset.state).toBe("ok"));
    expect((screen.getByTitle("/p/Trip") as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByTitle("/p/Gone (not found)") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Missing")).toBeTruthy();
  });

  test("shows the backend's failure text plainly", async () => {
    render(<StartScreen />);
    await waitFor(() => expect(screen.getByTestId("recent-projects").dataset.state).toBe("failed"));
    expect(screen.getByTestId("recent-projects").textContent).toContain("recent_projects is not available yet");
  });
});

describe("opening a project", () => {
  test("a stored document is checked and loaded with its version", async () => {
    const doc = newDocument("9:16");
    answers.project_open = () => ({ info: { dir: "/p/Trip", name: "Trip" }, docJson: JSON.stringify(doc), version: 41 });
    expect(await openProject("/p/Trip")).toBe(true);
    expect(useProjectStore.getState()).toMatchObject({ info: { dir: "/p/Trip", name: "Trip" }, version: 41, doc });
    expect(calls.map(([c]) => c)).toEqual(["project_open"]);
  });

  test("a project without a document gets a new one, saved at once", async () => {
    answers.project_open = () => ({ info: { dir: "/p/New", name: "New" }, docJson: null, version: null });
    answers.project_save = () => null;
    expect(await openProject("/p/New")).toBe(true);
    const save = calls.find(([c]) => c === "project_save")![1] as { docJson: string; version: number; ops: unknown[] };
    expect(JSON.parse(save.docJson)).toEqual(newDocument());
    expect(save.version).toBe(1);
    expect(save.ops).toEqual([]);
  });

  test("an unreadable document is not opened and the backend's project is closed", async () => {
    answers.project_open = () => ({ info: { dir: "/p/Bad", name: "Bad" }, docJson: '{"schemaVersion":2}', version: 3 });
    answers.project_close = () => null;
    expect(await openProject("/p/Bad")).toBe(false);
    expect(useProjectStore.getState().doc).toBeNull();
    expect(calls.map(([c]) => c)).toEqual(["project_open", "project_close"]);
  });
});
