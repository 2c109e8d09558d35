/* eslint-disable @typescript-eslint/no-explicit-any -- the cases below build documents of the wrong shape on purpose */
import { describe, expect, test } from "vitest";
import { motionSceneSchema, projectDocumentSchema, sceneUnits } from "./schema";
import { newDocument, sequenceFormats } from "./document";
import { fixtureDoc } from "./testing/fixtures";
import { fontIds } from "./fontIds";

function firstIssue(result: { success: boolean; error?: { issues: { path: PropertyKey[]; message: string }[] } }) {
  expect(result.success).toBe(false);
  const i = result.error!.issues[0];
  return { path: i!.path.map(String).join("."), message: i!.message };
}

describe("the project document", () => {
  test.each(sequenceFormats.map((f) => [f.id, f.width, f.height] as const))(
    "a new %s document is valid",
    (id, w, h) => {
      const doc = newDocument(id);
      expect(projectDocumentSchema.parse(doc)).toEqual(doc);
      const s = doc.sequences.s_main!;
      expect([s.width, s.height]).toEqual([w, h]);
      expect(s.tracks.map((t) => t.id)).toEqual(["t_v2", "t_v1", "t_a1", "t_a2"]);
      expect(doc.activeSequenceId).toBe("s_main");
    },
  );

  test("missing clip fields take their defaults", () => {
    const doc: any = fixtureDoc();
    doc.sequences.s_main.tracks[1].clips = [{ id: "c_min", assetId: "a_vid", startUs: 0, durationUs: 1_000_000 }];
    const c = projectDocumentSchema.parse(doc).sequences.s_main!.tracks[1]!.clips[0];
    expect(c).toEqual({
      id: "c_min",
      assetId: "a_vid",
      startUs: 0,
      durationUs: 1_000_000,
      sourceInUs: 0,
      gainDb: 0,
      muted: false,
      fadeInUs: 0,
      fadeOutUs: 0,
      fit: "fit",
      origin: "user",
    });
  });

  const v1 = (d: any) => d.sequences.s_main.tracks[1];
  test.each<[string, (d: any) => void, string, string | RegExp]>([
    ["an odd width", (d) => (d.sequences.s_main.width = 1921), "sequences.s_main.width", /even/],
    ["a width below 16", (d) => (d.sequences.s_main.width = 8), "sequences.s_main.width", /16/],
    ["a bad background", (d) => (d.sequences.s_main.background = "red"), "sequences.s_main.background", /colour/],
    ["a sequence without tracks", (d) => (d.sequences.s_main.tracks = []), "sequences.s_main.tracks", /1/],
    ["an empty name", (d) => (d.sequences.s_main.name = ""), "sequences.s_main.name", /1/],
    ["a speed of 5", (d) => (v1(d).clips[0].speed = 5), "sequences.s_main.tracks.1.clips.0.speed", /4/],
    ["a fractional start", (d) => (v1(d).clips[0].startUs = 1.5), "sequences.s_main.tracks.1.clips.0.startUs", /int/i],
    ["a zero duration", (d) => (v1(d).clips[0].durationUs = 0), "sequences.s_main.tracks.1.clips.0.durationUs", /1/],
    ["an unknown look", (d) => (v1(d).clips[0].look = "sepia"), "sequences.s_main.tracks.1.clips.0.look", /punchy/],
    [
      "a punch amount of 0.5",
      (d) => (v1(d).clips[0].punches = [{ atUs: 0, amount: 0.5 }]),
      "sequences.s_main.tracks.1.clips.0.punches.0.amount",
      /0.4/,
    ],
    [
      "201 keyframes",
      (d) => (v1(d).clips[0].keyframes = Array.from({ length: 201 }, (_, i) => ({ atUs: i }))),
      "sequences.s_main.tracks.1.clips.0.keyframes",
      /200/,
    ],
    ["an id with capitals", (d) => (v1(d).clips[0].id = "C_one"), "sequences.s_main.tracks.1.clips.0.id", /a-z/],
    [
      "overlapping clips",
      (d) => (v1(d).clips[1].startUs = 1_000_000),
      "sequences.s_main.tracks.1.clips.1.startUs",
      "Clips overlap on track V1",
    ],
    [
      "a clip of a missing asset",
      (d) => (v1(d).clips[0].assetId = "a_gone"),
      "sequences.s_main.tracks.1.clips.0.assetId",
      "Clip c_one uses a missing asset",
    ],
    [
      "audio on a video track",
      (d) => (v1(d).clips[0].assetId = "a_aud"),
      "sequences.s_main.tracks.1.clips.0.assetId",
      "A video track can't hold audio",
    ],
    [
      "an audio track above a video track",
      (d) => d.sequences.s_main.tracks.reverse(),
      "sequences.s_main.tracks.2.kind",
      "Video tracks come before audio tracks",
    ],
    [
      "a missing active sequence",
      (d) => (d.activeSequenceId = "s_other"),
      "activeSequenceId",
      "There is no sequence s_other",
    ],
    ["a wrong schema version", (d) => (d.schemaVersion = 2), "schemaVersion", /1/],
  ])("rejects %s", (_name, change, path, message) => {
    const doc = fixtureDoc();
    change(doc);
    const issue = firstIssue(projectDocumentSchema.safeParse(doc));
    expect(issue.path).toBe(path);
    if (typeof message === "string") expect(issue.message).toBe(message);
    else expect(issue.message).toMatch(message);
  });
});

describe("motion scenes", () => {
  const base = { version: 1, durationUs: 3_000_000, background: { kind: "solid", color: "#101010" } };

  test("fills defaults and drops unknown members", () => {
    const scene = motionSceneSchema.parse({
      ...base,
      extra: 1,
      layers: [
        {
          kind: "text",
          id: "title",
          startUs: 0,
          endUs: 3_000_000,
          text: "Hello",
          font: "display",
          size: 120,
          weight: 800,
          color: "#ffffff",
          count: { from: 0, to: 10, durationUs: 1 },
        },
        { kind: "cursor", id: "cur", startUs: 0, endUs: 10, junk: true },
        { kind: "device", id: "dev", startUs: 0, endUs: 10, device: "phone", screen: "a_x", width: 400 },
      ],
    });
    expect(scene).not.toHaveProperty("extra");
    expect(scene.motionBlur).toBe(true);
    const [text, cursor, device] = scene.layers as any[];
    expect(text).toMatchObject({
      transform: {},
      emphasis: [],
      align: "center",
      maxWidth: 1600,
      count: { decimals: 0, prefix: "", suffix: "", delayUs: 0 },
    });
    expect(cursor).toEqual({
      kind: "cursor",
      id: "cur",
      startUs: 0,
      endUs: 10,
      transform: {},
      clicks: [],
      size: 56,
      color: "#ffffff",
    });
    expect(device.frameColor).toBe("#111114");
  });

  test("a text layer's family is one of the bundled fonts", () => {
    const text = {
      kind: "text",
      id: "t",
      startUs: 0,
      endUs: 1,
      text: "x",
      font: "body",
      size: 10,
      weight: 400,
      color: "#000000",
    };
    for (const family of fontIds)
      expect(motionSceneSchema.parse({ ...base, layers: [{ ...text, family }] }).layers[0]).toMatchObject({ family });
    expect(motionSceneSchema.parse({ ...base, layers: [text] }).layers[0]).not.toHaveProperty("family");
  });

  test("accepts animated values as numbers or key lists", () => {
    const layer = {
      kind: "shape",
      id: "s",
      startUs: 0,
      endUs: 5,
      width: 10,
      height: 10,
      fill: "#000000",
      transform: {
        x: 5,
        opacity: [
          { t: 0, v: 0 },
          { t: 10, v: 1, ease: "back" },
        ],
      },
    };
    expect(motionSceneSchema.parse({ ...base, layers: [layer] }).layers[0]!.transform.opacity).toHaveLength(2);
  });

  test.each<[string, unknown, string]>([
    ["a duration of 0", { ...base, durationUs: 0, layers: [] }, "durationUs"],
    ["a duration over two minutes", { ...base, durationUs: 120_000_001, layers: [] }, "durationUs"],
    ["an unknown background", { ...base, background: { kind: "video" }, layers: [] }, "background.kind"],
    [
      "a gradient angle of 400",
      { ...base, background: { kind: "gradient", from: "#000000", to: "#ffffff", angle: 400 }, layers: [] },
      "background.angle",
    ],
    [
      "an empty key list",
      {
        ...base,
        layers: [
          { kind: "shape", id: "s", startUs: 0, endUs: 1, width: 1, height: 1, fill: "#000000", transform: { x: [] } },
        ],
      },
      "layers.0.transform.x",
    ],
    [
      "a text of 401 characters",
      {
        ...base,
        layers: [
          {
            kind: "text",
            id: "t",
            startUs: 0,
            endUs: 1,
            text: "x".repeat(401),
            font: "body",
            size: 10,
            weight: 400,
            color: "#000000",
          },
        ],
      },
      "layers.0.text",
    ],
    [
      "a text in a font that is not bundled",
      {
        ...base,
        layers: [
          {
            kind: "text",
            id: "t",
            startUs: 0,
            endUs: 1,
            text: "x",
            font: "body",
            family: "comic-sans",
            size: 10,
            weight: 400,
            color: "#000000",
          },
        ],
      },
      "layers.0.family",
    ],
    [
      "81 layers",
      {
        ...base,
        layers: Array.from({ length: 81 }, (_, i) => ({ kind: "cursor", id: `c${i}`, startUs: 0, endUs: 1 })),
      },
      "layers",
    ],
    ["a short colour", { ...base, background: { kind: "solid", color: "#fff" }, layers: [] }, "background.color"],
  ])("rejects %s", (_n, scene, path) => {
    expect(firstIssue(motionSceneSchema.safeParse(scene)).path).toBe(path);
  });

  test("scene units put 1000 on the shorter side", () => {
    expect(sceneUnits(1920, 1080)).toEqual({ w: (1920 / 1080) * 1000, h: 1000, pxPerUnit: 1.08 });
    expect(sceneUnits(1080, 1920).w).toBe(1000);
  });
});
