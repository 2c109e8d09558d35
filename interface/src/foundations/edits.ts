// The edit operations of the document and their reducer. Every change of the document goes through
// `applyEdits`, which checks the operations, applies them in order to a copy and checks the result; the
// immer patches and their inverse are what undo and redo replay.
import { enablePatches, produceWithPatches, type Draft, type Patch } from "immer";
import { z } from "zod";
import {
  assetSchema,
  cantHoldText,
  clipSchema,
  issueText,
  projectDocumentSchema,
  trackAccepts,
  trackKindSchema,
  type Asset,
  type Clip,
  type ProjectDocument,
  type Sequence,
  type Track,
} from "./schema";
import { assetLength, atLeastOneFrame, clipEnd, clipSourceLength } from "./time";
import { newId as defaultNewId } from "./ids";

enablePatches();

/** A failed edit; its message is meant for the user. */
export class EditError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "EditError";
  }
}

const id = z.string().min(1);
const patchOf = <T extends z.ZodRawShape>(shape: T) =>
  z.object(
    Object.fromEntries(
      Object.entries(shape).map(([k, v]) => [k, (v as z.ZodType).nullable().optional()]),
    ) as unknown as {
      [K in keyof T]: z.ZodOptional<z.ZodNullable<T[K]>>;
    },
  );

const clipFields = clipSchema.omit({ id: true }).shape;
const clipPatchSchema = patchOf({
  assetId: clipFields.assetId,
  startUs: clipFields.startUs,
  durationUs: clipFields.durationUs,
  sourceInUs: z.number().int().min(0),
  speed: z.number().min(0.25).max(4),
  gainDb: z.number().min(-60).max(12),
  muted: z.boolean(),
  fadeInUs: z.number().int().min(0),
  fadeOutUs: z.number().int().min(0),
  fit: z.enum(["fit", "fill"]),
  origin: z.enum(["user", "ai"]),
  look: clipFields.look.unwrap(),
  transform: clipFields.transform.unwrap(),
  keyframes: clipFields.keyframes.unwrap(),
  animIn: clipFields.animIn.unwrap(),
  animOut: clipFields.animOut.unwrap(),
  kenBurns: clipFields.kenBurns.unwrap(),
  punches: clipFields.punches.unwrap(),
  dipIn: clipFields.dipIn.unwrap(),
  dipOut: clipFields.dipOut.unwrap(),
});

const assetFields = assetSchema.shape;
const assetPatchSchema = patchOf({
  name: assetFields.name,
  path: assetFields.path,
  probe: assetFields.probe.unwrap(),
  proxyPath: z.string(),
  posterPath: z.string(),
  sprite: z.looseObject({}),
  peaks: z.string(),
  motion: assetFields.motion.unwrap(),
});

export const editOpSchema = z.discriminatedUnion("type", [
  z.object({
    type: z.literal("clip.add"),
    trackId: id,
    clip: clipSchema,
    // The id of the right-hand part of a clip that the new one lands inside (a new id when left out).
    newClipId: clipSchema.shape.id.optional(),
  }),
  z.object({
    type: z.literal("clip.move"),
    clipId: id,
    trackId: id.optional(),
    startUs: z.number().int().min(0),
    newClipId: clipSchema.shape.id.optional(),
  }),
  z.object({ type: z.literal("clip.trim"), clipId: id, edge: z.enum(["start", "end"]), toUs: z.number().int().min(0) }),
  z.object({
    type: z.literal("clip.split"),
    clipId: id,
    atUs: z.number().int().min(0),
    newClipId: clipSchema.shape.id.optional(),
  }),
  z.object({ type: z.literal("clip.delete"), clipIds: z.array(id).min(1), ripple: z.boolean().default(false) }),
  z.object({ type: z.literal("clip.update"), clipId: id, patch: clipPatchSchema }),
  z.object({
    type: z.literal("track.add"),
    track: z.object({ id: clipSchema.shape.id, kind: trackKindSchema, name: z.string().max(80) }),
  }),
  z.object({
    type: z.literal("track.update"),
    trackId: id,
    patch: z.object({
      name: z.string().max(80).optional(),
      muted: z.boolean().optional(),
      locked: z.boolean().optional(),
      hidden: z.boolean().optional(),
    }),
  }),
  z.object({
    type: z.literal("sequence.update"),
    patch: z.object({
      name: z.string().optional(),
      width: z.number().optional(),
      height: z.number().optional(),
      fps: z.object({ num: z.number(), den: z.number() }).optional(),
      background: z.string().optional(),
    }),
  }),
  z.object({ type: z.literal("asset.add"), asset: assetSchema }),
  z.object({ type: z.literal("asset.update"), assetId: id, patch: assetPatchSchema }),
  z.object({ type: z.literal("asset.remove"), assetId: id }),
]);
export type EditOp = z.input<typeof editOpSchema>;
type ParsedOp = z.infer<typeof editOpSchema>;

export type ApplyOptions = { newId?: (prefix: string) => string };
/**
 * `ops` are the operations as given with every id the reducer made written into them (the right-hand part
 * of a split, of a clip cut in two by an added or moved clip), so that applying them again, with any id
 * maker, makes exactly the same document.
 */
export type ApplyResult = { doc: ProjectDocument; patches: Patch[]; inverse: Patch[]; ops: EditOp[] };

/** Checks each operation, applies all of them in order to a copy of `doc`, and checks the result. */
export function applyEdits(doc: ProjectDocument, ops: readonly unknown[], options: ApplyOptions = {}): ApplyResult {
  const parsed: ParsedOp[] = ops.map((op, i) => {
    const r = editOpSchema.safeParse(op);
    if (!r.success) throw new EditError(`Operation ${i + 1} is invalid: ${issueText(r.error)}`);
    return r.data;
  });
  const makeId = options.newId ?? defaultNewId;
  const fixed = ops as EditOp[];
  const made: (string | undefined)[] = [];
  const [next, patches, inverse] = produceWithPatches(doc, (draft) => {
    parsed.forEach((op, i) => {
      // An operation makes at most one clip id (one clip of a track can hold a whole range); a given
      // newClipId is that id.
      const given = "newClipId" in op ? op.newClipId : undefined;
      const idFor = (prefix: string) => {
        if (made[i] !== undefined) return makeId(prefix);
        made[i] = given ?? makeId(prefix);
        return made[i];
      };
      applyOne(draft as ProjectDocument, op, idFor);
    });
  });
  const fixedOps = fixed.map((op, i) => {
    const id = made[i];
    return id === undefined || (op as { newClipId?: string }).newClipId === id
      ? op
      : ({ ...op, newClipId: id } as EditOp);
  });
  // An operation may put a new but equal value in place (the same transform, a clip moved to where it
  // was); immer records that as a change, but nothing changed.
  if (patches.length === 0 || sameJson(doc, next)) return { doc, patches: [], inverse: [], ops: fixedOps };
  const check = projectDocumentSchema.safeParse(next);
  if (!check.success) throw new EditError(issueText(check.error));
  return { doc: next, patches, inverse, ops: fixedOps };
}

/** Deep equality of JSON values; the order of an object's keys does not count. Shared parts compare at once. */
function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bs = b as unknown[];
    return a.length === bs.length && a.every((v, i) => sameJson(v, bs[i]));
  }
  const ao = a as Record<string, unknown>;
  const bo = b as Record<string, unknown>;
  const keys = Object.keys(ao).filter((k) => ao[k] !== undefined);
  if (keys.length !== Object.keys(bo).filter((k) => bo[k] !== undefined).length) return false;
  return keys.every((k) => Object.hasOwn(bo, k) && sameJson(ao[k], bo[k]));
}

function activeSequence(doc: ProjectDocument): Sequence {
  const s = doc.sequences[doc.activeSequenceId];
  if (!s) throw new EditError("There is no active sequence");
  return s;
}

function trackById(seq: Sequence, trackId: string): Track {
  const t = seq.tracks.find((t) => t.id === trackId);
  if (!t) throw new EditError(`There is no track ${trackId}`);
  return t;
}

function locate(seq: Sequence, clipId: string): { track: Track; index: number; clip: Clip } {
  for (const track of seq.tracks) {
    const index = track.clips.findIndex((c) => c.id === clipId);
    const clip = track.clips[index];
    if (clip) return { track, index, clip };
  }
  throw new EditError(`There is no clip ${clipId}`);
}

function trackName(t: Track): string {
  return t.name || t.id;
}

function assertUnlocked(t: Track): void {
  if (t.locked) throw new EditError(`Track ${trackName(t)} is locked`);
}

function assertAccepts(t: Track, asset: Asset): void {
  if (!trackAccepts[t.kind].includes(asset.kind)) throw new EditError(cantHoldText(t.kind, asset.kind));
}

function assetOf(doc: ProjectDocument, assetId: string): Asset {
  const a = doc.assets[assetId];
  if (!a) throw new EditError(`There is no asset ${assetId}`);
  return a;
}

function clipIdTaken(seq: Sequence, clipId: string): boolean {
  return seq.tracks.some((t) => t.clips.some((c) => c.id === clipId));
}

const tooShort = "A clip must be at least one frame long";
const pastEnd = "The clip runs past the end of its file";

function checkLength(seq: Sequence, asset: Asset, clip: Clip): void {
  if (!atLeastOneFrame(clip.durationUs, seq.fps)) throw new EditError(tooShort);
  if (clip.sourceInUs + clipSourceLength(clip) > assetLength(asset)) throw new EditError(pastEnd);
}

function sortClips(t: Track): void {
  t.clips.sort((a, b) => a.startUs - b.startUs);
}

/** Shortens a clip from its start so that it begins at `newStart` (later than its start). */
function cutFront(clip: Clip, newStart: number): void {
  const cut = newStart - clip.startUs;
  clip.sourceInUs += Math.round(cut * (clip.speed ?? 1));
  clip.startUs = newStart;
  clip.durationUs -= cut;
  clip.fadeInUs = 0;
  delete clip.animIn;
  delete clip.dipIn;
  if (clip.keyframes)
    clip.keyframes = clip.keyframes.filter((k) => k.atUs >= cut).map((k) => ({ ...k, atUs: k.atUs - cut }));
  if (clip.punches) clip.punches = clip.punches.filter((p) => p.atUs >= cut).map((p) => ({ ...p, atUs: p.atUs - cut }));
}

/** Shortens a clip from its end so that it lasts `duration`. */
function cutBack(clip: Clip, duration: number): void {
  clip.durationUs = duration;
  clip.fadeOutUs = 0;
  delete clip.animOut;
  delete clip.dipOut;
  if (clip.keyframes) clip.keyframes = clip.keyframes.filter((k) => k.atUs < duration);
  if (clip.punches) clip.punches = clip.punches.filter((p) => p.atUs < duration);
}

/** Removes what lies under [start, end) on a track: whole clips, or the covered parts of clips. */
function cutAway(
  seq: Sequence,
  track: Track,
  start: number,
  end: number,
  placedId: string,
  makeId: (p: string) => string,
): void {
  const kept: Clip[] = [];
  for (const c of track.clips) {
    const cs = c.startUs;
    const ce = clipEnd(c);
    if (ce <= start || cs >= end) {
      kept.push(c);
      continue;
    }
    if (cs < start && ce > end) {
      const right: Clip = JSON.parse(JSON.stringify(c));
      right.id = makeId("c");
      if (right.id === placedId || clipIdTaken(seq, right.id))
        throw new EditError(`Clip id ${right.id} is already used`);
      cutFront(right, end);
      cutBack(c, start - cs);
      kept.push(c, right);
    } else if (cs < start) {
      cutBack(c, start - cs);
      kept.push(c);
    } else if (ce > end) {
      cutFront(c, end);
      kept.push(c);
    }
    // A clip entirely under the new one is dropped.
  }
  // Slivers shorter than a frame would be invisible and impossible to grab: they go too.
  track.clips = kept.filter((c) => atLeastOneFrame(c.durationUs, seq.fps));
}

function applyPatch<T extends object>(target: T, patch: Record<string, unknown>): void {
  const rec = target as Record<string, unknown>;
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) continue;
    if (v === null) delete rec[k];
    else rec[k] = v;
  }
}

type OpType = ParsedOp["type"];
type OpOf<T extends OpType> = Extract<ParsedOp, { type: T }>;
type Doc = Draft<ProjectDocument> & ProjectDocument;
type MakeId = (prefix: string) => string;
type Handler<T extends OpType> = (doc: Doc, op: OpOf<T>, makeId: MakeId) => void;

// One handler per operation type; each checks what the operation may do and changes the draft in place.
const handlers: { [T in OpType]: Handler<T> } = {
  "clip.add": (doc, op, makeId) => {
    const seq = activeSequence(doc);
    const track = trackById(seq, op.trackId);
    assertUnlocked(track);
    const asset = assetOf(doc, op.clip.assetId);
    assertAccepts(track, asset);
    if (clipIdTaken(seq, op.clip.id)) throw new EditError(`Clip id ${op.clip.id} is already used`);
    const clip: Clip = { ...op.clip };
    if (clip.speed === 1) delete clip.speed;
    checkLength(seq, asset, clip);
    cutAway(seq, track, clip.startUs, clipEnd(clip), clip.id, makeId);
    track.clips.push(clip);
    sortClips(track);
  },
  "clip.move": (doc, op, makeId) => {
    const seq = activeSequence(doc);
    const from = locate(seq, op.clipId);
    assertUnlocked(from.track);
    const to = op.trackId ? trackById(seq, op.trackId) : from.track;
    assertUnlocked(to);
    const asset = assetOf(doc, from.clip.assetId);
    assertAccepts(to, asset);
    const clip = from.clip;
    from.track.clips.splice(from.index, 1);
    clip.startUs = op.startUs;
    cutAway(seq, to, clip.startUs, clipEnd(clip), clip.id, makeId);
    to.clips.push(clip);
    sortClips(to);
  },
  "clip.trim": (doc, op) => {
    const seq = activeSequence(doc);
    const { track, index, clip } = locate(seq, op.clipId);
    assertUnlocked(track);
    const asset = assetOf(doc, clip.assetId);
    const speed = clip.speed ?? 1;
    if (op.edge === "end") {
      const next = track.clips[index + 1];
      if (next && op.toUs > next.startUs) throw new EditError("The clip would run into the next clip");
      const trimmed = { ...clip, durationUs: op.toUs - clip.startUs };
      checkLength(seq, asset, trimmed);
      if (op.toUs < clipEnd(clip)) cutBack(clip, trimmed.durationUs);
      else clip.durationUs = trimmed.durationUs;
    } else {
      const prev = track.clips[index - 1];
      if (prev && op.toUs < clipEnd(prev)) throw new EditError("The clip would run into the previous clip");
      const delta = op.toUs - clip.startUs;
      const sourceInUs = clip.sourceInUs + Math.round(delta * speed);
      if (sourceInUs < 0) throw new EditError("The clip can't start before the start of its file");
      checkLength(seq, asset, { ...clip, startUs: op.toUs, durationUs: clip.durationUs - delta, sourceInUs });
      if (delta > 0) cutFront(clip, op.toUs);
      else {
        clip.startUs = op.toUs;
        clip.durationUs -= delta;
        clip.sourceInUs = sourceInUs;
        if (clip.keyframes) clip.keyframes = clip.keyframes.map((k) => ({ ...k, atUs: k.atUs - delta }));
        if (clip.punches) clip.punches = clip.punches.map((p) => ({ ...p, atUs: p.atUs - delta }));
      }
    }
  },
  "clip.split": (doc, op, makeId) => {
    const seq = activeSequence(doc);
    const { track, index, clip } = locate(seq, op.clipId);
    assertUnlocked(track);
    if (!atLeastOneFrame(op.atUs - clip.startUs, seq.fps) || !atLeastOneFrame(clipEnd(clip) - op.atUs, seq.fps))
      throw new EditError("Split point is outside the clip");
    const rightId = makeId("c");
    if (clipIdTaken(seq, rightId)) throw new EditError(`Clip id ${rightId} is already used`);
    const right: Clip = JSON.parse(JSON.stringify(clip));
    right.id = rightId;
    cutFront(right, op.atUs);
    cutBack(clip, op.atUs - clip.startUs);
    track.clips.splice(index + 1, 0, right);
  },
  "clip.delete": (doc, op) => {
    const seq = activeSequence(doc);
    const found = op.clipIds.map((cid) => ({ ...locate(seq, cid) }));
    for (const f of found) assertUnlocked(f.track);
    // Latest first, so that each ripple moves only clips that come after what is already removed.
    found.sort((a, b) => b.clip.startUs - a.clip.startUs);
    for (const f of found) {
      const i = f.track.clips.findIndex((c) => c.id === f.clip.id);
      const removed = i < 0 ? undefined : f.track.clips.splice(i, 1)[0];
      if (!removed) continue;
      if (op.ripple) for (const c of f.track.clips) if (c.startUs >= clipEnd(removed)) c.startUs -= removed.durationUs;
    }
  },
  "clip.update": (doc, op) => {
    const seq = activeSequence(doc);
    const { track, clip } = locate(seq, op.clipId);
    assertUnlocked(track);
    const oldSpeed = clip.speed ?? 1;
    applyPatch(clip, op.patch);
    if (clip.speed === 1) delete clip.speed;
    const asset = assetOf(doc, clip.assetId);
    assertAccepts(track, asset);
    const speed = clip.speed ?? 1;
    if (speed !== oldSpeed && clip.sourceInUs + clipSourceLength(clip) > assetLength(asset)) {
      const fits = Math.floor((assetLength(asset) - clip.sourceInUs) / speed);
      if (!atLeastOneFrame(fits, seq.fps)) throw new EditError("Less than a frame of the file is left at that speed");
      cutBack(clip, fits);
    }
    checkLength(seq, asset, clip);
    const r = clipSchema.safeParse(clip);
    if (!r.success) throw new EditError(issueText(r.error));
    sortClips(track);
  },
  "track.add": (doc, op) => {
    const seq = activeSequence(doc);
    if (seq.tracks.some((t) => t.id === op.track.id)) throw new EditError(`Track id ${op.track.id} is already used`);
    const t: Track = { ...op.track, locked: false, muted: false, hidden: false, clips: [] };
    if (t.kind === "video") seq.tracks.unshift(t);
    else seq.tracks.push(t);
  },
  "track.update": (doc, op) => {
    const t = trackById(activeSequence(doc), op.trackId);
    applyPatch(t, op.patch);
  },
  "sequence.update": (doc, op) => {
    applyPatch(activeSequence(doc), op.patch);
  },
  "asset.add": (doc, op) => {
    if (op.asset.id in doc.assets) throw new EditError(`Asset id ${op.asset.id} is already used`);
    doc.assets[op.asset.id] = op.asset;
  },
  "asset.update": (doc, op) => {
    const a = assetOf(doc, op.assetId);
    applyPatch(a, op.patch);
  },
  "asset.remove": (doc, op) => {
    const a = assetOf(doc, op.assetId);
    // A clip never outlives its file's entry: the clips go first, in the same edit.
    const users = Object.values(doc.sequences)
      .flatMap((s) => s.tracks.flatMap((t) => t.clips))
      .filter((c) => c.assetId === a.id);
    if (users.length > 0)
      throw new EditError(`"${a.name}" is still used by ${users.length === 1 ? "a clip" : `${users.length} clips`}`);
    delete doc.assets[a.id];
  },
};

function applyOne<T extends OpType>(doc: Doc, op: OpOf<T>, makeId: MakeId): void {
  const handler: Handler<T> = handlers[op.type as T];
  handler(doc, op, makeId);
}
