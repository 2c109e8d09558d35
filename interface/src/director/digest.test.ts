import { describe, expect, test } from "vitest";
import { newDocument, type Asset } from "@/foundations";
import { activeSeq, clip, track } from "@/foundations/testing";
import { clipEffectsText, historyBlock, projectDigest } from "./digest";
import type { DirectorMediaMap } from "./media";
import { parseNotes } from "./notes";
import { sentence, talkDoc, talkMedia } from "./testing";

const now = { playheadUs: 4_250_000, selection: ["c_talk"], notes: null, myAnimations: [] };

const shot = (idx: number, startS: number, endS: number, sharpness: number) => ({
  idx,
  startUs: startS * 1_000_000,
  endUs: endS * 1_000_000,
  motion: 0.4,
  brightness: 0.5,
  contrast: 0.5,
  colorfulness: 0.5,
  sharpness,
  bestUs: startS * 1_000_000,
});

describe("the project digest", () => {
  test("a fixture project: every heading in order, with the library, notes, music, shots, timeline, transcript and now", () => {
    const doc = talkDoc();
    const seq = activeSeq(doc);
    seq.fps = { num: 30000, den: 1001 };
    track(doc, "t_a1").clips = [clip("c_song", 0, 5_000_000, 0, { assetId: "a_aud", gainDb: -3 })];
    track(doc, "t_a1").locked = true;
    track(doc, "t_a1").muted = true;
    const media: DirectorMediaMap = {
      ...talkMedia(),
      a_aud: {
        sentences: [],
        silences: [],
        transcribed: false,
        music: {
          bpm: 119.6,
          beats: Array.from({ length: 8 }, (_, i) => ({
            tUs: i * 500_000,
            downbeat: i % 4 === 0,
            strength: 1,
            energy: 0.5,
          })),
          sections: [
            { startUs: 0, endUs: 2_000_000, energy: 0.2, label: "low" },
            { startUs: 2_000_000, endUs: 5_000_000, energy: 0.8, label: "high" },
          ],
          dropUs: 2_000_000,
        },
      },
    };
    media.a_vid!.shots = [shot(0, 0, 4, 0.2), shot(1, 4, 10, 0.8)];
    const notes = parseNotes({ logline: "A calm talk about prices", genre: "talking", tone: ["calm", "clear"] });
    const myAnimations = [{ id: "my-pop", name: "My pop", kind: "in" as const, description: "", keys: [] }];
    expect(projectDigest(doc, media, { ...now, notes, myAnimations })).toBe(
      [
        "SEQUENCE",
        '"Main" 1920x1080 at 29.97 fps, 10.0 s long',
        "",
        "MEDIA LIBRARY: every imported file, on the timeline or not (id, kind, length, picture size, transcript)",
        'a_vid  video  10.0 s  1920x1080  transcribed, 3 sentences  "Interview.mp4"',
        'a_aud  audio  5.0 s  NOT transcribed  "Music.mp3"',
        'a_img  image  still  512x512  no speech  "Logo.png"',
        "",
        "MY ANIMATIONS (the user's own animate_clip presets)",
        "my-pop (in): My pop",
        "",
        "DIRECTOR'S NOTES (your vision for this project: keep to it)",
        "logline: A calm talk about prices\ngenre: talking\ntone: calm, clear",
        "",
        "MUSIC (id: tempo, sections, drop; times in the file)",
        "a_aud: 120 BPM; 0.0–2.0 low, 2.0–5.0 high; drop at 2.0 s",
        "",
        "SHOTS (id: count; best shots as id#n [file times] quality; use list_shots for all)",
        "a_vid: 2 shots; best #1 [4.0–10.0] 0.81, #0 [0.0–4.0] 0.54",
        "",
        "TIMELINE (track: clips as [clip id] asset @ timeline start–end s (file in–out s) {what's applied})",
        't_v2 video "V2": empty',
        't_v1 video "V1": [c_talk] a_vid @ 0.0–10.0 (file 0.0–10.0)',
        't_a1 audio "A1" (locked, muted): [c_song] a_aud @ 0.0–5.0 (file 0.0–5.0) {-3 dB}',
        't_a2 audio "A2": empty',
        "",
        "TRANSCRIPT a_vid (sentence number [start–end s in the file] text; pauses ≥0.5 s: 1)",
        "0 [0.0–2.0] Hello and welcome.",
        "1 [3.0–6.0] Today we talk about pricing.",
        "2 [6.2–10.0] Let's begin.",
        "",
        "NOW",
        "playhead at 4.3 s; selected clips: c_talk",
      ].join("\n"),
    );
  });

  test("an empty project, a song of 7 beats, a 24 fps sequence and no selection", () => {
    const doc = newDocument();
    activeSeq(doc).fps = { num: 24, den: 1 };
    doc.assets.a_aud = {
      id: "a_aud",
      kind: "audio",
      name: "Song.mp3",
      path: "/s.mp3",
      probe: { durationUs: 1_000_000 },
    };
    const media: DirectorMediaMap = {
      a_aud: {
        sentences: [],
        silences: [],
        transcribed: false,
        music: {
          bpm: 90,
          beats: Array.from({ length: 7 }, (_, i) => ({ tUs: i, downbeat: false, strength: 1, energy: 1 })),
          sections: [],
          dropUs: null,
        },
      },
    };
    const text = projectDigest(doc, media, { ...now, selection: [] });
    expect(text).toContain('"Main" 1920x1080 at 24 fps, 0.0 s long');
    expect(text).not.toContain("MUSIC");
    expect(
      text
        .split("\n")
        .filter((l) => l.startsWith("t_"))
        .every((l) => l.endsWith(": empty")),
    ).toBe(true);
    expect(text.endsWith("selected clips: none")).toBe(true);
    delete doc.assets.a_aud;
    expect(projectDigest(doc, {}, now)).toContain("(nothing imported yet)");
    expect(projectDigest({ ...doc, activeSequenceId: "s_gone" }, {}, now)).toBe("There is no active sequence.");
  });

  test("500 sentences in all: the transcripts on the timeline first, the rest only named", () => {
    const doc = talkDoc();
    const extra = (id: string): Asset => ({
      id,
      kind: "audio",
      name: `${id}.wav`,
      path: `/${id}.wav`,
      probe: { durationUs: 600_000_000 },
    });
    doc.assets.a_off = extra("a_off");
    doc.assets.a_on = extra("a_on");
    track(doc, "t_a1").clips = [clip("c_on", 0, 1_000_000, 0, { assetId: "a_on" })];
    const many = (): DirectorMediaMap[string] => ({
      sentences: Array.from({ length: 300 }, (_, i) => sentence(i, i, i + 0.5)),
      silences: [],
      transcribed: true,
    });
    // The one off the timeline comes first in the map, but is shown last.
    const media: DirectorMediaMap = { a_off: many(), a_vid: many(), a_on: many() };
    const lines = projectDigest(doc, media, now).split("\n");
    const heading = (id: string) => lines.findIndex((l) => l.startsWith(`TRANSCRIPT ${id} `));
    expect(heading("a_vid")).toBeLessThan(heading("a_on"));
    expect(heading("a_on")).toBeLessThan(heading("a_off"));
    expect(lines.slice(heading("a_vid") + 1, heading("a_vid") + 302).filter((l) => /^\d+ \[/.test(l))).toHaveLength(
      300,
    );
    expect(lines[heading("a_on") + 200]).toBe("199 [199.0–199.5] Sentence 199.");
    expect(lines[heading("a_on") + 201]).toBe("… 100 more sentences: use get_transcript to read them.");
    expect(lines[heading("a_off") + 1]).toBe("… 300 more sentences: use get_transcript to read them.");
    expect(lines.filter((l) => /^\d+ \[/.test(l))).toHaveLength(500);
  });

  test("a motion graphic shows its template and at most 300 characters of its parameters", () => {
    const doc = talkDoc();
    const scene = {
      version: 1 as const,
      durationUs: 3_000_000,
      background: { kind: "none" as const },
      layers: [],
      motionBlur: true,
    };
    doc.assets.a_mg = {
      id: "a_mg",
      kind: "motion",
      name: "Title",
      path: "",
      motion: { template: "text", params: { text: "x".repeat(400) }, scene },
    };
    const line = projectDigest(doc, {}, now)
      .split("\n")
      .find((l) => l.startsWith("a_mg"))!;
    expect(line).toBe(
      `a_mg  motion  3.0 s  motion graphic "text" ${JSON.stringify({ text: "x".repeat(400) }).slice(0, 300)}  "Title"`,
    );
  });
});

test.each([
  [{}, ""],
  [{ fit: "fill", look: "warm", speed: 0.5, gainDb: -3 }, "fill, look warm, 0.5x, -3 dB"],
  [
    {
      transform: { x: 0.35, y: -0.4, scale: 0.25 },
      keyframes: [{ atUs: 0 }, { atUs: 1 }],
      animIn: { kind: "fade", durationUs: 1 },
      animOut: { kind: "zoom", durationUs: 1 },
      kenBurns: "in",
      punches: [{ atUs: 0, amount: 0.1 }],
      dipIn: { color: "white", durationUs: 1 },
      dipOut: { color: "black", durationUs: 1 },
      muted: true,
    },
    "at x0.35 y-0.4 size 0.25, 2 keyframes, in fade, out zoom, ken burns in, 1 punches, dip in white, dip out black, muted",
  ],
] as const)("clipEffectsText %j", (extra, text) => {
  expect(clipEffectsText(clip("c", 0, 1, 0, extra as never))).toBe(text);
});

test("the history block: empty without requests; the last 12, each cut to 300 and 400 characters", () => {
  expect(historyBlock([])).toBe("");
  const entries = Array.from({ length: 14 }, (_, i) => ({
    request: `${i}`.padEnd(350, "r"),
    outcome: `${i}`.padEnd(450, "o"),
  }));
  const block = historyBlock(entries);
  expect(
    block.startsWith(
      "\n\nEARLIER IN THIS CHAT (oldest first; the timeline above already includes what was kept)\n- asked: 2",
    ),
  ).toBe(true);
  const lines = block.split("\n").slice(3);
  expect(lines).toHaveLength(24);
  expect(lines[0]).toBe(`- asked: ${"2".padEnd(300, "r")}`);
  expect(lines[1]).toBe(`  you: ${"2".padEnd(400, "o")}`);
});
