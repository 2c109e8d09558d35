// Numbers and times as the export's filter graph writes them, and the clip timing every chain clamps to.
import type { Clip } from "@/foundations";

/** Microseconds as seconds with exactly 6 decimals. */
export function secondsText(us: number): string {
  return (us / 1_000_000).toFixed(6);
}

/** The shortest text that reads back as the same number. */
export const num = (n: number): string => (Object.is(n, -0) ? "0" : String(n));

export function smoothstepExpr(e: string): string {
  return `((${e})*(${e})*(3-2*(${e})))`;
}

/** A number text "num/den" (or a plain number) as a number. */
export function fpsStringValue(text: string): number {
  const [n, d] = text.split("/");
  const value = Number(n);
  return d === undefined ? value : value / Number(d);
}

export type Anim = NonNullable<Clip["animIn"]>;
/** An effect's length, never longer than the clip, so that no start time falls before the clip's own. */
export const within = (clip: Clip, us: number): number => Math.min(us, clip.durationUs);
export const animLength = (clip: Clip, anim: Anim): number => within(clip, anim.durationUs);
