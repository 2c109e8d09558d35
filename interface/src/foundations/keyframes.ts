// Clip keyframes: their values over time and the same curve written as an FFmpeg expression.
import type { Clip, Keyframe, KeyframeEase, KeyframeProperty } from "./schema";
import { clipTransform } from "./time";

export function ease(kind: KeyframeEase, progress: number): number {
  const p = Math.min(1, Math.max(0, progress));
  switch (kind) {
    case "linear":
      return p;
    case "in":
      return p ** 3;
    case "out":
      return 1 - (1 - p) ** 3;
    case "inOut":
      return p < 0.5 ? 4 * p ** 3 : 1 - (-2 * p + 2) ** 3 / 2;
    case "back":
      return 1 + 2.70158 * (p - 1) ** 3 + 1.70158 * (p - 1) ** 2;
    case "expo":
      return p >= 1 ? 1 : 1 - 2 ** (-10 * p);
    case "hold":
      return p >= 1 ? 1 : 0;
  }
}

function staticValue(clip: Pick<Clip, "transform">, property: KeyframeProperty): number {
  if (property === "rotation") return 0;
  if (property === "opacity") return 1;
  return clipTransform(clip)[property];
}

type Point = { t: number; v: number; ease: KeyframeEase };

function keysOf(clip: Pick<Clip, "keyframes">, property: KeyframeProperty): Point[] {
  return (clip.keyframes ?? [])
    .filter((k) => typeof k[property] === "number")
    .map((k) => ({ t: k.atUs, v: k[property] as number, ease: k.ease ?? "inOut" }))
    .sort((a, b) => a.t - b.t);
}

/** The value of a property at clip-relative time `t` (microseconds). */
export function keyframeValueAt(
  clip: Pick<Clip, "keyframes" | "transform">,
  property: KeyframeProperty,
  t: number,
): number {
  const keys = keysOf(clip, property);
  const first = keys[0];
  const last = keys.at(-1);
  if (!first || !last) return staticValue(clip, property);
  if (t <= first.t) return first.v;
  if (t >= last.t) return last.v;
  for (const [i, b] of keys.entries()) {
    const a = keys[i - 1];
    if (a && t >= a.t && t < b.t) return a.v + (b.v - a.v) * ease(a.ease, (t - a.t) / (b.t - a.t));
  }
  return last.v;
}

/** A number rounded to 6 decimals in its shortest form, never "-0". */
export function exprNumber(n: number): string {
  const r = Math.round(n * 1e6) / 1e6;
  return Object.is(r, -0) || r === 0 ? "0" : String(r);
}

function easeExpr(kind: KeyframeEase, c: string): string {
  switch (kind) {
    case "linear":
      return c;
    case "in":
      return `pow(${c},3)`;
    case "out":
      return `(1-pow(1-${c},3))`;
    case "inOut":
      return `if(lt(${c},0.5),4*pow(${c},3),1-pow(-2*${c}+2,3)/2)`;
    case "back":
      return `(1+2.70158*pow(${c}-1,3)+1.70158*pow(${c}-1,2))`;
    case "expo":
      return `if(gte(${c},1),1,1-pow(2,-10*${c}))`;
    case "hold":
      return `gte(${c},1)`;
  }
}

/** The property's curve as an FFmpeg expression over `timeExpr` (seconds), or null without keys. */
export function keyframeExpression(
  clip: Pick<Clip, "keyframes">,
  property: KeyframeProperty,
  timeExpr: string,
): string | null {
  const keys = keysOf(clip, property).map((k) => ({ ...k, t: k.t / 1_000_000 }));
  const first = keys[0];
  const last = keys.at(-1);
  if (!first || !last) return null;
  const T = timeExpr;
  let inner = exprNumber(last.v);
  for (let i = keys.length - 2; i >= 0; i--) {
    const a = keys[i];
    const b = keys[i + 1];
    if (!a || !b) continue;
    const dt = b.t - a.t;
    if (!(dt > 0)) continue;
    const c = `clip((${T}-${exprNumber(a.t)})/${exprNumber(dt)},0,1)`;
    inner = `if(lt(${T},${exprNumber(b.t)}),(${exprNumber(a.v)}+(${exprNumber(b.v - a.v)})*${easeExpr(a.ease, c)}),${inner})`;
  }
  return `if(lt(${T},${exprNumber(first.t)}),${exprNumber(first.v)},${inner})`;
}

export function maxKeyframedScale(clip: Pick<Clip, "keyframes" | "transform">): number {
  const keys = keysOf(clip, "scale");
  if (keys.length === 0) return clipTransform(clip).scale;
  return Math.max(...keys.map((k) => k.v));
}

export type KeyValues = Partial<Record<KeyframeProperty, number>>;

/** The keys with `values` merged into a key within 1 µs of `atUs`, or with a new key there; kept in time order. */
export function upsertKeyframe(
  keys: readonly Keyframe[],
  atUs: number,
  values: KeyValues,
  ease?: KeyframeEase,
): Keyframe[] {
  const out = keys.map((k) => ({ ...k }));
  const hit = out.find((k) => Math.abs(k.atUs - atUs) <= 1);
  if (hit) {
    Object.assign(hit, values);
    if (ease) hit.ease = ease;
  } else {
    out.push({ atUs, ...values, ...(ease ? { ease } : {}) });
  }
  return out.sort((a, b) => a.atUs - b.atUs);
}

/** The existing keys with every property the added keys set replaced by them within the added span. */
export function overlayKeyframes(existing: readonly Keyframe[], added: readonly Keyframe[]): Keyframe[] {
  if (added.length === 0) return existing.map((k) => ({ ...k }));
  const from = Math.min(...added.map((k) => k.atUs));
  const to = Math.max(...added.map((k) => k.atUs));
  const props = new Set<KeyframeProperty>();
  for (const k of added)
    for (const p of ["x", "y", "scale", "rotation", "opacity"] as const) if (k[p] !== undefined) props.add(p);
  let out: Keyframe[] = [];
  for (const k of existing) {
    if (k.atUs < from || k.atUs > to) {
      out.push({ ...k });
      continue;
    }
    const kept: Keyframe = { ...k };
    for (const p of props) delete kept[p];
    if ((["x", "y", "scale", "rotation", "opacity"] as const).some((p) => kept[p] !== undefined)) out.push(kept);
  }
  for (const k of added) {
    const { atUs, ease: e, ...values } = k;
    out = upsertKeyframe(out, atUs, values, e);
  }
  return out;
}
