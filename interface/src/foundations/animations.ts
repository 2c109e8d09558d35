// Animation presets: the built-in ones and their placement on a clip. A preset's keys are timed from the
// animation's own start; its kind decides where on the clip that start falls.
import {
  animationPresetSchema,
  keyframeProperties,
  keyframeRanges,
  type AnimationPreset,
  type Clip,
  type Keyframe,
} from "./schema";
import { kenBurnsScale } from "./time";

type PresetKey = AnimationPreset["keys"][number];

const preset = (
  id: string,
  name: string,
  kind: AnimationPreset["kind"],
  description: string,
  keys: PresetKey[],
): AnimationPreset => animationPresetSchema.parse({ id, name, kind, description, keys });

export const builtInAnimations: readonly AnimationPreset[] = [
  preset("fade-in", "Fade in", "in", "Fades the clip up from transparent.", [
    { atUs: 0, opacity: 0, ease: "linear" },
    { atUs: 500_000, opacity: 1 },
  ]),
  preset(
    "slide-in-left",
    "Slide in from the left",
    "in",
    "Slides the clip in from beyond the left edge of the frame.",
    [
      { atUs: 0, x: -1, ease: "out" },
      { atUs: 500_000, x: 0 },
    ],
  ),
  preset(
    "slide-in-right",
    "Slide in from the right",
    "in",
    "Slides the clip in from beyond the right edge of the frame.",
    [
      { atUs: 0, x: 1, ease: "out" },
      { atUs: 500_000, x: 0 },
    ],
  ),
  preset("slide-in-top", "Slide in from the top", "in", "Slides the clip down into place from above the frame.", [
    { atUs: 0, y: -1, ease: "out" },
    { atUs: 500_000, y: 0 },
  ]),
  preset("slide-in-bottom", "Slide in from the bottom", "in", "Slides the clip up into place from below the frame.", [
    { atUs: 0, y: 1, ease: "out" },
    { atUs: 500_000, y: 0 },
  ]),
  preset("pop-in", "Pop in", "in", "Grows the clip from nothing, overshooting slightly before it settles.", [
    { atUs: 0, scale: 0, opacity: 0, ease: "out" },
    { atUs: 250_000, scale: 1.08, opacity: 1 },
    { atUs: 400_000, scale: 1 },
  ]),
  preset("fade-out", "Fade out", "out", "Fades the clip down to transparent.", [
    { atUs: 0, opacity: 1, ease: "linear" },
    { atUs: 500_000, opacity: 0 },
  ]),
  preset("slide-out-left", "Slide out to the left", "out", "Slides the clip out past the left edge of the frame.", [
    { atUs: 0, x: 0, ease: "in" },
    { atUs: 500_000, x: -1 },
  ]),
  preset("slide-out-right", "Slide out to the right", "out", "Slides the clip out past the right edge of the frame.", [
    { atUs: 0, x: 0, ease: "in" },
    { atUs: 500_000, x: 1 },
  ]),
  preset(
    "whip-out",
    "Whip out",
    "out",
    "Flicks the clip off to the right in a short, accelerating move with a slight tilt.",
    [
      { atUs: 0, x: 0, rotation: 0, ease: "in" },
      { atUs: 250_000, x: 1.3, rotation: 8 },
    ],
  ),
  preset("pop-out", "Pop out", "out", "Swells the clip slightly, then shrinks it away to nothing.", [
    { atUs: 0, scale: 1, opacity: 1 },
    { atUs: 150_000, scale: 1.08, opacity: 1, ease: "in" },
    { atUs: 400_000, scale: 0, opacity: 0 },
  ]),
  preset("pulse", "Pulse", "emphasis", "Swells the clip briefly and lets it settle back, like a heartbeat.", [
    { atUs: 0, scale: 1 },
    { atUs: 200_000, scale: 1.12 },
    { atUs: 400_000, scale: 1 },
  ]),
  preset("shake", "Shake", "emphasis", "Jolts the clip from side to side for a moment.", [
    { atUs: 0, x: 0, ease: "linear" },
    { atUs: 80_000, x: 0.02, ease: "linear" },
    { atUs: 160_000, x: -0.02, ease: "linear" },
    { atUs: 240_000, x: 0.015, ease: "linear" },
    { atUs: 320_000, x: -0.01, ease: "linear" },
    { atUs: 400_000, x: 0 },
  ]),
  preset("spin", "Spin", "emphasis", "Turns the clip once all the way round, clockwise.", [
    { atUs: 0, rotation: 0 },
    { atUs: 800_000, rotation: 360 },
  ]),
  preset("slow-zoom-in", "Slow zoom in", "whole", "Pushes in on the clip gently from its first frame to its last.", [
    { atUs: 0, scale: 1, ease: "linear" },
    { atUs: 1_000_000, scale: kenBurnsScale },
  ]),
  preset(
    "slow-zoom-out",
    "Slow zoom out",
    "whole",
    "Pulls back from the clip gently from its first frame to its last.",
    [
      { atUs: 0, scale: kenBurnsScale, ease: "linear" },
      { atUs: 1_000_000, scale: 1 },
    ],
  ),
];

const clamp = (v: number, [lo, hi]: readonly [number, number]) => Math.min(hi, Math.max(lo, v));

/**
 * The preset's keys as keyframes of the clip (times relative to the clip's start, within the clip):
 * "in" and "emphasis" presets start at the clip's start, "out" presets end at its end, and "whole" presets
 * are stretched over the clip. A clip shorter than the animation gets it compressed to fit. Values are
 * limited to what clip keyframes allow.
 */
export function presetKeyframes(p: AnimationPreset, clip: Pick<Clip, "durationUs">): Keyframe[] {
  if (p.keys.length === 0) return [];
  const first = Math.min(...p.keys.map((k) => k.atUs));
  const span = Math.max(...p.keys.map((k) => k.atUs)) - first;
  const room = Math.max(0, clip.durationUs - 1);
  const factor = span === 0 ? 1 : p.kind === "whole" || span > room ? room / span : 1;
  const offset = p.kind === "out" ? room - Math.round(span * factor) : 0;
  return p.keys
    .map((k) => {
      const out: Keyframe = { atUs: offset + Math.round((k.atUs - first) * factor) };
      for (const prop of keyframeProperties) {
        const v = k[prop];
        if (v !== undefined) out[prop] = clamp(v, keyframeRanges[prop]);
      }
      if (k.ease) out.ease = k.ease;
      return out;
    })
    .sort((a, b) => a.atUs - b.atUs);
}
