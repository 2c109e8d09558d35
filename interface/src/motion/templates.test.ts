import { describe, expect, test } from "vitest";
import { motionSceneSchema, sceneUnits, type MotionScene, type SceneLayer } from "@/foundations";
import {
  colorParam,
  commonDefaults,
  commonFields,
  fadeKeys,
  guessTextWidth,
  idListParam,
  makeKey,
  numberParam,
  templateBackground,
  templateDuration,
  templateFont,
  templateTextColor,
  templateWeight,
  textParam,
  wordListParam,
} from "./library";
import { applyTemplateOptions, buildMotionScene, findTemplate, motionTemplates } from "./templates";

const landscape = sceneUnits(1920, 1080);
const W = landscape.w;
const H = 1000;
const only = (scene: MotionScene): SceneLayer => {
  expect(scene.layers).toHaveLength(1);
  return scene.layers[0]!;
};

describe("the common fields and parameter readers", () => {
  test("the nine common fields in order, with their defaults", () => {
    expect(commonFields.map((f) => [f.key, f.label, f.type])).toEqual([
      ["font", "Font", "select"],
      ["weight", "Font style", "select"],
      ["textStyle", "Text animation", "select"],
      ["pace", "Pace", "select"],
      ["camera", "Camera", "select"],
      ["background", "Background", "select"],
      ["textColor", "Text colour", "color"],
      ["accent", "Accent colour", "color"],
      ["seconds", "Length (s)", "number"],
    ]);
    expect(commonFields[0]!.options![1]).toEqual({ value: "inter", label: "Inter (Clean and neutral)" });
    expect(commonFields[8]).toMatchObject({ min: 1, max: 30, step: 0.5 });
    expect(commonDefaults).toEqual({
      font: "inter",
      weight: "700",
      textStyle: "auto",
      pace: "normal",
      camera: "still",
      background: "none",
      textColor: "#ffffff",
      accent: "#3b82f6",
      seconds: 4,
    });
  });

  const p = {
    s: "hi",
    empty: "",
    n: 3,
    nan: NaN,
    inf: Infinity,
    list: ["a", "", 3, "b"],
    c: "#A0b1C2",
    bad: "#abc",
    words: " one, two\nthree,, ",
  };
  test.each<[string, unknown, unknown]>([
    ["a text is read", textParam(p, "s", "x"), "hi"],
    ["an empty text counts", textParam(p, "empty", "x"), ""],
    ["a number is no text", textParam(p, "n", "x"), "x"],
    ["the text fallback is empty", textParam(p, "missing"), ""],
    ["a finite number", numberParam(p, "n", 1), 3],
    ["NaN falls back", numberParam(p, "nan", 1), 1],
    ["infinity falls back", numberParam(p, "inf", 1), 1],
    ["a numeric text is no number", numberParam({ v: "12" }, "v", 1), 1],
    ["id lists keep non-empty texts", idListParam(p, "list"), ["a", "b"]],
    ["no list gives none", idListParam(p, "s"), []],
    ["a colour in any case", colorParam(p, "c", "#000000"), "#A0b1C2"],
    ["a short colour falls back", colorParam(p, "bad", "#000000"), "#000000"],
    ["word lists split at commas and lines", wordListParam(p, "words"), ["one", "two", "three"]],
    ["weight 600", templateWeight({ weight: "600" }), 600],
    ["weight 500 is not offered", templateWeight({ weight: "500" }, 900), 900],
    ["a known font", templateFont({ font: "bebas" }), "bebas"],
    ["an unknown font", templateFont({ font: "comic" }), "inter"],
    ["45 seconds builds 30", templateDuration({ seconds: 45 }), 30_000_000],
    ["0.2 seconds builds 1", templateDuration({ seconds: 0.2 }), 1_000_000],
    ["a text of seconds gives the default", templateDuration({ seconds: "12" }, 3), 3_000_000],
    ["text width estimate", guessTextWidth("abcd", 100), 208],
    ["text width is capped", guessTextWidth("x".repeat(100), 100), 3600],
    ["a key is rounded and never before 0", makeKey(-4.6, 1), { t: 0, v: 1 }],
    ["a key keeps its ease", makeKey(1.4, 1, "back"), { t: 1, v: 1, ease: "back" }],
  ])("%s", (_name, got, expected) => {
    expect(got).toEqual(expected);
  });

  test.each<[Record<string, unknown>, unknown, string]>([
    [{ background: "light" }, { kind: "solid", color: "#f5f6f8" }, "#111114"],
    [{ background: "light", textColor: "#FFFFFF" }, { kind: "solid", color: "#f5f6f8" }, "#111114"],
    [{ background: "light", textColor: "#ff0000" }, { kind: "solid", color: "#f5f6f8" }, "#ff0000"],
    [{ background: "dark" }, { kind: "solid", color: "#0b0b0d" }, "#ffffff"],
    [
      { background: "brand", accent: "#112233" },
      { kind: "gradient", from: "#112233", to: "#0b0b0d", angle: 135 },
      "#ffffff",
    ],
    [
      { background: "brand", accent: "red" },
      { kind: "gradient", from: "#3b82f6", to: "#0b0b0d", angle: 135 },
      "#ffffff",
    ],
    [{}, { kind: "none" }, "#ffffff"],
  ])("background and text colour of %j", (p, bg, color) => {
    expect(templateBackground(p)).toEqual(bg);
    expect(templateTextColor(p)).toBe(color);
  });

  test("fade keys go 0, 1, 1, 0 and never cross in a short scene", () => {
    expect(fadeKeys(3_000_000)).toEqual([
      { t: 0, v: 0, ease: "out" },
      { t: 350_000, v: 1 },
      { t: 2_650_000, v: 1, ease: "in" },
      { t: 3_000_000, v: 0 },
    ]);
    expect((fadeKeys(500_000) as { t: number }[]).map((k) => k.t)).toEqual([0, 350_000, 350_000, 500_000]);
  });
});

describe("the text template", () => {
  test("its defaults build one centred word-by-word text layer", () => {
    const scene = buildMotionScene("text", {}, landscape);
    expect(scene).toMatchObject({ version: 1, durationUs: 3_000_000, background: { kind: "none" }, motionBlur: true });
    expect(scene.camera).toBeUndefined();
    expect(only(scene)).toEqual({
      id: "text",
      kind: "text",
      text: "Your text",
      font: "heading",
      family: "inter",
      tracking: -0.02,
      weight: 700,
      color: "#ffffff",
      emphasis: [],
      accentColor: "#3b82f6",
      align: "center",
      maxWidth: 0.9 * W,
      startUs: 0,
      endUs: 3_000_000,
      size: 90,
      reveal: { by: "words", style: "blur-up", durationUs: 600_000, staggerUs: 80_000, exit: true },
      transform: { x: 0, y: 0 },
    });
  });

  test("left alignment, a pill, accent words, a fade out and a typewriter", () => {
    const layer = only(
      buildMotionScene(
        "text",
        {
          text: "Big news",
          align: "left",
          x: -25,
          y: 10,
          size: 1000,
          box: "pill",
          boxColor: "#222222",
          emphasis: "news, big",
          exit: "fade",
          textStyle: "typewriter",
        },
        landscape,
      ),
    );
    expect(layer).toMatchObject({
      origin: "left",
      size: 400,
      emphasis: ["news", "big"],
      pill: { color: "#222222", padding: 128 },
      reveal: { by: "letters", style: "typewriter", durationUs: 40_000, staggerUs: 45_000, exit: false },
      transform: {
        x: -0.25 * W - 240,
        y: 100,
        opacity: [
          { t: 0, v: 1 },
          { t: 2_600_000, v: 1, ease: "in" },
          { t: 3_000_000, v: 0 },
        ],
      },
    });
  });

  test("right alignment moves the origin by the margin the other way; 'none' stays to the end", () => {
    const layer = only(buildMotionScene("text", { align: "right", x: 50, exit: "none" }, landscape));
    expect(layer).toMatchObject({ origin: "right", transform: { x: 0.5 * W + 54, y: 0 }, reveal: { exit: false } });
  });

  test("an empty text builds a single space", () => {
    expect(only(buildMotionScene("text", { text: "" }, landscape))).toMatchObject({ text: " " });
  });

  test("a text over 400 characters is refused by the schema", () => {
    expect(() => buildMotionScene("text", { text: "x".repeat(401) }, landscape)).toThrow();
  });

  test.each<[string, Record<string, unknown>, number, number, string]>([
    ["fast pace shortens its reveal", { pace: "fast" }, 420_000, 56_000, "words"],
    ["slow typewriter", { pace: "slow", textStyle: "typewriter" }, 56_000, 63_000, "letters"],
    ["an unknown style keeps the template's own", { textStyle: "sparkle" }, 600_000, 80_000, "words"],
  ])("%s", (_name, p, duration, stagger, by) => {
    const layer = only(buildMotionScene("text", p, landscape)) as Extract<SceneLayer, { kind: "text" }>;
    expect(layer.reveal).toMatchObject({ durationUs: duration, staggerUs: stagger, by });
  });
});

describe("the shape template", () => {
  test("its defaults grow a rounded box from the left", () => {
    const scene = buildMotionScene("shape", {}, landscape);
    const w = 0.4 * W;
    const h = 0.12 * H;
    expect(only(scene)).toEqual({
      id: "shape",
      kind: "shape",
      startUs: 0,
      endUs: 3_000_000,
      width: w,
      height: h,
      radius: 0.12 * h,
      fill: "#3b82f6",
      gradientAngle: 0,
      origin: "left",
      transform: {
        x: -w / 2,
        y: 300,
        sx: [
          { t: 0, v: 0, ease: "expo" },
          { t: 700_000, v: 1 },
        ],
        opacity: [
          { t: 0, v: 1 },
          { t: 2_650_000, v: 1, ease: "in" },
          { t: 3_000_000, v: 0 },
        ],
      },
    });
  });

  test("a circle of 30 % by 80 % on a 16:9 frame has the smaller diameter", () => {
    const layer = only(
      buildMotionScene("shape", { shape: "circle", width: 30, height: 80, animation: "pop" }, landscape),
    );
    const d = Math.min(0.3 * W, 0.8 * H);
    expect(layer).toMatchObject({
      width: d,
      height: d,
      radius: d / 2,
      transform: {
        scale: [
          { t: 0, v: 0.5, ease: "back" },
          { t: 550_000, v: 1 },
        ],
      },
    });
    expect(layer.origin).toBeUndefined();
  });

  test.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["a line is 8 units high", { shape: "line", width: 50 }, { height: 8, radius: 4 }],
    ["a rectangle has square corners", { shape: "rectangle" }, { radius: 0 }],
    [
      "two colours make a gradient",
      { accent: "#ff0000", color2: "#0000ff" },
      { fill: "#ff0000", fill2: "#0000ff", gradientAngle: 0 },
    ],
    [
      "grow up from the bottom",
      { animation: "grow-up", y: 0 },
      {
        origin: "bottom",
        transform: {
          y: 60,
          sy: [
            { t: 0, v: 0, ease: "expo" },
            { t: 700_000, v: 1 },
          ],
        },
      },
    ],
    [
      "slide up",
      { animation: "slide-up", y: 0 },
      {
        transform: {
          y: [
            { t: 0, v: 160, ease: "expo" },
            { t: 700_000, v: 0 },
          ],
        },
      },
    ],
    [
      "spin in",
      { animation: "spin" },
      {
        transform: {
          rz: [
            { t: 0, v: -120, ease: "expo" },
            { t: 900_000, v: 0 },
          ],
          scale: [
            { t: 0, v: 0.4, ease: "expo" },
            { t: 900_000, v: 1 },
          ],
        },
      },
    ],
    [
      "just appears at its opacity",
      { animation: "none", opacity: 50 },
      {
        transform: {
          opacity: [
            { t: 0, v: 0.5, ease: "out" },
            { t: 0, v: 0.5 },
            { t: 2_650_000, v: 0.5, ease: "in" },
            { t: 3_000_000, v: 0 },
          ],
        },
      },
    ],
    [
      "fades in over 300 ms; opacity is at least 5 %",
      { animation: "fade", opacity: 1 },
      {
        transform: {
          opacity: [
            { t: 0, v: 0, ease: "out" },
            { t: 300_000, v: 0.05 },
            { t: 2_650_000, v: 0.05, ease: "in" },
            { t: 3_000_000, v: 0 },
          ],
        },
      },
    ],
    ["half a second builds one", { seconds: 0.5 }, { endUs: 1_000_000 }],
  ])("%s", (_name, p, expected) => {
    expect(only(buildMotionScene("shape", p, landscape))).toMatchObject(expected);
  });

  test("colours that differ only in case make no gradient", () => {
    expect(only(buildMotionScene("shape", { accent: "#AABBCC", color2: "#aabbcc" }, landscape))).not.toHaveProperty(
      "fill2",
    );
  });
});

describe("buildMotionScene and the common options", () => {
  test("an unknown template is refused by name", () => {
    expect(() => buildMotionScene("nope", {}, landscape)).toThrow('There is no motion template "nope"');
    expect(findTemplate("nope")).toBeUndefined();
  });

  // A refused edit is shown to the user as it is: the field's label and the rule, never the checker's JSON.
  test.each<[string, Record<string, unknown>, string]>([
    ["kinetic-title", { text: "" }, "Headline can't be empty"],
    ["highlight-title", { text: "" }, "Headline can't be empty"],
    ["quote", { text: "" }, "Quote can't be empty"],
    ["kinetic-title", { text: "x".repeat(401) }, "Headline can be at most 400 characters"],
    ["chat-bubbles", { messages: "Hi\n>" }, "Messages can't have an empty line"],
    ["word-flash", { words: " , " }, "Words can't be empty"],
    ["stat-counter", { prefix: "x".repeat(11) }, "Before (e.g. ₹, $) can be at most 10 characters"],
    [
      "kinetic-title",
      { emphasis: Array.from({ length: 21 }, (_, i) => `w${i}`).join(",") },
      "Accent words can have at most 20 entries",
    ],
    ["kinetic-title", { emphasis: "y".repeat(41) }, "Accent words: each entry can be at most 40 characters"],
    ["floating-card", { image: "" }, "Image needs a picture"],
  ])("%s with %j is refused in words: %s", (id, params, text) => {
    expect(() => buildMotionScene(id, params, landscape)).toThrow(new Error(text));
  });

  test("every template's defaults start from the common defaults and build a valid scene", () => {
    for (const t of motionTemplates) {
      for (const key of Object.keys(commonDefaults)) expect(t.defaults).toHaveProperty(key);
      expect(() => motionSceneSchema.parse(buildMotionScene(t.id, {}, sceneUnits(1080, 1920)))).not.toThrow();
    }
  });

  test.each<[string, unknown]>([
    [
      "push",
      {
        z: [
          { t: 0, v: 0, ease: "linear" },
          { t: 3_000_000, v: 140 },
        ],
      },
    ],
    [
      "drift",
      {
        x: [
          { t: 0, v: -40, ease: "inOut" },
          { t: 3_000_000, v: 40 },
        ],
        y: [
          { t: 0, v: 12, ease: "inOut" },
          { t: 3_000_000, v: -12 },
        ],
        rz: [
          { t: 0, v: -0.6, ease: "inOut" },
          { t: 3_000_000, v: 0.6 },
        ],
      },
    ],
    [
      "orbit",
      {
        ry: [
          { t: 0, v: -9, ease: "inOut" },
          { t: 3_000_000, v: 9 },
        ],
        z: [
          { t: 0, v: 0, ease: "inOut" },
          { t: 3_000_000, v: 80 },
        ],
      },
    ],
  ])("camera %s", (camera, expected) => {
    expect(buildMotionScene("shape", { camera }, landscape).camera).toEqual(expected);
  });

  const scene4s = (transform: Record<string, unknown>, reveal?: Record<string, unknown>): MotionScene =>
    motionSceneSchema.parse({
      version: 1,
      durationUs: 4_000_000,
      background: { kind: "none" },
      layers: [
        {
          id: "a",
          kind: "text",
          text: "One two",
          font: "body",
          size: 80,
          weight: 400,
          color: "#ffffff",
          startUs: 0,
          endUs: 4_000_000,
          transform,
          ...(reveal ? { reveal } : {}),
        },
      ],
    });

  test("slow pace stretches keys away from both ends of the layer", () => {
    const scene = applyTemplateOptions(
      scene4s({
        x: [
          { t: 1_000_000, v: 0 },
          { t: 3_600_000, v: 5 },
        ],
        y: 3,
      }),
      { pace: "slow" },
    );
    expect(scene.layers[0]!.transform).toEqual({
      x: [
        { t: 1_400_000, v: 0 },
        { t: 3_440_000, v: 5 },
      ],
      y: 3,
    });
  });

  // A slow pace pushes first-half keys later and second-half keys earlier; each half stops at the middle,
  // so keys never pass each other (values keep their order) and stay within the layer.
  test.each<[string, number[], number[]]>([
    ["slow: keys close to the middle meet there", [1_900_000, 2_100_000], [2_000_000, 2_000_000]],
    [
      "slow: the ends stay, the rest spread out",
      [0, 1_000_000, 1_800_000, 2_200_000, 3_000_000, 4_000_000],
      [0, 1_400_000, 2_000_000, 2_000_000, 2_600_000, 4_000_000],
    ],
    ["slow: a key on the middle stays there", [1_500_000, 2_000_000, 2_500_000], [2_000_000, 2_000_000, 2_000_000]],
  ])("%s", (_name, times, expected) => {
    const x = times.map((t, i) => ({ t, v: i }));
    const scene = applyTemplateOptions(scene4s({ x }), { pace: "slow" });
    expect(scene.layers[0]!.transform.x).toEqual(expected.map((t, i) => ({ t, v: i })));
  });

  test("fast pace pulls keys towards the ends without crossing", () => {
    const x = [0, 1_000_000, 1_900_000, 2_100_000, 3_000_000, 4_000_000].map((t, i) => ({ t, v: i }));
    const scene = applyTemplateOptions(scene4s({ x }), { pace: "fast" });
    expect(scene.layers[0]!.transform.x).toEqual(
      [0, 700_000, 1_330_000, 2_670_000, 3_300_000, 4_000_000].map((t, i) => ({ t, v: i })),
    );
  });

  // Every template at its shortest, at every pace, on every frame shape: all key lists run forward in time,
  // and a pace keeps the order of the values it retimes.
  test("keys of every template stay in time order at one second and at every pace", () => {
    const lists = (scene: MotionScene) =>
      scene.layers.flatMap((layer) =>
        [...Object.values(layer.transform), ...(layer.kind === "image" ? [layer.scroll] : [])].filter(Array.isArray),
      );
    const pictures = {
      images: ["a", "b", "c", "d", "e", "f"],
      title: "Title",
      subtitle: "Sub",
      label: "Label",
      tagline: "Tag",
    };
    for (const units of [landscape, sceneUnits(1080, 1920), sceneUnits(1080, 1080)]) {
      for (const t of motionTemplates) {
        const base = lists(buildMotionScene(t.id, { ...pictures, seconds: 1, interval: 0.2 }, units));
        for (const pace of ["slow", "fast"]) {
          const paced = lists(buildMotionScene(t.id, { ...pictures, seconds: 1, interval: 0.2, pace }, units));
          expect(paced.map((keys) => keys.map((k) => k.v))).toEqual(base.map((keys) => keys.map((k) => k.v)));
          for (const keys of [...base, ...paced])
            for (let i = 1; i < keys.length; i++) expect(keys[i]!.t).toBeGreaterThanOrEqual(keys[i - 1]!.t);
        }
      }
    }
  });

  test("a one-second counter's underline grows, then shrinks away by its end", () => {
    const underline = buildMotionScene("stat-counter", { seconds: 1 }, landscape).layers.find(
      (l) => l.id === "underline",
    )!;
    expect(underline.transform.sx).toEqual([
      { t: 0, v: 0, ease: "expo" },
      { t: 400_000, v: 1, ease: "in" },
      { t: 700_000, v: 1 },
      { t: 700_000, v: 0 },
    ]);
  });

  test("style 'pop' on a reveal by letters reveals by words with a 100 ms stagger", () => {
    const scene = applyTemplateOptions(
      scene4s({}, { by: "letters", style: "typewriter", durationUs: 40_000, staggerUs: 45_000 }),
      { textStyle: "pop" },
    );
    expect((scene.layers[0] as Extract<SceneLayer, { kind: "text" }>).reveal).toEqual({
      by: "words",
      style: "pop",
      durationUs: 600_000,
      staggerUs: 100_000,
    });
  });

  test("auto style at normal pace changes only the camera", () => {
    const scene = scene4s(
      {
        x: [
          { t: 10, v: 0 },
          { t: 20, v: 1 },
        ],
      },
      { by: "words", style: "fade", durationUs: 5, staggerUs: 5 },
    );
    expect(applyTemplateOptions(scene, { textStyle: "auto", pace: "normal", camera: "still" })).toEqual(scene);
  });

  test("a pace that would stretch a reveal past its limit is refused, not stored", () => {
    const scene = scene4s({}, { by: "words", style: "fade", durationUs: 5_000_000, staggerUs: 0 });
    expect(() => applyTemplateOptions(scene, { pace: "slow" })).toThrow();
  });
});
