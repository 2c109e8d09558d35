import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { type Asset, type ProjectDocument, useProjectStore, useUiStore } from "@/foundations";
import { activeSeq, clip, fixtureDoc, track, video } from "@/foundations/testing";
import { fieldProblem, fieldValue, Inspector } from "./Inspector";

afterEach(cleanup);

// V1: c_one 0–2 s and c_two 2–4 s of a 60 s video; c_two ends with a fade-out, an exit animation and a key.
function doc(): ProjectDocument {
  const d = fixtureDoc();
  d.assets = { ...d.assets, a_vid: { ...video, probe: { ...video.probe!, durationUs: 60_000_000 } } };
  track(d, "t_v1").clips = [
    clip("c_one", 0, 2_000_000, 0),
    clip("c_two", 2_000_000, 2_000_000, 2_000_000, {
      fadeOutUs: 500_000,
      animOut: { kind: "fade", durationUs: 400_000 },
      keyframes: [{ atUs: 1_500_000, opacity: 0.5 }],
    }),
  ];
  return d;
}

function open(d: ProjectDocument, clipId: string) {
  useProjectStore.getState().load({ dir: "/p/Trip", name: "Trip" }, d, 1);
  useUiStore.getState().select([clipId]);
  render(<Inspector />);
}

const clipOf = (id: string) => {
  const d = useProjectStore.getState().doc!;
  for (const t of activeSeq(d).tracks) for (const c of t.clips) if (c.id === id) return { ...c, trackId: t.id };
  return null;
};
const spans = (trackId: string) =>
  track(useProjectStore.getState().doc!, trackId).clips.map((c) => [c.id, c.startUs, c.durationUs]);
const undoLabels = () => useProjectStore.getState().past.map((e) => e.label);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

/** Types a value a character at a time, as a person does: each keystroke is a change of the field. */
function type(input: HTMLInputElement, text: string) {
  fireEvent.focus(input);
  for (let i = 1; i <= text.length; i++) fireEvent.change(input, { target: { value: text.slice(0, i) } });
}

describe("typed numbers commit once", () => {
  beforeEach(() => useUiStore.getState().select([]));

  test("a start typed as 1 then 10 moves the clip once, to 10 s, and leaves its neighbour whole", () => {
    open(doc(), "c_one");
    type(field("Start"), "10");
    expect(spans("t_v1")).toEqual([
      ["c_one", 0, 2_000_000],
      ["c_two", 2_000_000, 2_000_000],
    ]);
    fireEvent.keyDown(field("Start"), { key: "Enter" });
    expect(spans("t_v1")).toEqual([
      ["c_two", 2_000_000, 2_000_000],
      ["c_one", 10_000_000, 2_000_000],
    ]);
    expect(undoLabels()).toEqual(["Move clip"]);
    expect(field("Start").value).toBe("10");
    useProjectStore.getState().undo();
    expect(spans("t_v1")).toEqual([
      ["c_one", 0, 2_000_000],
      ["c_two", 2_000_000, 2_000_000],
    ]);
  });

  test("a typed value still commits when the selection changes before the field loses focus", () => {
    open(doc(), "c_one");
    type(field("Start"), "10");
    // The timeline changes the selection on pointer-down: the field goes away without a blur.
    act(() => useUiStore.getState().select([]));
    expect(spans("t_v1")).toEqual([
      ["c_two", 2_000_000, 2_000_000],
      ["c_one", 10_000_000, 2_000_000],
    ]);
    expect(undoLabels()).toEqual(["Move clip"]);
  });

  test("a duration typed as 1 then 12 lengthens the clip once and keeps its fade-out, exit and keys", () => {
    open(doc(), "c_two");
    type(field("Duration"), "12");
    fireEvent.blur(field("Duration"));
    expect(clipOf("c_two")).toMatchObject({
      durationUs: 12_000_000,
      fadeOutUs: 500_000,
      animOut: { kind: "fade", durationUs: 400_000 },
      keyframes: [{ atUs: 1_500_000, opacity: 0.5 }],
    });
    expect(undoLabels()).toEqual(["Change duration"]);
  });

  test.each([
    ["Escape", "Start", "6", (i: HTMLInputElement) => fireEvent.keyDown(i, { key: "Escape" }), "0"],
    ["an empty field", "Start", "", () => {}, "0"],
    ["a value below the least", "Start", "-1", () => {}, "0"],
    ["a value above the most", "Gain", "20", () => {}, "0"],
    ["text that is not a number", "Speed", "1e", () => {}, "1"],
  ])("%s commits nothing and shows the clip's value again", (_, label, text, then, shown) => {
    open(doc(), "c_one");
    type(field(label), text);
    then(field(label));
    fireEvent.blur(field(label));
    expect(undoLabels()).toEqual([]);
    expect(field(label).value).toBe(shown);
  });

  test.each([
    ["the number it already has", "2"],
    ["the same number written differently", "2.000"],
  ])("committing %s changes nothing", (_, text) => {
    open(doc(), "c_one");
    type(field("Duration"), text);
    fireEvent.keyDown(field("Duration"), { key: "Enter" });
    expect(undoLabels()).toEqual([]);
  });

  test.each([
    ["", null],
    [" ", null],
    ["abc", null],
    ["-0.5", null],
    ["0", 0],
    ["12.5", 12.5],
    ["13", null],
  ])("field text %j gives %j within 0..12.5", (text, want) => {
    expect(fieldValue(text, 0, 12.5)).toBe(want);
  });

  test.each([
    ["0", "Speed", 0.25, 4, "×", "Speed takes 0.25× to 4×."],
    ["100", "Speed", 0.25, 4, "×", "Speed takes 0.25× to 4×."],
    ["abc", "Speed", 0.25, 4, "×", '"abc" isn\'t a number. Speed takes 0.25× to 4×.'],
    ["-2", "Duration", 0.001, undefined, "s", "Duration takes at least 0.001 s."],
    ["400", "Position X", -300, 300, "%", "Position X takes -300% to 300%."],
    ["1.5", "Speed", 0.25, 4, "×", null],
    ["", "Speed", 0.25, 4, "×", null],
  ])("a refused %j in %s says why", (text, label, min, max, unit, want) => {
    expect(fieldProblem(text, label, min, max, unit)).toBe(want);
  });
});

describe("each choice is its own undo step", () => {
  test("choosing film and then warm are two steps; undo goes back to film", () => {
    open(doc(), "c_one");
    fireEvent.change(screen.getByTestId("inspector-look"), { target: { value: "film" } });
    fireEvent.change(screen.getByTestId("inspector-look"), { target: { value: "warm" } });
    expect(undoLabels()).toEqual(["Change look", "Change look"]);
    useProjectStore.getState().undo();
    expect(clipOf("c_one")?.look).toBe("film");
  });

  test("mute and then unmute are two steps, each of which changes the clip", () => {
    open(doc(), "c_one");
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.click(screen.getByRole("switch"));
    expect(undoLabels()).toEqual(["Mute clip", "Unmute clip"]);
    expect(clipOf("c_one")?.muted).toBe(false);
    useProjectStore.getState().undo();
    expect(clipOf("c_one")?.muted).toBe(true);
  });

  test("two typed gains are two steps", () => {
    open(doc(), "c_one");
    type(field("Gain"), "-6");
    fireEvent.keyDown(field("Gain"), { key: "Enter" });
    type(field("Gain"), "-3");
    fireEvent.blur(field("Gain"));
    expect(undoLabels()).toEqual(["Change gain", "Change gain"]);
    useProjectStore.getState().undo();
    expect(clipOf("c_one")?.gainDb).toBe(-6);
  });
});

describe("the sections that apply to the clip's file and track", () => {
  const legends = () => Array.from(document.querySelectorAll("legend")).map((l) => l.textContent);
  const fields = () => ["Source in", "Speed", "Gain", "Scale"].filter((l) => screen.queryByLabelText(l) !== null);
  test.each<[string, Partial<Asset> & Pick<Asset, "kind">, string, string[], string[]]>([
    [
      "a video with sound on a video track",
      { kind: "video" },
      "t_v1",
      ["Timing", "Sound", "Picture"],
      ["Source in", "Speed", "Gain", "Scale"],
    ],
    [
      "a video's sound on an audio track",
      { kind: "video" },
      "t_a1",
      ["Timing", "Sound"],
      ["Source in", "Speed", "Gain"],
    ],
    [
      "a video without sound",
      { kind: "video", probe: { ...video.probe!, hasAudio: false } },
      "t_v1",
      ["Timing", "Picture"],
      ["Source in", "Speed", "Scale"],
    ],
    [
      "a sound file",
      { kind: "audio", probe: { durationUs: 60_000_000 } },
      "t_a1",
      ["Timing", "Sound"],
      ["Source in", "Speed", "Gain"],
    ],
    [
      "a still",
      { kind: "image", probe: { durationUs: 0, width: 512, height: 512 } },
      "t_v1",
      ["Timing", "Picture"],
      ["Scale"],
    ],
    [
      "a motion graphic",
      { kind: "motion", probe: { durationUs: 5_000_000 } },
      "t_v1",
      ["Timing", "Picture"],
      ["Scale"],
    ],
  ])("%s", (_, asset, trackId, sections, shown) => {
    const d = doc();
    d.assets.a_vid = { ...d.assets.a_vid!, ...asset };
    track(d, "t_v1").clips = [];
    track(d, trackId).clips = [clip("c_one", 0, 2_000_000, 0)];
    open(d, "c_one");
    expect(legends()).toEqual(sections);
    expect(fields()).toEqual(shown);
  });
});

test("an undo that takes the selected clip away clears the inspector", () => {
  open(doc(), "c_one");
  act(() => {
    useProjectStore.getState().dispatch([{ type: "clip.add", trackId: "t_v2", clip: clip("c_new", 0, 1_000_000, 0) }], {
      label: "Add",
    });
    useUiStore.getState().select(["c_new"]);
  });
  expect(screen.getByLabelText("Start")).toBeTruthy();
  act(() => useProjectStore.getState().undo());
  expect(screen.getByTestId("inspector").textContent).toBe("Select a clip on the timeline to adjust it.");
});
