// Import results into assets, assets into preparation requests, and preparation events into asset updates.
// Everything the backend sends is checked here before the document sees it.
import { z } from "zod";
import { mediaInfoSchema } from "@/foundations/api";
import type { EditOp } from "@/foundations/edits";
import type { Asset } from "@/foundations/schema";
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

export type SpriteInfo = { path: string; intervalSec: number; count: number; cols: number; cellW: number; cellH: number };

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
