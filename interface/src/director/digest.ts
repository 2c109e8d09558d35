// The project digest: the plain-text picture of the project the model reads before it calls any tool, and
// the history block of earlier requests in the same chat.
import {
  type AnimationPreset,
  type Clip,
  type ProjectDocument,
  assetLength,
  clipEnd,
  sequenceEnd,
} from "@/foundations";
import { sec } from "./context";
import { isTranscribed, rankShots, type DirectorMediaMap } from "./media";
import { notesText, type DirectorNotes } from "./notes";

/** How many transcript sentences the digest shows in all. */
export const digestSentenceBudget = 500;
/** A silence of at least this long counts as a pause in a transcript's heading. */
const pauseUs = 500_000;

export type DigestOptions = {
  playheadUs: number;
  selection: readonly string[];
  notes: DirectorNotes | null;
  myAnimations: readonly AnimationPreset[];
};

/** "30", "29.97", "23.976". */
function fpsText(num: number, den: number): string {
  return (num / den).toFixed(3).replace(/0+$/, "").replace(/\.$/, "");
}

/** What is applied to a clip, for example "fill, look warm, 0.5x, -3 dB". */
export function clipEffectsText(c: Clip): string {
  const parts: string[] = [];
  if (c.fit === "fill") parts.push("fill");
  if (c.look) parts.push(`look ${c.look}`);
  if (c.speed !== undefined && c.speed !== 1) parts.push(`${c.speed}x`);
  if (c.transform) parts.push(`at x${c.transform.x} y${c.transform.y} size ${c.transform.scale}`);
  if (c.keyframes?.length) parts.push(`${c.keyframes.length} keyframes`);
  if (c.animIn) parts.push(`in ${c.animIn.kind}`);
  if (c.animOut) parts.push(`out ${c.animOut.kind}`);
  if (c.kenBurns) parts.push(`ken burns ${c.kenBurns}`);
  if (c.punches?.length) parts.push(`${c.punches.length} punches`);
  if (c.dipIn) parts.push(`dip in ${c.dipIn.color}`);
  if (c.dipOut) parts.push(`dip out ${c.dipOut.color}`);
  if (c.muted) parts.push("muted");
  if (c.gainDb) parts.push(`${c.gainDb} dB`);
  return parts.join(", ");
}

export function projectDigest(doc: ProjectDocument, media: DirectorMediaMap, options: DigestOptions): string {
  const seq = doc.sequences[doc.activeSequenceId];
  if (!seq) return "There is no active sequence.";
  const lines: string[] = [];
  const section = (heading: string) => lines.push("", heading);

  lines.push(
    "SEQUENCE",
    `"${seq.name}" ${seq.width}x${seq.height} at ${fpsText(seq.fps.num, seq.fps.den)} fps, ${sec(sequenceEnd(seq))} s long`,
  );

  section("MEDIA LIBRARY: every imported file, on the timeline or not (id, kind, length, picture size, transcript)");
  const assets = Object.values(doc.assets);
  if (assets.length === 0) lines.push("(nothing imported yet)");
  for (const a of assets) {
    const length = a.kind === "image" ? "still" : `${sec(assetLength(a))} s`;
    const size = a.kind !== "audio" && a.probe?.width ? `  ${a.probe.width}x${a.probe.height ?? 0}` : "";
    const entry = media[a.id];
    const state =
      a.kind === "motion"
        ? `motion graphic "${a.motion?.template ?? ""}" ${JSON.stringify(a.motion?.params ?? {}).slice(0, 300)}`
        : isTranscribed(entry)
          ? `transcribed, ${entry?.sentences.length ?? 0} sentences`
          : a.kind === "image"
            ? "no speech"
            : "NOT transcribed";
    lines.push(`${a.id}  ${a.kind}  ${length}${size}  ${state}  "${a.name}"`);
  }

  if (options.myAnimations.length) {
    section("MY ANIMATIONS (the user's own animate_clip presets)");
    for (const p of options.myAnimations) lines.push(`${p.id} (${p.kind}): ${p.name}`);
  }

  if (options.notes) {
    section("DIRECTOR'S NOTES (your vision for this project: keep to it)");
    lines.push(notesText(options.notes));
  }

  const songs = assets.filter((a) => (media[a.id]?.music?.beats.length ?? 0) >= 8);
  if (songs.length) {
    section("MUSIC (id: tempo, sections, drop; times in the file)");
    for (const a of songs) {
      const m = media[a.id]!.music!;
      const sections = m.sections.length
        ? m.sections.map((s) => `${sec(s.startUs)}–${sec(s.endUs)} ${s.label}`).join(", ")
        : "one section";
      const drop = m.dropUs === null ? "none" : `at ${sec(m.dropUs)} s`;
      lines.push(`${a.id}: ${Math.round(m.bpm)} BPM; ${sections}; drop ${drop}`);
    }
  }

  const filmed = assets.filter((a) => (media[a.id]?.shots?.length ?? 0) > 0);
  if (filmed.length) {
    section("SHOTS (id: count; best shots as id#n [file times] quality; use list_shots for all)");
    for (const a of filmed) {
      const best = rankShots(media, [{ id: a.id, kind: a.kind, durationUs: assetLength(a) }]).slice(0, 4);
      const text = best.map((s) => `#${s.idx} [${sec(s.startUs)}–${sec(s.endUs)}] ${s.quality.toFixed(2)}`).join(", ");
      lines.push(`${a.id}: ${media[a.id]!.shots!.length} shots; best ${text}`);
    }
  }

  section("TIMELINE (track: clips as [clip id] asset @ timeline start–end s (file in–out s) {what's applied})");
  for (const t of seq.tracks) {
    const flags = [t.locked && "locked", t.muted && "muted", t.hidden && "hidden"].filter(Boolean).join(", ");
    const clips = t.clips.map((c) => {
      const effects = clipEffectsText(c);
      return `[${c.id}] ${c.assetId} @ ${sec(c.startUs)}–${sec(clipEnd(c))} (file ${sec(c.sourceInUs)}–${sec(c.sourceInUs + c.durationUs)})${effects ? ` {${effects}}` : ""}`;
    });
    lines.push(
      `${t.id} ${t.kind} "${t.name}"${flags ? ` (${flags})` : ""}: ${clips.length ? clips.join("; ") : "empty"}`,
    );
  }

  const used = new Set(seq.tracks.flatMap((t) => t.clips.map((c) => c.assetId)));
  const spoken = Object.keys(media).filter((id) => isTranscribed(media[id]) && media[id]!.sentences.length > 0);
  const ordered = [...spoken.filter((id) => used.has(id)), ...spoken.filter((id) => !used.has(id))];
  let budget = digestSentenceBudget;
  for (const id of ordered) {
    const entry = media[id]!;
    const pauses = entry.silences.filter(([s, e]) => e - s >= pauseUs).length;
    section(`TRANSCRIPT ${id} (sentence number [start–end s in the file] text; pauses ≥0.5 s: ${pauses})`);
    const shown = entry.sentences.slice(0, budget);
    for (const s of shown) lines.push(`${s.i} [${sec(s.startUs)}–${sec(s.endUs)}] ${s.text}`);
    const left = entry.sentences.length - shown.length;
    if (left > 0) lines.push(`… ${left} more sentences: use get_transcript to read them.`);
    budget -= shown.length;
  }

  section("NOW");
  lines.push(
    `playhead at ${sec(options.playheadUs)} s; selected clips: ${options.selection.length ? options.selection.join(", ") : "none"}`,
  );
  return lines.join("\n");
}

export type HistoryEntry = { request: string; outcome: string };

/** Earlier requests of the same chat, oldest first; empty when there are none. */
export function historyBlock(history: readonly HistoryEntry[]): string {
  if (history.length === 0) return "";
  const entries = history
    .slice(-12)
    .map((h) => `- asked: ${h.request.slice(0, 300)}\n  you: ${h.outcome.slice(0, 400)}`);
  return `\n\nEARLIER IN THIS CHAT (oldest first; the timeline above already includes what was kept)\n${entries.join("\n")}`;
}
