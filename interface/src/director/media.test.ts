import { describe, expect, test } from "vitest";
import type { Shot } from "@/foundations";
import { fixtureDoc } from "@/foundations/testing";
import { gatherDirectorMedia, isTranscribed, rankShots, shotScore, shotTags, type MediaReads } from "./media";
import { notesText, parseNotes } from "./notes";

const measured = { motion: 0.2, brightness: 0.5, contrast: 0.5, colorfulness: 0.5, sharpness: 0.8 };

describe("gathering the media map", () => {
  test("reads every video and audio file at once; failures count as nothing, unmeasured shots drop, defaults fill the rest", async () => {
    const doc = fixtureDoc();
    doc.assets.a_quiet = { id: "a_quiet", kind: "audio", name: "Quiet.wav", path: "/q.wav", probe: { durationUs: 1 } };
    const asked: string[] = [];
    let waiting = 0;
    let most = 0;
    const slow = async <T>(name: string, value: T | Error): Promise<T> => {
      asked.push(name);
      most = Math.max(most, ++waiting);
      await new Promise((r) => setTimeout(r, 5));
      waiting--;
      if (value instanceof Error) throw value;
      return value;
    };
    const shot = (idx: number, extra: Partial<Shot>): Shot => ({
      idx,
      startUs: idx * 1_000_000,
      endUs: idx * 1_000_000 + 1_000_000,
      cutScore: 0,
      motion: 0.3,
      brightness: null,
      contrast: null,
      colorfulness: null,
      sharpness: null,
      bestUs: null,
      keyframe: null,
      ...extra,
    });
    const reads: MediaReads = {
      transcriptGet: (id) =>
        slow(
          `t:${id}`,
          id === "a_vid"
            ? {
                assetId: id,
                language: "en",
                words: [],
                sentences: [{ i: 0, startUs: 0, endUs: 1, firstWord: 0, lastWord: 0, text: "Hi." }],
                silences: [[1, 2]],
              }
            : new Error("No project is open"),
        ),
      rhythmGet: (id) => slow(`r:${id}`, id === "a_aud" ? { bpm: 120, beats: [], sections: [], dropUs: null } : null),
      shotsGet: (id) => slow(`s:${id}`, [shot(0, { motion: null }), shot(1, { brightness: 0.9, sharpness: 0.7 })]),
    };
    const map = await gatherDirectorMedia(doc, reads);
    expect(asked.sort()).toEqual(["r:a_aud", "r:a_quiet", "r:a_vid", "s:a_vid", "t:a_aud", "t:a_quiet", "t:a_vid"]);
    expect(most).toBe(7);
    expect(Object.keys(map).sort()).toEqual(["a_aud", "a_vid"]);
    expect(map.a_vid).toEqual({
      sentences: [{ i: 0, startUs: 0, endUs: 1, text: "Hi." }],
      silences: [[1, 2]],
      transcribed: true,
      shots: [
        {
          idx: 1,
          startUs: 1_000_000,
          endUs: 2_000_000,
          motion: 0.3,
          brightness: 0.9,
          contrast: 0.5,
          colorfulness: 0.5,
          sharpness: 0.7,
          bestUs: 1_500_000,
        },
      ],
    });
    expect(map.a_aud).toEqual({
      sentences: [],
      silences: [],
      transcribed: false,
      music: { bpm: 120, beats: [], sections: [], dropUs: null },
    });
  });

  test.each([
    [undefined, false],
    [{ transcribed: true, sentences: [] }, true],
    [{ transcribed: false, sentences: [{ i: 0, startUs: 0, endUs: 1, text: "x" }] }, false],
    [{ sentences: [{ i: 0, startUs: 0, endUs: 1, text: "x" }] }, true],
    [{ sentences: [] }, false],
  ])("isTranscribed %j is %s", (entry, want) => {
    expect(isTranscribed(entry)).toBe(want);
  });
});

describe("shots", () => {
  test("the score weighs focus, exposure, contrast and colour: 0.36 + 0.25 + 0.12 + 0.075", () => {
    expect(shotScore(measured)).toBeCloseTo(0.805, 10);
    expect(shotScore({ ...measured, sharpness: null, brightness: 1, contrast: 1, colorfulness: 2 })).toBeCloseTo(
      0.225 + 0 + 0.15 + 0.15,
      10,
    );
  });

  test.each([
    [{ sharpness: 0.6, brightness: 0.2, motion: 0.35, colorfulness: 0.6 }, ["sharp", "dark", "moving", "colourful"]],
    [
      { sharpness: 0.34, brightness: 0.79, motion: 0.07, colorfulness: 0.19 },
      ["soft", "bright", "static", "flat colour"],
    ],
    [{ sharpness: 0.35, brightness: 0.5, motion: 0.2, colorfulness: 0.4 }, ["ok focus", "some movement"]],
    [{ sharpness: null, brightness: 0.25, motion: 0.08, colorfulness: 0.2 }, ["some movement"]],
  ])("tags of %j", (m, tags) => {
    expect(shotTags({ ...measured, ...m })).toEqual(tags);
  });

  test("an image is one still above an unanalysed video; audio is skipped; equal qualities keep their order", () => {
    const media = {
      a_v: {
        sentences: [],
        silences: [],
        transcribed: false,
        shots: [{ idx: 3, startUs: 0, endUs: 5, bestUs: 2, ...measured }],
      },
    };
    const ranked = rankShots(media, [
      { id: "a_raw", kind: "video", durationUs: 8_000_000 },
      { id: "a_raw2", kind: "video", durationUs: 4_000_000 },
      { id: "a_s", kind: "audio", durationUs: 9 },
      { id: "a_empty", kind: "video", durationUs: 0 },
      { id: "a_i", kind: "image", durationUs: 0 },
      { id: "a_v", kind: "video", durationUs: 9 },
    ]);
    expect(ranked.map((r) => [r.assetId, r.idx, r.quality])).toEqual([
      ["a_v", 3, shotScore(measured)],
      ["a_i", -1, 0.6],
      ["a_raw", -1, 0.5],
      ["a_raw2", -1, 0.5],
    ]);
    expect(ranked[1]).toMatchObject({
      startUs: 0,
      endUs: Infinity,
      bestUs: 0,
      motion: 0,
      tags: ["still"],
      still: true,
    });
    expect(ranked[2]).toMatchObject({
      endUs: 8_000_000,
      bestUs: 4_000_000,
      motion: 0.2,
      tags: ["not analysed yet"],
      still: false,
    });
  });
});

describe("the Director's notes", () => {
  test.each([
    ["a two-character logline", { logline: "ok", genre: "reel" }],
    ["seven tone words", { logline: "A reel", genre: "reel", tone: ["a", "b", "c", "d", "e", "f", "g"] }],
    ["an unknown genre", { logline: "A reel", genre: "documentary" }],
    ["a null audience", { logline: "A reel", genre: "reel", audience: null }],
    ["a 250-character logline", { logline: "x".repeat(250), genre: "reel" }],
    ["an infinite length", { logline: "A reel", genre: "reel", lengthSec: Infinity }],
    [
      "a part of 601 s",
      { logline: "A reel", genre: "reel", structure: [{ part: "Hook", seconds: 601, purpose: "grab" }] },
    ],
    ["not an object", "A reel"],
  ])("%s is refused", (_name, value) => {
    expect(parseNotes(value)).toBeNull();
  });

  test("texts are trimmed, lists default to empty, unknown keys are dropped, and the text form leaves out what is empty", () => {
    const notes = parseNotes({
      logline: "  Launch day  ",
      genre: "launch",
      tone: [" bold "],
      structure: [
        { part: "Hook", seconds: 2, purpose: "the wow" },
        { part: "CTA", purpose: "get it" },
      ],
      lengthSec: 30,
      aspect: "9:16",
      mustNot: ["no stock music", "no jargon"],
      colour: "red",
    });
    expect(notes).toMatchObject({ logline: "Launch day", tone: ["bold"], overrides: [] });
    expect(notes).not.toHaveProperty("colour");
    expect(notesText(notes!)).toBe(
      [
        "logline: Launch day",
        "genre: launch",
        "tone: bold",
        "length: 30 s",
        "aspect: 9:16",
        "structure: Hook (2 s): the wow | CTA: get it",
        "must not: no stock music; no jargon",
      ].join("\n"),
    );
  });
});
