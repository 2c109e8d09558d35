// Transitions at a cut: a pair of patches, one for the clip before the cut and one for the clip after it.
// The Director's add_transition and the timeline's "Transition to Next Clip" menu both build them here.
import type { EditOp } from "./edits";
import type { Sequence } from "./schema";
import { clipEnd, findClip } from "./time";

export const transitionKinds = ["flash", "dip-black", "dip-white", "whip-left", "whip-right", "zoom", "none"] as const;
export type TransitionKind = (typeof transitionKinds)[number];

export const transitionLabels: Record<TransitionKind, string> = {
  flash: "Flash",
  "dip-black": "Dip to black",
  "dip-white": "Dip to white",
  "whip-left": "Whip left",
  "whip-right": "Whip right",
  zoom: "Zoom through",
  none: "None",
};

/** Default lengths in microseconds. */
export const transitionDurations: Record<TransitionKind, number> = {
  flash: 160_000,
  "dip-black": 500_000,
  "dip-white": 400_000,
  "whip-left": 300_000,
  "whip-right": 300_000,
  zoom: 400_000,
  none: 0,
};

export function isTransitionKind(kind: string): kind is TransitionKind {
  return (transitionKinds as readonly string[]).includes(kind);
}

type Patch = Record<string, unknown>;

/** The outgoing and incoming clips' patches; null removes a field. */
export function transitionPatches(kind: TransitionKind, durationUs: number): { out: Patch; in: Patch } {
  const h = Math.max(1, Math.round(durationUs / 2));
  switch (kind) {
    case "flash":
      return { out: { animOut: null, dipOut: null }, in: { animIn: null, dipIn: { color: "white", durationUs } } };
    case "dip-black":
    case "dip-white": {
      const color = kind === "dip-black" ? "black" : "white";
      return {
        out: { animOut: null, dipOut: { color, durationUs: h } },
        in: { animIn: null, dipIn: { color, durationUs: h } },
      };
    }
    case "whip-left":
    case "whip-right":
    case "zoom": {
      const anim = kind === "zoom" ? "zoom" : kind === "whip-left" ? "slide-left" : "slide-right";
      return {
        out: { dipOut: null, animOut: { kind: anim, durationUs: h } },
        in: { dipIn: null, animIn: { kind: anim, durationUs: h } },
      };
    }
    case "none":
      return { out: { animOut: null, dipOut: null }, in: { animIn: null, dipIn: null } };
  }
}

/** The two updates that put a transition between a clip and the clip that starts where it ends. */
export function transitionOps(
  seq: Sequence,
  clipId: string,
  kind: TransitionKind,
  durationUs = transitionDurations[kind],
): EditOp[] {
  const found = findClip(seq, clipId);
  if (!found) throw new Error("That clip isn't on the timeline");
  const next = found.track.clips[found.index + 1];
  if (!next || next.startUs !== clipEnd(found.clip))
    throw new Error("A transition needs the next clip to start right where this one ends");
  const d = Math.min(durationUs, found.clip.durationUs, next.durationUs);
  const patches = transitionPatches(kind, d);
  return [
    { type: "clip.update", clipId, patch: patches.out },
    { type: "clip.update", clipId: next.id, patch: patches.in },
  ];
}

/** The clips of a track whose next clip starts right where they end: the cuts a transition can go on. */
export function touchingClipIds(seq: Sequence, trackId: string): string[] {
  const t = seq.tracks.find((x) => x.id === trackId);
  if (!t) return [];
  return t.clips.filter((c, i) => t.clips[i + 1]?.startUs === clipEnd(c)).map((c) => c.id);
}
