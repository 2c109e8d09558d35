import { describe, expect, test } from "vitest";
import type { SceneLayer } from "@/foundations";
import { commonFields } from "./library";
import { build, ids, k, landscape, layerOf, near, portrait } from "./testing";
import { findTemplate, motionTemplates } from "./templates";

const W = landscape.w;

describe("the template list", () => {
  test("all twenty templates in menu order, with their labels and descriptions", () => {
    expect(motionTemplates.map((t) => [t.id, t.label])).toEqual([
      ["text", "Text"],
      ["shape", "Shape"],
      ["kinetic-title", "Kinetic title"],
      ["highlight-title", "Highlight title"],
      ["word-flash", "Word flash"],
      ["stat-counter", "Stat counter"],
      ["feature-list", "Feature list"],
      ["quote", "Quote"],
      ["lower-third", "Lower third"],
      ["floating-card", "Floating card"],
      ["card-carousel", "Card carousel"],
      ["bento-grid", "Bento grid"],
      ["phone", "Phone mockup"],
      ["browser-scroll", "Browser scroll"],
      ["zoom-stack", "Zoom-through stack"],
      ["cursor-click", "Cursor click"],
      ["notification", "Notification"],
      ["chat-bubbles", "Chat bubbles"],
      ["countdown", "Countdown"],
      ["logo-end", "Logo end card"],
    ]);
    expect(findTemplate("word-flash")?.description).toBe(
      "Big single words, one after another (great on the beat): Translate. Dub. Distribute.",
    );
    expect(findTemplate("countdown")?.description).toBe(
      "3 · 2 · 1, each number slamming in, then a final word (launches, reveals).",
    );
    expect(findTemplate("lower-third")?.description).toBe(
      "A name and role bar that slides in at the bottom left (interviews, speakers, credits).",
    );
    for (const t of motionTemplates) expect(t.description.length).toBeGreaterThan(20);
  });

  // Own fields (key, label, type) and the defaults a template sets over the common ones.
  test.each<[string, string[], Record<string, unknown>]>([
    [
      "kinetic-title",
      [
        "text Headline textarea",
        "emphasis Accent words text",
        "subtitle Subtitle text",
        "style Reveal select",
        "size Size select",
      ],
      { text: "Turn books into audio", emphasis: "audio", subtitle: "", style: "blur-up", size: "l", seconds: 4 },
    ],
    [
      "highlight-title",
      ["text Headline textarea", "emphasis Accent words text"],
      { text: "Edit at the speed of thought", emphasis: "thought", seconds: 3.5 },
    ],
    [
      "stat-counter",
      ["value Number number", "prefix Before (e.g. ₹, $) text", "suffix After (e.g. +, %, K) text", "label Label text"],
      { value: 10000, prefix: "", suffix: "+", label: "creators use it every day", seconds: 3.5 },
    ],
    [
      "feature-list",
      ["items Features textarea", "title Title text"],
      { items: "Cuts on the beat\nCaptions in Hinglish\nExports in 4K", title: "", seconds: 4.5 },
    ],
    [
      "quote",
      ["text Quote textarea", "author Who said it text"],
      { font: "playfair", text: "It cut my editing time in half.", author: "— A happy creator", seconds: 5 },
    ],
    ["lower-third", ["name Name text", "role Role text"], { name: "Your Name", role: "Founder, Talvor", seconds: 4 }],
    [
      "notification",
      ["app App name text", "title Title text", "message Message text", "icon App icon image"],
      { app: "Zuv", title: "Your reel is ready", message: "Exported in 4K · 0:24", seconds: 3.5 },
    ],
    [
      "chat-bubbles",
      ["messages Messages textarea"],
      {
        background: "light",
        messages: "Can you cut this into a reel?\n> Done. 24 s, on the beat.\nAdd captions too?\n> Added, in Hinglish.",
        seconds: 5,
      },
    ],
    [
      "countdown",
      ["from Count from number", "word Final word text", "interval Each number (s) number"],
      { from: 3, word: "Launch", interval: 0.7 },
    ],
  ])("%s: its own fields, then the common ones, and its defaults", (id, own, defaults) => {
    const t = findTemplate(id)!;
    expect(t.fields.slice(0, own.length).map((f) => `${f.key} ${f.label} ${f.type}`)).toEqual(own);
    expect(t.fields.slice(own.length)).toEqual(commonFields);
    expect(t.defaults).toMatchObject(defaults);
  });

  test("word flash shows only font, style, animation, its interval and the colours", () => {
    const t = findTemplate("word-flash")!;
    expect(t.fields.map((f) => [f.key, f.label, f.type])).toEqual([
      ["words", "Words", "textarea"],
      ["font", "Font", "select"],
      ["weight", "Font style", "select"],
      ["textStyle", "Text animation", "select"],
      ["interval", "Each word (s)", "number"],
      ["textColor", "Text colour", "color"],
      ["accent", "Accent colour", "color"],
      ["background", "Background", "select"],
    ]);
    expect(t.fields[4]).toMatchObject({
      min: 0.2,
      max: 3,
      step: 0.05,
      hint: "Set it to the beat, e.g. 0.5 at 120 BPM",
    });
    expect(t.fields[6]!.hint).toBe("Every other word");
    expect(t.defaults).toMatchObject({
      words: "Translate\nDub\nDistribute",
      interval: 0.6,
      pace: "normal",
      camera: "still",
    });
  });

  test("field bounds and choices", () => {
    const field = (id: string, key: string) => findTemplate(id)!.fields.find((f) => f.key === key)!;
    expect(field("kinetic-title", "style").options!.map((o) => o.value)).toEqual([
      "blur-up",
      "slide-up",
      "pop",
      "typewriter",
    ]);
    expect(field("kinetic-title", "size").options).toEqual([
      { value: "m", label: "Medium" },
      { value: "l", label: "Large" },
      { value: "xl", label: "Extra large" },
    ]);
    expect(field("kinetic-title", "emphasis").hint).toBe("Comma-separated, e.g. Books, audio");
    expect(field("stat-counter", "value")).toMatchObject({ min: 0, max: 1_000_000_000, step: 1 });
    expect(field("countdown", "from")).toMatchObject({ min: 1, max: 10, step: 1 });
    expect(field("countdown", "interval")).toMatchObject({ min: 0.3, max: 2, step: 0.05 });
    expect(field("chat-bubbles", "messages").hint).toBe("One per line; start a line with > for the reply side");
    expect(field("feature-list", "items").hint).toBe("One per line");
  });
});

describe("headline templates", () => {
  test("kinetic title: its defaults reveal the headline word by word with the accent word", () => {
    const scene = build("kinetic-title");
    expect(scene).toMatchObject({ durationUs: 4_000_000, background: { kind: "none" } });
    expect(ids(scene)).toEqual(["headline"]);
    expect(layerOf(scene, "headline")).toEqual({
      id: "headline",
      kind: "text",
      text: "Turn books into audio",
      font: "heading",
      family: "inter",
      tracking: -0.02,
      weight: 700,
      color: "#ffffff",
      emphasis: ["audio"],
      accentColor: "#3b82f6",
      align: "center",
      maxWidth: near(0.84 * W),
      startUs: 0,
      endUs: 4_000_000,
      size: 100,
      reveal: { by: "words", style: "blur-up", durationUs: 650_000, staggerUs: 110_000, exit: true },
      transform: { y: 0, scale: [k(0, 0.98, "linear"), k(4_000_000, 1.04)] },
    });
  });

  test("kinetic title: extra large with a subtitle puts the headline above it, growing upwards by its second line", () => {
    const scene = build("kinetic-title", { size: "xl", subtitle: "Listen anywhere" });
    // "Turn books into audio" at 140 takes two lines of 0.84 W: the second one's height moves it up by half.
    expect(layerOf(scene, "headline")).toMatchObject({ size: 140, transform: { y: near(-63 - (1.12 * 140) / 2) } });
    expect(
      layerOf(build("kinetic-title", { size: "xl", text: "Books", subtitle: "Listen anywhere" }), "headline"),
    ).toMatchObject({ transform: { y: near(-63) } });
    expect(layerOf(scene, "subtitle")).toMatchObject({
      startUs: 500_000,
      endUs: 4_000_000,
      text: "Listen anywhere",
      font: "body",
      tracking: 0,
      size: near(58.8),
      weight: 500,
      maxWidth: near(0.7 * W),
      reveal: { by: "line", style: "slide-up", durationUs: 700_000, staggerUs: 0, exit: true },
      transform: { y: near(77), opacity: 0.85 },
    });
  });

  test.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    [
      "typewriter reveals by letters",
      { style: "typewriter" },
      { by: "letters", style: "typewriter", durationUs: 40_000, staggerUs: 45_000 },
    ],
    [
      "a text animation overrides the typewriter",
      { style: "typewriter", textStyle: "pop" },
      { by: "words", style: "pop", durationUs: 600_000, staggerUs: 100_000 },
    ],
    ["an unknown reveal is blur-up", { style: "sparkle" }, { by: "words", style: "blur-up", durationUs: 650_000 }],
  ])("kinetic title: %s", (_name, p, expected) => {
    expect(
      (layerOf(build("kinetic-title", p), "headline") as Extract<SceneLayer, { kind: "text" }>).reveal,
    ).toMatchObject(expected);
  });

  test("kinetic title: medium, unknown sizes and a prototype name all fall back sensibly", () => {
    expect(layerOf(build("kinetic-title", { size: "m" }), "headline")).toMatchObject({ size: 70 });
    for (const size of ["huge", "constructor", 3])
      expect(layerOf(build("kinetic-title", { size }), "headline")).toMatchObject({ size: 100 });
  });

  test("highlight title: the marker grows from the left under the text and is gone at the end", () => {
    const scene = build("highlight-title");
    const g = Math.min("Edit at the speed of thought".length * 96 * 0.52, 0.84 * W);
    expect(ids(scene)).toEqual(["marker", "headline"]);
    expect(layerOf(scene, "marker")).toEqual({
      id: "marker",
      kind: "shape",
      startUs: 500_000,
      endUs: 3_500_000,
      width: near(g + 28.8),
      height: 40.32,
      radius: 8,
      fill: "#3b82f6",
      gradientAngle: 0,
      origin: "left",
      transform: {
        x: near(-(g + 28.8) / 2),
        y: 17.28,
        sx: [k(0, 0, "expo"), k(650_000, 1), k(2_700_000, 1, "in"), k(3_000_000, 0)],
        opacity: 0.32,
      },
    });
    expect(layerOf(scene, "headline")).toMatchObject({
      size: 96,
      emphasis: ["thought"],
      reveal: { by: "words", style: "slide-up", durationUs: 650_000, staggerUs: 90_000, exit: true },
    });
  });

  test("a long headline has a marker under each of its lines, none wider than the headline's width", () => {
    const scene = build("highlight-title", { text: "word ".repeat(40) });
    const markers = scene.layers.filter((l) => l.id.startsWith("marker"));
    const headline = layerOf(scene, "headline") as { size: number };
    expect(markers.map((l) => l.id)).toEqual(["marker", "marker1", "marker2"]);
    for (const m of markers)
      expect((m as { width: number }).width).toBeLessThanOrEqual(0.84 * W + (28.8 * headline.size) / 96 + 1e-6);
    const ys = markers.map((m) => m.transform.y as number);
    expect(ys[1]! - ys[0]!).toBeCloseTo(1.12 * headline.size, 6);
  });

  test.each<[string, Record<string, unknown>]>([
    ["kinetic-title", { text: "" }],
    ["highlight-title", { text: "" }],
    ["quote", { text: "" }],
    ["kinetic-title", { text: "x".repeat(401) }],
    ["kinetic-title", { emphasis: Array.from({ length: 21 }, (_, i) => `w${i}`).join(",") }],
    ["kinetic-title", { emphasis: "x".repeat(41) }],
    ["stat-counter", { prefix: "x".repeat(11) }],
    ["chat-bubbles", { messages: "Hi\n>" }],
    ["word-flash", { words: " , \n" }],
  ])("%s refuses %j through the scene's checks", (id, p) => {
    expect(() => build(id, p)).toThrow();
  });
});

describe("word flash", () => {
  test("two words at 0.5 s: one second, the second in the accent colour, each popping in over 250 ms", () => {
    const scene = build("word-flash", { words: "Cut, Ship", interval: 0.5, accent: "#ff0000" });
    expect(scene.durationUs).toBe(1_000_000);
    expect(scene.layers).toEqual([
      expect.objectContaining({ id: "w0", text: "Cut", startUs: 0, endUs: 500_000, color: "#ffffff" }),
      expect.objectContaining({ id: "w1", text: "Ship", startUs: 500_000, endUs: 1_000_000, color: "#ff0000" }),
    ]);
    expect(scene.layers[1]).toMatchObject({
      font: "display",
      size: 180,
      weight: 700,
      maxWidth: 4000,
      reveal: { by: "line", style: "pop", durationUs: 250_000, staggerUs: 0 },
      transform: {
        scale: [k(0, 1, "linear"), k(500_000, 1.08)],
        opacity: [k(0, 1), k(400_000, 1, "in"), k(460_000, 0)],
      },
    });
    expect((scene.layers[1] as Extract<SceneLayer, { kind: "text" }>).reveal).not.toHaveProperty("exit");
  });

  test("its defaults flash three words at 0.6 s; the seconds field is not used", () => {
    const scene = build("word-flash", { seconds: 20 });
    expect(scene.durationUs).toBe(1_800_000);
    expect(scene.layers.map((l) => [l.id, (l as { text: string }).text])).toEqual([
      ["w0", "Translate"],
      ["w1", "Dub"],
      ["w2", "Distribute"],
    ]);
    expect((scene.layers[0] as Extract<SceneLayer, { kind: "text" }>).reveal!.durationUs).toBe(260_000);
  });

  test("at most twenty words; the interval is limited to 0.2..3 s; a malformed weight gives black", () => {
    const many = build("word-flash", {
      words: Array.from({ length: 25 }, (_, i) => `w${i}`).join("\n"),
      interval: 0.05,
      weight: "bold",
    });
    expect(many.layers).toHaveLength(20);
    expect(many.durationUs).toBe(20 * 200_000);
    expect(many.layers[0]).toMatchObject({ weight: 900, reveal: { durationUs: 100_000 } });
    expect(build("word-flash", { words: "a", interval: 9 }).durationUs).toBe(3_000_000);
  });
});

describe("stat counter", () => {
  test("its defaults count to 10,000+ over a label and an underline", () => {
    const scene = build("stat-counter");
    expect(scene.durationUs).toBe(3_500_000);
    expect(ids(scene)).toEqual(["number", "underline", "label"]);
    expect(layerOf(scene, "number")).toMatchObject({
      text: "10000",
      size: 210,
      weight: 700,
      font: "display",
      count: { from: 0, to: 10000, decimals: 0, prefix: "", suffix: "+", delayUs: 150_000, durationUs: 1_800_000 },
      reveal: { by: "line", style: "scale-down", durationUs: 700_000, staggerUs: 0, exit: true },
      transform: { y: -60 },
    });
    expect(layerOf(scene, "underline")).toEqual({
      id: "underline",
      kind: "shape",
      startUs: 300_000,
      endUs: 3_500_000,
      width: 260,
      height: 12,
      radius: 6,
      fill: "#3b82f6",
      gradientAngle: 0,
      transform: { y: 80, sx: [k(0, 0, "expo"), k(700_000, 1), k(2_900_000, 1, "in"), k(3_200_000, 0)] },
    });
    expect(layerOf(scene, "label")).toMatchObject({
      startUs: 500_000,
      text: "creators use it every day",
      size: 46,
      weight: 500,
      font: "body",
      tracking: 0,
      reveal: { by: "words", style: "blur-up", durationUs: 600_000, staggerUs: 60_000, exit: true },
      transform: { y: 160 },
    });
  });

  test("one second counts for 400 ms after 150 ms; without a label the number is centred and the underline lower", () => {
    const scene = build("stat-counter", { seconds: 1, label: "", value: "many", prefix: "$" });
    expect(ids(scene)).toEqual(["number", "underline"]);
    expect(layerOf(scene, "number")).toMatchObject({
      text: "100",
      count: { to: 100, prefix: "$", delayUs: 150_000, durationUs: 400_000 },
      transform: { y: 0 },
    });
    expect(layerOf(scene, "underline")).toMatchObject({ transform: { y: 140 } });
  });
});

describe("feature list", () => {
  test("its defaults tick in three rows around the middle", () => {
    const scene = build("feature-list");
    const b = "Captions in Hinglish".length * 58 * 0.52 + 110;
    const x0 = -b / 2;
    expect(scene.durationUs).toBe(4_500_000);
    expect(ids(scene)).toEqual(["dot0", "tick0", "item0", "dot1", "tick1", "item1", "dot2", "tick2", "item2"]);
    expect(layerOf(scene, "dot1")).toEqual({
      id: "dot1",
      kind: "shape",
      startUs: 630_000,
      endUs: 4_500_000,
      width: 54,
      height: 54,
      radius: 27,
      fill: "#3b82f6",
      gradientAngle: 0,
      transform: {
        x: near(x0 + 27),
        y: 0,
        scale: [k(0, 0, "back"), k(450_000, 1)],
        opacity: [k(3_570_000, 1), k(3_870_000, 0)],
      },
    });
    expect(layerOf(scene, "tick1")).toMatchObject({
      startUs: 780_000,
      text: "✓",
      size: 34,
      weight: 800,
      font: "body",
      color: "#ffffff",
      reveal: { by: "line", style: "pop", durationUs: 300_000, staggerUs: 0, exit: true },
      transform: { x: near(x0 + 27), y: 0 },
    });
    expect(layerOf(scene, "item2")).toMatchObject({
      startUs: 1_060_000,
      text: "Exports in 4K",
      size: 58,
      weight: 700,
      align: "left",
      origin: "left",
      reveal: { by: "words", style: "glide", durationUs: 600_000, staggerUs: 60_000, exit: true },
      transform: { x: near(x0 + 85 - 34.8), y: 120 },
    });
    expect(layerOf(scene, "item0").transform.y).toBe(-120);
  });

  test("six lines show five; a title comes first and moves the rows down by 60", () => {
    const scene = build("feature-list", { items: "a\n\n b \nc\nd\ne\nf", title: "Why us" });
    expect(ids(scene).filter((id) => id.startsWith("item"))).toEqual(["item0", "item1", "item2", "item3", "item4"]);
    expect(ids(scene)[0]).toBe("title");
    expect(layerOf(scene, "item1")).toMatchObject({ text: "b", transform: { y: -120 + 60 } });
    expect(layerOf(scene, "title")).toMatchObject({
      size: 70,
      reveal: { by: "words", style: "blur-up", durationUs: 600_000, staggerUs: 80_000 },
      transform: { y: -240 + 60 - 150 },
    });
  });

  test("a very long item keeps the list inside 85 % of the width", () => {
    const scene = build("feature-list", { items: "x".repeat(200) });
    expect(layerOf(scene, "dot0").transform.x).toBeGreaterThanOrEqual((-0.85 * W) / 2 + 27);
    expect(layerOf(scene, "item0")).toMatchObject({ size: 34, text: expect.stringMatching(/^x+…$/u) });
  });
});

describe("quote and lower third", () => {
  test("quote: the mark, the words and who said it, in Playfair by default", () => {
    const scene = build("quote");
    expect(scene.durationUs).toBe(5_000_000);
    expect(ids(scene)).toEqual(["mark", "quote", "author"]);
    expect(layerOf(scene, "mark")).toMatchObject({
      text: "“",
      family: "playfair",
      size: 320,
      weight: 700,
      color: "#3b82f6",
      reveal: { by: "line", style: "pop", durationUs: 500_000 },
      transform: { y: -230, opacity: 0.9 },
    });
    expect(layerOf(scene, "quote")).toMatchObject({
      startUs: 300_000,
      text: "It cut my editing time in half.",
      size: 74,
      weight: 700,
      maxWidth: near(0.78 * W),
      reveal: { by: "words", style: "blur-up", durationUs: 700_000, staggerUs: 70_000 },
      transform: { y: 0 },
    });
    expect(layerOf(scene, "author")).toMatchObject({
      startUs: 1_200_000,
      text: "— A happy creator",
      size: 38,
      weight: 500,
      font: "body",
      tracking: 0.04,
      reveal: { by: "line", style: "slide-up", durationUs: 600_000 },
      transform: { y: 200, opacity: 0.75 },
    });
  });

  test("quote: no author keeps a space in its place", () => {
    expect(layerOf(build("quote", { author: "" }), "author")).toMatchObject({ text: " " });
  });

  test("lower third on a vertical frame: the card's left edge at −410 and its centre line at 688.9", () => {
    const scene = build("lower-third", {}, portrait);
    const h = portrait.h;
    const c = Math.max(9 * 58 * 0.52, 15 * 34 * 0.52) + 120;
    expect(ids(scene)).toEqual(["card", "bar", "name", "role"]);
    expect(layerOf(scene, "card")).toEqual({
      id: "card",
      kind: "shape",
      startUs: 0,
      endUs: 4_000_000,
      width: near(c),
      height: 150,
      radius: 12,
      fill: "#111114",
      gradientAngle: 0,
      origin: "left",
      shadow: { blur: 40, opacity: 0.25, y: 16 },
      transform: {
        x: -410,
        y: expect.closeTo(688.9, 1),
        sx: [k(0, 0, "expo"), k(550_000, 1), k(3_550_000, 1, "in"), k(4_000_000, 0)],
      },
    });
    expect(layerOf(scene, "bar")).toMatchObject({
      width: 10,
      height: 150,
      radius: 3,
      fill: "#3b82f6",
      origin: "left",
      transform: {
        x: -410,
        y: near(h / 2 - 200),
        sy: [k(0, 0, "expo"), k(400_000, 1), k(3_700_000, 1, "in"), k(4_000_000, 0)],
      },
    });
    expect(layerOf(scene, "name")).toMatchObject({
      startUs: 250_000,
      endUs: 3_550_000,
      text: "Your Name",
      size: 58,
      align: "left",
      origin: "left",
      color: "#ffffff",
      reveal: { by: "words", style: "glide", durationUs: 600_000, staggerUs: 70_000 },
      transform: { x: near(-410 + 40 - 34.8), y: near(h / 2 - 226) },
    });
    expect(layerOf(scene, "role")).toMatchObject({
      startUs: 420_000,
      endUs: 3_550_000,
      text: "Founder, Talvor",
      size: 34,
      weight: 500,
      font: "body",
      color: "#b8bcc6",
      reveal: { by: "line", style: "slide-up" },
      transform: { x: near(-410 + 40 - 20.4), y: near(h / 2 - 166) },
    });
  });

  test("lower third on the light background: a white card with dark texts, whatever the text colour", () => {
    const scene = build("lower-third", { background: "light", textColor: "#ff0000", role: "" });
    expect(layerOf(scene, "card")).toMatchObject({ fill: "#ffffff" });
    expect(layerOf(scene, "name")).toMatchObject({ color: "#111114" });
    expect(layerOf(scene, "role")).toMatchObject({ color: "#5b6170", text: " " });
    expect(layerOf(scene, "card").transform.x).toBeCloseTo(-W / 2 + 90, 6);
  });
});

describe("notification, chat and countdown", () => {
  test("notification: every piece drops in with the card, rests under the top edge and goes back up", () => {
    const scene = build("notification");
    const c = 820;
    const l = -c / 2;
    const motion = (dy: number) => [
      k(0, -500 - 200 + dy, "back"),
      k(650_000, -500 + 150 + dy),
      k(3_000_000, -350 + dy, "in"),
      k(3_500_000, -700 + dy),
    ];
    expect(ids(scene)).toEqual(["card", "icon", "app", "title", "message"]);
    expect(layerOf(scene, "card")).toMatchObject({
      kind: "shape",
      width: c,
      height: 170,
      radius: 36,
      fill: "#ffffff",
      shadow: { blur: 50, opacity: 0.22, y: 20 },
      transform: { x: 0, y: motion(0) },
    });
    expect(layerOf(scene, "icon")).toMatchObject({
      kind: "shape",
      width: 84,
      height: 84,
      radius: 20,
      fill: "#3b82f6",
      fill2: "#111114",
      gradientAngle: 135,
      transform: { x: l + 70, y: motion(0) },
    });
    expect(layerOf(scene, "app")).toMatchObject({
      text: "Zuv",
      size: 24,
      weight: 600,
      font: "body",
      tracking: 0.04,
      align: "left",
      origin: "left",
      color: "#8a8f9c",
      transform: { x: near(l + 130 - 14.4), y: motion(-44) },
    });
    expect(layerOf(scene, "title")).toMatchObject({
      text: "Your reel is ready",
      size: 36,
      weight: 700,
      font: "heading",
      color: "#111114",
      transform: { x: near(l + 130 - 21.6), y: motion(-4) },
    });
    expect(layerOf(scene, "message")).toMatchObject({
      text: "Exported in 4K · 0:24",
      size: 30,
      weight: 400,
      font: "body",
      tracking: 0,
      color: "#3c4150",
      transform: { x: near(l + 130 - 18), y: motion(40) },
    });
    for (const layer of scene.layers) if (layer.kind === "text") expect(layer.reveal).toBeUndefined();
  });

  test("notification: an icon asset is drawn as a picture; empty texts keep a space", () => {
    const scene = build("notification", { icon: "a_logo", app: "", title: "", message: "" }, portrait);
    expect(layerOf(scene, "icon")).toMatchObject({
      kind: "image",
      assetId: "a_logo",
      width: 84,
      height: 84,
      radius: 20,
      fit: "cover",
      transform: { x: -410 + 70 },
    });
    expect(["app", "title", "message"].map((id) => (layerOf(scene, id) as { text: string }).text)).toEqual([
      " ",
      " ",
      " ",
    ]);
    expect(layerOf(scene, "card").transform.y).toEqual(
      expect.arrayContaining([{ t: 650_000, v: expect.closeTo(-portrait.h / 2 + 150, 6) }]),
    );
  });

  test("chat bubbles: its defaults alternate sides on the light background", () => {
    const scene = build("chat-bubbles");
    expect(scene.background).toEqual({ kind: "solid", color: "#f5f6f8" });
    expect(ids(scene)).toEqual(["bubble0", "msg0", "bubble1", "msg1", "bubble2", "msg2", "bubble3", "msg3"]);
    const u0 = "Can you cut this into a reel?".length * 40 * 0.52 + 70;
    const f0 = -(0.42 * W - u0 / 2);
    expect(layerOf(scene, "bubble0")).toEqual({
      id: "bubble0",
      kind: "shape",
      startUs: 200_000,
      endUs: 5_000_000,
      width: near(u0),
      height: 84,
      radius: 42,
      fill: "#e9ebef",
      gradientAngle: 0,
      origin: "left",
      transform: {
        x: near(f0 - u0 / 2),
        y: -168,
        scale: [k(0, 0.7, "back"), k(450_000, 1)],
        opacity: [k(0, 0, "out"), k(200_000, 1), k(4_500_000, 1, "in"), k(4_800_000, 0)],
      },
    });
    expect(layerOf(scene, "msg0")).toMatchObject({
      startUs: 300_000,
      text: "Can you cut this into a reel?",
      size: 40,
      weight: 500,
      font: "body",
      tracking: 0,
      color: "#111114",
      maxWidth: 4000,
      transform: { x: near(f0), y: -168, opacity: [k(0, 0), k(200_000, 1), k(4_400_000, 1, "in"), k(4_700_000, 0)] },
    });
    expect(layerOf(scene, "msg0")).not.toHaveProperty("reveal");
    const u1 = "Done. 24 s, on the beat.".length * 40 * 0.52 + 70;
    expect(layerOf(scene, "bubble1")).toMatchObject({
      startUs: 1_100_000,
      fill: "#3b82f6",
      origin: "right",
      transform: { x: near(0.42 * W - u1 / 2 + u1 / 2), y: -56 },
    });
    expect(layerOf(scene, "msg1")).toMatchObject({
      text: "Done. 24 s, on the beat.",
      color: "#ffffff",
      transform: { x: near(0.42 * W - u1 / 2) },
    });
  });

  test("chat bubbles: six of seven lines, 700 ms apart in 5 s; dark bubbles without the light background", () => {
    const scene = build("chat-bubbles", { messages: "1\n2\n3\n4\n5\n6\n7", background: "dark" });
    expect(scene.layers.filter((l) => l.id.startsWith("bubble")).map((l) => l.startUs)).toEqual([
      200_000, 900_000, 1_600_000, 2_300_000, 3_000_000, 3_700_000,
    ]);
    expect(layerOf(scene, "bubble0")).toMatchObject({ fill: "#26262b", transform: { y: -280 } });
    expect(layerOf(scene, "msg0")).toMatchObject({ color: "#ffffff" });
  });

  test("chat bubbles: a very long message is limited to 72 % of the width", () => {
    const bubble = layerOf(build("chat-bubbles", { messages: "y".repeat(300) }), "bubble0") as { width: number };
    expect(bubble.width).toBeLessThanOrEqual(0.72 * W);
    expect(bubble.width).toBeGreaterThan(0.7 * W);
  });

  test("countdown from 5 at 0.5 s with a word lasts 3.5 s; without the word 2.5 s", () => {
    const scene = build("countdown", { from: 5, interval: 0.5, seconds: 12 });
    expect(scene.durationUs).toBe(3_500_000);
    expect(
      scene.layers.filter((l) => l.id.startsWith("n")).map((l) => [(l as { text: string }).text, l.startUs, l.endUs]),
    ).toEqual([
      ["5", 0, 500_000],
      ["4", 500_000, 1_000_000],
      ["3", 1_000_000, 1_500_000],
      ["2", 1_500_000, 2_000_000],
      ["1", 2_000_000, 2_500_000],
    ]);
    expect(layerOf(scene, "ring2")).toEqual({
      id: "ring2",
      kind: "shape",
      startUs: 1_000_000,
      endUs: 1_500_000,
      width: 420,
      height: 420,
      radius: 210,
      fill: "#3b82f6",
      gradientAngle: 0,
      transform: { scale: [k(0, 0.4, "expo"), k(500_000, 1.25)], opacity: [k(0, 0.35), k(500_000, 0)] },
    });
    expect(layerOf(scene, "n0")).toMatchObject({
      size: 320,
      weight: 700,
      font: "display",
      reveal: { by: "line", style: "scale-down", durationUs: 225_000, staggerUs: 0 },
      transform: { opacity: [k(420_000, 1), k(500_000, 0)] },
    });
    expect((layerOf(scene, "n0") as Extract<SceneLayer, { kind: "text" }>).reveal).not.toHaveProperty("exit");
    expect(layerOf(scene, "word")).toMatchObject({
      startUs: 2_440_000,
      endUs: 3_500_000,
      text: "Launch",
      size: 170,
      font: "display",
      color: "#3b82f6",
      reveal: { by: "letters", style: "drop", durationUs: 500_000, staggerUs: 50_000, exit: true },
    });
    expect(build("countdown", { from: 5, interval: 0.5, word: "" }).durationUs).toBe(2_500_000);
    expect(ids(build("countdown", { from: 5, interval: 0.5, word: "" }))).not.toContain("word");
  });

  test("countdown: the count is rounded and limited to 1..10, the step to 0.3..2 s", () => {
    const most = build("countdown", { from: 14.6, interval: 0.1, word: "" });
    expect(most.layers).toHaveLength(20);
    expect(most.durationUs).toBe(10 * 300_000);
    expect((layerOf(most, "n0") as { text: string }).text).toBe("10");
    expect(build("countdown", { from: 0, interval: 5, word: "" }).durationUs).toBe(2_000_000);
    expect(build("countdown", { from: 2.4, interval: 0.7 }).durationUs).toBe(4 * 700_000);
  });
});

describe("the light background", () => {
  // White text would vanish on the light background; every text in the text colour turns near-black.
  test.each<[string, string]>([
    ["kinetic-title", "headline"],
    ["highlight-title", "headline"],
    ["stat-counter", "label"],
    ["feature-list", "item0"],
    ["quote", "quote"],
    ["countdown", "n0"],
    ["word-flash", "w0"],
  ])("%s: %s turns #111114 on light and keeps a chosen colour", (id, layer) => {
    expect(layerOf(build(id, { background: "light" }), layer)).toMatchObject({ color: "#111114" });
    expect(layerOf(build(id, { background: "light", textColor: "#00aa00" }), layer)).toMatchObject({
      color: "#00aa00",
    });
    expect(layerOf(build(id, { background: "dark" }), layer)).toMatchObject({ color: "#ffffff" });
  });

  test("the feature tick stays white on its accent dot", () => {
    expect(layerOf(build("feature-list", { background: "light" }), "tick0")).toMatchObject({ color: "#ffffff" });
  });
});
