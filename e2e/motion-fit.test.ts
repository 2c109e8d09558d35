// Every template with 80-character texts, drawn by the real renderer in Chromium at 640×360, 360×640 and 1080p:
// each text stays inside the frame, inside its card where it has one, and clear of the texts beside it;
// the highlight marker lies under the headline's lines; a Chinese headline wraps into lines.
import { describe, expect, test } from "vitest";
import { motionPageSession } from "./motion-page/session";

const session = motionPageSession();

const eighty = "A long line of eighty characters that no layout of fixed offsets could ever hold";
// Much the same in Arabic (82 characters): shaped, read from the right and fitted all the same.
const arabic = "نص طويل من ثمانين حرفا لا يمكن لأي تصميم بمسافات ثابتة أن يحتويه في مكانه أبدا هنا";

type Box = { left: number; top: number; right: number; bottom: number; count: number };
type Least = 20 | 64 | 128;
/**
 * What chosen layer groups draw alone over no background at one time, worked out in the page (a 1080p
 * frame's masks are too big to send): each group's ink box at alpha 20, 64 and 128, the pixels of "text"
 * (alpha 128 or more) off the group "cards", and the pixels both groups of a pair cover (alpha 64 or more).
 */
type Drawn = {
  width: number;
  height: number;
  boxes: Record<string, Record<Least, Box>>;
  offCards: number;
  both: number[];
};

function layerMasks(
  id: string,
  params: Record<string, unknown>,
  size: [number, number],
  at: number,
  groups: Record<string, string>,
  pairs: [string, string][] = [],
): Promise<Drawn> {
  return session.page.evaluate(
    async ({ id, params, size: [width, height], at, groups, pairs }) => {
      const m = (window as any).motion;
      const full = m.buildMotionScene(id, params, m.sceneUnits(width, height));
      const r = new m.MotionRenderer({ width, height, fps: 30, loadImage: async () => null });
      const masks: Record<string, Uint8Array> = {};
      try {
        for (const [name, pattern] of Object.entries(groups)) {
          const match = new RegExp(pattern);
          const layers = full.layers.filter((l: { id: string; kind: string }) => match.test(`${l.kind}:${l.id}`));
          r.setScene({ ...full, background: { kind: "none" }, layers });
          await r.ready();
          r.render(Math.round(at * full.durationUs), { motionBlur: false });
          const px = r.pixels() as Uint8Array;
          const mask = new Uint8Array(width * height);
          for (let i = 0; i < width * height; i++) mask[i] = px[i * 4 + 3]!;
          masks[name] = mask;
        }
      } finally {
        r.dispose();
      }
      const bounds = (mask: Uint8Array, least: number) => {
        const b = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity, count: 0 };
        for (let i = 0; i < mask.length; i++) {
          if (mask[i]! < least) continue;
          const x = i % width;
          const y = Math.floor(i / width);
          b.left = Math.min(b.left, x);
          b.right = Math.max(b.right, x);
          b.top = Math.min(b.top, y);
          b.bottom = Math.max(b.bottom, y);
          b.count++;
        }
        return b;
      };
      const boxes: Record<string, Record<number, Box>> = {};
      for (const [name, mask] of Object.entries(masks))
        boxes[name] = { 20: bounds(mask, 20), 64: bounds(mask, 64), 128: bounds(mask, 128) };
      let offCards = 0;
      if (masks.text && masks.cards)
        for (let i = 0; i < width * height; i++) if (masks.text[i]! >= 128 && masks.cards[i]! < 128) offCards++;
      const both = pairs.map(([a, b]) => {
        let n = 0;
        for (let i = 0; i < width * height; i++) if (masks[a]![i]! >= 64 && masks[b]![i]! >= 64) n++;
        return n;
      });
      return { width, height, boxes, offCards, both } as Drawn;
    },
    { id, params, size, at, groups, pairs },
  );
}

// What each template is given and where its texts must stay: `cards` names the layers a text must lie on,
// `apart` pairs of text layers that must not touch. Times are fractions of the scene's length.
type Case = { id: string; params: Record<string, unknown>; at: number[]; cards?: string; apart?: [string, string][] };
const cases: Case[] = [
  { id: "text", params: { text: eighty }, at: [0.5] },
  {
    id: "kinetic-title",
    params: { text: eighty, subtitle: eighty, size: "xl" },
    at: [0.5],
    apart: [["headline", "subtitle"]],
  },
  { id: "highlight-title", params: { text: eighty }, at: [0.5] },
  { id: "word-flash", params: { words: eighty }, at: [0.5] },
  {
    id: "stat-counter",
    params: { value: 1_000_000_000, prefix: "$$$$$$$$$$", suffix: "++++++++++", label: eighty },
    at: [0.75],
    apart: [["number", "label"]],
  },
  {
    id: "feature-list",
    params: { title: eighty, items: [eighty, eighty, eighty].join("\n") },
    at: [0.6],
    apart: [
      ["title", "item0"],
      ["item0", "item1"],
    ],
  },
  { id: "quote", params: { text: eighty + " " + eighty, author: eighty }, at: [0.6], apart: [["quote", "author"]] },
  {
    id: "lower-third",
    params: { name: eighty, role: eighty },
    at: [0.4, 0.85],
    cards: "^shape:card$",
    apart: [["name", "role"]],
  },
  {
    id: "notification",
    params: { app: eighty, title: eighty, message: eighty },
    at: [0.5],
    cards: "^shape:card$",
    apart: [["title", "message"]],
  },
  {
    id: "chat-bubbles",
    params: { messages: [eighty, `> ${eighty}`, eighty].join("\n") },
    at: [0.9],
    cards: "^shape:bubble",
    apart: [
      ["msg0", "msg1"],
      ["msg1", "msg2"],
    ],
  },
  { id: "countdown", params: { word: eighty }, at: [0.85] },
  { id: "floating-card", params: { title: eighty }, at: [0.6] },
  { id: "card-carousel", params: { title: eighty }, at: [0.5] },
  { id: "bento-grid", params: { title: eighty, camera: "still" }, at: [0.6] },
  { id: "phone", params: { title: eighty }, at: [0.6] },
  { id: "browser-scroll", params: { url: eighty }, at: [0.12, 0.5], cards: "^shape:window$" },
  { id: "zoom-stack", params: {}, at: [0.5] },
  { id: "cursor-click", params: { label: eighty }, at: [0.8] },
  { id: "logo-end", params: { tagline: eighty }, at: [0.8] },
  { id: "shape", params: {}, at: [0.5] },
];

describe("texts fit their cards and the frame", () => {
  test("every template has a case", async () => {
    const ids: string[] = await session.page.evaluate(() =>
      (window as any).motion.motionTemplates.map((t: { id: string }) => t.id),
    );
    expect(cases.map((c) => c.id).sort()).toEqual([...ids].sort());
  });

  const runs = cases.flatMap((c) =>
    (
      [
        [640, 360],
        [360, 640],
        [1920, 1080],
      ] as [number, number][]
    ).flatMap((size) => c.at.map((at) => [`${c.id} at ${size.join("×")}, ${at}`, c, size, at] as const)),
  );
  // Every template's texts in Arabic, at 1080p only.
  for (const c of cases) {
    const params = JSON.parse(JSON.stringify(c.params).replaceAll(eighty, arabic)) as Record<string, unknown>;
    if (JSON.stringify(params) === JSON.stringify(c.params)) continue;
    for (const at of c.at) runs.push([`${c.id} in Arabic at 1920×1080, ${at}`, { ...c, params }, [1920, 1080], at]);
  }
  test.each(runs)("%s", async (_name, c, size, at) => {
    const groups: Record<string, string> = { text: "^text:" };
    if (c.cards) groups.cards = c.cards;
    for (const [a, b] of c.apart ?? []) Object.assign(groups, { [a]: `^text:${a}$`, [b]: `^text:${b}$` });
    const { width, height, boxes, offCards, both } = await layerMasks(c.id, c.params, size, at, groups, c.apart);
    const box = boxes.text![64];
    if (box.count === 0) return; // nothing of text at this time (a template without text)
    const where = `text drawn over [${box.left}, ${box.top}]–[${box.right}, ${box.bottom}] of ${width}×${height}`;
    expect(box.left, where).toBeGreaterThan(0);
    expect(box.top, where).toBeGreaterThan(0);
    expect(box.right, where).toBeLessThan(width - 1);
    expect(box.bottom, where).toBeLessThan(height - 1);
    if (c.cards) expect(offCards, `text pixels off its card`).toBe(0);
    (c.apart ?? []).forEach(([a, b], i) => expect(both[i], `${a} and ${b} overlap`).toBe(0));
  });

  test.each([
    [640, 360],
    [1920, 1080],
  ])(
    "the highlight marker lies under the headline at %i×%i: no wider than its lines, on each of them",
    async (w, h) => {
      const { boxes } = await layerMasks("highlight-title", { text: eighty }, [w, h], 0.5, {
        text: "^text:",
        marker: "^shape:marker",
      });
      const text = boxes.text![64];
      const marker = boxes.marker![20];
      // The marker reaches out from the text by its 14.4-unit margin (h / 1000 pixels a unit), give or take.
      const reach = 30 * (h / 1000);
      expect(marker.left).toBeGreaterThanOrEqual(text.left - reach);
      expect(marker.right).toBeLessThanOrEqual(text.right + reach);
      expect(marker.bottom - marker.top).toBeGreaterThan((text.bottom - text.top) / 2);
    },
  );

  test.each([
    [640, 360],
    [1920, 1080],
  ])("a counting number keeps its box at %i×%i: tabular digits, the same edges at every value", async (w, h) => {
    // 10,000 counted over 1.8 s from 150 ms: between 0.8 s and 1.7 s of 3.5 s it reads 7,392+ … 9,973+.
    const edges: [number, number][] = [];
    for (let t = 800_000; t <= 1_700_000; t += 100_000) {
      const { boxes } = await layerMasks("stat-counter", { label: "" }, [w, h], t / 3_500_000, {
        number: "^text:number$",
      });
      const box = boxes.number![128];
      edges.push([box.left, box.right]);
    }
    const spread = (xs: number[]) => Math.max(...xs) - Math.min(...xs);
    // The "+" ends where it ended; the first digit's ink moves only within its own cell (6 pixels at 640×360).
    const scale = h / 360;
    expect(spread(edges.map((e) => e[1])), JSON.stringify(edges)).toBeLessThanOrEqual(Math.ceil(scale));
    expect(spread(edges.map((e) => e[0])), JSON.stringify(edges)).toBeLessThanOrEqual(6 * scale);
  });

  test("a Chinese headline wraps into lines between its characters, inside the frame", async () => {
    const headline = "我们把整本书变成有声读物，让每个人在路上、在厨房里、在睡前都能听见它的声音";
    const { width, height, boxes } = await layerMasks(
      "kinetic-title",
      { text: headline, size: "xl" },
      [640, 360],
      0.5,
      { text: "^text:headline$" },
    );
    const box = boxes.text![64];
    expect(box.left).toBeGreaterThan(0);
    expect(box.right).toBeLessThan(width - 1);
    expect(box.bottom).toBeLessThan(height - 1);
    // More than one line: taller than one line of its size (140 units at 0.36 px a unit is 50 px).
    expect(box.bottom - box.top).toBeGreaterThan(80);
    const scene = await session.page.evaluate(
      ({ headline }) => {
        const m = (window as any).motion;
        return m.buildMotionScene("kinetic-title", { text: headline, size: "xl" }, m.sceneUnits(640, 360));
      },
      { headline },
    );
    const text = scene.layers.find((l: { id: string }) => l.id === "headline").text as string;
    expect(text.split("\n").length).toBeGreaterThan(1);
    expect(text.replace(/\n/g, "")).toBe(headline);
  });
});
