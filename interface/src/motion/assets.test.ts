import { describe, expect, test } from "vitest";
import { newDocument, applyEdits, type Asset, type ProjectDocument } from "@/foundations";
import { motionAssetName, motionEditOps, motionUpdateOps, newMotionAsset } from "./assets";

const size = { width: 1920, height: 1080 };

/** A 25 fps project with one 3 s text graphic and the given clips of it on V1. */
function project(
  clips: { id: string; startUs: number; durationUs: number; sourceInUs?: number; speed?: number }[],
  fps = { num: 25, den: 1 },
): ProjectDocument {
  const doc = newDocument("16:9");
  doc.sequences.s_main!.fps = fps;
  const asset = newMotionAsset("a_text", "text", { text: "Hello" }, size, 7);
  const ops = [
    { type: "asset.add", asset },
    ...clips.map((c) => ({ type: "clip.add", trackId: "t_v1", clip: { assetId: "a_text", sourceInUs: 0, ...c } })),
  ];
  return applyEdits(doc, ops).doc;
}

const clipOf = (doc: ProjectDocument, id: string) =>
  doc.sequences.s_main!.tracks.flatMap((t) => t.clips).find((c) => c.id === id)!;

describe("motion assets", () => {
  test.each<[string, string, Record<string, unknown>, string]>([
    ["spaces around and a line break between two words", "text", { text: "  Hello\n  world  " }, "Text: Hello world"],
    ["an empty text", "text", { text: "" }, "Text"],
    ["white space only", "text", { text: " \n " }, "Text"],
    ["the first named parameter that has text", "shape", { title: 3, label: "Badge" }, "Shape: Badge"],
    ["cut to 32 characters", "text", { text: "x".repeat(40) }, `Text: ${"x".repeat(32)}`],
    ["an unknown template with text", "gone", { text: "Hi" }, "Motion: Hi"],
    ["an unknown template without text", "gone", {}, "Motion graphic"],
  ])("the name with %s", (_name, id, p, expected) => {
    expect(motionAssetName(id, p)).toBe(expected);
  });

  test("a new motion asset holds its template, full parameters, scene and probe", () => {
    const asset = newMotionAsset("a_m", "shape", { width: 50 }, size, 123);
    expect(asset).toMatchObject({
      id: "a_m",
      kind: "motion",
      name: "Shape",
      path: "",
      proxyPath: null,
      posterPath: null,
      sprite: null,
      peaks: null,
      addedAt: 123,
    });
    expect(asset.probe).toEqual({
      durationUs: 3_000_000,
      width: 1920,
      height: 1080,
      fps: null,
      vfr: false,
      rotation: 0,
      hdr: false,
      hasAudio: false,
      videoCodec: null,
      audioCodec: null,
      pixFmt: null,
      sizeBytes: 0,
    });
    expect(asset.motion!.template).toBe("shape");
    expect(asset.motion!.params).toMatchObject({ width: 50, height: 12, font: "inter", seconds: 3 });
    expect(asset.motion!.scene.layers[0]).toMatchObject({ kind: "shape", width: 0.5 * (1920 / 1080) * 1000 });
  });

  test("an update rebuilds the scene whole and renames the asset", () => {
    const doc = project([]);
    const [op] = motionUpdateOps(doc.assets.a_text!, { text: "Bye now", seconds: 5 }, size);
    expect(op).toMatchObject({
      type: "asset.update",
      assetId: "a_text",
      patch: { name: "Text: Bye now", probe: { durationUs: 5_000_000 } },
    });
    const after = applyEdits(doc, [op!]).doc.assets.a_text!;
    expect(after.motion!.params).toMatchObject({ text: "Bye now", seconds: 5, size: 90 });
    expect(after.motion!.scene.durationUs).toBe(5_000_000);
  });

  test("refusals", () => {
    const video: Asset = { id: "a_v", kind: "video", name: "Beach", path: "/x.mp4" };
    expect(() => motionUpdateOps(video, {}, size)).toThrow('"Beach" isn\'t a motion graphic');
    expect(() => motionEditOps(project([]), "a_none", {})).toThrow("That motion graphic isn't in the project");
  });
});

describe("motionEditOps", () => {
  const whole = { id: "c_whole", startUs: 0, durationUs: 3_000_000 };
  const part = { id: "c_part", startUs: 5_000_000, durationUs: 1_000_000, sourceInUs: 500_000 };

  test.each<[string, number, string[], [string, number][]]>([
    [
      "a longer graphic lengthens the clip that showed it whole, after the update",
      4,
      ["asset.update", "clip.trim"],
      [
        ["c_whole", 4_000_000],
        ["c_part", 1_000_000],
      ],
    ],
    [
      "a shorter graphic trims first",
      2,
      ["clip.trim", "asset.update"],
      [
        ["c_whole", 2_000_000],
        ["c_part", 1_000_000],
      ],
    ],
    // 0.5 s of the graphic is left: 12 whole frames; 13 would run past its end.
    [
      "a graphic too short for a partial clip shrinks it to the frames that are left",
      1,
      ["clip.trim", "clip.trim", "asset.update"],
      [
        ["c_whole", 1_000_000],
        ["c_part", 480_000],
      ],
    ],
  ])("%s", (_name, seconds, types, lengths) => {
    const doc = project([whole, part]);
    const ops = motionEditOps(doc, "a_text", { seconds });
    expect(ops.map((o) => o.type)).toEqual(types);
    const after = applyEdits(doc, ops).doc;
    for (const [id, d] of lengths) expect(clipOf(after, id).durationUs).toBe(d);
  });

  test("lengths are compared in the graphic's time: a clip at double speed that shows it whole follows it", () => {
    const doc = project([{ id: "c_fast", startUs: 0, durationUs: 1_500_000, speed: 2 }]);
    const shorter = motionEditOps(doc, "a_text", { seconds: 2 });
    expect(shorter.map((o) => o.type)).toEqual(["clip.trim", "asset.update"]);
    expect(clipOf(applyEdits(doc, shorter).doc, "c_fast").durationUs).toBe(1_000_000);
    const longer = motionEditOps(doc, "a_text", { seconds: 6 });
    expect(clipOf(applyEdits(doc, longer).doc, "c_fast").durationUs).toBe(3_000_000);
  });

  test("a partial clip at double speed shrinks to what the shorter graphic still has", () => {
    const doc = project([{ id: "c_fast", startUs: 0, durationUs: 1_000_000, sourceInUs: 800_000, speed: 2 }]);
    const ops = motionEditOps(doc, "a_text", { seconds: 2 });
    // 2 s − 0.8 s = 1.2 s of the graphic, shown in 0.6 s at double speed.
    expect(clipOf(applyEdits(doc, ops).doc, "c_fast").durationUs).toBe(600_000);
  });

  test("at 29.97 fps a new length is whole frames that end within the graphic", () => {
    const withClip = project([{ id: "c_n", startUs: 0, durationUs: 2_969_633 }], { num: 30000, den: 1001 });
    const ops = motionEditOps(withClip, "a_text", { seconds: 4 });
    const d = clipOf(applyEdits(withClip, ops).doc, "c_n").durationUs;
    expect(d).toBeLessThanOrEqual(4_000_000);
    expect(d).toBe(3_970_633);
  });

  test("an unchanged length adds no trim", () => {
    const doc = project([whole]);
    expect(motionEditOps(doc, "a_text", { text: "Other" }).map((o) => o.type)).toEqual(["asset.update"]);
  });
});
