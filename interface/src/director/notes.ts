// The Director's notes: the brief of a project (logline, genre, audience, arc, tone, look, rhythm, sound,
// structure, length, aspect, what it must not do, the user's own decisions), their check and text form.
import { z } from "zod";

export const noteGenres = ["launch", "reel", "ad", "talking", "tutorial", "vlog", "trailer", "other"] as const;
export const noteAspects = ["16:9", "9:16", "1:1", "4:5"] as const;

const line = (max: number) => z.string().trim().max(max);

export const notesSchema = z.object({
  logline: z.string().trim().min(3).max(240),
  genre: z.enum(noteGenres),
  audience: line(240).optional(),
  arc: line(240).optional(),
  tone: z.array(line(30)).max(6).default([]),
  references: line(240).optional(),
  look: line(240).optional(),
  rhythm: line(240).optional(),
  sound: line(240).optional(),
  structure: z
    .array(z.object({ part: line(60), seconds: z.number().gt(0).max(600).optional(), purpose: line(240) }))
    .max(12)
    .default([]),
  lengthSec: z.number().gt(0).max(3600).optional(),
  aspect: z.enum(noteAspects).optional(),
  mustNot: z.array(line(240)).max(8).default([]),
  overrides: z.array(line(240)).max(20).default([]),
});
export type DirectorNotes = z.output<typeof notesSchema>;

/** Valid notes (texts trimmed, unknown keys dropped), or null for anything that fails the check. */
export function parseNotes(value: unknown): DirectorNotes | null {
  const r = notesSchema.safeParse(value);
  return r.success ? r.data : null;
}

/** The notes one field a line, empty fields left out. */
export function notesText(n: DirectorNotes): string {
  const lines: string[] = [];
  const add = (label: string, value: string | undefined) => {
    if (value) lines.push(`${label}: ${value}`);
  };
  add("logline", n.logline);
  add("genre", n.genre);
  add("audience", n.audience);
  add("arc", n.arc);
  add("tone", n.tone.join(", "));
  add("references", n.references);
  add("look", n.look);
  add("rhythm", n.rhythm);
  add("sound", n.sound);
  if (n.lengthSec !== undefined) lines.push(`length: ${n.lengthSec} s`);
  add("aspect", n.aspect);
  add("structure", n.structure.map((p) => `${p.part}${p.seconds !== undefined ? ` (${p.seconds} s)` : ""}: ${p.purpose}`).join(" | "));
  add("must not", n.mustNot.join("; "));
  add("the user decided", n.overrides.join("; "));
  return lines.join("\n");
}

export const notesRefused =
  "Error: the notes need at least a logline and a genre (one of launch, reel, ad, talking, tutorial, vlog, trailer, other).";
export const notesSaved = "Director's notes saved. Build the video to match them.";
