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
  add(
    "structure",
    n.structure.map((p) => `${p.part}${p.seconds !== undefined ? ` (${p.seconds} s)` : ""}: ${p.purpose}`).join(" | "),
  );
  add("must not", n.mustNot.join("; "));
  add("the user decided", n.overrides.join("; "));
  return lines.join("\n");
}

const refusedNotes =
  "Error: the notes need at least a logline and a genre (one of launch, reel, ad, talking, tutorial, vlog, trailer, other).";

/** What is wrong with proposed notes, naming the first field at fault and its limit. */
export function notesRefused(value: unknown): string {
  const r = notesSchema.safeParse(value);
  const issue = r.success ? undefined : r.error.issues[0];
  if (!issue || issue.path.length === 0) return refusedNotes;
  const field = issue.path.map(String).join(".");
  const limit = fieldLimit(issue);
  return `Error: the notes were not saved: ${field} ${limit}. Correct it and call write_notes again.`;
}

type Issue = z.core.$ZodIssue;

function fieldLimit(issue: Issue): string {
  const what = issue.path.some((p) => typeof p === "number") ? "each item" : "it";
  switch (issue.code) {
    case "too_big":
      return issue.origin === "string"
        ? `is too long: ${what} may have at most ${String(issue.maximum)} characters`
        : issue.origin === "array"
          ? `has too many items: at most ${String(issue.maximum)}`
          : `is too large: at most ${String(issue.maximum)}`;
    case "too_small":
      return issue.origin === "string"
        ? `is too short: at least ${String(issue.minimum)} characters`
        : `is too small: it must be more than ${String(issue.minimum)}`;
    case "invalid_value":
      return `must be one of ${issue.values.map(String).join(", ")}`;
    case "invalid_type":
      return issue.input === undefined
        ? `is missing (${issue.expected} required)`
        : `must be a ${issue.expected}, not ${issue.input === null ? "null" : typeof issue.input}`;
    default:
      return issue.message;
  }
}
export const notesSaved = "Director's notes saved. Build the video to match them.";
