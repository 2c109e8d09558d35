// Import results into assets, assets into preparation requests, and preparation events into asset updates.
// Everything the backend sends is checked here before the document sees it.
import { z } from "zod";
import { mediaInfoSchema, type EditOp, type Asset } from "@/foundations";
import { audioNeedsProxy } from "./formats";

export type ImportOutcome = { assets: Asset[]; failures: Array<{ name: string; path: string; error: string }> };

function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** Splits the answer of `import_media` into new assets and the files that could not be used, with why. */
export function importOutcome(items: readonly unknown[], newId: (p: string) => string, now: number): ImportOutcome {
  const out: ImportOutcome = { assets: [], failures: [] };
  for (const raw of items) {
    const item = (raw ?? {}) as Record<string, unknown>;
    const path = typeof item.path === "string" ? item.path : "";
    const name = typeof item.name === "string" && item.name ? item.name : baseName(path);
    if (typeof item.error === "string" && item.error) {
      out.failures.push({ name, path, error: item.error });
      continue;
    }
    const probe = mediaInfoSchema.safeParse(item.probe);
    if (!probe.success) {
      out.failures.push({ name, path, error: "Zuv couldn't read what the media probe said about this file" });
      continue;
    }
    const p = probe.data;
    out.assets.push({
      id: newId("a"),
      kind: p.kind,
      name,
      path,
      probe: {
        durationUs: p.durationUs,
        width: p.width,
        height: p.height,
        fps: p.fps,
        vfr: p.vfr,
        rotation: p.rotation,
        hdr: p.hdr,
        hasAudio: p.hasAudio,
        videoCodec: p.videoCodec,
        audioCodec: p.audioCodec,
        pixFmt: p.pixFmt,
        sizeBytes: p.sizeBytes,
      },
      addedAt: now,
    });
  }
  return out;
}

/**
 * What an import failure means, in words: the probe's own lines name its internals ("[mov,mp4,… @ 0x…]
 * moov atom not found"), so they stay behind a disclosure and this sentence is what is shown.
 */
export function importErrorSummary(error: string): string {
  const e = error.trim();
  if (e === "Not a file") return "the file is missing, or it is a folder";
  if (/moov atom not found|end of file|partial file|truncat|invalid nal|corrupt/i.test(e))
    return "the file is empty, damaged or incomplete";
  if (/no audio or video found/i.test(e)) return "it holds no pictures or sound Zuv can use";
  if (e.startsWith("file error: ")) return `Zuv couldn't read the file (${e.slice("file error: ".length)})`;
  if (/media probe is missing/i.test(e) || e.startsWith("Zuv couldn't")) return e;
  return "it is not a media file Zuv can read";
}

export type PrepareRequest = {
  assetId: string;
  path: string;
  kind: string;
  durationUs: number;
  width: number;
  height: number;
  hasAudio: boolean;
  hdr: boolean;
  vfr: boolean;
  fps: { num: number; den: number } | null;
  proxy: "video" | "audio" | "none";
  proxySize: number;
  hwDecode: boolean;
};

export const defaultProxySize = 540;

export function proxyKind(asset: Asset): PrepareRequest["proxy"] {
  if (asset.kind === "video") return "video";
  if (asset.kind === "audio" && audioNeedsProxy(asset.path, asset.probe?.audioCodec)) return "audio";
  return "none";
}

/** The preparation request of an asset, or null for assets that have nothing to prepare (motion graphics). */
export function prepareRequest(asset: Asset, proxySize = defaultProxySize, hwDecode = true): PrepareRequest | null {
  if (asset.kind === "motion" || !asset.probe) return null;
  const p = asset.probe;
  return {
    assetId: asset.id,
    path: asset.path,
    kind: asset.kind,
    durationUs: p.durationUs,
    width: p.width ?? 0,
    height: p.height ?? 0,
    hasAudio: p.hasAudio ?? false,
    hdr: p.hdr ?? false,
    vfr: p.vfr ?? false,
    fps: p.fps ?? null,
    proxy: proxyKind(asset),
    proxySize,
    hwDecode,
  };
}

const pathField = z.string().min(1);
export const prepareEventSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("progress"), stage: z.string(), progress: z.number() }),
  z.object({ type: z.literal("poster"), path: pathField }),
  z.object({ type: z.literal("proxy"), path: pathField }),
  z.object({
    type: z.literal("sprite"),
    path: pathField,
    intervalSec: z.number().positive(),
    count: z.number().int().min(1),
    cols: z.number().int().min(1),
    cellW: z.number().int().min(1),
    cellH: z.number().int().min(1),
  }),
  z.object({ type: z.literal("peaks"), path: pathField, perSec: z.number().int().min(1) }),
  z.object({ type: z.literal("speech"), path: pathField }),
  z.object({ type: z.literal("analysis"), kind: z.string(), count: z.number().int().min(0) }),
]);
export type PrepareEvent = z.infer<typeof prepareEventSchema>;

export type SpriteInfo = {
  path: string;
  intervalSec: number;
  count: number;
  cols: number;
  cellW: number;
  cellH: number;
};

/** The sprite sheet stored on an asset, when it is well formed. */
export function spriteOf(asset: Pick<Asset, "sprite">): SpriteInfo | null {
  const r = prepareEventSchema.options[3].omit({ type: true }).safeParse(asset.sprite);
  return r.success ? r.data : null;
}

/** The change of the document that an event brings: the derived file's path on the asset, or nothing. */
export function assetPatchFor(assetId: string, event: PrepareEvent): EditOp | null {
  switch (event.type) {
    case "poster":
      return { type: "asset.update", assetId, patch: { posterPath: event.path } };
    case "proxy":
      return { type: "asset.update", assetId, patch: { proxyPath: event.path } };
    case "sprite": {
      const { path, intervalSec, count, cols, cellW, cellH } = event;
      return { type: "asset.update", assetId, patch: { sprite: { path, intervalSec, count, cols, cellW, cellH } } };
    }
    case "peaks":
      return { type: "asset.update", assetId, patch: { peaks: event.path } };
    default:
      return null;
  }
}

/** The steps of a preparation in the order the backend runs them; the analyses come last. */
export type PrepStep = "poster" | "proxy" | "sprite" | "peaks" | "speech" | "analyses";

export const prepStepLabels: Record<PrepStep, string> = {
  poster: "Making the poster",
  proxy: "Making the preview copy",
  sprite: "Making the filmstrip",
  peaks: "Reading the sound",
  speech: "Taking out the speech",
  analyses: "Analysing",
};

// Rough shares of the time each step takes, for one figure that moves through the whole preparation.
const prepStepWeights: Record<PrepStep, number> = { poster: 1, proxy: 10, sprite: 2, peaks: 1, speech: 1, analyses: 5 };

/** Where a preparation stands: the step under way, how far into it, and the figure for the whole. */
export type PrepProgress = {
  steps: PrepStep[];
  index: number;
  within: number;
  analysesDone: number;
  analysesTotal: number;
  overall: number;
};

/** The steps a request runs, with the number of analyses after them. */
export function preparationStart(req: PrepareRequest): PrepProgress {
  const video = req.kind === "video";
  const audio = req.hasAudio && req.kind !== "image";
  const steps: PrepStep[] = [];
  if (video) steps.push("poster");
  if (req.proxy !== "none") steps.push("proxy");
  if (video) steps.push("sprite");
  if (audio) steps.push("peaks", "speech");
  const analysesTotal = (audio ? 2 : 0) + (video ? 2 : 0);
  if (analysesTotal > 0) steps.push("analyses");
  return withOverall({ steps, index: 0, within: 0, analysesDone: 0, analysesTotal, overall: 0 });
}

function withOverall(p: PrepProgress): PrepProgress {
  const total = p.steps.reduce((n, s) => n + prepStepWeights[s], 0) || 1;
  const before = p.steps.slice(0, p.index).reduce((n, s) => n + prepStepWeights[s], 0);
  const here = p.steps[p.index];
  const overall = (before + (here ? prepStepWeights[here] * p.within : 0)) / total;
  return { ...p, overall: Math.min(1, Math.max(0, overall)) };
}

/** The progress after one of the preparation's events: a finished file moves on to the next step. */
export function preparationAfter(p: PrepProgress, event: PrepareEvent): PrepProgress {
  const last = Math.max(0, p.steps.length - 1);
  if (event.type === "progress") {
    const i = p.steps.indexOf("proxy");
    return i < 0
      ? p
      : withOverall({ ...p, index: Math.max(p.index, i), within: Math.min(1, Math.max(0, event.progress)) });
  }
  if (event.type === "analysis") {
    const i = p.steps.indexOf("analyses");
    if (i < 0) return p;
    const done = Math.min(p.analysesTotal, p.analysesDone + 1);
    return withOverall({ ...p, index: i, analysesDone: done, within: p.analysesTotal ? done / p.analysesTotal : 1 });
  }
  const i = p.steps.indexOf(event.type);
  if (i < 0 || i < p.index) return p;
  return withOverall({ ...p, index: Math.min(last, i + 1), within: i + 1 > last ? 1 : 0 });
}

/**
 * A waiting preparation's place among those waiting (0 for the first), in the order they were asked for,
 * once the free job permits are counted out: null when it should hold a permit already (its first step
 * sends nothing until it is done).
 */
export function queuePlace(
  preparation: Record<string, { state: string; queuedAt?: number }>,
  assetId: string,
  permits: number,
): number | null {
  const waiting = Object.entries(preparation)
    .filter(([, p]) => p.state === "waiting")
    .sort(([, a], [, b]) => (a.queuedAt ?? Infinity) - (b.queuedAt ?? Infinity))
    .map(([id]) => id);
  const running = Object.values(preparation).filter((p) => p.state === "preparing").length;
  const place = waiting.indexOf(assetId) - Math.max(0, permits - running);
  return place < 0 ? null : place;
}

/** "1st", "2nd", "3rd", "11th", "22nd". */
export function ordinal(n: number): string {
  const tens = n % 100;
  const suffix =
    tens >= 11 && tens <= 13 ? "th" : (({ 1: "st", 2: "nd", 3: "rd" } as Record<number, string>)[n % 10] ?? "th");
  return `${n}${suffix}`;
}
