// What every Director tool works on: the run's working copy of the document, the media analyses, the id
// maker and the search and network bindings; and the few rules all tools share (how a failure reads, how
// their operations reach the working copy, how their arguments are read).
import { type SearchHit, applyEdits, type EditOp, type AnimationPreset, type Asset, type ProjectDocument } from "@/foundations";
import type { DirectorMediaMap } from "./media";
import type { DirectorNotes } from "./notes";

/** A tool's own refusal; its message reaches the model after "Error: ". */
export class DirectorError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "DirectorError";
  }
}

/** What an editing tool computes before its operations are applied to the working copy. */
export type DirectorToolResult = { ops: EditOp[]; summary: string };

/** The platform's web tools and the image import, as the Director store binds them. */
export type DirectorNet = {
  tool: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  importImage: (url: string, name?: string) => Promise<Asset>;
};

export type DirectorContext = {
  /** The working document: the document at the moment of asking with every operation so far applied. */
  doc: ProjectDocument;
  media: DirectorMediaMap;
  newId: (prefix: string) => string;
  search: (query: string) => Promise<SearchHit[]>;
  net?: DirectorNet;
  animationPresets: readonly AnimationPreset[];
  /** Every operation produced so far, in the order applied. */
  ops: EditOp[];
  notes: DirectorNotes | null;
  onNotes: (notes: DirectorNotes) => void;
};

/** A finite number unchanged; anything else (text, null, NaN, the infinities) is absent. */
export function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** A tool argument as text: texts as they are, absent as "", anything else as its text form. */
export function textArg(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

/** A tool argument as a number: absent or unreadable gives NaN, which every range check refuses. */
export function numberArg(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return Number.NaN;
}

/** A time in microseconds as seconds with one decimal: "12.5". */
export function sec(us: number): string {
  return (us / 1_000_000).toFixed(1);
}

/** "1 cut", "3 cuts". */
export function counted(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

/**
 * Applies a tool's operations to the working copy and returns its summary. When the reducer refuses them,
 * the refusal propagates and neither the working copy nor the operation list changes.
 */
export function applyToolResult(ctx: DirectorContext, result: DirectorToolResult): string {
  if (result.ops.length > 0) {
    const applied = applyEdits(ctx.doc, result.ops, { newId: ctx.newId });
    ctx.doc = applied.doc;
    ctx.ops.push(...result.ops);
  }
  return result.summary;
}
