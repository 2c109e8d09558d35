// The Director's picture of each file's analyses: transcript, beats and shots, gathered from the index
// commands for every video and audio file at once, and the ranking of shots by how good they look.
import {
  api,
  type Rhythm,
  type Shot,
  type Transcript,
  type TranscriptSentence,
  type AssetKind,
  type ProjectDocument,
} from "@/foundations";

export type DirectorSentence = Pick<TranscriptSentence, "i" | "startUs" | "endUs" | "text">;

export type DirectorShot = {
  idx: number;
  startUs: number;
  endUs: number;
  motion: number;
  brightness: number;
  contrast: number;
  colorfulness: number;
  sharpness: number | null;
  bestUs: number;
};

export type DirectorMedia = {
  sentences: DirectorSentence[];
  /** [start, end] in microseconds of the file. */
  silences: Array<[number, number]>;
  transcribed: boolean;
  music?: Rhythm;
  shots?: DirectorShot[];
};

export type DirectorMediaMap = Record<string, DirectorMedia>;

/** The three index reads the gathering makes; the command client by default. */
export type MediaReads = {
  transcriptGet: (assetId: string) => Promise<Transcript | null>;
  rhythmGet: (assetId: string) => Promise<Rhythm | null>;
  shotsGet: (assetId: string) => Promise<Shot[]>;
};

const nothing = () => null;

/**
 * Every video and audio file's analyses, read all at once; a failed read counts as no analysis. A file
 * gets an entry when it has a transcript, a beat analysis or at least one measured shot.
 */
export async function gatherDirectorMedia(
  doc: ProjectDocument | null,
  reads: MediaReads = api,
): Promise<DirectorMediaMap> {
  const assets = Object.values(doc?.assets ?? {}).filter((a) => a.kind === "video" || a.kind === "audio");
  const found = await Promise.all(
    assets.map(async (a) => {
      const [transcript, music, shots] = await Promise.all([
        reads.transcriptGet(a.id).catch(nothing),
        reads.rhythmGet(a.id).catch(nothing),
        a.kind === "video" ? reads.shotsGet(a.id).catch(() => [] as Shot[]) : Promise.resolve([] as Shot[]),
      ]);
      return { id: a.id, transcript, music, shots: measuredShots(shots) };
    }),
  );
  const map: DirectorMediaMap = {};
  for (const { id, transcript, music, shots } of found) {
    if (!transcript && !music && shots.length === 0) continue;
    const entry: DirectorMedia = {
      sentences: transcript?.sentences.map(({ i, startUs, endUs, text }) => ({ i, startUs, endUs, text })) ?? [],
      silences: transcript?.silences.map(([s, e]) => [s, e] as [number, number]) ?? [],
      transcribed: transcript !== null,
    };
    if (music) entry.music = music;
    if (shots.length) entry.shots = shots;
    map[id] = entry;
  }
  return map;
}

/** The shots whose movement was measured, with the defaults for what the analysis left out. */
function measuredShots(shots: readonly Shot[]): DirectorShot[] {
  return shots.flatMap((s) =>
    s.motion === null
      ? []
      : [
          {
            idx: s.idx,
            startUs: s.startUs,
            endUs: s.endUs,
            motion: s.motion,
            brightness: s.brightness ?? 0.5,
            contrast: s.contrast ?? 0.5,
            colorfulness: s.colorfulness ?? 0.5,
            sharpness: s.sharpness,
            bestUs: s.bestUs ?? (s.startUs + s.endUs) / 2,
          },
        ],
  );
}

/** True when the file has a transcript (an entry without the flag counts when it holds sentences). */
export function isTranscribed(entry: Partial<DirectorMedia> | undefined): boolean {
  if (!entry) return false;
  if (entry.transcribed !== undefined) return entry.transcribed;
  return (entry.sentences?.length ?? 0) > 0;
}

type Measures = Pick<DirectorShot, "motion" | "brightness" | "contrast" | "colorfulness" | "sharpness">;

/** How good a shot looks, 0..1: focus counts most, then exposure, contrast and colour. */
export function shotScore(shot: Measures): number {
  const sharpness = shot.sharpness ?? 0.5;
  const exposure = 1 - Math.min(1, Math.abs(shot.brightness - 0.5) * 2);
  return (
    0.45 * sharpness + 0.25 * exposure + 0.15 * Math.min(1, shot.contrast * 1.6) + 0.15 * Math.min(1, shot.colorfulness)
  );
}

/** A shot in words: focus, exposure, movement, colour. */
export function shotTags(shot: Measures): string[] {
  const tags: string[] = [];
  if (shot.sharpness !== null) tags.push(shot.sharpness >= 0.6 ? "sharp" : shot.sharpness < 0.35 ? "soft" : "ok focus");
  if (shot.brightness < 0.25) tags.push("dark");
  else if (shot.brightness > 0.78) tags.push("bright");
  tags.push(shot.motion >= 0.35 ? "moving" : shot.motion < 0.08 ? "static" : "some movement");
  if (shot.colorfulness >= 0.6) tags.push("colourful");
  else if (shot.colorfulness < 0.2) tags.push("flat colour");
  return tags;
}

export type RankedShot = {
  assetId: string;
  /** The shot's number; -1 for a still or a video not analysed yet. */
  idx: number;
  startUs: number;
  endUs: number;
  bestUs: number;
  quality: number;
  motion: number;
  tags: string[];
  still: boolean;
};

export type RankableAsset = { id: string; kind: AssetKind; durationUs: number };

/** Every shot of the given videos and images, best first; equal qualities keep their order. */
export function rankShots(media: DirectorMediaMap, assets: readonly RankableAsset[]): RankedShot[] {
  const out: RankedShot[] = [];
  for (const a of assets) {
    if (a.kind === "image") {
      out.push({
        assetId: a.id,
        idx: -1,
        startUs: 0,
        endUs: Infinity,
        bestUs: 0,
        quality: 0.6,
        motion: 0,
        tags: ["still"],
        still: true,
      });
      continue;
    }
    if (a.kind !== "video") continue;
    const shots = media[a.id]?.shots ?? [];
    if (shots.length) {
      for (const s of shots)
        out.push({
          assetId: a.id,
          idx: s.idx,
          startUs: s.startUs,
          endUs: s.endUs,
          bestUs: s.bestUs,
          quality: shotScore(s),
          motion: s.motion,
          tags: shotTags(s),
          still: false,
        });
    } else if (a.durationUs > 0) {
      out.push({
        assetId: a.id,
        idx: -1,
        startUs: 0,
        endUs: a.durationUs,
        bestUs: a.durationUs / 2,
        quality: 0.5,
        motion: 0.2,
        tags: ["not analysed yet"],
        still: false,
      });
    }
  }
  // Array.prototype.sort is stable, so equal qualities keep their order.
  return out.sort((x, y) => y.quality - x.quality);
}
