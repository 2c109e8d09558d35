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

const cutLooks = ["punchy", "vivid", "film", "warm", "cool", "mono", "fade"] as const;

/** How a long timeline of one-second cuts is made (`longCuts`). */
export type LongCutsOptions = {
  /** Each cut starts on a whole second of its source below this, plus 0.3 s (never in order: 37 s apart). */
  spanS?: number;
  /** Every effect the builder knows on every cut, with this many beats each. */
  rich?: boolean;
  punches?: number;
};

/**
 * `n` one-second cuts one after the other on the timeline, taken from `assetIds` in turn, each from its own
 * place of its source (plain: sound and picture as they are; rich: speed, look, Ken Burns, animations,
 * punches, dips, a transform, keyframes of every property with the opacity sampled at every frame, gain and
 * fades). The benchmarks and the size test build their long timelines with it.
 */
export function longCuts(n: number, assetIds: readonly string[], options: LongCutsOptions = {}): Clip[] {
  const { spanS = 1, rich = false, punches = 2 } = options;
  return Array.from({ length: n }, (_, i): Clip => {
    const plain = clip(`c_${i}`, assetIds[i % assetIds.length]!, i * 1_000_000, 1_000_000, {
      sourceInUs: ((i * 37) % spanS) * 1_000_000 + 300_000,
    });
    if (!rich) return plain;
    return {
      ...plain,
      speed: 1.5,
      fit: "fill",
      look: cutLooks[i % cutLooks.length],
      kenBurns: i % 2 ? "in" : "out",
      animIn: { kind: "zoom", durationUs: 300_000 },
      animOut: { kind: "slide-left", durationUs: 300_000 },
      punches: Array.from({ length: punches }, (_, k) => ({ atUs: (k * 800_000) / punches, amount: 0.1 })),
      dipIn: { color: "white", durationUs: 200_000 },
      dipOut: { color: "black", durationUs: 200_000 },
      transform: { x: 0.1, y: -0.1, scale: 1.2 },
      keyframes: [
        { atUs: 0, x: 0, y: 0, scale: 1, rotation: 0, opacity: 0 },
        { atUs: 300_000, x: 0.2, y: 0.1, scale: 1.3, rotation: 10, opacity: 1, ease: "inOut" },
        { atUs: 700_000, x: -0.2, y: 0.2, scale: 1.1, rotation: -5, opacity: 0.6 },
        { atUs: 1_000_000, x: 0, y: 0, scale: 1, rotation: 0, opacity: 0 },
      ],
      gainDb: -3,
      fadeInUs: 100_000,
      fadeOutUs: 100_000,
    };
  });
}
