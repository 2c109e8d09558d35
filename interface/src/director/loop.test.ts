import { describe, expect, test } from "vitest";
import { applyEdits, newDocument, type AiChatReply } from "@/foundations";
import { clip, track } from "@/foundations/testing";
import { finiteNumber } from "./context";
import {
  finishProblems,
  isNewVideoRequest,
  maxAnswerTokens,
  parseToolArguments,
  planNoted,
  requestedLength,
  runDirector,
  type DirectorEvent,
} from "./loop";
import { calls, finish, plan, runInput, scriptedModel, talkDoc } from "./testing";
import { describeTemplates } from "./motionTools";
import { directorSystemPrompt } from "./prompt";

const toolOrder = [
  "make_plan",
  "write_notes",
  "analyze_music",
  "list_shots",
  "make_music_edit",
  "set_look",
  "set_speed",
  "add_transition",
  "punch_on_beats",
  "add_motion",
  "change_motion",
  "web_search",
  "read_webpage",
  "find_images",
  "import_image",
  "animate_clip",
  "edit_timeline",
  "get_transcript",
  "search_footage",
  "remove_pauses",
  "keep_segments",
  "delete_range",
  "fit_to_duration",
  "set_format",
  "add_captions",
  "finish",
];

function recorder() {
  const events: DirectorEvent[] = [];
  return { events, onEvent: (e: DirectorEvent) => events.push(e) };
}

describe("the request", () => {
  test("the 26 tools in order, make_plan forced first and then any tool required, the conversation growing call by call", async () => {
    const { model, requests } = scriptedModel([
      calls(plan("Cut the pauses"), { name: "remove_pauses" }),
      calls(finish("Tightened it.")),
    ]);
    const r = await runDirector(
      runInput(model, "Remove the long pauses", { modelRole: "best", history: [{ request: "Hi", outcome: "Hello." }] }),
    );
    expect(r.summary).toBe("Tightened it.");
    expect(requests).toHaveLength(2);
    const [first, second] = requests;
    expect(first!.tools.map((t) => (t as { function: { name: string } }).function.name)).toEqual(toolOrder);
    for (const t of first!.tools)
      expect(t).toMatchObject({
        type: "function",
        function: { parameters: { type: "object", additionalProperties: false } },
      });
    expect(first).toMatchObject({
      model: "best",
      temperature: 0.2,
      max_tokens: maxAnswerTokens,
      tool_choice: { type: "function", function: { name: "make_plan" } },
    });
    expect(second!.tool_choice).toBe("required");
    expect(first!.messages).toHaveLength(2);
    expect(first!.messages[0]).toEqual({ role: "system", content: directorSystemPrompt() });
    const user = first!.messages[1]!.content as string;
    expect(user.startsWith("PROJECT\nSEQUENCE\n")).toBe(true);
    expect(user).toContain(
      "selected clips: none\n\nEARLIER IN THIS CHAT (oldest first; the timeline above already includes what was kept)\n- asked: Hi\n  you: Hello.\n\nREQUEST\nRemove the long pauses",
    );
    expect(user.endsWith("\n\nREQUEST\nRemove the long pauses")).toBe(true);
    // The assistant's calls go back exactly as received, each answered by its id.
    const answer = calls(plan("Cut the pauses"), { name: "remove_pauses" });
    expect(second!.messages.slice(2)).toEqual([
      { role: "assistant", content: null, tool_calls: answer.tool_calls },
      { role: "tool", tool_call_id: "call_make_plan_0", content: planNoted },
      {
        role: "tool",
        tool_call_id: "call_remove_pauses_1",
        content:
          "Removed 1 pauses (0.7 s in total). The main track is now 9.3 s long.\nNew clips: c_gen1 (a_vid from 0.0 s, 2.2 s at 0.0 s on V1), c_gen2 (a_vid from 2.9 s, 7.1 s at 2.2 s on V1).",
      },
    ]);
    expect(r.ops.length).toBeGreaterThan(0);
    // The project the model reads is the working copy's, refreshed before each call: the new clips are in it.
    expect(second!.messages[1]!.content).toContain("[c_gen2] a_vid @ 2.2–9.3");
    expect(first!.messages[1]!.content).not.toContain("c_gen2");
  });

  test("a run's operations make exactly its document when the project replays them with its own ids", async () => {
    // A clip added inside the talk cuts it in two; the next operation names the right-hand part.
    const { model } = scriptedModel([
      calls(plan("Insert"), {
        name: "edit_timeline",
        args: {
          ops: [
            {
              type: "clip.add",
              trackId: "t_v1",
              clip: {
                id: "c_in",
                assetId: "a_vid",
                startUs: 4_000_000,
                durationUs: 1_000_000,
                sourceInUs: 0,
                gainDb: 0,
                muted: false,
                fadeInUs: 0,
                fadeOutUs: 0,
                fit: "fit",
                origin: "ai",
              },
            },
          ],
        },
      }),
      (req) => {
        const made = /New clips: .*?(c_gen\d+) \(a_vid from 5\.0 s/.exec(String(req.messages.at(-1)!.content))![1]!;
        return calls({ name: "set_speed", args: { clip_id: made, speed: 0.5 } });
      },
      calls(finish("Done.")),
    ]);
    const r = await runDirector(runInput(model, "Put a beat in the middle"));
    expect(r.ops).toHaveLength(2);
    const replay = applyEdits(talkDoc(), r.ops, { newId: (p) => `${p}_project` });
    expect(replay.doc).toEqual(r.doc);
    expect(track(r.doc, "t_v1").clips.map((c) => [c.id, c.speed ?? 1])).toEqual([
      ["c_talk", 1],
      ["c_in", 1],
      ["c_gen1", 0.5],
    ]);
  });

  test("a call cut off by the answer's length is told so, not read as empty arguments", async () => {
    const { events, onEvent } = recorder();
    const full = JSON.stringify({ ops: [{ type: "clip.split", clipId: "c_talk", atUs: 1_000_000 }] });
    const { model, requests } = scriptedModel([
      {
        ...calls(plan("Split"), { name: "edit_timeline", raw: full.slice(0, 30) }),
        finish_reason: "length",
      } as AiChatReply,
      calls({ name: "edit_timeline", raw: "" }),
      calls(finish("Done.")),
    ]);
    await runDirector(runInput(model, "Split it", { onEvent }));
    expect(requests[1]!.messages.at(-1)).toMatchObject({
      role: "tool",
      content: "Your last call was cut off; send fewer operations per call.",
    });
    expect(events.filter((e) => e.type === "step_result").map((e) => (e as { ok: boolean }).ok)).toEqual([
      false,
      false,
    ]);
    // Absent arguments of an answer that ended normally are the tool's own business.
    expect(requests[2]!.messages.at(-1)).toMatchObject({
      role: "tool",
      content: "Error: ops must be a non-empty list.",
    });
  });

  test("the system prompt has its sections in order, the seven playbooks and the built-in animations", () => {
    const prompt = directorSystemPrompt();
    const headings = [
      "YOUR CREW (you think with each of these hats):",
      "HOW TO WORK:",
      "RULES:",
      "GENRE PLAYBOOKS (how good editors cut each kind of video):",
      "MOTION TEMPLATES (add_motion: template id, what it is, its fields).",
      "CUSTOM ANIMATIONS (animate_clip presets: id (kind): what it does; kind in = entrance, out = exit, emphasis = a moment, whole = across the clip).",
    ];
    const at = headings.map((h) => prompt.indexOf(`\n\n${h}`));
    expect(at.every((i) => i > 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(prompt.startsWith("You are the Director inside Zuv")).toBe(true);
    for (const g of [
      "REEL (Music reel / montage / fan edit)",
      "LAUNCH (Product launch / promo)",
      "AD (Ad (15 / 30 s))",
      "TALKING (",
      "TUTORIAL (",
      "VLOG (Vlog)",
      "TRAILER (Trailer / teaser)",
    ])
      expect(prompt).toContain(`\n${g}`);
    expect(prompt).toContain("  length: 15 or 30 s exactly.\n");
    expect(prompt).toContain("\nfade-in (in): Fades the clip up from transparent.");
    expect(prompt).toContain(`\n${describeTemplates()}\n\nCUSTOM ANIMATIONS`);
  });
});

describe("how a run ends", () => {
  test.each([
    [{ content: "  Here you go.  " }, "Here you go."],
    [{ content: "" }, "Done."],
    [{ content: null, tool_calls: [] }, "Done."],
  ] as Array<[AiChatReply, string]>)("an answer without tool calls: %j", async (answer, summary) => {
    const { events, onEvent } = recorder();
    const r = await runDirector(runInput(scriptedModel([answer]).model, "What is this?", { onEvent }));
    expect(r).toEqual({ ops: [], doc: talkDoc(), summary });
    expect(events).toEqual([{ type: "done", summary, changed: false, beforeUs: 10_000_000, afterUs: 10_000_000 }]);
  });

  test("a finish with problems is sent back twice; the third is accepted with its problems reported", async () => {
    const { events, onEvent } = recorder();
    const { model, requests } = scriptedModel([calls(plan("Look"), finish("Nothing to do."))]);
    const r = await runDirector(runInput(model, "Remove the long pauses", { onEvent }));
    expect(requests).toHaveLength(3);
    const nothing =
      "Nothing on the timeline changed, but the user asked for an edit. Make the edit, or explain in finish why it isn't possible.";
    expect(requests[1]!.messages.at(-1)).toEqual({
      role: "tool",
      tool_call_id: "call_finish_1",
      content: `Not finished yet: ${nothing}`,
    });
    expect(r.summary).toBe("Nothing to do.");
    expect(r.ops).toEqual([]);
    expect(events.filter((e) => e.type === "validation")).toEqual(
      Array(3).fill({ type: "validation", ok: false, problems: [nothing] }),
    );
    expect(events.at(-1)).toMatchObject({ type: "done", changed: false });
  });

  test("calls after an accepted finish in the same answer are neither run nor answered", async () => {
    const { events, onEvent } = recorder();
    const { model } = scriptedModel([calls(plan("Answer"), finish("It is a talk."), { name: "remove_pauses" })]);
    const r = await runDirector(runInput(model, "What is this about?", { onEvent }));
    expect(r.summary).toBe("It is a talk.");
    expect(events.map((e) => e.type)).toEqual(["plan", "validation", "done"]);
  });

  test.each([
    [true, "I ran out of steps before finishing. Here's what I managed; check it, or ask again more specifically."],
    [false, "I couldn't finish this one. Try asking more specifically."],
  ])("14 model calls without finishing (with edits: %s)", async (edits, summary) => {
    const { model, requests } = scriptedModel([
      calls(plan("Work"), edits ? { name: "remove_pauses" } : { name: "get_transcript", args: { asset_id: "a_vid" } }),
      calls({ name: "get_transcript", args: { asset_id: "a_vid" } }),
    ]);
    const r = await runDirector(runInput(model, "Tidy it", {}));
    expect(requests).toHaveLength(14);
    expect(r.summary).toBe(summary);
    expect(r.ops.length > 0).toBe(edits);
  });

  test("an unknown tool and a failing tool are failed steps the model reads; the run goes on", async () => {
    const { events, onEvent } = recorder();
    const { model, requests } = scriptedModel([
      calls(plan("Try"), { name: "cut_it_all", args: { x: 1 } }, { name: "set_speed", raw: "{not json" }),
      { content: "Sorry." },
    ]);
    await runDirector(runInput(model, "Speed it up", { onEvent }));
    expect(events.filter((e) => e.type === "step" || e.type === "step_result")).toEqual([
      { type: "step", tool: "cut_it_all", args: { x: 1 } },
      { type: "step_result", tool: "cut_it_all", ok: false, text: 'Error: there is no tool called "cut_it_all".' },
      { type: "step", tool: "set_speed", args: {} },
      { type: "step_result", tool: "set_speed", ok: false, text: 'Error: There is no clip "".' },
    ]);
    expect(requests[1]!.messages.at(-1)).toMatchObject({ role: "tool", content: 'Error: There is no clip "".' });
  });

  test("a failed model call ends the run with its message unchanged", async () => {
    const model = () => Promise.reject(new Error("Sign in to use AI features."));
    await expect(runDirector(runInput(model, "Cut it"))).rejects.toThrow(new Error("Sign in to use AI features."));
  });

  test("write_notes stores valid notes and announces them; invalid ones change nothing", async () => {
    const { events, onEvent } = recorder();
    const notes = { logline: "  A 30 s launch  ", genre: "launch" };
    const { model, requests } = scriptedModel([
      calls(
        plan("Brief"),
        { name: "write_notes", args: { logline: "x", genre: "launch" } },
        { name: "write_notes", args: notes },
        { name: "set_format", args: { aspect: "9:16" } },
      ),
      calls(finish("Ready.")),
    ]);
    const r = await runDirector(runInput(model, "Make a 30 s launch video", { onEvent }));
    const answers = requests[1]!.messages.filter((m) => m.role === "tool").map((m) => m.content);
    expect(answers.slice(1, 3)).toEqual([
      "Error: the notes were not saved: logline is too short: at least 3 characters. Correct it and call write_notes again.",
      "Director's notes saved. Build the video to match them.",
    ]);
    expect(events.filter((e) => e.type === "notes")).toEqual([
      { type: "notes", notes: expect.objectContaining({ logline: "A 30 s launch", genre: "launch" }) },
    ]);
    // With notes written, the length is the one problem left: the 10 s track is far from 30 s.
    expect(events.find((e) => e.type === "validation")).toEqual({
      type: "validation",
      ok: false,
      problems: ["The user asked for about 30 s but the main track is 10.0 s. Adjust with keep_segments."],
    });
    expect(r.summary).toBe("Ready.");
  });
});

describe("Stop", () => {
  test("before the first call, and an answer arriving after Stop is dropped", async () => {
    const stopped = new AbortController();
    stopped.abort();
    const { model, requests } = scriptedModel([calls(plan("x"))]);
    await expect(runDirector(runInput(model, "Cut", { signal: stopped.signal }))).rejects.toThrow(
      new Error("Cancelled"),
    );
    expect(requests).toHaveLength(0);
    const late = new AbortController();
    const { events, onEvent } = recorder();
    const slow = scriptedModel([
      () => {
        late.abort();
        return calls(plan("x"), { name: "remove_pauses" });
      },
    ]);
    await expect(runDirector(runInput(slow.model, "Cut", { signal: late.signal, onEvent }))).rejects.toThrow(
      "Cancelled",
    );
    expect(events).toEqual([]);
  });

  test("while a tool runs: that tool finishes, and no further call of the same answer runs", async () => {
    const stop = new AbortController();
    const { events, onEvent } = recorder();
    const searched: string[] = [];
    const search = async (q: string) => {
      searched.push(q);
      stop.abort();
      return [];
    };
    const { model, requests } = scriptedModel([
      calls(
        plan("x"),
        { name: "search_footage", args: { query: "price" } },
        { name: "remove_pauses" },
        { name: "search_footage", args: { query: "again" } },
      ),
    ]);
    await expect(runDirector(runInput(model, "Cut", { signal: stop.signal, onEvent, search }))).rejects.toThrow(
      "Cancelled",
    );
    expect(searched).toEqual(["price"]);
    expect(events.map((e) => (e.type === "step" || e.type === "step_result" ? `${e.type}:${e.tool}` : e.type))).toEqual(
      ["plan", "step:search_footage", "step_result:search_footage"],
    );
    expect(requests).toHaveLength(1);
  });
});

describe("the finish check", () => {
  const vertical = () => {
    const d = talkDoc();
    const s = d.sequences.s_main!;
    [s.width, s.height] = [1080, 1920];
    return d;
  };
  const forty = () => {
    const d = talkDoc();
    d.assets.a_vid!.probe!.durationUs = 60_000_000;
    track(d, "t_v1").clips = [clip("c_l", 0, 40_000_000, 0)];
    return d;
  };
  const empty = newDocument();
  const newVideo =
    "This is a new video: write the Director's notes (write_notes) with the vision you built it to, then finish.";
  const nothing =
    "Nothing on the timeline changed, but the user asked for an edit. Make the edit, or explain in finish why it isn't possible.";
  const notVertical = "The user asked for vertical video but the sequence isn't 9:16. Call set_format 9:16.";

  test.each([
    [
      "Make a 30 s launch video",
      talkDoc(),
      forty(),
      3,
      false,
      [newVideo, "The user asked for about 30 s but the main track is 40.0 s. Adjust with keep_segments."],
    ],
    [
      "Make a 30 s launch video",
      talkDoc(),
      forty(),
      3,
      true,
      ["The user asked for about 30 s but the main track is 40.0 s. Adjust with keep_segments."],
    ],
    ["Make a 30 s launch video", talkDoc(), talkDoc(), 0, false, [nothing]],
    // Within 15 % either way of the asked length.
    ["Cut it to 35 seconds", talkDoc(), forty(), 1, true, []],
    [
      "Cut it to 34 seconds",
      talkDoc(),
      forty(),
      1,
      true,
      ["The user asked for about 34 s but the main track is 40.0 s. Adjust with keep_segments."],
    ],
    // The length is checked only when something was edited.
    ["Cut it to 34 seconds", forty(), forty(), 0, true, [nothing]],
    ["Which of these clips would work as a reel?", talkDoc(), talkDoc(), 0, false, [notVertical, nothing]],
    ["Make a reel", vertical(), vertical(), 2, true, []],
    ["What does she say about prices?", talkDoc(), talkDoc(), 0, false, []],
    ["Remove the long pauses", empty, empty, 0, false, []],
    ["isko chhota karo", talkDoc(), talkDoc(), 0, false, [nothing]],
    ["make it VERTICAL for TikTok", talkDoc(), vertical(), 1, false, []],
  ])("%s (%#)", (request, before, after, ops, notes, want) => {
    expect(finishProblems(request, before, after, ops, notes)).toEqual(want);
  });

  test.each([
    ["Make a 20 s hype reel to my song", 20_000_000],
    ["cut this to 45 seconds", 45_000_000],
    ["make it 1.5 min", 90_000_000],
    // Only a length asked for the video counts: not the intro's, a title's or a pause's.
    ["a 2 minute video with a 5 s intro", 120_000_000],
    ["Remove pauses longer than 2 s", undefined],
    ["Add a 3 s title", undefined],
    ["Add a 3 s title to the reel", undefined],
    ["Add a title, then remove the pauses and cut it to 30 s", 30_000_000],
    ["Make a 30-second vertical launch video", 30_000_000],
    ["a reel of 15 s", 15_000_000],
    ["trim to 12.5secs please", 12_500_000],
    ["keep 3 minutes", 180_000_000],
    ["Remove the long pauses", undefined],
    ["the 3rd sentence, then cut to 5 seconds", 5_000_000],
    ["a 5 star review", undefined],
    // A place on the timeline is no length: the end of a range, or where something is moved to.
    ["Remove the part from 10 s to 12 s", undefined],
    ["delete from 0:10 to 15 seconds", undefined],
    ["Move the title to 30 s and cut it to 20 s", 20_000_000],
    ["shift the logo to 4 s", undefined],
  ])("requestedLength(%j) = %s", (text, us) => {
    expect(requestedLength(text)).toBe(us);
  });

  test.each([
    ["Make a 30 s launch video", true],
    ["make me a short birthday video", true],
    ["Make an epic-travel video", true],
    ["A trailer for the film", true],
    ["edit it to the beat", true],
    ["Fan   Edit of the match", true],
    ["Make the audio louder", false],
    ["Remove the long pauses", false],
    ["add a title", false],
    ["make a video.", true],
    ["make a cut; then video", false],
  ])("isNewVideoRequest(%j) = %s", (text, want) => {
    expect(isNewVideoRequest(text)).toBe(want);
  });
});

test.each([
  [undefined, {}],
  ["", {}],
  ['{"a": 1}', { a: 1 }],
  ["[1, 2]", [1, 2]],
  ["7", {}],
  ["null", {}],
  ['"text"', {}],
  ["{broken", {}],
])("parseToolArguments(%j)", (text, want) => {
  expect(parseToolArguments({ function: { name: "x", arguments: text } })).toEqual(want);
});

test.each([
  [3, 3],
  [-0.5, -0.5],
  ["3", undefined],
  [null, undefined],
  [Number.NaN, undefined],
  [Infinity, undefined],
])("finiteNumber(%s)", (v, want) => {
  expect(finiteNumber(v)).toBe(want);
});
