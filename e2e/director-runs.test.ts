// Director runs end to end on a talk: the real zuv --headless signed in to the stand-in platform server, a
// 40 s talk with three long pauses transcribed by the stand-in speech engine, and scripted models that act
// on what the tool results hand out. Before the transcript, removing pauses says to transcribe first and the
// hint's button transcribes; a title added first leaves the talk the main track, so the pauses come out of
// the talk and the cut reaches 30 s with the title kept; one Undo takes the whole run back; and a clip laid
// inside the talk, whose right-hand part the next call changes, reaches the project as the run made it.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  createProject,
  importOntoTimeline,
  ipcSession,
  keyringMissing,
  placeSpeechEngine,
  workFolder,
  zuvSession,
} from "./harness";

const work = workFolder("druns");
const clipPath = join(work, "talk.mp4");
const projects = join(work, "projects");
const answers = join(work, "answers.jsonl");

// Speech at 0–8, 12–20, 24–30 and 33–40 s; silence between (4 + 4 + 3 s).
const speaking = [
  [0, 8, "Hello and welcome to the show."],
  [12, 20, "Today the rain falls on the city."],
  [24, 30, "We walk under it."],
  [33, 40, "Thanks for watching."],
] as const;
const scenario = [
  ...speaking.flatMap(([from, to, text]) => {
    const words = text.split(" ");
    const step = ((to - from) * 1000 - 200) / words.length;
    return words.map(
      (w, i) => `segment ${Math.round(from * 1000 + i * step)} ${Math.round(from * 1000 + (i + 1) * step)} 0.9  ${w}`,
    );
  }),
  "progress 100%",
  "write",
].join("\n");

const app = zuvSession({
  work,
  platform: "signed-in",
  args: ["--dialog-answers", answers],
  before: (session) => {
    mkdirSync(projects, { recursive: true });
    const quiet = "between(t,8,12)+between(t,20,24)+between(t,30,33)";
    execFileSync("ffmpeg", [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=160x90:rate=30:duration=40",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=300:duration=40",
      "-af",
      `volume=enable='${quiet}':volume=0`,
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
      clipPath,
    ]);
    writeFileSync(answers, JSON.stringify([clipPath]) + "\n");
    placeSpeechEngine(session.keyring.env.XDG_DATA_HOME!, scenario);
  },
});

type Clip = { id: string; assetId: string; startUs: number; durationUs: number; speed?: number };
type Doc = {
  assets: Record<
    string,
    { kind: string; motion?: { params: Record<string, unknown> }; probe?: { width?: number; height?: number } }
  >;
  sequences: Record<
    string,
    { width: number; height: number; tracks: Array<{ id: string; kind: string; name: string; clips: Clip[] }> }
  >;
  activeSequenceId: string;
};

const db = () => join(projects, "Talk", "project.db");
const sql = (query: string) => execFileSync("sqlite3", ["-readonly", db(), query]).toString().trim();
const saved = (): Doc => JSON.parse(sql("SELECT json FROM document"));
const tracksOf = (doc: Doc) => doc.sequences[doc.activeSequenceId]!.tracks;

/** The label of a run's undo entry: "AI: " and the request, cut to 40 characters. */
const aiLabel = (request: string) => `AI: ${request.length > 40 ? `${request.slice(0, 40)}…` : request}`;

/** The saved document once the history holds an entry with `label`. */
async function savedAfter(label: string): Promise<Doc> {
  await expect
    .poll(() => sql(`SELECT count(*) FROM op_log WHERE label = '${label.replace(/'/g, "''")}'`), { timeout: 20_000 })
    .toBe("1");
  return saved();
}

const call = (id: string, name: string, args: unknown) => ({
  id,
  type: "function",
  function: { name, arguments: JSON.stringify(args) },
});
const reply = (...toolCalls: unknown[]) => ({ content: null, tool_calls: toolCalls });
const runs = () => app.page.getByTestId("director-run");

/** Types a request and waits for its run card to offer Keep (the run was applied), or to show `text`. */
async function ask(request: string, text?: string): Promise<void> {
  const before = await runs().count();
  await app.page.getByLabel("Request for the Director").fill(request);
  await app.page.keyboard.press("Enter");
  await expect.poll(() => runs().count()).toBe(before + 1);
  const card = runs().nth(before);
  if (text) await card.getByText(text).waitFor({ timeout: 60_000 });
  else await card.getByRole("button", { name: "Keep" }).waitFor({ timeout: 60_000 });
}

/** Presses Undo on the last run and checks that the saved project's tracks and files are those of `before`. */
async function undoRestores(request: string, before: Doc): Promise<void> {
  const card = runs().last();
  await card.getByRole("button", { name: "Undo" }).click();
  await card.getByText("Undone: the timeline is back as it was.").waitFor();
  const undone = await savedAfter(`Undo ${aiLabel(request)}`);
  expect(tracksOf(undone).map((t) => [t.id, t.clips])).toEqual(tracksOf(before).map((t) => [t.id, t.clips]));
  expect(Object.keys(undone.assets).sort()).toEqual(Object.keys(before.assets).sort());
}

/** The content of the tool messages of the last chat request the platform received. */
async function lastToolAnswers(): Promise<string[]> {
  const chats = (await app.platform.requests()).filter((r) => r.path === "/api/ai/chat");
  const body = JSON.parse(chats.at(-1)!.body) as { messages: Array<{ role: string; content: string }> };
  return body.messages.filter((m) => m.role === "tool").map((m) => m.content);
}

test(
  "untranscribed: pauses need a transcript first, and the hint's Transcribe transcribes",
  { timeout: 400_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    const page = app.page;
    await createProject(page, "Talk", projects);
    const card = await importOntoTimeline(page);
    await page.getByRole("tab", { name: "Director" }).click();

    await app.platform.control("chat", {
      clear: true,
      // The finish check sends a finish without an edit back twice; the third is taken.
      replies: [
        reply(call("p1", "make_plan", { steps: ["Cut the pauses"] }), call("p2", "remove_pauses", {})),
        ...["p3", "p4", "p5"].map((id) => reply(call(id, "finish", { summary: "Transcribe it first." }))),
      ],
    });
    await ask("Remove the long pauses", "Transcribe it first.");
    expect(await lastToolAnswers()).toContain(
      "Error: None of the clips on the timeline has been transcribed yet, so Zuv doesn't know where the pauses are. Transcribe them first.",
    );

    const hint = page.getByText("1 file isn't transcribed");
    await hint.waitFor();
    await hint.locator("..").getByRole("button", { name: "Transcribe" }).click();
    // It shows the transcript panel, where the transcript arrives; the backend holds it.
    const assetId = (await card.getAttribute("data-asset-id"))!;
    const transcript = async () =>
      (await ipcSession(page, [{ cmd: "transcript_get", args: { assetId } }])).replies[0]!.ok;
    await expect.poll(transcript, { timeout: 90_000 }).toBeTruthy();
    await page.getByRole("tab", { name: "Director" }).click();
    await expect.poll(() => page.getByText(/isn't transcribed|aren't transcribed/).count()).toBe(0);
  },
);

test(
  "a title, then the pauses out and the cut to 30 s: the title is kept, the talk is shortened on its own track; one Undo takes all back",
  { timeout: 120_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    const before = saved();
    const talkId = tracksOf(before).flatMap((t) => t.clips)[0]!.assetId;
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("t1", "make_plan", { steps: ["Put the title on", "Take the pauses out", "Cut to 30 s"] }),
          call("t2", "add_motion", { template: "text", fields: { text: "Rain on the city" }, at_sec: 0, seconds: 3 }),
          call("t3", "remove_pauses", {}),
        ),
      ],
      rules: [
        { match: "^Removed \\d+ pauses", reply: reply(call("t4", "fit_to_duration", { seconds: 30 })) },
        {
          match: "^(It is already|Tightened the pauses)",
          reply: reply(call("t5", "finish", { summary: "Titled, tightened, 30 s." })),
        },
      ],
    });
    const request = "Add a 3 s title, then remove the long pauses and cut it to 30 s";
    await ask(request);
    const card = runs().last();
    expect(await card.getByTestId("director-step").getByLabel("Done").count()).toBe(3);
    const answers = await lastToolAnswers();
    // Each tool named what it made; the pauses came out of the talk, not the title.
    expect(answers[1]).toMatch(
      /^Added "Text: Rain on the city" \((a_\w+)\) at 0\.0 s, 3\.0 s long\.\nNew files: a_\w+ .*(?:\nNew tracks: t_\w+ .*)?\nNew clips: c_\w+ \(motion graphic a_\w+, 3\.0 s at 0\.0 s on V\d\)\.$/,
    );
    expect(answers[2]).toMatch(
      /^Removed 3 pauses \(\d+\.\d s in total\)\. The main track is now \d+\.\d s long\.\nNew clips: c_\w+ \(/,
    );
    // The finish was taken at once: the 3 s of the title are no length asked of the video.
    expect(answers.some((a) => a.startsWith("Not finished yet"))).toBe(false);

    const doc = await savedAfter(aiLabel(request));
    const tracks = tracksOf(doc);
    const title = tracks
      .flatMap((t) => t.clips.map((c) => ({ ...c, track: t.id })))
      .find((c) => doc.assets[c.assetId]?.kind === "motion")!;
    expect(title).toMatchObject({ startUs: 0, durationUs: 3_000_000 });
    const talk = tracks.filter((t) => t.clips.some((c) => c.assetId === talkId));
    expect(talk).toHaveLength(1);
    expect(talk[0]!.id).not.toBe(title.track);
    expect(talk[0]!.clips.every((c) => c.assetId === talkId)).toBe(true);
    const end = Math.max(...talk[0]!.clips.map((c) => c.startUs + c.durationUs));
    expect(end).toBeGreaterThan(25_500_000);
    expect(end).toBeLessThan(32_400_000);

    await undoRestores(request, before);
  },
);

test(
  "a clip laid inside the talk and its right-hand part changed in the same run reach the project as the run made them",
  { timeout: 120_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    const before = saved();
    const v1 = tracksOf(before).find((t) => t.clips.length > 0)!;
    const talk = v1.clips[0]!;
    const insert = {
      type: "clip.add",
      trackId: v1.id,
      clip: {
        id: "c_insert",
        assetId: talk.assetId,
        startUs: 10_000_000,
        durationUs: 2_000_000,
        sourceInUs: 0,
        gainDb: 0,
        muted: false,
        fadeInUs: 0,
        fadeOutUs: 0,
        fit: "fit",
        origin: "ai",
      },
    };
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("i1", "make_plan", { steps: ["Lay the opening line in the middle", "Speed up what follows"] }),
          call("i2", "edit_timeline", { ops: [insert] }),
        ),
      ],
      rules: [
        {
          match: "^Applied 1 timeline operation\\.\\nNew clips: c_insert \\([^)]*\\), (c_\\w+) \\(",
          reply: reply(call("i3", "set_speed", { clip_id: "{1}", speed: 2 })),
        },
        {
          match: "^Set (c_\\w+) to 2× speed",
          reply: reply(call("i4", "finish", { summary: "Laid the opening line in the middle." })),
        },
      ],
    });
    const request = "Put the opening line in the middle and speed up what follows";
    await ask(request);
    const answers = await lastToolAnswers();
    const right = /^Set (c_\w+) to 2× speed/.exec(answers.at(-1)!)![1]!;
    const doc = await savedAfter(aiLabel(request));
    const clips = tracksOf(doc).find((t) => t.id === v1.id)!.clips;
    expect(clips.map((c) => [c.id, c.startUs, c.speed ?? 1])).toEqual([
      [talk.id, 0, 1],
      ["c_insert", 10_000_000, 1],
      [right, 12_000_000, 2],
    ]);
    expect(await runs().last().textContent()).not.toContain("nothing was applied");
  },
);

test(
  "answers a model can act on: refused notes name their field and limit, a word list is taken, fit without seconds changes nothing, a cut-off call is told so, and lengths of a pause or a title are no length of the video",
  { timeout: 120_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("e1", "make_plan", { steps: ["Note the brief", "Put the words on", "Take the long pauses out"] }),
          call("e2", "write_notes", { logline: "A".repeat(250), genre: "talking" }),
          call("e3", "write_notes", {
            logline: "A talk about rain",
            genre: "talking",
            structure: [{ part: "Open", seconds: 700, purpose: "The hook" }],
          }),
          call("e4", "fit_to_duration", {}),
          call("e5", "add_motion", { template: "word-flash", fields: { words: ["Rain", "falls", "here"] }, at_sec: 1 }),
        ),
        // An answer that ran out of tokens in the middle of its call's arguments.
        {
          content: null,
          finish_reason: "length",
          tool_calls: [
            {
              id: "e6",
              type: "function",
              function: { name: "edit_timeline", arguments: '{"ops":[{"type":"clip.update","clipId":"c_' },
            },
          ],
        },
        reply(call("e7", "remove_pauses", { min_pause_ms: 2000 })),
      ],
      rules: [
        { match: "^Removed \\d+ pauses", reply: reply(call("e8", "finish", { summary: "Words on, pauses out." })) },
      ],
    });
    const request = "Remove the pauses longer than 2 s and add a 3 s title with the words Rain falls here";
    await ask(request);
    const answers = await lastToolAnswers();
    expect(answers.slice(1, 6)).toEqual([
      "Error: the notes were not saved: logline is too long: it may have at most 240 characters. Correct it and call write_notes again.",
      "Error: the notes were not saved: structure.0.seconds is too large: at most 600. Correct it and call write_notes again.",
      "Error: fit_to_duration needs seconds: the length to reach, a number of seconds (at least 1). Nothing was changed.",
      expect.stringMatching(/^Added "[^"]+" \(a_\w+\) at 1\.0 s, [\d.]+ s long\.\n/),
      "Your last call was cut off; send fewer operations per call.",
    ]);
    expect(answers[6]).toMatch(/^Removed \d+ pauses/);
    // The finish was taken at once: neither the pause nor the title read as the video's length.
    expect(answers.some((a) => a.startsWith("Not finished yet"))).toBe(false);
    await expect.poll(() => runs().last().textContent()).toContain("Words on, pauses out.");

    // What every call asked of the platform: room for 60 operations, and the units of a position.
    const chats = (await app.platform.requests()).filter((r) => r.path === "/api/ai/chat");
    const body = JSON.parse(chats.at(-1)!.body) as {
      max_tokens: number;
      messages: Array<{ content: string }>;
      tools: Array<{
        function: { name: string; parameters: { properties: Record<string, { description?: string }> } };
      }>;
    };
    expect(body.max_tokens).toBe(6000);
    const units = /Positions: the x and y fields of motion templates are % of the frame from its centre \(-50 to 50/;
    expect(body.messages[0]!.content).toMatch(units);
    expect(body.messages[0]!.content).toContain("use those ids in later calls");
    const fields = body.tools.find((t) => t.function.name === "add_motion")!.function.parameters.properties.fields;
    expect(fields!.description).toMatch(units);

    const doc = await savedAfter(aiLabel(request));
    const flash = Object.values(doc.assets).find((a) => a.kind === "motion" && a.motion?.params.words !== undefined);
    expect(flash?.motion?.params.words).toBe("Rain\nfalls\nhere");
    // Notes were never saved, so none reached the project.
    expect(sql("SELECT count(*) FROM meta WHERE key = 'director_notes'")).toBe("0");
  },
);

test(
  "a title, animated by the clip id add_motion handed out, then the best lines kept and the frame made vertical: the cut replaces the talk on its own track, the title stays, laid out for the new frame, the next call's project shows it; one Undo takes all back",
  { timeout: 120_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    const before = saved();
    const talkId = Object.entries(before.assets).find(([, a]) => a.kind === "video")![0];
    type Sentence = { i: number; text: string };
    const [got] = (await ipcSession(app.page, [{ cmd: "transcript_get", args: { assetId: talkId } }])).replies;
    const sentences = (got!.ok as { sentences: Sentence[] }).sentences;
    const from = sentences.find((s) => s.text.includes("rain"))!.i;
    const to = sentences.find((s) => s.text.includes("walk"))!.i;
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("k1", "make_plan", { steps: ["Title it", "Keep the lines about the rain"] }),
          call("k2", "add_motion", { template: "text", fields: { text: "Rain on the city" }, at_sec: 0, seconds: 3 }),
        ),
      ],
      rules: [
        {
          match: '^Added "[^"]*" \\((a_\\w+)\\)[\\s\\S]*^New clips: (c_\\w+) \\(motion graphic',
          reply: reply(
            call("k3", "animate_clip", { clip_id: "{2}", preset: "pop-in" }),
            call("k4", "keep_segments", { segments: [{ asset_id: talkId, from_sentence: from, to_sentence: to }] }),
            call("k5", "set_format", { aspect: "9:16" }),
          ),
        },
        { match: "^Changed the format to Vertical", reply: reply(call("k6", "finish", { summary: "Kept the rain." })) },
      ],
    });
    const request = "Put a title on and keep only the lines about the rain";
    await ask(request);
    const answers = await lastToolAnswers();
    const titleClip = /^New clips: (c_\w+) \(motion graphic/m.exec(answers[1]!)![1]!;
    expect(answers[2]).toBe(`Animated ${titleClip} with "Pop in".`);
    expect(answers[3]).toMatch(/^Built the cut from 1 segment: \d+\.\d s long\.\nNew clips: c_\w+ \(/);
    // The project the model read before its second call already held the title, by the ids it was given.
    const chats = (await app.platform.requests()).filter((r) => r.path === "/api/ai/chat");
    const second = JSON.parse(chats.at(-2)!.body) as { messages: Array<{ role: string; content: string }> };
    expect(second.messages[1]!.content).toContain(`[${titleClip}] a_`);

    const doc = await savedAfter(aiLabel(request));
    const tracks = tracksOf(doc);
    const titleTrack = tracks.find((t) => t.clips.some((c) => c.id === titleClip))!;
    const title = titleTrack.clips.find((c) => c.id === titleClip) as Clip & { keyframes?: unknown[] };
    expect(title.keyframes?.length).toBeGreaterThan(0);
    // Made for the wide frame, the title was laid out again for the vertical one.
    const seq = doc.sequences[doc.activeSequenceId]!;
    expect([seq.width, seq.height]).toEqual([1080, 1920]);
    const probe = doc.assets[title.assetId]!.probe;
    expect([probe?.width, probe?.height]).toEqual([1080, 1920]);
    const talk = tracks.filter((t) => t.clips.some((c) => c.assetId === talkId));
    expect(talk).toHaveLength(1);
    expect(talk[0]!.id).not.toBe(titleTrack.id);
    expect(talk[0]!.clips.every((c) => c.assetId === talkId && c.startUs >= 0)).toBe(true);
    // Sentences 12–20 s and 24–30 s with 120 ms around them, the pause between taken out: about 14 s.
    const end = Math.max(...talk[0]!.clips.map((c) => c.startUs + c.durationUs));
    expect(end).toBeGreaterThan(12_000_000);
    expect(end).toBeLessThan(17_000_000);

    await undoRestores(request, before);
  },
);

test(
  "with the talk taken off the timeline, the kept lines go on the free lowest track and every graphic above stays",
  { timeout: 120_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    const before = saved();
    const talkId = Object.entries(before.assets).find(([, a]) => a.kind === "video")![0];
    const tracks = tracksOf(before);
    const talkClips = tracks.flatMap((t) => t.clips).filter((c) => c.assetId === talkId);
    const placed = (t: Doc["sequences"][string]["tracks"][number]) => t.clips.map((c) => [t.id, c.id, c.startUs]);
    // The titles and the word flash of the runs before, on the tracks above the talk.
    const graphicsBefore = tracks.filter((t) => !t.clips.some((c) => c.assetId === talkId)).flatMap(placed);
    expect(graphicsBefore.length).toBeGreaterThan(0);
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("s1", "make_plan", { steps: ["Start over from the first line"] }),
          call("s2", "edit_timeline", {
            ops: [{ type: "clip.delete", clipIds: talkClips.map((c) => c.id), ripple: false }],
          }),
          call("s3", "keep_segments", { segments: [{ asset_id: talkId, from_sentence: 0, to_sentence: 0 }] }),
        ),
      ],
      rules: [
        { match: "^Built the cut from 1 segment", reply: reply(call("s4", "finish", { summary: "Started over." })) },
      ],
    });
    const request = "Start over from the first line only";
    await ask(request);
    const doc = await savedAfter(aiLabel(request));
    const lowest = tracksOf(doc)
      .filter((t) => t.kind === "video")
      .at(-1)!;
    expect(lowest.clips.length).toBeGreaterThan(0);
    expect(lowest.clips.every((c) => c.assetId === talkId)).toBe(true);
    expect(
      tracksOf(doc)
        .filter((t) => t.id !== lowest.id)
        .flatMap(placed),
    ).toEqual(graphicsBefore);
  },
);
