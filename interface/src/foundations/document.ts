// A new project document and the sequence formats a project can start with.
import type { ProjectDocument, Sequence, Track, TrackKind } from "./schema";

export type SequenceFormat = { id: "16:9" | "9:16" | "1:1" | "4:5"; label: string; width: number; height: number };

const landscape: SequenceFormat = { id: "16:9", label: "Landscape", width: 1920, height: 1080 };
export const sequenceFormats: readonly SequenceFormat[] = [
  landscape,
  { id: "9:16", label: "Vertical", width: 1080, height: 1920 },
  { id: "1:1", label: "Square", width: 1080, height: 1080 },
  { id: "4:5", label: "Portrait", width: 1080, height: 1350 },
];

function track(id: string, kind: TrackKind, name: string): Track {
  return { id, kind, name, locked: false, muted: false, hidden: false, clips: [] };
}

export function newDocument(formatId: SequenceFormat["id"] = "16:9"): ProjectDocument {
  const format = sequenceFormats.find((f) => f.id === formatId) ?? landscape;
  const main: Sequence = {
    id: "s_main",
    name: "Main",
    width: format.width,
    height: format.height,
    fps: { num: 30, den: 1 },
    background: "#000000",
    tracks: [
      track("t_v2", "video", "V2"),
      track("t_v1", "video", "V1"),
      track("t_a1", "audio", "A1"),
      track("t_a2", "audio", "A2"),
    ],
  };
  return { schemaVersion: 1, assets: {}, sequences: { s_main: main }, activeSequenceId: "s_main" };
}
