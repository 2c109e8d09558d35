import { describe, expect, test } from "vitest";
import type { SceneLayer } from "@/foundations";
import { commonFields } from "./library";
import { build, ids, k, landscape, layerOf, near, portrait } from "./testing";
import { findTemplate } from "./templates";

const W = landscape.w;
const keyTimes = (v: unknown) => (v as { t: number }[]).map((key) => key.t);
const keyValues = (v: unknown) => (v as { v: number }[]).map((key) => key.v);
const pics = (n: number) => Array.from({ length: n }, (_, i) => `p${i}`);

describe("the picture templates' fields and defaults", () => {
  test.each<[string, string[], Record<string, unknown>]>([
    ["floating-card", ["image Image image", "title Title text"], { background: "light", title: "", seconds: 4 }],
    [
      "card-carousel",
      ["images Images images", "title Title text"],
      { background: "light", images: [], title: "", seconds: 5 },
    ],
    [
      "bento-grid",
      ["images Images images", "title Title text"],
      { background: "light", images: [], title: "", seconds: 4.5, camera: "push" },
    ],
    [
      "phone",
      ["screen Screen image image", "title Headline text", "emphasis Accent words text"],
      { background: "light", title: "", emphasis: "", seconds: 4 },
    ],
    [
      "browser-scroll",
      ["image Page screenshot (tall) image", "url Address text"],
      { background: "light", url: "example.com", seconds: 5 },
    ],
    ["zoom-stack", ["images Images images"], { background: "light", images: [], seconds: 4 }],
    [
      "cursor-click",
      [
        "image Screenshot image",
        "targetX Button across (%) number",
        "targetY Button down (%) number",
        "label Label text",
      ],
      { background: "light", targetX: 70, targetY: 60, label: "", seconds: 3.5 },
    ],
    ["logo-end", ["logo Logo image", "tagline Tagline or link text"], { background: "light", tagline: "", seconds: 3 }],
  ])("%s", (id, own, defaults) => {
    const t = findTemplate(id)!;
    expect(t.fields.slice(0, own.length).map((f) => `${f.key} ${f.label} ${f.type}`)).toEqual(own);
    expect(t.fields.slice(own.length)).toEqual(commonFields);
    expect(t.defaults).toMatchObject({ font: "inter", pace: "normal", ...defaults });
  });

  test("hints of the list and target fields", () => {
    const field = (id: string, key: string) => findTemplate(id)!.fields.find((f) => f.key === key)!;
    expect([
      field("card-carousel", "images").hint,
      field("bento-grid", "images").hint,
      field("zoom-stack", "images").hint,
    ]).toEqual(["2 to 6", "2 to 6", "2 to 5"]);
    expect(field("cursor-click", "targetX")).toMatchObject({
      min: 0,
      max: 100,
      step: 1,
      hint: "Where the button is, from the left",
    });
    expect(field("cursor-click", "targetY")).toMatchObject({ min: 0, max: 100, step: 1, hint: "From the top" });
    expect(field("cursor-click", "label").hint).toBe("e.g. Distribute to YouTube");
  });

  test("the browser's address is on a reserved example domain", () => {
    expect(findTemplate("browser-scroll")!.defaults.url).toMatch(/^(www\.)?example\.(com|org)(\/|$)/);
  });
});

describe("floating card and logo end card", () => {
  test("floating card: the card rises and tilts in on the light background, with its border", () => {
    const scene = build("floating-card");
    const c = Math.min(0.74 * W, 1050);
    expect(scene.background).toEqual({ kind: "solid", color: "#f5f6f8" });
    expect(ids(scene)).toEqual(["card"]);
    expect(layerOf(scene, "card")).toEqual({
      id: "card",
      kind: "image",
      startUs: 0,
      endUs: 4_000_000,
      assetId: "missing",
      width: near(c),
      height: near(0.62 * c),
      radius: 28,
      fit: "cover",
      border: "#e4e6eb",
      shadow: { blur: 70, opacity: 0.28, y: 40 },
      transform: {
        y: [k(0, 420, "expo"), k(1_000_000, 0, "inOut"), k(4_000_000, -20)],
        rx: [k(0, 38, "expo"), k(1_000_000, 12, "inOut"), k(4_000_000, 4)],
        ry: [k(0, -10, "inOut"), k(4_000_000, 8)],
        scale: [k(0, 0.92, "expo"), k(1_000_000, 1, "linear"), k(4_000_000, 1.03)],
        opacity: [k(0, 0, "out"), k(400_000, 1), k(3_600_000, 1, "in"), k(4_000_000, 0)],
      },
    });
  });

  test("floating card: a title above the card moves it down by 60; no border off the light background", () => {
    const scene = build("floating-card", { image: "a1", title: "New look", background: "dark" });
    const c = Math.min(0.74 * W, 1050);
    expect(layerOf(scene, "card")).toMatchObject({
      assetId: "a1",
      transform: { y: [k(0, 480, "expo"), k(1_000_000, 60, "inOut"), k(4_000_000, 40)] },
    });
    expect(layerOf(scene, "card")).not.toHaveProperty("border");
    expect(layerOf(scene, "title")).toMatchObject({
      startUs: 300_000,
      size: 64,
      maxWidth: near(0.8 * W),
      color: "#ffffff",
      reveal: { by: "words", style: "blur-up", durationUs: 600_000, staggerUs: 90_000, exit: true },
      transform: { y: near(60 - 0.31 * c - 90) },
    });
  });

  test("logo end card: a placeholder resolves from an 18-unit blur; a tagline lifts it by 40", () => {
    const plainLogo = layerOf(build("logo-end"), "logo");
    expect(plainLogo).toEqual({
      id: "logo",
      kind: "image",
      startUs: 0,
      endUs: 3_000_000,
      assetId: "missing",
      width: 520,
      height: 220,
      radius: 0,
      fit: "contain",
      transform: {
        y: 0,
        scale: [k(0, 0.82, "expo"), k(900_000, 1, "linear"), k(3_000_000, 1.03)],
        blur: [k(0, 18, "out"), k(700_000, 0)],
        opacity: [k(0, 0, "out"), k(500_000, 1)],
      },
    });
    const scene = build("logo-end", { logo: "a_logo", tagline: "example.org/start" });
    expect(layerOf(scene, "logo")).toMatchObject({ assetId: "a_logo", transform: { y: -40 } });
    const tagline = layerOf(scene, "tagline") as Extract<SceneLayer, { kind: "text" }>;
    expect(tagline).toMatchObject({
      startUs: 650_000,
      text: "example.org/start",
      size: 40,
      weight: 500,
      font: "body",
      tracking: 0,
      maxWidth: 1400,
      color: "#111114",
      transform: { y: 120, opacity: 0.8 },
    });
    expect(tagline.reveal).toEqual({ by: "line", style: "slide-up", durationUs: 700_000, staggerUs: 0 });
  });

  test.each<[string, string]>([
    ["floating-card", "image"],
    ["phone", "screen"],
    ["browser-scroll", "image"],
    ["cursor-click", "image"],
    ["logo-end", "logo"],
  ])("%s: choosing no picture (an empty %s) is refused by the scene's checks", (id, key) => {
    expect(() => build(id, { [key]: "" })).toThrow();
  });
});

describe("card carousel", () => {
  test("three pictures over 5 s: the focus moves from card to card", () => {
    const scene = build("card-carousel", { images: ["a", "", "b", 7, "c"] });
    const c = Math.min(0.42 * W, 620);
    const p = 1.12 * c;
    expect(ids(scene)).toEqual(["card0", "card1", "card2"]);
    const times = [
      833_333 - 450_000,
      833_333 + 450_000,
      2_050_000,
      2_950_000,
      4_166_667 - 450_000,
      4_166_667 + 450_000,
    ];
    const card0 = layerOf(scene, "card0");
    expect(card0).toMatchObject({
      assetId: "a",
      width: near(c),
      height: near(0.62 * c),
      radius: 24,
      fit: "cover",
      shadow: { blur: 50, opacity: 0.22, y: 28 },
    });
    expect(card0).not.toHaveProperty("border");
    const t = card0.transform;
    expect(keyTimes(t.x)).toEqual(times);
    expect(keyValues(t.x)).toEqual([0, 0, -p, -p, -2 * p, -2 * p].map((v) => near(v)));
    expect(keyValues(t.ry)).toEqual([0, 0, 14, 14, 28, 28]);
    expect(keyValues(t.scale)).toEqual([1.06, 1.06, 0.86, 0.86, 0.86, 0.86]);
    expect(keyValues(t.opacity)).toEqual([1, 1, 0.55, 0.55, 0.55, 0.55]);
    expect((t.x as { ease?: string }[]).every((key) => key.ease === "inOut")).toBe(true);
    expect(t.z).toBe(0);
    expect(layerOf(scene, "card2").transform).toMatchObject({ z: -2 });
    expect(keyValues(layerOf(scene, "card2").transform.opacity)).toEqual([0.55, 0.55, 0.55, 0.55, 1, 1]);
  });

  test("six of eight pictures, the far ones hidden; one picture stays in focus", () => {
    const scene = build("card-carousel", { images: pics(8) });
    expect(scene.layers).toHaveLength(6);
    expect(keyValues(layerOf(scene, "card5").transform.opacity).slice(0, 6)).toEqual([0, 0, 0, 0, 0, 0]);
    const one = build("card-carousel", { images: ["solo"], seconds: 3 });
    expect(layerOf(one, "card0").transform).toMatchObject({
      x: [k(1_050_000, 0, "inOut"), k(1_950_000, 0, "inOut")],
      scale: [k(1_050_000, 1.06, "inOut"), k(1_950_000, 1.06, "inOut")],
    });
  });

  test("without pictures three placeholder cards take turns, under the title", () => {
    expect(ids(build("card-carousel"))).toEqual(["card0", "card1", "card2"]);
    expect(build("card-carousel").layers.map((l) => (l.kind === "image" ? l.assetId : l.kind))).toEqual([
      "missing",
      "missing",
      "missing",
    ]);
    const scene = build("card-carousel", { title: "Our apps" });
    const c = Math.min(0.42 * W, 620);
    expect(ids(scene)).toEqual(["card0", "card1", "card2", "title"]);
    expect(layerOf(scene, "title")).toMatchObject({
      size: 58,
      maxWidth: near(0.8 * W),
      reveal: { by: "words", style: "blur-up", durationUs: 600_000, staggerUs: 90_000 },
      transform: { y: near(-0.31 * c - 110) },
    });
  });
});

describe("bento grid", () => {
  test("four pictures on 16:9 without a title: three columns, two rows", () => {
    const scene = build("bento-grid", { images: pics(4) });
    expect(scene.camera).toEqual({ z: [k(0, 0, "linear"), k(4_500_000, 140)] });
    expect(ids(scene)).toEqual(["cell0", "cell1", "cell2", "cell3"]);
    expect(layerOf(scene, "cell0")).toEqual({
      id: "cell0",
      kind: "image",
      startUs: 150_000,
      endUs: 4_500_000,
      assetId: "p0",
      width: near(492.3, 1),
      height: near(369.2, 1),
      radius: 20,
      fit: "cover",
      border: "#e4e6eb",
      shadow: { blur: 40, opacity: 0.18, y: 18 },
      transform: {
        x: near(-518.3, 1),
        y: near(-197.6, 1),
        scale: [k(0, 0.82, "back"), k(600_000, 1)],
        rx: [k(0, 25, "expo"), k(700_000, 0)],
        opacity: [k(0, 0, "out"), k(300_000, 1), k(4_000_000, 1, "in"), k(4_350_000, 0)],
      },
    });
    const cell3 = layerOf(scene, "cell3");
    const [w, h] = [(0.86 * W - 52) / 3, 0.75 * ((0.86 * W - 52) / 3)];
    expect(cell3).toMatchObject({
      startUs: 570_000,
      transform: {
        x: near(-518.3, 1),
        y: near(-197.6 + h + 26, 1),
        opacity: [k(0, 0, "out"), k(300_000, 1), k(3_580_000, 1, "in"), k(3_930_000, 0)],
      },
    });
    expect(layerOf(scene, "cell2").transform.x).toBeCloseTo(-518.3 + 2 * (w + 26), 0);
  });

  test("on 9:16 at most two columns; six of eight pictures; a title above the grid", () => {
    const scene = build("bento-grid", { images: pics(8), title: "Everything" }, portrait);
    const aw = 860;
    const cw = (aw - 26) / 2;
    const ch = Math.min((portrait.h * 0.66 - 52) / 3, 0.75 * cw);
    const y0 = -(3 * ch + 52) / 2 + ch / 2 + 70;
    expect(ids(scene)).toEqual(["cell0", "cell1", "cell2", "cell3", "cell4", "cell5", "title"]);
    expect(layerOf(scene, "cell5")).toMatchObject({
      width: near(cw),
      height: near(ch),
      transform: { x: near(-aw / 2 + cw / 2 + cw + 26), y: near(y0 + 2 * (ch + 26)) },
    });
    expect(layerOf(scene, "title")).toMatchObject({
      size: 64,
      reveal: { staggerUs: 80_000 },
      transform: { y: near(y0 - ch / 2 - 90) },
    });
  });

  test("a single picture fills one cell of the whole width; none gives four placeholder cells", () => {
    const cell = layerOf(build("bento-grid", { images: ["only"] }), "cell0");
    expect(cell).toMatchObject({ width: near(0.86 * W), height: near(780), transform: { x: near(0), y: near(0) } });
    const none = build("bento-grid");
    expect(ids(none)).toEqual(["cell0", "cell1", "cell2", "cell3"]);
    expect(none.layers.every((l) => l.kind === "image" && l.assetId === "missing")).toBe(true);
  });
});

describe("phone, browser and zoom-through stack", () => {
  test("phone on 16:9 with a headline: the phone right at +355.6, the headline left at −355.6", () => {
    const scene = build("phone", { screen: "shot", title: "Edit anywhere", emphasis: "anywhere" });
    expect(layerOf(scene, "phone")).toEqual({
      id: "phone",
      kind: "device",
      startUs: 0,
      endUs: 4_000_000,
      device: "phone",
      screen: "shot",
      width: 360,
      frameColor: "#111114",
      shadow: { blur: 80, opacity: 0.3, y: 50 },
      transform: {
        x: near(355.6, 1),
        y: [k(0, 500, "expo"), k(1_100_000, 0, "inOut"), k(4_000_000, -18)],
        ry: [k(0, 40, "expo"), k(1_100_000, -14, "inOut"), k(4_000_000, -6)],
        rz: [k(0, 6, "expo"), k(1_100_000, 0)],
        opacity: [k(0, 0, "out"), k(300_000, 1), k(3_650_000, 1, "in"), k(4_000_000, 0)],
      },
    });
    expect(layerOf(scene, "title")).toMatchObject({
      startUs: 450_000,
      size: 80,
      emphasis: ["anywhere"],
      accentColor: "#3b82f6",
      align: "left",
      maxWidth: near(0.4 * W),
      reveal: { by: "words", style: "blur-up", durationUs: 650_000, staggerUs: 100_000, exit: true },
      transform: { x: near(-355.6, 1) },
    });
  });

  test("phone on 9:16: the headline above a centred phone; without a headline the phone stands in the middle", () => {
    const scene = build("phone", { title: "Edit anywhere" }, portrait);
    expect(layerOf(scene, "phone")).toMatchObject({
      screen: "missing",
      width: 460,
      transform: { x: 0, y: [k(0, 620, "expo"), k(1_100_000, 120, "inOut"), k(4_000_000, 102)] },
    });
    expect(layerOf(scene, "title")).toMatchObject({
      size: 70,
      align: "center",
      maxWidth: 850,
      transform: { y: near(120 - 1.05 * 460 - 60) },
    });
    expect(layerOf(build("phone", {}, landscape), "phone").transform).toMatchObject({
      x: 0,
      y: [k(0, 500, "expo"), k(1_100_000, 0, "inOut"), k(4_000_000, -18)],
    });
  });

  test("browser scroll: the window, its dots, the address and the page move as one", () => {
    const scene = build("browser-scroll", { image: "page" });
    const bw = Math.min(0.8 * W, 1300);
    const ph = 0.62 * bw;
    const bar = -(ph + 44) / 2 + 22;
    // A piece off the window's centre takes the place the window's turn gives it (cos and sin of rx).
    const cos = (a: number) => Math.cos((a * Math.PI) / 180);
    const sin = (a: number) => Math.sin((a * Math.PI) / 180);
    const motionY = (off: number) => [
      k(0, near(380 + off * cos(30)), "expo"),
      k(900_000, near(off * cos(6)), "inOut"),
      k(5_000_000, near(off * cos(2) - 15)),
    ];
    const motionZ = (off: number) => [
      k(0, near(off * sin(30)), "expo"),
      k(900_000, near(off * sin(6)), "inOut"),
      k(5_000_000, near(off * sin(2))),
    ];
    const rx = [k(0, 30, "expo"), k(900_000, 6, "inOut"), k(5_000_000, 2)];
    const opacity = [k(0, 0, "out"), k(350_000, 1), k(4_650_000, 1, "in"), k(5_000_000, 0)];
    expect(ids(scene)).toEqual(["window", "dot0", "dot1", "dot2", "url", "page"]);
    expect(layerOf(scene, "window")).toMatchObject({
      kind: "shape",
      width: near(bw),
      height: near(ph + 44),
      radius: 16,
      fill: "#f1f2f4",
      shadow: { blur: 70, opacity: 0.25, y: 36 },
      transform: { y: motionY(0), rx, opacity },
    });
    expect([0, 1, 2].map((i) => layerOf(scene, `dot${i}`))).toMatchObject([
      {
        width: 13,
        height: 13,
        radius: 7,
        fill: "#ff5f57",
        transform: { x: near(-bw / 2 + 26), y: motionY(bar), z: motionZ(bar) },
      },
      { fill: "#febc2e", transform: { x: near(-bw / 2 + 48) } },
      { fill: "#28c840", transform: { x: near(-bw / 2 + 70) } },
    ]);
    const url = layerOf(scene, "url") as Extract<SceneLayer, { kind: "text" }>;
    expect(url).toMatchObject({
      text: "example.com",
      size: 20,
      weight: 500,
      font: "body",
      tracking: 0,
      color: "#6b7080",
      transform: { y: motionY(bar), z: motionZ(bar), rx, opacity },
    });
    expect(url.reveal).toBeUndefined();
    expect(layerOf(scene, "page")).toEqual({
      id: "page",
      kind: "image",
      startUs: 0,
      endUs: 5_000_000,
      assetId: "page",
      width: near(bw),
      height: near(ph),
      radius: 0,
      fit: "width",
      scroll: [k(0, 0), k(1_300_000, 0, "inOut"), k(4_300_000, 1)],
      transform: { y: motionY(22), z: motionZ(22), rx, opacity },
    });
    expect((layerOf(build("browser-scroll", { url: "" }), "url") as { text: string }).text).toBe(" ");
  });

  test("zoom-through stack with three pictures over 4 s: keys at its stage times, the first card drawn last", () => {
    const scene = build("zoom-stack", { images: ["a", "b", "c"] });
    const cw = Math.min(0.62 * W, 1000);
    expect(ids(scene)).toEqual(["card2", "card1", "card0"]);
    const times = [333_333, 1_666_667, 3_000_000, 4_000_000];
    expect(layerOf(scene, "card0")).toEqual({
      id: "card0",
      kind: "image",
      startUs: 0,
      endUs: 4_000_000,
      assetId: "a",
      width: near(cw),
      height: near(0.62 * cw),
      radius: 26,
      fit: "cover",
      shadow: { blur: 60, opacity: 0.25, y: 30 },
      transform: {
        z: times.map((t, e) => k(t, e * 700, "inOut")),
        opacity: times.map((t, e) => k(t, e === 0 ? 1 : 0, "inOut")),
        rx: 6,
        y: 0,
      },
    });
    expect(layerOf(scene, "card2").transform).toMatchObject({
      z: times.map((t, e) => k(t, (e - 2) * 700, "inOut")),
      opacity: times.map((t, e) => k(t, e < 3 ? 1 : 0, "inOut")),
      y: -60,
    });
  });

  test("zoom-through stack: five of seven pictures, the ones over 1750 units behind hidden; none gives placeholder cards", () => {
    const scene = build("zoom-stack", { images: pics(7) });
    expect(scene.layers).toHaveLength(5);
    expect(keyValues(layerOf(scene, "card4").transform.opacity)).toEqual([0, 0, 1, 1, 1, 0]);
    // Before any picture is chosen, three placeholder cards fly past, the first drawn last (on top).
    const none = build("zoom-stack");
    expect(ids(none)).toEqual(["card2", "card1", "card0"]);
    expect(none.layers.every((l) => l.kind === "image" && l.assetId === "missing")).toBe(true);
  });
});

describe("cursor click", () => {
  test("its defaults on 16:9: a 1100 × 682 card, the cursor on (220, 68.2) at 1875 ms and clicking at 1925 ms", () => {
    const scene = build("cursor-click", { image: "shot" });
    expect(ids(scene)).toEqual(["card", "cursor"]);
    expect(layerOf(scene, "card")).toEqual({
      id: "card",
      kind: "image",
      startUs: 0,
      endUs: 3_500_000,
      assetId: "shot",
      width: 1100,
      height: near(682),
      radius: 22,
      fit: "cover",
      border: "#e4e6eb",
      shadow: { blur: 60, opacity: 0.22, y: 30 },
      transform: {
        scale: [
          k(0, 0.97, "out"),
          k(600_000, 1, "linear"),
          k(1_825_000, 1, "out"),
          k(1_925_000, 1.025, "inOut"),
          k(2_325_000, 1.01),
        ],
        opacity: [k(0, 0, "out"), k(300_000, 1), k(3_200_000, 1, "in"), k(3_500_000, 0)],
        rx: 6,
      },
    });
    const cursor = layerOf(scene, "cursor");
    expect(cursor).toEqual({
      id: "cursor",
      kind: "cursor",
      startUs: 200_000,
      endUs: 3_500_000,
      clicks: [1_725_000],
      size: 60,
      color: "#ffffff",
      transform: {
        x: [k(0, near(605), "inOut"), k(1_675_000, near(220))],
        y: [k(0, near(477.4), "inOut"), k(1_675_000, near(68.2))],
        opacity: [k(0, 0), k(200_000, 1)],
        z: 40,
      },
    });
    expect(cursor.startUs + keyTimes(cursor.transform.x)[1]!).toBe(1_875_000);
    expect(cursor.startUs + (cursor as { clicks: number[] }).clicks[0]!).toBe(1_925_000);
  });

  test("a label pops up in a dark pill over the button at the click", () => {
    const scene = build("cursor-click", { label: "Publish", targetX: 10, targetY: 90, font: "bebas" }, portrait);
    const cw = 720;
    const label = layerOf(scene, "label") as Extract<SceneLayer, { kind: "text" }>;
    expect(label).toEqual({
      id: "label",
      kind: "text",
      startUs: 1_925_000,
      endUs: 3_500_000,
      text: "Publish",
      font: "body",
      family: "bebas",
      tracking: 0,
      size: 34,
      weight: 600,
      color: "#ffffff",
      emphasis: [],
      align: "center",
      // On a frame 1000 units wide the pill (the text and 2 × (0.6 × 34 + 22) units) stays within 90 % of it.
      maxWidth: near(900 - 84.8),
      pill: { color: "#111114", padding: 22 },
      reveal: { by: "line", style: "pop", durationUs: 350_000, staggerUs: 0 },
      transform: { x: near(-0.4 * cw), y: near(0.4 * 0.62 * cw - 90), z: 50 },
    });
  });
});
