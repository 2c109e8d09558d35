import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";

const errors = vi.hoisted(() => [] as string[]);
vi.mock("@/foundations/toast", () => ({
  toast: { error: (t: string) => errors.push(t), success: vi.fn(), info: vi.fn() },
}));
// A template with picture fields beside the real ones; it builds as the text template does.
vi.mock("@/motion/templates", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/motion/templates")>();
  const text = real.findTemplate("text")!;
  const pictures = {
    ...text,
    id: "pictures",
    description: "Pictures in a row.",
    fields: [
      { key: "screen", label: "Screen", type: "image" },
      { key: "shots", label: "Shots", type: "images" },
    ],
    defaults: { ...text.defaults, screen: "", shots: [] },
  };
  return {
    ...real,
    findTemplate: (id: string) => (id === "pictures" ? pictures : real.findTemplate(id)),
    buildMotionScene: (id: string, p: Record<string, unknown>, u: never) =>
      real.buildMotionScene(id === "pictures" ? "text" : id, p, u),
  };
});

const { useProjectStore, useUiStore } = await import("@/foundations");
const { fixtureDoc, track } = await import("@/foundations/testing");
const { newMotionAsset } = await import("@/motion");
const { Inspector } = await import("../inspector/Inspector");
const { numberFieldValue } = await import("./MotionInspector");

afterEach(cleanup);
beforeEach(() => void (errors.length = 0));

/** The fixture document with a motion graphic of the template on V2, selected in the inspector. */
function open(template: string, withPictures = true) {
  const doc = fixtureDoc();
  const motion = newMotionAsset("a_mo", template, {}, doc.sequences.s_main!);
  doc.assets = withPictures ? { ...doc.assets, a_mo: motion } : { a_mo: motion };
  track(doc, "t_v2").clips = [
    {
      id: "c_mo",
      assetId: "a_mo",
      startUs: 0,
      durationUs: 3_000_000,
      sourceInUs: 0,
      gainDb: 0,
      muted: false,
      fadeInUs: 0,
      fadeOutUs: 0,
      fit: "fill",
      origin: "user",
    },
  ];
  useProjectStore.getState().load({ dir: "/p", name: "P" }, doc, 1);
  useUiStore.getState().select(["c_mo"]);
  render(<Inspector />);
}

const params = () => useProjectStore.getState().doc!.assets.a_mo!.motion!.params;
const labels = () => useProjectStore.getState().past.map((e) => e.label);
const control = (key: string) => document.getElementById(`mf-a_mo-${key}`) as HTMLInputElement;

describe("the Motion graphic section", () => {
  test("comes after Timing with one labelled control per field, showing the graphic's values", () => {
    open("text");
    const legends = [...document.querySelectorAll("legend")].map((l) => l.textContent);
    expect(legends.slice(0, 2)).toEqual(["Timing", "Motion graphic"]);
    expect(screen.getByText(/Your own text anywhere on the picture/)).toBeTruthy();
    expect(screen.getByLabelText("Text").tagName).toBe("TEXTAREA");
    expect((screen.getByLabelText("Text") as HTMLTextAreaElement).value).toBe("Your text");
    // Typed Arabic or Hebrew reads from the right.
    expect(screen.getByLabelText("Text").getAttribute("dir")).toBe("auto");
    expect(screen.getByLabelText("Size")).toMatchObject({
      type: "number",
      min: "16",
      max: "400",
      step: "2",
      value: "90",
    });
    expect((screen.getByLabelText("Align") as HTMLSelectElement).value).toBe("center");
    expect(control("boxColor")).toMatchObject({ type: "color", value: "#111114" });
    expect(screen.getByText("#111114")).toBeTruthy();
    expect(screen.getByText("Comma-separated; drawn in the accent colour")).toBeTruthy();
  });

  test("an unknown template shows no form", () => {
    open("text");
    cleanup();
    useProjectStore.getState().dispatchUnlogged([
      {
        type: "asset.update",
        assetId: "a_mo",
        patch: { motion: { ...useProjectStore.getState().doc!.assets.a_mo!.motion!, template: "retired" } },
      },
    ]);
    render(<Inspector />);
    expect(screen.queryByText("Motion graphic")).toBeNull();
    expect(screen.queryByTestId("motion-inspector")).toBeNull();
  });

  test("typing is one undo step per field; a choice is a step of its own", () => {
    open("text");
    for (const text of ["H", "He", "Hel", "Hell", "Hello"])
      fireEvent.change(screen.getByLabelText("Text"), { target: { value: text } });
    fireEvent.change(screen.getByLabelText("Align"), { target: { value: "left" } });
    expect(params()).toMatchObject({ text: "Hello", align: "left" });
    expect(labels()).toEqual(["Edit motion graphic", "Edit motion graphic"]);
    useProjectStore.getState().undo();
    useProjectStore.getState().undo();
    expect(params()).toMatchObject({ text: "Your text", align: "center" });
  });

  test("a number is held within its field's bounds", () => {
    open("text");
    fireEvent.change(screen.getByLabelText("Size"), { target: { value: "1000" } });
    expect(params().size).toBe(400);
    fireEvent.change(screen.getByLabelText("Size"), { target: { value: "" } });
    expect(params().size).toBe(16);
    expect((screen.getByLabelText("Size") as HTMLInputElement).value).toBe("16");
  });

  test.each([
    ["1000", 400],
    ["", 16],
    ["abc", null],
    ["Infinity", null],
    ["120", 120],
  ])("numberFieldValue(%j) within 16..400 is %s", (text, value) =>
    expect(numberFieldValue(text, { min: 16, max: 400 })).toBe(value),
  );

  test("a change the template refuses is said in words and stays in the field while it is edited", () => {
    open("text");
    const field = () => screen.getByLabelText("Text") as HTMLTextAreaElement;
    fireEvent.change(field(), { target: { value: "x".repeat(401) } });
    expect(errors).toEqual(["Text can be at most 400 characters"]);
    expect(params().text).toBe("Your text");
    expect(field().value).toBe("x".repeat(401));
    expect(labels()).toEqual([]);
    // Left, the field shows the graphic's text again.
    fireEvent.blur(field());
    expect(field().value).toBe("Your text");
  });

  test("an emptied headline can be typed again: the last valid scene stays until the text is valid", () => {
    open("kinetic-title");
    const field = () => screen.getByLabelText("Headline") as HTMLTextAreaElement;
    fireEvent.change(field(), { target: { value: "" } });
    expect(errors).toEqual(["Headline can't be empty"]);
    expect(field().value).toBe("");
    expect(params().text).toBe("Turn books into audio");
    fireEvent.change(field(), { target: { value: "N" } });
    expect(field().value).toBe("N");
    expect(params().text).toBe("N");
  });
});

describe("picture fields", () => {
  test("a picture list toggles in selection order and shows the positions", () => {
    open("pictures");
    const group = control("shots");
    const button = (name: string) => within(group).getByRole("button", { name: new RegExp(name.replace(".", "\\.")) });
    // The project's images and videos, in the document's order.
    expect(
      within(group)
        .getAllByRole("button")
        .map((b) => b.title),
    ).toEqual(["Interview.mp4", "Logo.png"]);
    fireEvent.click(button("Logo.png"));
    fireEvent.click(button("Interview.mp4"));
    expect(params().shots).toEqual(["a_img", "a_vid"]);
    expect(button("Logo.png").textContent).toBe("1Logo.png");
    expect(button("Interview.mp4").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Logo.png"));
    expect(params().shots).toEqual(["a_vid"]);
    expect(button("Interview.mp4").textContent).toBe("1Interview.mp4");
    expect(button("Logo.png").getAttribute("aria-pressed")).toBe("false");
    expect(labels()).toEqual(["Edit motion graphic", "Edit motion graphic", "Edit motion graphic"]);
  });

  test("one picture is chosen from the list, and none sets the empty text", () => {
    open("pictures");
    const select = control("screen") as unknown as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(["Choose a picture…", "Interview.mp4", "Logo.png"]);
    fireEvent.change(select, { target: { value: "a_img" } });
    expect(params().screen).toBe("a_img");
    fireEvent.change(select, { target: { value: "none" } });
    expect(params().screen).toBe("");
    expect(select.value).toBe("none");
  });

  test("without images or videos the fields say to import some first", () => {
    open("pictures", false);
    const select = control("screen") as unknown as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(["Import an image or video first"]);
    expect(screen.getByText("Import images or videos first.")).toBeTruthy();
  });
});
