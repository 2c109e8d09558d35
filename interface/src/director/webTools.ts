// The Director's web tools: search, reading a page and finding stock images through the platform's
// `ai_tool`, and bringing an image from the web into the project. The platform does the work; these only
// ask and put its answers into words for the model.
import { z } from "zod";
import type { DirectorNet } from "./context";
import { applyToolResult, DirectorError, type DirectorContext } from "./context";

const searchTextLimit = 4000;
const pageTextLimit = 2500;

// What the tools read of the platform's answers; an answer without them is not one the tools understand.
const searchAnswer = z.object({
  answer: z.string(),
  sources: z.array(z.object({ title: z.string(), url: z.string() })).default([]),
});
const pageAnswer = z.object({
  title: z.string(),
  url: z.string(),
  description: z.string().nullish(),
  headings: z.array(z.string()).default([]),
  text: z.string().default(""),
  images: z.array(z.string()).default([]),
});
const imagesAnswer = z.object({
  images: z.array(
    z.object({
      width: z.number(),
      height: z.number(),
      source: z.string(),
      author: z.string().nullish(),
      license: z.string(),
      url: z.string(),
    }),
  ),
});

function requireNet(ctx: DirectorContext): DirectorNet {
  if (!ctx.net) throw new DirectorError("the internet isn't available right now.");
  return ctx.net;
}

async function ask<S extends z.ZodType>(
  ctx: DirectorContext,
  tool: string,
  args: Record<string, unknown>,
  schema: S,
): Promise<z.output<S>> {
  const answer = await requireNet(ctx).tool(tool, args);
  const r = schema.safeParse(answer);
  if (!r.success) throw new DirectorError(`the platform's answer to ${tool} wasn't in the expected form.`);
  return r.data;
}

export async function webSearch(ctx: DirectorContext, query: string): Promise<string> {
  const a = await ask(ctx, "web_search", { query }, searchAnswer);
  return [a.answer, ...a.sources.map((s, i) => `[${i + 1}] ${s.title} — ${s.url}`)]
    .join("\n")
    .slice(0, searchTextLimit);
}

export async function readWebpage(ctx: DirectorContext, url: string): Promise<string> {
  const p = await ask(ctx, "read_webpage", { url }, pageAnswer);
  const parts = [
    `${p.title} (${p.url})`,
    p.description ? `Description: ${p.description}` : "",
    p.headings.length ? `Headings: ${p.headings.join(" | ")}` : "",
    p.text ? `Text: ${p.text.slice(0, pageTextLimit)}` : "",
    p.images.length ? `Images:\n${p.images.map((u, i) => `${i + 1}. ${u}`).join("\n")}` : "No images found.",
  ];
  return parts.filter(Boolean).join("\n");
}

/** `count` by number conversion: 0 or not a number asks for 8; at most 20. */
export function imageCount(value: unknown): number {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n !== 0 ? Math.min(20, Math.max(1, n)) : 8;
}

export async function findImages(
  ctx: DirectorContext,
  args: { query: string; orientation?: string; count: number },
): Promise<string> {
  const body: Record<string, unknown> = { query: args.query };
  if (args.orientation !== undefined) body.orientation = args.orientation;
  body.count = args.count;
  const { images } = await ask(ctx, "find_images", body, imagesAnswer);
  if (images.length === 0) return "No images found. Try simpler words.";
  return images
    .map(
      (im, i) =>
        `${i + 1}. ${im.width}×${im.height} ${im.source}${im.author ? ` by ${im.author}` : ""} (${im.license}) ${im.url}`,
    )
    .join("\n");
}

export async function importImage(ctx: DirectorContext, args: { url: string; name?: string }): Promise<string> {
  const asset = await requireNet(ctx).importImage(args.url, args.name);
  applyToolResult(ctx, { ops: [{ type: "asset.add", asset }], summary: "" });
  const size = `${asset.probe?.width ?? 0}×${asset.probe?.height ?? 0}`;
  return `Imported "${asset.name}" as ${asset.id} (${size}). Use ${asset.id} on the timeline or in motion graphic fields.`;
}
