// The seven colour looks: their FFmpeg filter for export and a close match in CSS for the preview.
import type { LookId } from "./schema";

export type LookParams = { contrast: number; saturation: number; brightness: number; warmth: number };

export const looks: Record<LookId, LookParams & { label: string }> = {
  punchy: { label: "Punchy", contrast: 1.15, saturation: 1.25, brightness: 0, warmth: 0 },
  vivid: { label: "Vivid", contrast: 1.05, saturation: 1.45, brightness: 0.02, warmth: 0 },
  film: { label: "Film", contrast: 1.1, saturation: 0.85, brightness: -0.02, warmth: 0.25 },
  warm: { label: "Warm", contrast: 1.03, saturation: 1.1, brightness: 0.02, warmth: 0.5 },
  cool: { label: "Cool", contrast: 1.05, saturation: 1, brightness: 0, warmth: -0.5 },
  mono: { label: "Mono", contrast: 1.12, saturation: 0, brightness: 0, warmth: 0 },
  fade: { label: "Fade", contrast: 0.85, saturation: 0.9, brightness: 0.06, warmth: 0.1 },
};

// Three decimals without a negative zero.
const fixed3 = (v: number): string => {
  const t = v.toFixed(3);
  return /^-0\.0+$/.test(t) ? t.slice(1) : t;
};

/** The FFmpeg filter text of a look. */
export function lookFilter(look: LookId): string {
  const { contrast, saturation, brightness, warmth } = looks[look];
  let out = `eq=contrast=${contrast}:saturation=${saturation}:brightness=${fixed3(brightness * 0.5)}`;
  if (warmth !== 0) {
    const w = fixed3(warmth * 0.12);
    const nw = fixed3(-warmth * 0.12);
    out += `,colorbalance=rs=${w}:rm=${w}:bs=${nw}:bm=${nw}`;
  }
  return out;
}

/** A CSS filter close to the look, for the preview: warmth leans the hue towards orange or blue. */
export function lookCss(look: LookId | undefined): string | undefined {
  if (!look) return undefined;
  const { contrast, saturation, brightness, warmth } = looks[look];
  const parts = [`contrast(${contrast})`, `saturate(${saturation})`, `brightness(${1 + brightness * 0.5})`];
  if (warmth > 0) parts.push(`sepia(${(warmth * 0.3).toFixed(3)})`);
  if (warmth < 0) parts.push(`hue-rotate(${(warmth * 20).toFixed(1)}deg)`);
  return parts.join(" ");
}
