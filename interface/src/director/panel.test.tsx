import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { backend, deferred, fakeIpc } from "@/editor/testing";
import type { AiChatReply } from "@/foundations";

vi.mock("@/foundations/ipc", () => fakeIpc());
vi.mock("@/foundations/toast", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const { useProjectStore, useUiStore } = await import("@/foundations");
const { useAnalysisStore } = await import("@/editor");
const { clip, track } = await import("@/foundations/testing");
const { calls, finish, plan, talkDoc } = await import("./testing");
const { directorBindings, useDirectorStore } = await import("./store");
const { DirectorPanel, relativeTime } = await import("./DirectorPanel");

const store = () => useDirectorStore.getState();

beforeEach(async () => {
  backend.reset();
  for (const cmd of ["director_chat_save", "director_notes_set", "director_chat_delete"])
    backend.handlers[cmd] = () => null;
  backend.handlers.director_chats_list = () => [];
  backend.handlers.transcript_get = () => null;
  backend.handlers.rhythm_get = () => null;
  backend.handlers.shots_get = () => [];
  backend.handlers.search_moments = () => [];
  await store().leaveProject();
  useDirectorStore.setState({ notes: null, chats: [], focusTick: 0 });
  useProjectStore.getState().load({ dir: "/p/Talk", name: "Talk" }, talkDoc(), 1);
  useAnalysisStore.setState({ status: {} });
  localStorage.clear();
});
afterEach(cleanup);

describe("the Director panel", () => {
  test("starts empty with the three starters; a starter asks it", async () => {
    directorBindings.model = async () => ({ content: "Here is what I see." });
    render(<DirectorPanel />);
    expect(screen.getByText("Director")).toBeTruthy();
    expect(screen.getByText("Say what you want; Zuv edits the timeline.")).toBeTruthy();
    expect(screen.getByText("Start with")).toBeTruthy();
    expect(
      screen.getByText("Every change is one edit you can keep or undo. Ctrl+K opens this from anywhere."),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "New chat (this one stays in History)" }).hasAttribute("disabled")).toBe(
      true,
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove the long pauses" })));
    const card = await screen.findByTestId("director-run");
    expect(within(card).getByText("Here is what I see.")).toBeTruthy();
    expect(within(card).queryByRole("button", { name: /Keep/ })).toBeNull();
  });

  test("recent chats are listed with their count in History beyond five", async () => {
    const chats = Array.from({ length: 7 }, (_, i) => ({
      id: `chat_${i}`,
      title: i === 0 ? "" : `Chat ${i}`,
      updatedAt: Date.now() - i * 120_000,
    }));
    backend.handlers.director_chats_list = () => chats;
    render(<DirectorPanel />);
    expect(await screen.findByText("Recent chats")).toBeTruthy();
    expect(screen.getByText("7 in History")).toBeTruthy();
    expect(screen.getByText("Untitled chat")).toBeTruthy();
    expect(screen.queryByText("Chat 5")).toBeNull();
    expect(screen.getByText("Or start something new")).toBeTruthy();
  });

  test("a working run shows Thinking…, then its plan and steps; after it, the summary, lengths and Keep / Undo", async () => {
    const second = deferred<AiChatReply>();
    const replies: Array<() => Promise<AiChatReply>> = [
      async () => calls(plan("Find the pauses", "Cut them"), { name: "remove_pauses" }),
      () => second.promise,
    ];
    const first = deferred<void>();
    directorBindings.model = async () => {
      const next = replies.shift()!;
      if (replies.length === 1) await first.promise;
      return next();
    };
    backend.handlers.transcript_get = (a) =>
      a.assetId === "a_vid"
        ? { assetId: "a_vid", language: "en", words: [], sentences: [], silences: [[2_000_000, 3_000_000]] }
        : null;
    render(<DirectorPanel />);
    const box = screen.getByRole("textbox", { name: "Request for the Director" });
    fireEvent.change(box, { target: { value: "Remove the long pauses" } });
    await act(async () => fireEvent.keyDown(box, { key: "Enter" }));
    expect((box as HTMLTextAreaElement).value).toBe("");
    expect(await screen.findByRole("status", { name: "Thinking…" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    await act(async () => first.resolve());
    expect(await screen.findByRole("status", { name: "Working…" })).toBeTruthy();
    expect(screen.getByText("Find the pauses")).toBeTruthy();
    expect(screen.getByText("Removing pauses")).toBeTruthy();
    await act(async () => second.resolve(calls(finish("Cut the long pause."))));
    const card = await screen.findByTestId("director-run");
    expect(within(card).getByText("Cut the long pause.")).toBeTruthy();
    expect(within(card).getByText("0:10 → 0:09")).toBeTruthy();
    const undo = within(card).getByRole("button", { name: "Undo" });
    expect(undo.hasAttribute("disabled")).toBe(false);
    // Another edit: Undo is off with the reason; Keep still keeps.
    act(
      () =>
        void useProjectStore.getState().dispatch(
          [
            {
              type: "clip.update",
              clipId: track(useProjectStore.getState().doc!, "t_v1").clips[0]!.id,
              patch: { gainDb: -1 },
            },
          ],
          { label: "Gain" },
        ),
    );
    expect(within(card).getByRole("button", { name: "Undo" }).hasAttribute("disabled")).toBe(true);
    expect(within(card).getByTitle("Other edits came after this one. Use Edit → Undo.")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: /Keep/ }));
    expect(within(card).getByText("Kept.")).toBeTruthy();
  });

  test("a step's text opens under its row; a failed finish check shows as Checking the result", async () => {
    useDirectorStore.setState({
      runs: [
        {
          id: "run_1",
          request: "Cut",
          status: "cancelled",
          plan: [],
          steps: [
            { tool: "get_transcript", status: "ok", text: "0 [0.0–2.0] Hello." },
            { tool: "check", status: "error", text: "Nothing on the timeline changed." },
          ],
        },
        { id: "run_2", request: "Again", status: "error", plan: [], steps: [], error: "Sign in to use AI features." },
        { id: "run_3", request: "Undo it", status: "undone", plan: [], steps: [] },
      ],
    });
    render(<DirectorPanel />);
    expect(screen.getByText("Cancelled. Nothing was changed.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Sign in to use AI features.");
    expect(screen.getByText("Undone: the timeline is back as it was.")).toBeTruthy();
    expect(screen.getByText("Checking the result")).toBeTruthy();
    expect(screen.queryByText("0 [0.0–2.0] Hello.")).toBeNull();
    fireEvent.click(screen.getAllByRole("button", { name: "Show details" })[0]!);
    expect(screen.getByText("0 [0.0–2.0] Hello.")).toBeTruthy();
  });

  test("the notes card shows the brief and can start a new vision", () => {
    useDirectorStore.setState({
      notes: {
        logline: "A 30 s launch of the app",
        genre: "launch",
        tone: ["bold", "clean"],
        audience: "makers",
        references: "a keynote",
        structure: [{ part: "Hook", seconds: 2, purpose: "the wow" }],
        mustNot: ["no stock music"],
        overrides: ["keep the blue"],
      },
    });
    render(<DirectorPanel />);
    fireEvent.click(screen.getByRole("button", { name: /Director's notes/ }));
    const card = screen.getByRole("region", { name: "Director's notes" });
    for (const text of ["Audience: ", "Feels like: ", "Hook 2 s · the wow", "Never: ", "Your calls: ", "bold"])
      expect(within(card).getAllByText((_c, el) => el?.textContent?.includes(text) ?? false).length).toBeGreaterThan(0);
    fireEvent.click(within(card).getByRole("button", { name: "Start a new vision" }));
    expect(store().notes).toBeNull();
    expect(screen.queryByRole("region", { name: "Director's notes" })).toBeNull();
  });

  test("the transcription hint counts the files with speech to transcribe (not stills, graphics or songs) and hides until there are more", async () => {
    const doc = talkDoc();
    doc.assets.a_voice = {
      id: "a_voice",
      kind: "audio",
      name: "Voice.wav",
      path: "/media/Voice.wav",
      probe: { durationUs: 5_000_000 },
    };
    doc.assets.a_silent = {
      id: "a_silent",
      kind: "video",
      name: "Silent.mp4",
      path: "/media/Silent.mp4",
      probe: { durationUs: 5_000_000, hasAudio: false },
    };
    track(doc, "t_v1").clips = [
      clip("c_1", 0, 1_000_000, 0),
      clip("c_2", 1_000_000, 1_000_000, 1_000_000),
      clip("c_3", 2_000_000, 1_000_000, 0, { assetId: "a_silent" }),
    ];
    track(doc, "t_v2").clips = [clip("c_logo", 0, 1_000_000, 0, { assetId: "a_img" })];
    track(doc, "t_a1").clips = [clip("c_song", 0, 1_000_000, 0, { assetId: "a_aud" })];
    const beats = Array.from({ length: 8 }, (_, i) => ({
      tUs: i * 500_000,
      downbeat: i % 4 === 0,
      strength: 1,
      energy: 0.5,
    }));
    backend.handlers.rhythm_get = (args) =>
      args.assetId === "a_aud" ? { bpm: 120, beats, sections: [], dropUs: null } : null;
    useProjectStore.getState().load({ dir: "/p/Talk", name: "Talk" }, doc, 1);
    render(<DirectorPanel />);
    expect(await screen.findByText("1 file isn't transcribed")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(screen.queryByText(/transcribed/)).toBeNull();
    expect(localStorage.getItem("zuv.directorHintHidden./p/Talk")).toBe("1");
    act(() => {
      useProjectStore.getState().dispatch(
        [
          {
            type: "clip.add",
            trackId: "t_a2",
            clip: { id: "c_voice", assetId: "a_voice", startUs: 0, durationUs: 1_000_000 },
          },
        ],
        { label: "Add" },
      );
    });
    expect(await screen.findByText("2 files aren't transcribed")).toBeTruthy();
    // Its button transcribes the files it counted, as their own buttons would.
    backend.handlers.transcribe_asset = () => new Promise(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Transcribe" }));
    await vi.waitFor(() =>
      expect(
        backend.calls
          .filter((c) => c.cmd === "transcribe_asset")
          .map((c) => (c.args.req as { assetId: string }).assetId),
      ).toEqual(["a_vid"]),
    );
    const { transcription } = useAnalysisStore.getState();
    expect([transcription.a_vid?.state, transcription.a_voice?.state]).toEqual(["running", "queued"]);
    expect(useUiStore.getState().sideTab).toBe("transcript");
  });
});

test.each([
  [30_000, "just now"],
  [5 * 60_000 + 59_000, "5 min ago"],
  [3 * 3_600_000 + 1, "3 h ago"],
])("relativeTime %d ms ago", (ago, text) => {
  const now = 1_700_000_000_000;
  expect(relativeTime(now - ago, now)).toBe(text);
});
