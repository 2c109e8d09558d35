// Small documents for the builder's tests: a sequence, assets by kind and clips with the schema's defaults.
import {
  newDocument,
  type Asset,
  type Clip,
  type Fps,
  type ProjectDocument,
  type Sequence,
  type Track,
} from "@/foundations";

export function asset(id: string, kind: Asset["kind"], path: string, extra: Partial<Asset> = {}): Asset {
  const probe =
    kind === "image"
      ? { durationUs: 0, width: 64, height: 64 }
      : { durationUs: 600_000_000, width: 1920, height: 1080, hasAudio: kind !== "motion" };
  return { id, kind, name: path.split("/").pop() ?? id, path, probe, ...extra };
}

export function clip(
  id: string,
  assetId: string,
  startUs: number,
  durationUs: number,
  extra: Partial<Clip> = {},
): Clip {
  return {
    id,
    assetId,
    startUs,
    durationUs,
    sourceInUs: 0,
    gainDb: 0,
    muted: false,
    fadeInUs: 0,
    fadeOutUs: 0,
    fit: "fit",
    origin: "user",
    ...extra,
  };
}

/** A 1920×1080 document at 30 fps whose tracks hold the given clips by track id (t_v2, t_v1, t_a1, t_a2). */
export function docWith(assets: Asset[], clips: Record<string, Clip[]>, seq: Partial<Sequence> = {}): ProjectDocument {
  const doc = newDocument("16:9");
  doc.assets = Object.fromEntries(assets.map((a) => [a.id, a]));
  const s = doc.sequences.s_main!;
  Object.assign(s, seq);
  s.tracks = s.tracks.map((t: Track) => ({ ...t, clips: clips[t.id] ?? [] }));
  return doc;
}

export function trackOf(doc: ProjectDocument, id: string): Track {
  const t = doc.sequences.s_main?.tracks.find((x) => x.id === id);
  if (!t) throw new Error(`no track ${id}`);
  return t;
}

/** The frame rates sequences usually have, the exports' timing is tested at. */
export const usualRates: readonly Fps[] = [
  { num: 24000, den: 1001 },
  { num: 24, den: 1 },
  { num: 25, den: 1 },
  { num: 30000, den: 1001 },
  { num: 30, den: 1 },
  { num: 50, den: 1 },
  { num: 60000, den: 1001 },
  { num: 60, den: 1 },
];

/** What the default output (AAC in MP4) puts after the sound's graph: its encoder and the length, in seconds' text. */
export function defaultSoundEncoding(seconds: string): string[] {
  return ["-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", "-movflags", "+faststart", "-t", seconds];
}

/** What the default output (H.264 and AAC in MP4) puts after the graph: the maps, the encoders, the length. */
export function defaultEncoding(rate: string, seconds: string): string[] {
  return [
    "-map",
    "[vout]",
    "-map",
    "[aout]",
    "-c:v",
    "libx264",
    "-preset",
    "medium",
    "-crf",
    "18",
    "-profile:v",
    "high",
    "-pix_fmt",
    "yuv420p",
    "-r",
    rate,
    ...defaultSoundEncoding(seconds),
  ];
}
