import { describe, expect, test } from "vitest";
import type { ProjectDocument } from "@/foundations";
import { activeSeq, clip, fixtureDoc, track, video } from "@/foundations/testing";
import {
  assetUrl,
  clipGain,
  frameBox,
  frameSeekSeconds,
  mediaTimeOf,
  motionLayersAt,
  pictureAt,
  soundsAt,
} from "./sources";

function layered(): ProjectDocument {
  // V2 holds an image over 1–3 s; V1 the two video clips 0–4 s; A1 music 0–5 s.
  const doc = fixtureDoc();
  track(doc, "t_v2").clips = [clip("c_pic", 1_000_000, 2_000_000, 0, { assetId: "a_img" })];
  track(doc, "t_a1").clips = [clip("c_mus", 0, 5_000_000, 0, { assetId: "a_aud", gainDb: -6 })];
  return doc;
}
const seqOf = activeSeq;

describe("picture source", () => {
  test.each<[string, (d: ProjectDocument) => void, number, string | null]>([
    ["the top track wins", () => {}, 1_500_000, "c_pic"],
    ["an image shows only for its span", () => {}, 3_000_000, "c_two"],
    ["a hidden track is passed over", (d) => (track(d, "t_v2").hidden = true), 1_500_000, "c_one"],
    ["a muted track still shows", (d) => (track(d, "t_v2").muted = true), 1_500_000, "c_pic"],
    ["nothing after the end", () => {}, 4_000_000, null],
  ])("%s", (_, change, us, id) => {
    const doc = layered();
    change(doc);
    expect(pictureAt(doc, seqOf(doc), us)?.clip.id ?? null).toBe(id);
  });

  test("media time follows the source in and the speed", () => {
    expect(mediaTimeOf(clip("c", 1_000_000, 1_000_000, 500_000, { speed: 2 }), 1_250_000)).toBe(1_000_000);
  });
});

describe("sound sources", () => {
  const heard = (doc: ProjectDocument, us: number) =>
    soundsAt(doc, seqOf(doc), us).map((s) => [s.clip.id, Number(s.gain.toFixed(3))]);
  test.each<[string, (d: ProjectDocument) => void, Array<[string, number]>]>([
    [
      "a video with sound and the music, each with its gain",
      () => {},
      [
        ["c_one", 1],
        ["c_mus", 0.501],
      ],
    ],
    ["a muted audio track is silent", (d) => (track(d, "t_a1").muted = true), [["c_one", 1]]],
    ["a muted clip is silent", (d) => (track(d, "t_v1").clips[0]!.muted = true), [["c_mus", 0.501]]],
    [
      "a hidden video track still sounds",
      (d) => (track(d, "t_v1").hidden = true),
      [
        ["c_one", 1],
        ["c_mus", 0.501],
      ],
    ],
    [
      "a video without sound adds nothing",
      (d) => (d.assets = { ...d.assets, a_vid: { ...video, probe: { durationUs: 10_000_000, hasAudio: false } } }),
      [["c_mus", 0.501]],
    ],
  ])("%s", (_, change, want) => {
    const doc = layered();
    change(doc);
    expect(heard(doc, 500_000)).toEqual(want);
  });

  test.each([
    ["halfway through the fade-in", 250_000, 0.5],
    ["after the fades", 2_000_000, 1],
    ["halfway through the fade-out", 3_750_000, 0.5],
  ])("fades: %s", (_, us, g) => {
    expect(clipGain(clip("c", 0, 4_000_000, 0, { fadeInUs: 500_000, fadeOutUs: 500_000 }), us)).toBeCloseTo(g);
  });
});

describe("preview helpers", () => {
  test("asset addresses encode the whole path", () => {
    expect(assetUrl("/home/me/My Clips/a#1.mp4")).toBe("/asset/%2Fhome%2Fme%2FMy%20Clips%2Fa%231.mp4");
  });

  test.each([
    ["the middle of the frame holding the time", 1_000_000, { num: 30, den: 1 }, 1.0166667],
    ["a time just inside a frame stays in it", 33_332, { num: 30, den: 1 }, 0.0166667],
    ["a frame's time rounded down to the microsecond is that frame", 33_333, { num: 30, den: 1 }, 0.05],
    ["the same at a rate of 29.97", 1_167_833, { num: 30000, den: 1001 }, 1.1845167],
    ["non-integer rates", 1_001_000, { num: 30000, den: 1001 }, 1.0176833],
  ])("frame seeks: %s", (_, us, fps, s) => {
    expect(frameSeekSeconds(us, fps)).toBeCloseTo(s, 6);
  });

  test.each([
    ["fit letterboxes", "fit", { left: 0, top: 75, width: 800, height: 450 }],
    ["fill crops", "fill", { left: -133.33, top: 0, width: 1066.67, height: 600 }],
  ] as const)("frame box: %s", (_, mode, box) => {
    const b = frameBox(800, 600, 1920, 1080, mode);
    for (const k of ["left", "top", "width", "height"] as const) expect(b[k]).toBeCloseTo(box[k], 1);
  });
});

describe("motion graphics in the preview", () => {
  test.each<[string, (d: ProjectDocument) => void, number, string | null, string[]]>([
    ["over the video below it", () => {}, 2_500_000, "c_two", ["c_mo"]],
    ["alone where nothing is under it", () => {}, 4_500_000, null, ["c_mo"]],
    [
      "not under a picture on a higher track",
      (d) => track(d, "t_top").clips.push(clip("c_pic", 2_000_000, 1_000_000, 0, { assetId: "a_img" })),
      2_500_000,
      "c_pic",
      [],
    ],
    ["not on a hidden track", (d) => void (track(d, "t_v2").hidden = true), 2_500_000, "c_two", []],
  ])("%s", (_, change, us, picture, layers) => {
    const doc = fixtureDoc();
    doc.assets.a_mo = {
      id: "a_mo",
      kind: "motion",
      name: "Title",
      path: "",
      probe: { durationUs: 3_000_000 },
      motion: {
        template: "text",
        params: {},
        scene: { version: 1, durationUs: 3_000_000, background: { kind: "none" }, layers: [], motionBlur: true },
      },
    } as never;
    track(doc, "t_v2").clips = [clip("c_mo", 2_000_000, 3_000_000, 0, { assetId: "a_mo" })];
    activeSeq(doc).tracks.unshift({
      id: "t_top",
      kind: "video",
      name: "V3",
      locked: false,
      muted: false,
      hidden: false,
      clips: [],
    });
    change(doc);
    expect(pictureAt(doc, seqOf(doc), us)?.clip.id ?? null).toBe(picture);
    const shown = motionLayersAt(doc, seqOf(doc), us);
    expect(shown.map((l) => l.clip.id)).toEqual(layers);
    if (layers.length) expect(shown[0]!.mediaUs).toBe(us - 2_000_000);
  });
});
