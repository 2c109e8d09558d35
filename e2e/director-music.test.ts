// The Director's music edit end to end: the real zuv --headless signed in to the stand-in platform server,
// whose scripted model asks for a hype reel. A click track and two clips are imported and prepared (the
// backend's beat analysis runs on the song), the Director cuts the clips on the song's beats, and the cut
// reaches the saved project; then a text graphic the Director adds lands on the timeline.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createProject, ipcSession, keyringMissing, workFolder, zuvSession } from "./harness";

const work = workFolder("dmusic");
const media = join(work, "media");
const projects = join(work, "projects");
const answers = join(work, "answers.jsonl");
const song = join(media, "Click track.wav");
const clipA = join(media, "Bars.mp4");
const clipB = join(media, "Counter.mp4");

/** Asset id by file name, as the media panel shows them. */
const ids: Record<string, string> = {};

const ffmpeg = (...args: string[]) => execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args]);

const app = zuvSession({
  work,
  platform: "signed-in",
  args: ["--dialog-answers", answers],
  before: () => {
    mkdirSync(media, { recursive: true });
    mkdirSync(projects, { recursive: true });
    // 24 s at 120 BPM: a low thump with a click on every beat, louder on the first of each four.
    const beat = "exp(-30*mod(t\\,0.5))*(0.6*sin(2*PI*90*t)+0.25*sin(2*PI*2200*t))*(1+0.6*lt(mod(t\\,2)\\,0.5))";
    ffmpeg("-f", "lavfi", "-i", `aevalsrc=exprs='0.5*${beat}':s=22050:d=24`, "-c:a", "pcm_s16le", song);
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=320x180:rate=30:duration=6",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      clipA,
    );
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=320x180:rate=30:duration=6",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      clipB,
    );
    writeFileSync(answers, JSON.stringify([[song, clipA, clipB]]));
  },
});

/** A new project with the song and both clips imported and prepared; their asset ids noted. */
async function prepareProject(): Promise<void> {
  await createProject(app.page, "Reel", projects);
  await app.page.getByRole("button", { name: "Import" }).click();
  const states = () =>
    app.page
      .locator('[data-testid="media-card"]')
      .evaluateAll((cards) => cards.map((c) => `${c.getAttribute("data-state")}: ${c.textContent}`));
  await expect
    .poll(states, { timeout: 200_000 })
    .toEqual([expect.stringMatching(/^ready/), expect.stringMatching(/^ready/), expect.stringMatching(/^ready/)]);
  for (const card of await app.page.locator('[data-testid="media-card"]').all()) {
    const text = (await card.textContent()) ?? "";
    const name = ["Click track", "Bars", "Counter"].find((n) => text.includes(n))!;
    ids[name] = (await card.getAttribute("data-asset-id"))!;
  }
  await app.page.getByRole("tab", { name: "Director" }).click();
}

type Clip = {
  id: string;
  assetId: string;
  startUs: number;
  durationUs: number;
  sourceInUs: number;
  muted: boolean;
  look?: string;
};
type Doc = {
  assets: Record<string, { kind: string }>;
  sequences: Record<
    string,
    {
      width: number;
      height: number;
      fps: { num: number; den: number };
      tracks: Array<{ id: string; kind: string; clips: Clip[] }>;
    }
  >;
  activeSequenceId: string;
};

const db = () => join(projects, "Reel", "project.db");
const sql = (query: string) => execFileSync("sqlite3", ["-readonly", db(), query]).toString().trim();

/** The saved document once the history holds an entry with `label`. */
async function savedAfter(label: string): Promise<Doc> {
  await expect
    .poll(() => sql(`SELECT count(*) FROM op_log WHERE label = '${label.replace(/'/g, "''")}'`), { timeout: 20_000 })
    .toBe("1");
  // The document is saved with its log entry, in one transaction.
  return JSON.parse(sql("SELECT json FROM document"));
}

/** The label of a run's undo entry: "AI: " and the request, cut to 40 characters. */
const aiLabel = (request: string) => `AI: ${request.length > 40 ? `${request.slice(0, 40)}…` : request}`;

/** Types a request into the Director and waits for its run to end in review (applied, with Keep and Undo). */
async function ask(request: string): Promise<void> {
  const runs = app.page.getByTestId("director-run");
  const before = await runs.count();
  await app.page.getByLabel("Request for the Director").fill(request);
  await app.page.keyboard.press("Enter");
  await expect.poll(() => runs.count()).toBe(before + 1);
  await runs.nth(before).getByRole("button", { name: "Keep" }).waitFor({ timeout: 60_000 });
}

const call = (id: string, name: string, args: unknown) => ({
  id,
  type: "function",
  function: { name, arguments: JSON.stringify(args) },
});
const reply = (...toolCalls: unknown[]) => ({ content: null, tool_calls: toolCalls });

test(
  "a song with rhythm and two clips become a beat-cut reel whose cuts lie on the song's beats",
  { timeout: 330_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    await prepareProject();
    const songId = ids["Click track"]!;
    const footage = [ids.Bars!, ids.Counter!];
    const [rhythmReply] = (await ipcSession(app.page, [{ cmd: "rhythm_get", args: { assetId: songId } }])).replies;
    const rhythm = rhythmReply.ok as { bpm: number; beats: Array<{ tUs: number }> };
    expect(rhythm.beats.length).toBeGreaterThanOrEqual(40);

    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("c1", "make_plan", { steps: ["Read the song", "Cut the clips on its beats", "Go vertical"] }),
          call("c2", "write_notes", {
            logline: "A 20 s hype reel cut on the beat",
            genre: "reel",
            lengthSec: 20,
            aspect: "9:16",
          }),
          call("c3", "analyze_music", { asset_id: songId }),
          call("c4", "make_music_edit", {
            music_asset_id: songId,
            footage_asset_ids: footage,
            seconds: 20,
            style: "hype",
          }),
          call("c5", "set_format", { aspect: "9:16" }),
        ),
        reply(call("c6", "finish", { summary: "Cut your clips on the beat of the song, vertical." })),
      ],
    });
    const request = "Make a 20 s hype reel to my song";
    await ask(request);
    const card = app.page.getByTestId("director-run").last();
    expect(await card.textContent()).toContain("Cut your clips on the beat of the song, vertical.");
    expect(await card.getByTestId("director-step").count()).toBe(4);

    // The model was told what the tools did: the beat analysis and the montage, in the platform's own records.
    const chats = (await app.platform.requests()).filter((r) => r.path === "/api/ai/chat");
    expect(chats).toHaveLength(2);
    expect(chats[1]!.body).toContain(`BPM, ${rhythm.beats.length} beats, 24.0 s long.`);
    expect(chats[1]!.body).toMatch(/Cut \d+ shots to \\"Click track.wav\\" \(\d+ BPM\)/);

    const doc = await savedAfter(`AI: ${request}`);
    const seq = doc.sequences[doc.activeSequenceId]!;
    expect([seq.width, seq.height]).toEqual([1080, 1920]);
    const all = seq.tracks.flatMap((t) => t.clips.map((c) => ({ ...c, track: t })));
    const songClip = all.find((c) => c.assetId === songId)!;
    expect(songClip.track.kind).toBe("audio");
    const cuts = all.filter((c) => footage.includes(c.assetId)).sort((a, b) => a.startUs - b.startUs);
    expect(cuts.length).toBeGreaterThanOrEqual(8);
    expect(new Set(cuts.map((c) => c.track.id)).size).toBe(1);
    expect(new Set(cuts.map((c) => c.assetId))).toEqual(new Set(footage));
    expect(cuts.every((c) => c.muted && c.look === "punchy")).toBe(true);
    // Every cut, in the song's own time, is one of its beats (to the frame the timeline snaps it to).
    const halfFrame = (seq.fps.den * 1_000_000) / seq.fps.num / 2;
    for (const c of cuts) {
      const inSong = c.startUs + songClip.sourceInUs;
      const nearest = Math.min(...rhythm.beats.map((b) => Math.abs(b.tUs - inSong)));
      expect(nearest, `the cut at ${c.startUs} µs`).toBeLessThanOrEqual(halfFrame + 1);
    }
    // Back to back from 0, about as long as asked, the song under the whole of it.
    cuts.forEach((c, i) => i > 0 && expect(c.startUs).toBe(cuts[i - 1]!.startUs + cuts[i - 1]!.durationUs));
    const end = cuts.at(-1)!.startUs + cuts.at(-1)!.durationUs;
    expect(Math.abs(end - 20_000_000)).toBeLessThanOrEqual(3_000_000);
    expect([songClip.startUs, songClip.durationUs]).toEqual([0, end]);
  },
);

test(
  "a lower third the Director adds lands on the timeline and shows in the preview",
  { timeout: 120_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("m1", "make_plan", { steps: ["Put the name on screen"] }),
          call("m2", "add_motion", {
            template: "lower-third",
            fields: { name: "Zuv", role: "The editor" },
            at_sec: 1,
            seconds: 3,
          }),
        ),
        reply(call("m3", "finish", { summary: "Added the name as a lower third." })),
      ],
    });
    const request = "Add a lower third that says Zuv";
    await ask(request);
    const doc = await savedAfter(`AI: ${request}`);
    const seq = doc.sequences[doc.activeSequenceId]!;
    const graphic = seq.tracks.flatMap((t) => t.clips).find((c) => doc.assets[c.assetId]?.kind === "motion")!;
    expect(graphic).toMatchObject({ startUs: 1_000_000, durationUs: 3_000_000 });
    const clip = app.page.locator(`[data-testid="timeline-clip"][data-clip-id="${graphic.id}"]`);
    await clip.waitFor();

    // The playhead into the middle of the graphic: the preview draws the name bar live.
    const ruler = app.page.getByTestId("timeline-ruler");
    const [c, r] = [(await clip.boundingBox())!, (await ruler.boundingBox())!];
    await ruler.click({ position: { x: c.x + c.width / 2 - r.x, y: 10 } });
    await expect
      .poll(async () => Number(await app.page.getByTestId("preview-time").getAttribute("data-us")))
      .toSatisfy((us: number) => us > 1_500_000 && us < 3_500_000);
    const lit = () =>
      app.page.getByTestId("preview-motion").evaluate((canvas: HTMLCanvasElement) => {
        const px = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
        let n = 0;
        for (let i = 0; i < px.length; i += 4) if (px[i + 3]! > 200 && px[i]! > 200) n++;
        return n;
      });
    // The name in white on its bar: a few dozen pixels in the small portrait preview.
    await expect.poll(lit, { timeout: 30_000 }).toBeGreaterThan(20);
  },
);

test(
  "a title, a montage of the shot list_shots named, the first cut slowed by the id the montage handed out and punches on its own frames; one Undo takes it all back",
  { timeout: 180_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    const songId = ids["Click track"]!;
    const before = JSON.parse(sql("SELECT json FROM document")) as Doc;
    const tracksBefore = before.sequences[before.activeSequenceId]!.tracks;
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("r1", "make_plan", {
            steps: ["Title", "Pick the shots", "Cut on the beat", "Slow the first shot", "Punch on the beats"],
          }),
          call("r2", "write_notes", {
            logline: "A 20 s reel under a title",
            genre: "reel",
            lengthSec: 20,
            aspect: "9:16",
          }),
          call("r3", "add_motion", { template: "text", fields: { text: "Rain" }, at_sec: 0, seconds: 3 }),
          call("r4", "list_shots", { asset_ids: [ids.Bars!] }),
        ),
      ],
      rules: [
        // A shot id exactly as list_shots wrote it, with the other clip's file id.
        {
          match: "^(a_\\w+#-?\\d+) \\[",
          reply: reply(
            call("r5", "set_format", { aspect: "9:16" }),
            call("r6", "make_music_edit", {
              music_asset_id: songId,
              footage_asset_ids: ["{1}", ids.Counter!],
              seconds: 20,
              style: "hype",
            }),
          ),
        },
        // The first clip the montage made, by the id its answer gave.
        {
          match: "^Cut \\d+ shots[^\\n]*\\nNew clips: (c_\\w+) \\(",
          reply: reply(call("r7", "set_speed", { clip_id: "{1}", speed: 0.5 }), call("r8", "punch_on_beats", {})),
        },
        {
          match: "^Added \\d+ punches on the beats\\.",
          reply: reply(call("r9", "finish", { summary: "A titled reel, the first shot slowed." })),
        },
      ],
    });
    const request = "Put a title on a 20 s hype reel to my song, slow the first shot and punch on the beats";
    await ask(request);
    const card = app.page.getByTestId("director-run").last();
    expect(await card.textContent()).toContain("A titled reel, the first shot slowed.");

    const doc = await savedAfter(aiLabel(request));
    const seq = doc.sequences[doc.activeSequenceId]!;
    const all = seq.tracks.flatMap((t) => t.clips.map((c) => ({ ...c, track: t })));
    // Both titles are there: the lower third of the test before and the new one.
    expect(all.filter((c) => doc.assets[c.assetId]?.kind === "motion")).toHaveLength(2);
    const cuts = all
      .filter((c) => c.assetId === ids.Bars || c.assetId === ids.Counter)
      .sort((a, b) => a.startUs - b.startUs);
    expect(cuts.length).toBeGreaterThanOrEqual(8);
    expect(cuts[0]).toMatchObject({ startUs: 0, speed: 0.5 });
    // Every punch falls on a beat the cuts share, never in the frames just before the next cut.
    type Punched = (typeof cuts)[number] & { punches?: Array<{ atUs: number }> };
    for (const c of cuts as Punched[])
      for (const p of c.punches ?? []) expect(p.atUs, c.id).toBeLessThanOrEqual(c.durationUs - 300_000);
    expect(cuts.some((c) => ((c as Punched).punches ?? []).some((p) => p.atUs === 0))).toBe(true);
    // The titles were not named, so they do not punch.
    const titles = all.filter((c) => doc.assets[c.assetId]?.kind === "motion") as Punched[];
    expect(titles.map((c) => c.punches ?? [])).toEqual([[], []]);

    await card.getByRole("button", { name: "Undo" }).click();
    await card.getByText("Undone: the timeline is back as it was.").waitFor();
    const undone = await savedAfter(`Undo ${aiLabel(request)}`);
    expect(undone.sequences[undone.activeSequenceId]!.tracks.map((t) => [t.id, t.clips])).toEqual(
      tracksBefore.map((t) => [t.id, t.clips]),
    );
    expect(Object.keys(undone.assets).sort()).toEqual(Object.keys(before.assets).sort());
  },
);

test(
  "a graphic on the track a montage takes moves up out of its way, and the answer names it",
  { timeout: 120_000 },
  async (ctx) => {
    if (keyringMissing.length) return ctx.skip(`needs ${keyringMissing.join(", ")}`);
    const songId = ids["Click track"]!;
    const before = JSON.parse(sql("SELECT json FROM document")) as Doc;
    const seqBefore = before.sequences[before.activeSequenceId]!;
    const lowest = seqBefore.tracks.filter((t) => t.kind === "video").at(-1)!;
    const graphic = seqBefore.tracks.flatMap((t) => t.clips).find((c) => before.assets[c.assetId]?.kind === "motion")!;
    await app.platform.control("chat", {
      clear: true,
      replies: [
        reply(
          call("g1", "make_plan", { steps: ["Park the name after the reel", "Recut it calmer"] }),
          call("g2", "edit_timeline", {
            ops: [{ type: "clip.move", clipId: graphic.id, trackId: lowest.id, startUs: 30_000_000 }],
          }),
          call("g3", "make_music_edit", { music_asset_id: songId, seconds: 12, style: "chill" }),
        ),
      ],
      rules: [
        {
          match: "Kept the graphic (c_\\w+) by moving it up to (\\w+), above the montage\\.",
          reply: reply(call("g4", "finish", { summary: "Recut it calmer; the name stays after it." })),
        },
      ],
    });
    const request = "Move the name to 30 s and recut it as a 12 s chill edit";
    await ask(request);
    const card = app.page.getByTestId("director-run").last();
    expect(await card.textContent()).toContain("Recut it calmer; the name stays after it.");

    const doc = await savedAfter(aiLabel(request));
    const seq = doc.sequences[doc.activeSequenceId]!;
    const footageTrack = seq.tracks.find((t) => t.id === lowest.id)!;
    expect(footageTrack.clips.length).toBeGreaterThan(2);
    expect(footageTrack.clips.every((c) => c.assetId === ids.Bars || c.assetId === ids.Counter)).toBe(true);
    const kept = seq.tracks.find((t) => t.clips.some((c) => c.id === graphic.id))!;
    expect(kept.id).not.toBe(lowest.id);
    expect(kept.clips.find((c) => c.id === graphic.id)).toMatchObject({ startUs: 30_000_000 });
    // A song, silent clips and graphics leave nothing to transcribe: the Director's hint does not ask for it.
    await expect.poll(() => app.page.getByText(/isn't transcribed|aren't transcribed/).count()).toBe(0);
  },
);
