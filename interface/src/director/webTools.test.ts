import { describe, expect, test } from "vitest";
import { image } from "@/foundations/testing";
import type { Asset } from "@/foundations";
import type { DirectorContext, DirectorNet } from "./context";
import { context } from "./testing";
import { executeDirectorTool } from "./tools";

/** A context whose network answers each web tool from `answers` and notes what it was asked. */
function netContext(answers: Record<string, unknown>, imported?: Asset) {
  const asked: Array<{ name: string; args: Record<string, unknown> }> = [];
  const net: DirectorNet = {
    tool: async (name, args) => {
      asked.push({ name, args });
      if (!(name in answers)) throw new Error("The platform server answered 500. Please try again in a moment.");
      return answers[name];
    },
    importImage: async (url, name) => {
      asked.push({ name: "importImage", args: { url, name } });
      if (!imported) throw new Error("That isn't a web address");
      return imported;
    },
  };
  const ctx: DirectorContext = { ...context(), net };
  return { ctx, asked };
}
const run = (ctx: DirectorContext, name: string, args: Record<string, unknown> = {}) =>
  executeDirectorTool(ctx, name, args);

describe("the web tools", () => {
  test("web_search: the answer and numbered sources, cut to 4000 characters", async () => {
    const { ctx, asked } = netContext({
      web_search: {
        answer: "Zuv is a video editor.",
        sources: [
          { title: "Zuv", url: "https://zuv.example" },
          { title: "News", url: "https://n.example/z" },
        ],
      },
    });
    expect(await run(ctx, "web_search", { query: "what is zuv" })).toBe(
      "Zuv is a video editor.\n[1] Zuv — https://zuv.example\n[2] News — https://n.example/z",
    );
    expect(asked).toEqual([{ name: "web_search", args: { query: "what is zuv" } }]);
    const long = netContext({ web_search: { answer: "x".repeat(5000), sources: [] } });
    expect(await run(long.ctx, "web_search", { query: "q" })).toHaveLength(4000);
  });

  test("read_webpage: title, description, headings, the first 2500 characters of text and the numbered images; empty parts left out", async () => {
    const page = {
      title: "Zuv",
      url: "https://zuv.example",
      description: "Edit fast.",
      headings: ["Fast", "Smart"],
      text: "t".repeat(3000),
      images: ["https://zuv.example/logo.png"],
    };
    const { ctx } = netContext({ read_webpage: page });
    expect(await run(ctx, "read_webpage", { url: "https://zuv.example" })).toBe(
      `Zuv (https://zuv.example)\nDescription: Edit fast.\nHeadings: Fast | Smart\nText: ${"t".repeat(2500)}\nImages:\n1. https://zuv.example/logo.png`,
    );
    const bare = netContext({
      read_webpage: { title: "Bare", url: "https://b.example", headings: [], text: "", images: [] },
    });
    expect(await run(bare.ctx, "read_webpage", { url: "https://b.example" })).toBe(
      "Bare (https://b.example)\nNo images found.",
    );
  });

  test.each([
    [50, 20],
    [0, 8],
    [undefined, 8],
    ["3", 3],
    [-4, 1],
  ])("find_images with count %j asks for %d", async (count, want) => {
    const { ctx, asked } = netContext({ find_images: { images: [] } });
    expect(await run(ctx, "find_images", { query: "beach", count })).toBe("No images found. Try simpler words.");
    expect(asked[0]!.args).toEqual({ query: "beach", count: want });
  });

  test("find_images lists each image with its size, source, author when known, licence and address", async () => {
    const images = [
      { width: 1920, height: 1080, source: "Stock", author: "Ana", license: "free", url: "https://s.example/1.jpg" },
      { width: 800, height: 800, source: "Pics", license: "CC0", url: "https://p.example/2.jpg" },
    ];
    const { ctx, asked } = netContext({ find_images: { images } });
    expect(await run(ctx, "find_images", { query: "beach", orientation: "square" })).toBe(
      "1. 1920×1080 Stock by Ana (free) https://s.example/1.jpg\n2. 800×800 Pics (CC0) https://p.example/2.jpg",
    );
    expect(asked[0]!.args).toEqual({ query: "beach", orientation: "square", count: 8 });
  });

  test("import_image adds the asset to the working copy and names it for the model", async () => {
    const logo: Asset = { ...image, id: "a_web1", name: "Logo.png" };
    const { ctx, asked } = netContext({}, logo);
    expect(await run(ctx, "import_image", { url: "https://zuv.example/logo.png", name: "Logo" })).toBe(
      'Imported "Logo.png" as a_web1 (512×512). Use a_web1 on the timeline or in motion graphic fields.',
    );
    expect(asked).toEqual([{ name: "importImage", args: { url: "https://zuv.example/logo.png", name: "Logo" } }]);
    expect(ctx.doc.assets.a_web1).toEqual(logo);
    expect(ctx.ops).toEqual([{ type: "asset.add", asset: logo }]);
  });

  test.each([
    ["web_search", { query: "q" }],
    ["read_webpage", { url: "https://x.example" }],
    ["find_images", { query: "q" }],
    ["import_image", { url: "https://x.example/a.png" }],
  ])("%s: failures and odd answers come back as errors, without the network as its own", async (name, args) => {
    expect(await run(context(), name, args)).toBe("Error: the internet isn't available right now.");
    expect(await run(netContext({}).ctx, name, args)).toMatch(
      /^Error: (The platform server answered 500|That isn't a web address)/,
    );
    if (name !== "import_image")
      expect(await run(netContext({ [name]: { images: "no", sources: 3, title: 5 } }).ctx, name, args)).toBe(
        `Error: the platform's answer to ${name} wasn't in the expected form.`,
      );
  });
});
