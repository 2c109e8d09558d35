import { describe, expect, test } from "vitest";
import { builtInAnimations, presetKeyframes, applyEdits, type AnimationPreset } from "@/foundations";
import { activeSeq, clip, countingIds, fixtureDoc, track } from "@/foundations/testing";
import { motionTemplates } from "@/motion";
import type { DirectorContext } from "./context";
import { describeAnimations, describeTemplates } from "./motionTools";
import { context } from "./testing";
import { executeDirectorTool } from "./tools";

const s = 1_000_000;
const run = (ctx: DirectorContext, name: string, args: Record<string, unknown> = {}) =>
  executeDirectorTool(ctx, name, args);
const motionContext = () => context(fixtureDoc(), {});

describe("the prompt's lists", () => {
  test("describeTemplates has one line per template of the library, select fields with their option values", () => {
    const lines = describeTemplates().split("\n");
    expect(lines.map((l) => l.split(":")[0])).toEqual(motionTemplates.map((t) => t.id));
    const text = lines.find((l) => l.startsWith("text: "))!;
    expect(text).toContain(" Fields: text (textarea), ");
    expect(text).toContain(", align (select: left/center/right), ");
    expect(text.endsWith(".")).toBe(true);
  });

  test("describeAnimations lists the built-in presets, then the user's own, marked", () => {
    const mine: AnimationPreset = { id: "wobble", name: "My wobble", kind: "emphasis", description: "", keys: [] };
    const lines = describeAnimations([mine]).split("\n");
    expect(lines).toHaveLength(builtInAnimations.length + 1);
    expect(lines[0]).toBe("fade-in (in): Fades the clip up from transparent.");
    expect(lines.at(-1)).toBe("wobble (emphasis): My wobble [the user's own]");
  });
});

describe("add_motion", () => {
  test("a text at 4.2 s goes on the topmost free video track, on a new top track when every one is taken then", async () => {
    const ctx = motionContext();
    track(ctx.doc, "t_v1").clips = [clip("c_long", 0, 9 * s, 0)];
    const answer = await run(ctx, "add_motion", {
      template: "text",
      fields: { text: "Hello" },
      at_sec: 4.2,
      seconds: 3,
    });
    // The answer names the graphic's file and its clip, which animate_clip and change_motion take.
    expect(answer).toBe(
      'Added "Text: Hello" (a_gen1) at 4.2 s, 3.0 s long.\nNew files: a_gen1 (motion graphic "text", "Text: Hello").\nNew clips: c_gen2 (motion graphic a_gen1, 3.0 s at 4.2 s on V2).',
    );
    const [title] = track(ctx.doc, "t_v2").clips;
    expect(title).toMatchObject({
      assetId: "a_gen1",
      startUs: 4_200_000,
      durationUs: 3 * s,
      sourceInUs: 0,
      fit: "fill",
      origin: "ai",
    });
    expect(ctx.doc.assets.a_gen1).toMatchObject({
      kind: "motion",
      motion: { template: "text", params: { text: "Hello", seconds: 3 } },
    });
    // V2 now holds that title and V1 footage under 4.2–7.2 s: a third title gets V3, on top.
    expect(await run(ctx, "add_motion", { template: "text", fields: { text: "Again" }, at_sec: 5 })).toContain(
      "at 5.0 s",
    );
    const top = activeSeq(ctx.doc).tracks[0]!;
    expect([top.name, top.clips.map((c) => c.startUs)]).toEqual(["V3", [5 * s]]);
  });

  test("on 29.97 fps the clip is whole frames that end within the graphic", async () => {
    const ctx = motionContext();
    activeSeq(ctx.doc).fps = { num: 30000, den: 1001 };
    await run(ctx, "add_motion", { template: "text", fields: { text: "Hi" }, seconds: 4 });
    const [c] = track(ctx.doc, "t_v2").clips;
    expect(c!.durationUs).toBeLessThanOrEqual(4 * s);
    expect(c!.durationUs).toBeGreaterThan(4 * s - 33_400);
  });

  test.each([
    [
      "an unknown template",
      { template: "nope" },
      `Error: There is no template "nope". Use one of: ${motionTemplates.map((t) => t.id).join(", ")}.`,
    ],
    [
      "a picture naming no file",
      { template: "floating-card", fields: { image: "a_missing" } },
      'Error: Field image: there is no file "a_missing".',
    ],
    [
      "a picture list with a word in it",
      { template: "card-carousel", fields: { images: ["a_img", "Rain"] } },
      'Error: Field images: there is no file "Rain".',
    ],
    [
      "an unknown field naming no file",
      { template: "text", fields: { logo: "a_missing" } },
      'Error: Field logo: there is no file "a_missing".',
    ],
  ])("refused: %s", async (_name, args, text) => {
    const ctx = motionContext();
    expect(await run(ctx, "add_motion", args)).toBe(text);
    expect(ctx.ops).toEqual([]);
  });

  test.each([
    ["words as a list", "word-flash", { words: ["Rain", "Falls", "Down"] }, { words: "Rain\nFalls\nDown" }],
    ["words as lines", "word-flash", { words: "Rain\nFalls" }, { words: "Rain\nFalls" }],
    ["a text beginning with a_ in a text field", "text", { text: "a_b testing" }, { text: "a_b testing" }],
    ["pictures as lines", "card-carousel", { images: "a_img\na_img" }, { images: ["a_img", "a_img"] }],
  ])("list fields take a list or one item per line: %s", async (_name, template, fields, params) => {
    const ctx = motionContext();
    expect(await run(ctx, "add_motion", { template, fields })).toMatch(/^Added /);
    expect(ctx.doc.assets.a_gen1!.motion!.params).toMatchObject(params);
  });

  test("a plain text is not a file id, and listed files that exist are accepted", async () => {
    const ctx = motionContext();
    expect(
      await run(ctx, "add_motion", {
        template: "text",
        fields: { text: "Zuv", emphasis: "Zuv", picture: ["a_img", ""] },
      }),
    ).toMatch(/^Added /);
  });
});

describe("change_motion", () => {
  test("by clip id or file id it rebuilds the graphic; a video clip isn't one", async () => {
    const ctx = motionContext();
    await run(ctx, "add_motion", { template: "text", fields: { text: "Old" } });
    const clipId = track(ctx.doc, "t_v2").clips[0]!.id;
    expect(await run(ctx, "change_motion", { id: clipId, fields: { text: "New" } })).toBe("Updated a_gen1: text.");
    expect(ctx.doc.assets.a_gen1).toMatchObject({ name: "Text: New", motion: { params: { text: "New" } } });
    // A shorter graphic trims its clip with it.
    expect(await run(ctx, "change_motion", { id: "a_gen1", fields: { seconds: 2, text: "Short" } })).toBe(
      "Updated a_gen1: seconds, text.",
    );
    expect(track(ctx.doc, "t_v2").clips[0]!.durationUs).toBe(2 * s);
    expect(applyEdits(fixtureDoc(), ctx.ops, { newId: countingIds() }).doc).toEqual(ctx.doc);
    expect(await run(ctx, "change_motion", { id: "c_one", fields: { text: "x" } })).toBe(
      'Error: "c_one" isn\'t a motion graphic.',
    );
    expect(await run(ctx, "change_motion", { id: "a_vid", fields: {} })).toBe(
      'Error: "a_vid" isn\'t a motion graphic.',
    );
    expect(await run(ctx, "change_motion", { id: "zz", fields: {} })).toBe(
      'Error: There is no motion graphic or clip "zz".',
    );
  });
});

describe("animate_clip", () => {
  /** A context with a 3 s clip c_three on V1. */
  function animContext(presets: AnimationPreset[] = []): DirectorContext {
    const ctx = motionContext();
    track(ctx.doc, "t_v1").clips = [clip("c_three", 0, 3 * s, 0, { keyframes: [{ atUs: 1 * s, rotation: 10 }] })];
    ctx.animationPresets = presets;
    return ctx;
  }
  const keysOf = (ctx: DirectorContext) => track(ctx.doc, "t_v1").clips[0]!.keyframes;

  test("own keys: negative times from the end, values clamped, laid over the existing keys unless replaced", async () => {
    const ctx = animContext();
    const keys = [
      { at: 0, x: 5, ease: "out" },
      { at: -0.5, x: 0, opacity: Number.NaN },
    ];
    expect(await run(ctx, "animate_clip", { clip_id: "c_three", keys })).toBe("Animated c_three with 2 keyframes.");
    expect(keysOf(ctx)).toEqual([
      { atUs: 0, x: 3, ease: "out" },
      { atUs: 1 * s, rotation: 10 },
      { atUs: 2_500_000, x: 0 },
    ]);
    await run(ctx, "animate_clip", {
      clip_id: "c_three",
      keys: [
        { at: 0, scale: 2 },
        { at: 10, scale: 1 },
      ],
      replace: true,
    });
    expect(keysOf(ctx)).toEqual([
      { atUs: 0, scale: 2 },
      { atUs: 3 * s - 1, scale: 1 },
    ]);
  });

  test("presets: the user's own first; an emphasis moves to `at` (not for 0); the key times stay inside the clip", async () => {
    const pulse = builtInAnimations.find((p) => p.id === "pulse")!;
    const ctx = animContext();
    expect(await run(ctx, "animate_clip", { clip_id: "c_three", preset: "pulse", at: 1.5, replace: true })).toBe(
      `Animated c_three with "${pulse.name}".`,
    );
    const base = presetKeyframes(pulse, { durationUs: 3 * s });
    expect(keysOf(ctx)).toEqual(base.map((k) => ({ ...k, atUs: Math.min(3 * s - 1, k.atUs + 1_500_000) })));
    await run(ctx, "animate_clip", { clip_id: "c_three", preset: "pulse", at: 0, replace: true });
    expect(keysOf(ctx)).toEqual(base);
    const mine: AnimationPreset = {
      id: "pulse",
      name: "My pulse",
      kind: "in",
      description: "",
      keys: [
        { atUs: 0, opacity: 0 },
        { atUs: 200_000, opacity: 1 },
      ],
    };
    const own = animContext([mine]);
    expect(await run(own, "animate_clip", { clip_id: "c_three", preset: "pulse", replace: true })).toBe(
      'Animated c_three with "My pulse".',
    );
    expect(keysOf(own)).toEqual([
      { atUs: 0, opacity: 0 },
      { atUs: 200_000, opacity: 1 },
    ]);
  });

  test.each([
    ["no such clip", { clip_id: "zz", preset: "pulse" }, 'There is no clip "zz".'],
    [
      "no such preset",
      { clip_id: "c_three", preset: "boing" },
      `There is no animation "boing". Use one of: ${[...builtInAnimations.map((p) => p.id), "mine"].join(", ")}.`,
    ],
    [
      "one key",
      { clip_id: "c_three", keys: [{ at: 0, x: 1 }] },
      "An animation needs at least 2 keys (where it starts and where it ends).",
    ],
    [
      "a key without at",
      { clip_id: "c_three", keys: [{ at: 0, x: 1 }, { x: 2 }] },
      "Every key needs `at` (seconds from the clip's start; negative from its end).",
    ],
    [
      "a key with only an ease",
      {
        clip_id: "c_three",
        keys: [
          { at: 0, x: 1 },
          { at: 1, ease: "out" },
        ],
      },
      "Each key must set at least one of x, y, scale, rotation, opacity.",
    ],
    [
      "an unknown ease",
      {
        clip_id: "c_three",
        keys: [
          { at: 0, x: 1, ease: "bounce" },
          { at: 1, x: 0 },
        ],
      },
      "ease must be one of linear, in, out, inOut, back, expo, hold.",
    ],
    ["neither", { clip_id: "c_three", keys: [] }, "Give a preset, or keys."],
  ])("refused: %s", async (_name, args, text) => {
    const ctx = animContext([{ id: "mine", name: "Mine", kind: "in", description: "", keys: [] }]);
    expect(await run(ctx, "animate_clip", args)).toBe(`Error: ${text}`);
    expect(ctx.ops).toEqual([]);
  });
});
