import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { backend, deferred, fakeIpc } from "@/editor/testing";
import type { AiChatReply, AiChatRequest } from "@/foundations";

vi.mock("@/foundations/ipc", () => fakeIpc());
vi.mock("@/foundations/toast", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));
let closeRequested: () => void = () => {};
const destroy = vi.fn(async () => null);
vi.mock("@/foundations/window", async (original) => ({
  ...(await original<typeof import("@/foundations/window")>()),
  onCloseRequested: (h: () => void) => ((closeRequested = h), () => {}),
  windowControls: { destroy: () => destroy() },
}));

const { useProjectStore, useUiStore, startAutosave } = await import("@/foundations");
const { track } = await import("@/foundations/testing");
const { calls, finish, plan, talkDoc } = await import("./testing");
const { chatSaveDelayMs, chatTitle, directorBindings, importWebImage, readStoredRuns, undoLabel, useDirectorStore } =
  await import("./store");

const transcript = {
  assetId: "a_vid",
  language: "en",
  words: [],
  sentences: [
    { i: 0, startUs: 0, endUs: 2_000_000, firstWord: 0, lastWord: 0, text: "Hello." },
    { i: 1, startUs: 3_000_000, endUs: 10_000_000, firstWord: 1, lastWord: 1, text: "Today." },
  ],
  silences: [[2_000_000, 3_000_000]],
};

type Answer = AiChatReply | ((req: AiChatRequest) => AiChatReply | Promise<AiChatReply>);
const requests: AiChatRequest[] = [];
/** Scripts the model of the next runs: each call takes the next answer. */
function script(...answers: Answer[]) {
  directorBindings.model = async (req) => {
    requests.push(structuredClone(req));
    const next = answers.shift();
    if (!next) throw new Error("the script ran out");
    return typeof next === "function" ? next(req) : next;
  };
}
const pauses = () => [
  calls(plan("Find the pauses", "Cut them"), { name: "remove_pauses" }),
  calls(finish("Cut the pause.")),
];
const look = (name: string) => [
  calls(plan("Grade"), { name: "set_look", args: { look: name } }),
  calls(finish(`Graded ${name}.`)),
];
const store = () => useDirectorStore.getState();
const saves = () =>
  backend.calls
    .filter((c) => c.cmd === "director_chat_save")
    .map((c) => c.args as { id: string; title: string; runs: string });

beforeEach(async () => {
  backend.reset();
  requests.length = 0;
  backend.handlers.transcript_get = (a) => (a.assetId === "a_vid" ? transcript : null);
  backend.handlers.rhythm_get = () => null;
  backend.handlers.shots_get = () => [];
  backend.handlers.director_chat_save = () => null;
  backend.handlers.director_chats_list = () => [];
  backend.handlers.director_notes_set = () => null;
  backend.handlers.director_chat_delete = () => null;
  await store().leaveProject();
  backend.calls = [];
  useDirectorStore.setState({ chatId: "chat_first", notes: null });
  useProjectStore.getState().load({ dir: "/p/Talk", name: "Talk" }, talkDoc(), 1);
  useUiStore.getState().select(["c_talk"]);
});

afterEach(() => vi.useRealTimers());

describe("a run", () => {
  test("is one undo entry labelled with the request, from the AI; the card follows the plan and steps; Undo restores", async () => {
    script(...pauses());
    await store().ask("  Remove the long pauses ");
    const [run] = store().runs;
    expect(run).toMatchObject({
      request: "Remove the long pauses",
      status: "review",
      plan: ["Find the pauses", "Cut them"],
      steps: [
        {
          tool: "remove_pauses",
          status: "ok",
          text: expect.stringMatching(
            /^Removed 1 pauses \(0\.7 s in total\)\. The main track is now 9\.3 s long\.\nNew clips: c_\w+ /,
          ),
        },
      ],
      summary: "Cut the pause.",
      beforeUs: 10_000_000,
      historyLabel: "AI: Remove the long pauses",
    });
    expect(run!.afterUs).toBeLessThan(10_000_000);
    expect(store().busy).toBe(false);
    const { past } = useProjectStore.getState();
    expect(past.map((e) => [e.label, e.source])).toEqual([["AI: Remove the long pauses", "ai"]]);
    expect(track(useProjectStore.getState().doc!, "t_v1").clips).toHaveLength(2);
    expect(useUiStore.getState().selection).toEqual([]);
    // The digest saw the selection and playhead of the moment of asking.
    expect(requests[0]!.messages[1]!.content).toContain("selected clips: c_talk");
    expect(store().canUndoRun(run!)).toBe(true);
    store().undo(run!.id);
    expect(useProjectStore.getState().doc).toEqual(talkDoc());
    expect(store().runs[0]!.status).toBe("undone");
  });

  test("Undo undoes that run's own entry: two runs of the same request share a label, not an entry", async () => {
    script(...look("warm"), ...look("film"));
    await store().ask("Grade it");
    await store().ask("Grade it");
    const [first, second] = store().runs;
    expect(first!.historyLabel).toBe(second!.historyLabel);
    // The earlier history entry lets the second request see the first.
    expect(requests[2]!.messages[1]!.content).toContain("- asked: Grade it\n  you: Graded warm.");
    expect(store().canUndoRun(first!)).toBe(false);
    store().undo(first!.id);
    expect(track(useProjectStore.getState().doc!, "t_v1").clips[0]!.look).toBe("film");
    expect(store().runs[0]!.status).toBe("review");
    store().undo(second!.id);
    expect(track(useProjectStore.getState().doc!, "t_v1").clips[0]!.look).toBe("warm");
    // Now the first run's entry is the newest again.
    expect(store().canUndoRun(store().runs[0]!)).toBe(true);
  });

  test("another edit after it disables Undo; Keep still works", async () => {
    script(...look("warm"));
    await store().ask("Grade it");
    useProjectStore
      .getState()
      .dispatch([{ type: "clip.update", clipId: "c_talk", patch: { gainDb: -2 } }], { label: "Gain" });
    const run = store().runs[0]!;
    expect(store().canUndoRun(run)).toBe(false);
    store().undo(run.id);
    expect(useProjectStore.getState().past).toHaveLength(2);
    store().keep(run.id);
    expect(store().runs[0]!.status).toBe("kept");
  });

  test("a run read back from the project has no known entry: Undo stays off even when the newest entry has its label", async () => {
    const stored = [
      { id: "run_old", request: "Grade it", status: "review", plan: [], steps: [], historyLabel: "AI: Grade it" },
    ];
    backend.handlers.director_chat_get = () => JSON.stringify(stored);
    useProjectStore.getState().dispatch([{ type: "clip.update", clipId: "c_talk", patch: { look: "warm" } }], {
      label: "AI: Grade it",
      source: "ai",
    });
    await store().openChat("chat_old");
    expect(store().canUndoRun(store().runs[0]!)).toBe(false);
  });

  test.each([
    [
      "an answer without edits",
      () => script({ content: "It is a talk about pricing." }),
      { status: "answered", summary: "It is a talk about pricing." },
    ],
    [
      "a failed model call",
      () => script(() => Promise.reject(new Error("Sign in to use AI features."))),
      { status: "error", error: "Sign in to use AI features." },
    ],
  ])("%s", async (_name, setup, want) => {
    setup();
    await store().ask("What is this about?");
    expect(store().runs[0]).toMatchObject(want);
    expect(useProjectStore.getState().past).toEqual([]);
  });

  test("with no project open it says so; an empty request or one while working is ignored", async () => {
    useProjectStore.getState().clear();
    await store().ask("Cut it");
    expect(store().runs.map((r) => [r.status, r.error])).toEqual([["error", "Open a project first."]]);
    await store().ask("   ");
    expect(store().runs).toHaveLength(1);
  });

  test("when the timeline changed under it so that its edit no longer applies, nothing is applied", async () => {
    script(calls(plan("Grade"), { name: "set_look", args: { look: "warm" } }), () => {
      // Meanwhile the user deletes the clip the Director graded.
      useProjectStore.getState().dispatch([{ type: "clip.delete", clipIds: ["c_talk"] }], { label: "Delete clip" });
      return calls(finish());
    });
    await store().ask("Grade it");
    expect(store().runs[0]).toMatchObject({
      status: "error",
      error:
        "The timeline changed while the Director was working, so nothing was applied. Ask again. (There is no clip c_talk)",
    });
    expect(useProjectStore.getState().past.map((e) => e.label)).toEqual(["Delete clip"]);
  });

  test("Stop while the model thinks: the run reads cancelled and nothing is applied", async () => {
    const answer = deferred<AiChatReply>();
    script(() => answer.promise);
    const asking = store().ask("Remove the long pauses");
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    expect(store().busy).toBe(true);
    store().cancel();
    answer.resolve(calls(plan("x"), { name: "remove_pauses" }));
    await asking;
    expect(store().runs[0]!.status).toBe("cancelled");
    expect(store().busy).toBe(false);
    expect(useProjectStore.getState().doc).toEqual(talkDoc());
  });

  test("write_notes keeps the notes in the store and the project at once, whatever becomes of the edit", async () => {
    script(calls(plan("Brief"), { name: "write_notes", args: { logline: "A tight talk", genre: "talking" } }), {
      content: "Noted.",
    });
    await store().ask("Plan a talking clip");
    expect(store().notes).toMatchObject({ logline: "A tight talk", genre: "talking" });
    const set = backend.calls.find((c) => c.cmd === "director_notes_set");
    expect(JSON.parse((set!.args as { json: string }).json)).toMatchObject({ logline: "A tight talk" });
    expect(store().runs[0]!.status).toBe("answered");
  });
});

describe("saving chats", () => {
  test("a second after the last change, with the first request's title; a finished run is saved as it ended", async () => {
    vi.useFakeTimers();
    script(...pauses());
    await store().ask("  Remove   the long\npauses ");
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(chatSaveDelayMs);
    expect(saves()).toHaveLength(1);
    const save = saves()[0]!;
    expect(save.id).toBe("chat_first");
    expect(save.title).toBe("Remove the long pauses");
    expect(readStoredRuns(save.runs)[0]!.status).toBe("review");
    expect(backend.names().at(-1)).toBe("director_chats_list");
  });

  test("a close request writes the pending save before the window goes, so a finished run never reads back as cancelled", async () => {
    vi.useFakeTimers();
    backend.handlers.project_save = () => null;
    const stop = startAutosave();
    script(...look("warm"));
    await store().ask("Grade it");
    closeRequested();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves().map((s) => readStoredRuns(s.runs)[0]!.status)).toEqual(["review"]);
    await vi.waitFor(() => expect(destroy).toHaveBeenCalled());
    stop();
  });

  test("switching chats and starting a new one write the pending save of the chat it was made for, and save nothing else", async () => {
    vi.useFakeTimers();
    script(...look("warm"));
    await store().ask("Grade it");
    backend.handlers.director_chat_get = (a) =>
      a.id === "chat_b"
        ? JSON.stringify([{ id: "run_b", request: "Old", status: "working", plan: [], steps: [] }])
        : null;
    await store().openChat("chat_b");
    expect(saves().map((s) => s.id)).toEqual(["chat_first"]);
    expect(store()).toMatchObject({ chatId: "chat_b", runs: [{ id: "run_b", status: "cancelled" }] });
    await vi.advanceTimersByTimeAsync(chatSaveDelayMs * 2);
    expect(saves()).toHaveLength(1);
    // A change in chat_b, then a new chat: the save goes to chat_b.
    store().keep("run_b");
    useDirectorStore.setState((s) => ({
      runs: [...s.runs, { id: "run_c", request: "More", status: "answered", plan: [], steps: [] }],
    }));
    await store().newChat();
    expect(saves().map((s) => s.id)).toEqual(["chat_first", "chat_b"]);
    expect(store().runs).toEqual([]);
    expect(store().chatId).not.toBe("chat_b");
  });

  test("leaving the project stops a working run and saves its chat there; the run's end changes nothing after", async () => {
    const answer = deferred<AiChatReply>();
    script(() => answer.promise, calls(finish()));
    const asking = store().ask("Remove the long pauses");
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    await store().leaveProject();
    expect(saves().map((s) => [s.id, readStoredRuns(s.runs)[0]!.status])).toEqual([["chat_first", "cancelled"]]);
    expect(store()).toMatchObject({ busy: false, runs: [] });
    answer.resolve(calls(plan("x"), { name: "remove_pauses" }));
    await asking;
    expect(store().runs).toEqual([]);
    expect(useProjectStore.getState().past).toEqual([]);
  });

  test("deleting the current chat drops its pending save, so it does not come back", async () => {
    vi.useFakeTimers();
    script(...look("warm"));
    await store().ask("Grade it");
    await store().deleteChat("chat_first");
    await vi.advanceTimersByTimeAsync(chatSaveDelayMs * 2);
    expect(saves()).toEqual([]);
    expect(backend.names()).toContain("director_chat_delete");
    expect(store().runs).toEqual([]);
  });

  test.each([
    ["not JSON", "{", []],
    ["not a list", '{"id":1}', []],
    [
      "a bad run among good ones",
      JSON.stringify([{ id: "r1", request: "A", status: "kept", plan: [], steps: [] }, { id: 5 }]),
      ["r1"],
    ],
    ["nothing stored", null, []],
  ])("a stored chat that is %s", (_name, text, ids) => {
    expect(readStoredRuns(text).map((r) => r.id)).toEqual(ids);
  });
});

describe("notes and labels", () => {
  test.each([
    ['{"logline":"A reel for the launch","genre":"reel"}', "reel"],
    ['{"logline":"ok","genre":"reel"}', null],
    ["not json", null],
    [null, null],
  ])("loadNotes(%j)", async (text, genre) => {
    backend.handlers.director_notes_get = () => text;
    await store().loadNotes();
    expect(store().notes?.genre ?? null).toBe(genre);
  });

  test("clearNotes stores null", () => {
    store().clearNotes();
    expect(backend.calls.at(-1)).toEqual({ cmd: "director_notes_set", args: { json: "null" } });
  });

  test("undo labels cut at 40 characters, chat titles collapse white space", () => {
    expect(undoLabel("x".repeat(45))).toBe(`AI: ${"x".repeat(40)}…`);
    expect(undoLabel("y".repeat(40))).toBe(`AI: ${"y".repeat(40)}`);
    expect(chatTitle([{ id: "r", request: "  cut   this\t\tdown  ", status: "working", plan: [], steps: [] }])).toBe(
      "cut this down",
    );
  });
});

describe("the Director's network", () => {
  const probe = {
    kind: "image",
    durationUs: 0,
    width: 640,
    height: 480,
    fps: null,
    vfr: false,
    rotation: 0,
    hdr: false,
    hasAudio: false,
    videoCodec: "png",
    audioCodec: null,
    pixFmt: "rgba",
    sizeBytes: 1000,
  };
  const saved = "/p/Talk/downloads/0123abcd.png";

  test("a run's web tools go to ai_tool, and its image import through download_image and import_media becomes part of its edit", async () => {
    backend.handlers.ai_tool = (a) => {
      const body = a.body as { tool: string; args: { query: string } };
      return body.tool === "find_images"
        ? {
            images: [{ width: 640, height: 480, source: "Stock", license: "free", url: "https://img.example/cat.png" }],
          }
        : null;
    };
    backend.handlers.download_image = () => saved;
    backend.handlers.import_media = () => [{ path: saved, name: "0123abcd.png", probe, error: null }];
    script(
      calls(
        plan("Find a picture", "Use it"),
        { name: "find_images", args: { query: "cat", count: 2 } },
        { name: "import_image", args: { url: "https://img.example/cat.png", name: "  Cat  " } },
      ),
      calls(finish("Added a cat.")),
    );
    await store().ask("Find a cat picture");
    expect(backend.calls.filter((c) => c.cmd === "ai_tool").map((c) => c.args)).toEqual([
      { body: { tool: "find_images", args: { query: "cat", count: 2 } } },
    ]);
    expect(backend.calls.find((c) => c.cmd === "download_image")!.args).toEqual({ url: "https://img.example/cat.png" });
    const run = store().runs[0]!;
    expect(run.steps.map((s) => s.status)).toEqual(["ok", "ok"]);
    const added = Object.values(useProjectStore.getState().doc!.assets).find((a) => a.path === saved)!;
    expect(added).toMatchObject({
      kind: "image",
      name: "Cat.png",
      probe: { width: 640, height: 480 },
      proxyPath: null,
      posterPath: null,
    });
    expect(added.probe).not.toHaveProperty("kind");
    expect(run.steps[1]!.text).toBe(
      `Imported "Cat.png" as ${added.id} (640×480). Use ${added.id} on the timeline or in motion graphic fields.`,
    );
    // One undo entry takes the asset out again.
    store().undo(run.id);
    expect(useProjectStore.getState().doc!.assets[added.id]).toBeUndefined();
  });

  test.each([
    // A name is trimmed, cut to 60 characters and keeps the file's extension; without one the import's name stands.
    [
      "a long name",
      "x".repeat(70),
      [{ path: saved, name: "0123abcd.png", probe, error: null }],
      `${"x".repeat(60)}.png`,
    ],
    ["no name", undefined, [{ path: saved, name: "0123abcd.png", probe, error: null }], "0123abcd.png"],
    ["a blank name", "   ", [{ path: saved, name: "0123abcd.png", probe, error: null }], "0123abcd.png"],
    [
      "an unreadable file",
      "Cat",
      [{ path: saved, name: "0123abcd.png", probe: null, error: "Not a picture" }],
      "Error: Not a picture",
    ],
    [
      "no probe and no error",
      "Cat",
      [{ path: saved, name: "0123abcd.png", probe: null, error: null }],
      "Error: That image can't be read",
    ],
  ])("importWebImage with %s", async (_name, given, items, want) => {
    backend.handlers.download_image = () => saved;
    backend.handlers.import_media = () => items;
    const got = await importWebImage("https://img.example/cat.png", given).then(
      (a) => a.name,
      (e: Error) => `Error: ${e.message}`,
    );
    expect(got).toBe(want);
  });

  test("a failed download passes its message on and imports nothing", async () => {
    backend.handlers.download_image = () => {
      throw new Error("That isn't a web address");
    };
    await expect(importWebImage("ftp://x")).rejects.toThrow("That isn't a web address");
    expect(backend.names()).not.toContain("import_media");
  });
});
