import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

const calls: Array<[string, unknown]> = [];
// Each answer names the arguments it reads; the bridge hands them over unchecked, as the backend would get them.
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

const toasts: string[] = [];
vi.mock("@/foundations/toast", () => ({
  toast: {
    error: (t: string) => toasts.push(t),
    success: (t: string) => toasts.push(t),
    info: (t: string) => toasts.push(t),
  },
}));

const { TitleBar } = await import("./TitleBar");
const { Splash } = await import("./Splash");
const { StartScreen } = await import("./StartScreen");
const { openProject, renameProject } = await import("./lifecycle");
const { flushAutosave, useProjectStore, newDocument } = await import("@/foundations");

beforeEach(() => {
  calls.length = 0;
  toasts.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  useProjectStore.getState().clear();
});
afterEach(cleanup);

describe("the title bar", () => {
  test("its buttons and drag area call the window commands", async () => {
    answers["plugin:window|is_maximized"] = () => false;
    for (const c of ["minimize", "toggle_maximize", "close", "start_dragging", "internal_toggle_maximize"])
      answers[`plugin:window|${c}`] = () => null;
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "Minimise" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximise" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    const drag = screen.getByTestId("title-drag");
    fireEvent.mouseDown(drag, { button: 0, detail: 1 });
    fireEvent.mouseDown(drag, { button: 0, detail: 2 });
    await waitFor(() =>
      // (the account button beside them asks for the saved session: not a window command)
      expect(
        calls.map(([c]) => c).filter((c) => c.startsWith("plugin:window|") && c !== "plugin:window|is_maximized"),
      ).toEqual([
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
    answers.project_open = () => ({
      info: { dir: "/p/Trip", name: "Trip" },
      docJson: JSON.stringify(doc),
      version: 41,
    });
    expect(await openProject("/p/Trip")).toBe(true);
    expect(useProjectStore.getState()).toMatchObject({ info: { dir: "/p/Trip", name: "Trip" }, version: 41, doc });
    // Opening also loads the project's Director notes and chats.
    expect(calls.map(([c]) => c)).toEqual(["project_open", "director_notes_get", "director_chats_list"]);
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

describe("the splash", () => {
  test("the cube starts from the boot picture's pose, in its order of transforms", () => {
    render(<Splash />);
    expect(screen.getByTestId("splash-cube").style.transform).toBe("rotateX(-47.264deg) rotateY(-225deg) scale(.62)");
  });
});

// A backend that keeps one open project, as the real one does: `project_open` replaces it before the
// interface has read the document, and a save goes to whatever is open.
function projectBackend(documents: Record<string, string | Error>) {
  const state = { open: null as string | null, saves: [] as Array<[string, number]> };
  const pending: Record<string, Promise<void>> = {};
  answers.project_open = async ({ dir }: { dir: string }) => {
    const d = documents[dir];
    if (d instanceof Error) throw d;
    state.open = dir;
    // The reply may be held back: the project is open in the backend before the interface hears of it.
    await pending[dir];
    return { info: { dir, name: dir.split("/").pop() }, docJson: d, version: 7 };
  };
  answers.project_close = () => ((state.open = null), null);
  answers.project_save = ({ version }: { version: number }) => {
    if (!state.open) throw new Error("No project is open");
    state.saves.push([state.open, version]);
    return null;
  };
  answers.project_rename = ({ name }: { name: string }) => ({ dir: state.open, name });
  return {
    state,
    hold: (dir: string) => {
      let release = () => {};
      pending[dir] = new Promise<void>((r) => (release = r));
      return release;
    },
  };
}

const asset = (id: string) => ({
  type: "asset.add" as const,
  asset: { id, kind: "image" as const, name: `${id}.png`, path: `/m/${id}.png` },
});
const saved = newDocument("1:1");

describe("a project whose document can't be read", () => {
  const bad = '{"schemaVersion":2}';

  test("with another project open: that one is opened again and keeps being saved", async () => {
    const backend = projectBackend({ "/p/Trip": JSON.stringify(saved), "/p/Bad": bad });
    expect(await openProject("/p/Trip")).toBe(true);
    const before = useProjectStore.getState();
    expect(await openProject("/p/Bad")).toBe(false);
    expect(toasts).toEqual([expect.stringMatching(/^Couldn't open the project: its document can't be read \(/)]);
    expect(backend.state.open).toBe("/p/Trip");
    expect(useProjectStore.getState()).toMatchObject({ info: before.info, doc: before.doc, version: 7 });
    useProjectStore.getState().dispatch([asset("a_one")], { label: "Add" });
    await flushAutosave();
    expect(backend.state.saves).toEqual([["/p/Trip", 8]]);
  });

  test("when the other project can't be opened again, nothing stays open", async () => {
    const documents: Record<string, string | Error> = { "/p/Trip": JSON.stringify(saved), "/p/Bad": bad };
    const backend = projectBackend(documents);
    expect(await openProject("/p/Trip")).toBe(true);
    documents["/p/Trip"] = new Error("That folder isn't a Zuv project (no project.db inside)");
    expect(await openProject("/p/Bad")).toBe(false);
    expect(backend.state.open).toBeNull();
    expect(useProjectStore.getState()).toMatchObject({ doc: null, info: null });
    expect(toasts[0]).toMatch(
      /its document can't be read .*\. Trip couldn't be opened again and was closed: That folder isn't a Zuv project/,
    );
  });

  test("meanwhile edits are refused and a save waits; afterwards both go to the project opened again", async () => {
    const backend = projectBackend({ "/p/Trip": JSON.stringify(saved), "/p/Bad": bad });
    expect(await openProject("/p/Trip")).toBe(true);
    const release = backend.hold("/p/Bad");
    const opening = openProject("/p/Bad");
    await waitFor(() => expect(calls.filter(([c]) => c === "project_open")).toHaveLength(2));
    expect(useProjectStore.getState().dispatch([asset("a_late")], { label: "Add" })).toEqual({
      ok: false,
      error: "The project is changing; try again in a moment",
    });
    const save = flushAutosave();
    release();
    expect(await opening).toBe(false);
    await save;
    expect(backend.state.saves).toEqual([]);
    expect(useProjectStore.getState().dispatch([asset("a_late")], { label: "Add" })).toEqual({ ok: true });
    await flushAutosave();
    expect(backend.state.saves).toEqual([["/p/Trip", 8]]);
  });
});

describe("a save still being written when another project opens", () => {
  test("is waited for, so it lands in the project it was made for", async () => {
    const backend = projectBackend({ "/p/Trip": JSON.stringify(saved), "/p/Other": JSON.stringify(saved) });
    expect(await openProject("/p/Trip")).toBe(true);
    // The backend writes a save into whichever project is open when the write is done.
    let gate = Promise.resolve();
    answers.project_save = async ({ version }: { version: number }) => {
      await gate;
      backend.state.saves.push([backend.state.open!, version]);
      return null;
    };
    let releaseFirst = () => {};
    gate = new Promise<void>((r) => (releaseFirst = r));
    useProjectStore.getState().dispatch([asset("a_one")], { label: "Add" });
    const opening = openProject("/p/Other");
    await waitFor(() => expect(calls.filter(([c]) => c === "project_save")).toHaveLength(1));
    // Another change and its save fall due while the open's own save is still being written.
    useProjectStore.getState().dispatch([asset("a_two")], { label: "Add" });
    const second = flushAutosave();
    let releaseSecond = () => {};
    gate = new Promise<void>((r) => (releaseSecond = r));
    releaseFirst();
    await waitFor(() => expect(calls.filter(([c]) => c === "project_save")).toHaveLength(2));
    releaseSecond();
    expect(await opening).toBe(true);
    await second;
    expect(backend.state.saves).toEqual([
      ["/p/Trip", 8],
      ["/p/Trip", 9],
    ]);
  });
});

describe("renaming a project", () => {
  test("does not count as saving: a pending unlogged change is still saved", async () => {
    const backend = projectBackend({ "/p/Trip": JSON.stringify(saved) });
    expect(await openProject("/p/Trip")).toBe(true);
    useProjectStore.getState().dispatchUnlogged([asset("a_import")]);
    expect(await renameProject("Holiday")).toBe(true);
    expect(useProjectStore.getState().info).toEqual({ dir: "/p/Trip", name: "Holiday" });
    await flushAutosave();
    expect(backend.state.saves).toEqual([["/p/Trip", 8]]);
  });
});

describe("signing in where the Director asks for it", () => {
  test("the card that says to sign in carries Sign in; a failed sign-in is a toast, not a line in the title bar", async () => {
    const { DirectorPanel, useDirectorStore } = await import("@/director");
    const { SignInPrompt } = await import("./Account");
    const { useAccountStore } = await import("./account");
    useAccountStore.setState({ status: "signedOut", account: null });
    const run = (id: string, error: string) => ({
      id,
      request: "Cut it",
      status: "error" as const,
      plan: [],
      steps: [],
      error,
    });
    useDirectorStore.setState({
      runs: [run("run_a", "Sign in to use AI features."), run("run_b", "The platform is busy. Try again.")],
    });
    let fail: (e: Error) => void = () => {};
    answers["auth_sign_in"] = () => new Promise((_, reject) => (fail = reject));
    answers["auth_cancel"] = () => null;
    render(
      <>
        <TitleBar />
        <DirectorPanel signIn={<SignInPrompt />} />
      </>,
    );
    const cards = screen.getAllByRole("article");
    expect(cards.map((c) => within(c).queryByRole("button", { name: "Sign in" }) !== null)).toEqual([true, false]);
    fireEvent.click(within(cards[0]!).getByRole("button", { name: "Sign in" }));
    expect(calls.map(([c]) => c)).toContain("auth_sign_in");
    await within(cards[0]!).findByText("Continue in your browser…");
    fail(new Error("Couldn't open your browser: xdg-open ended with exit code 3"));
    await within(cards[0]!).findByRole("button", { name: "Sign in" });
    expect(toasts).toEqual(["Couldn't open your browser: xdg-open ended with exit code 3"]);
    expect(screen.queryByText(/xdg-open/)).toBeNull();
  });
});

describe("Preferences → AI", () => {
  test("a component this build has no address for says where to place it, from the start; the others offer Download", async () => {
    const { AiPreferences } = await import("./AiPreferences");
    const item = (id: string, downloadable: boolean, installed = false) => ({
      id,
      label: id,
      kind: "engine",
      sizeBytes: 1000,
      installed,
      downloadable,
      installPath: `/d/asr/engines/${id}`,
    });
    answers["asr_status"] = () => [item("cpu", true), item("gpu", false), item("placed", false, true)];
    render(<AiPreferences />);
    const row = async (name: string) => screen.findByRole("group", { name });
    expect(within(await row("cpu")).getByRole("button", { name: "Download" })).toBeTruthy();
    expect(within(await row("cpu")).queryByText(/by hand/)).toBeNull();
    const gpu = await row("gpu");
    expect(within(gpu).queryByRole("button", { name: "Download" })).toBeNull();
    expect(gpu.querySelector('[data-role="by-hand"]')!.textContent).toBe("Place it by hand in /d/asr/engines/gpu.");
    // Placed by hand already: installed, and it can be removed like any other.
    expect(within(await row("placed")).getByRole("button", { name: "Remove" })).toBeTruthy();
    expect(within(await row("placed")).queryByText(/by hand/)).toBeNull();
  });
});
