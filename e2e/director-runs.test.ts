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
  assets: Record<string, { kind: string; motion?: { params: Record<string, unknown> } }>;
  sequences: Record<string, { tracks: Array<{ id: string; kind: string; name: string; clips: Clip[] }> }>;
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

    await card.getByRole("button", { name: "Undo" }).click();
    await card.getByText("Undone: the timeline is back as it was.").waitFor();
    const undone = await savedAfter(`Undo ${aiLabel(request)}`);
    expect(tracksOf(undone).map((t) => [t.id, t.clips])).toEqual(tracksOf(before).map((t) => [t.id, t.clips]));
    expect(Object.keys(undone.assets).sort()).toEqual(Object.keys(before.assets).sort());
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
