// A small document for tests: one 10 s video, a 5 s audio file and an image; two clips on V1.
import { newDocument } from "../document";
import type { Asset, Clip, ProjectDocument, Sequence } from "../schema";

export const video: Asset = {
  id: "a_vid",
  kind: "video",
  name: "Interview.mp4",
  path: "/media/Interview.mp4",
  probe: { durationUs: 10_000_000, width: 1920, height: 1080, fps: { num: 30, den: 1 }, hasAudio: true },
};
export const audio: Asset = {
  id: "a_aud",
  kind: "audio",
  name: "Music.mp3",
  path: "/media/Music.mp3",
  probe: { durationUs: 5_000_000 },
};
export const image: Asset = {
  id: "a_img",
  kind: "image",
  name: "Logo.png",
  path: "/media/Logo.png",
  probe: { durationUs: 0, width: 512, height: 512 },
};

export function clip(
  id: string,
  startUs: number,
  durationUs: number,
  sourceInUs = startUs,
  extra: Partial<Clip> = {},
): Clip {
  return {
    id,
    assetId: "a_vid",
    startUs,
    durationUs,
    sourceInUs,
    gainDb: 0,
    muted: false,
    fadeInUs: 0,
    fadeOutUs: 0,
    fit: "fit",
    origin: "user",
    ...extra,
  };
}

export function fixtureDoc(): ProjectDocument {
  const doc = newDocument("16:9");
  doc.assets = { a_vid: video, a_aud: audio, a_img: image };
  const v1 = doc.sequences.s_main!.tracks.find((t) => t.id === "t_v1")!;
  v1.clips = [clip("c_one", 0, 2_000_000), clip("c_two", 2_000_000, 2_000_000)];
  return doc;
}

/** The document's active sequence; a test document always has one. */
export function activeSeq(doc: ProjectDocument): Sequence {
  const seq = doc.sequences[doc.activeSequenceId];
  if (!seq) throw new Error(`no sequence ${doc.activeSequenceId}`);
  return seq;
}

export function track(doc: ProjectDocument, id: string) {
  return activeSeq(doc).tracks.find((t) => t.id === id)!;
}

/** Ids made during a test: c_gen1, c_gen2, ... */
export function countingIds() {
  let n = 0;
  return (prefix: string) => `${prefix}_gen${++n}`;
}
