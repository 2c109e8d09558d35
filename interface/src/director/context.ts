// What every Director tool works on: the run's working copy of the document, the media analyses, the id
// maker and the search and network bindings; and the few rules all tools share (how a failure reads, how
// their operations reach the working copy, how their arguments are read).
import {
  type SearchHit,
  applyEdits,
  type EditOp,
  type AnimationPreset,
  type Asset,
  type Clip,
  type ProjectDocument,
} from "@/foundations";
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

/** The file id in an id a tool handed out: a shot id of list_shots ("a_x#3") names its file "a_x". */
export function fileId(id: string): string {
  return /^(a_[^#\s]+)#-?\d+$/.exec(id.trim())?.[1] ?? id;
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
  if (result.ops.length === 0) return result.summary;
  const before = ctx.doc;
  const applied = applyEdits(ctx.doc, result.ops, { newId: ctx.newId });
  ctx.doc = applied.doc;
  // With the ids the reducer made fixed in them, so that the project's replay makes the same clips.
  ctx.ops.push(...applied.ops);
  const made = madeText(before, ctx.doc, ctx.media);
  return made ? (result.summary ? `${result.summary}\n${made}` : made) : result.summary;
}

/** At most this many new clips are named one by one in a tool's answer. */
const namedClips = 120;

/**
 * What a tool made, by id, so that the model can go on with it ("montage, then slow the hero shot"):
 * "New files: a_… (…)", "New tracks: t_… (…)", "New clips: c_… (shot 3 of a_x, 2.1 s at 4.0 s on V1)".
 * Empty when nothing new was made.
 */
export function madeText(before: ProjectDocument, after: ProjectDocument, media: DirectorMediaMap): string {
  const lines: string[] = [];
  const assets = Object.values(after.assets).filter((a) => !(a.id in before.assets));
  if (assets.length)
    lines.push(
      `New files: ${assets
        .map((a) =>
          a.kind === "motion"
            ? `${a.id} (motion graphic "${a.motion?.template ?? ""}", "${a.name}")`
            : `${a.id} (${a.kind} "${a.name}")`,
        )
        .join(", ")}.`,
    );
  const seqBefore = before.sequences[before.activeSequenceId];
  const seq = after.sequences[after.activeSequenceId];
  if (!seq) return lines.join("\n");
  const oldTracks = new Set(seqBefore?.tracks.map((t) => t.id) ?? []);
  const oldClips = new Set(seqBefore?.tracks.flatMap((t) => t.clips.map((c) => c.id)) ?? []);
  const tracks = seq.tracks.filter((t) => !oldTracks.has(t.id));
  if (tracks.length) lines.push(`New tracks: ${tracks.map((t) => `${t.id} (${t.kind} "${t.name}")`).join(", ")}.`);
  const clips = seq.tracks.flatMap((t) => t.clips.filter((c) => !oldClips.has(c.id)).map((c) => ({ c, t })));
  if (clips.length) {
    const named = clips
      .slice(0, namedClips)
      .map(
        ({ c, t }) =>
          `${c.id} (${clipHolds(after, media, c)}, ${sec(c.durationUs)} s at ${sec(c.startUs)} s on ${t.name || t.id})`,
      );
    const more = clips.length > namedClips ? ` and ${clips.length - namedClips} more (see the timeline)` : "";
    lines.push(`New clips: ${named.join(", ")}${more}.`);
  }
  return lines.join("\n");
}

/** What a clip shows: "shot 3 of a_x", "motion graphic a_x", "a_x from 12.0 s". */
function clipHolds(doc: ProjectDocument, media: DirectorMediaMap, c: Clip): string {
  const asset = doc.assets[c.assetId];
  if (asset?.kind === "motion") return `motion graphic ${c.assetId}`;
  if (asset?.kind === "image") return `picture ${c.assetId}`;
  const shot = media[c.assetId]?.shots?.find((s) => c.sourceInUs >= s.startUs && c.sourceInUs < s.endUs);
  if (shot) return `shot ${shot.idx} of ${c.assetId}`;
  return `${c.assetId} from ${sec(c.sourceInUs)} s`;
}
