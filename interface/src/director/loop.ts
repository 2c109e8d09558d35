// The Director's tool-calling loop: it sends the conversation to the chat model, runs the tools the model
// calls against a private working copy of the document, feeds each result back, and ends when the model
// finishes (after a short check of the result), answers without a tool call, or after 14 model calls. It
// never touches the project: the caller applies the operations it returns.
import {
  api,
  type AiChatMessage,
  type AiChatReply,
  type AiChatRequest,
  type AiToolCall,
  type SearchHit,
  type EditOp,
  type AnimationPreset,
  type ProjectDocument,
} from "@/foundations";
import { sec, textArg, type DirectorContext, type DirectorNet } from "./context";
import { historyBlock, projectDigest, type HistoryEntry } from "./digest";
import type { DirectorMediaMap } from "./media";
import type { DirectorNotes } from "./notes";
import { directorSystemPrompt } from "./prompt";
import { mainTrackEnd } from "./timeline";
import { directorTools, executeDirectorTool } from "./tools";

export const maxModelRounds = 14;
export const maxFinishRetries = 2;
/**
 * Room for the largest answer the tools invite: an edit_timeline call of 60 operations at about 50 tokens
 * each, with a plan and a few other calls beside it.
 */
export const maxAnswerTokens = 6000;
export const cutOffAnswer = "Your last call was cut off; send fewer operations per call.";

export type DirectorModel = (request: AiChatRequest) => Promise<AiChatReply>;

export type DirectorEvent =
  | { type: "plan"; steps: string[] }
  | { type: "notes"; notes: DirectorNotes }
  | { type: "step"; tool: string; args: Record<string, unknown> }
  | { type: "step_result"; tool: string; ok: boolean; text: string }
  | { type: "validation"; ok: boolean; problems: string[] }
  | { type: "done"; summary: string; changed: boolean; beforeUs: number; afterUs: number };

export type DirectorRunInput = {
  request: string;
  doc: ProjectDocument;
  media: DirectorMediaMap;
  model: DirectorModel;
  modelRole?: "fast" | "best";
  newId: (prefix: string) => string;
  search: (query: string) => Promise<SearchHit[]>;
  digest: { playheadUs: number; selection: readonly string[] };
  notes: DirectorNotes | null;
  animationPresets?: readonly AnimationPreset[];
  history?: readonly HistoryEntry[];
  net?: DirectorNet;
  onEvent?: (event: DirectorEvent) => void;
  signal?: AbortSignal;
};

export type DirectorRunResult = { ops: EditOp[]; doc: ProjectDocument; summary: string };

/** One model call through `ai_chat`; its failure (sign-in, session, platform) is passed on unchanged. */
export const callDirectorModel: DirectorModel = (request) => api.aiChat(request);

export const planNoted = "Plan noted. Now carry it out with the tools, then call finish.";
const forcePlan = { type: "function", function: { name: "make_plan" } } as const;
const ranOutWithEdits =
  "I ran out of steps before finishing. Here's what I managed; check it, or ask again more specifically.";
const ranOutEmpty = "I couldn't finish this one. Try asking more specifically.";

/** The call's arguments as an object; absent, unreadable or non-object arguments give an empty one. */
export function parseToolArguments(call: Pick<AiToolCall, "function">): Record<string, unknown> {
  const text = call.function.arguments;
  try {
    const value: unknown = JSON.parse(text ? text : "{}");
    return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const wholeWords = (words: readonly string[]) =>
  new RegExp(`\\b(?:${words.map((w) => w.replace(/\s+/g, "\\s+")).join("|")})\\b`, "i");

const newVideoWords = wholeWords([
  "reel",
  "reels",
  "montage",
  "fan edit",
  "fanedit",
  "edit to",
  "edit it to",
  "launch",
  "promo",
  "ad",
  "advert",
  "commercial",
  "trailer",
  "teaser",
  "intro",
  "music video",
]);
const makeAVideo = /\bmake\s+(?:a|an|me\s+a)\b[\w\s-]*\bvideo\b/i;

/**
 * Whether a call's arguments end before their JSON does (an answer that ran out of tokens): a string or an
 * object left open. Text that is wrong in other ways is not a cut-off.
 */
export function argumentsCutOff(text: string | null | undefined): boolean {
  // Only what began as an object with named members can have been cut off; "{not json" is just wrong.
  if (!text || !/^\s*\{\s*"/.test(text)) return false;
  try {
    JSON.parse(text);
    return false;
  } catch {
    // read on
  }
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (ch === "\\") i++;
      else if (ch === '"') inString = false;
    } else if (ch === '"') inString = true;
    else if (ch === "{" || ch === "[") depth++;
    else if (ch === "}" || ch === "]") depth--;
  }
  return inString || depth > 0;
}

/** Whether the request asks for a new video (a reel, promo, trailer, "make a … video"). */
export function isNewVideoRequest(text: string): boolean {
  return newVideoWords.test(text) || makeAVideo.test(text);
}

// A length belongs to the video when a word before it says so ("cut it to 45 s", "make it 1.5 min") or the
// thing it measures is a video ("a 20 s hype reel", "30 s long"); "pauses longer than 2 s" or "a 3 s title"
// measure something else.
const lengthBefore =
  /\b(?:to|into|under|within|about|around|roughly|approximately|exactly|max|maximum|most|only|just|be|is|it|this|that|keep|last|lasts|lasting)\s*~?\s*$/i;
const videoWords = new Set([
  "video",
  "videos",
  "reel",
  "reels",
  "short",
  "shorts",
  "montage",
  "edit",
  "version",
  "trailer",
  "teaser",
  "promo",
  "ad",
  "advert",
  "commercial",
  "clip",
  "story",
  "film",
  "movie",
  "cut",
  "tiktok",
  "long",
  "total",
  "max",
  "maximum",
  "vlog",
  "recap",
  "highlight",
  "highlights",
]);
const lengthPattern = /(\d+(?:\.\d+)?)\s*-?\s*(seconds|second|secs|sec|s|minutes|minute|mins|min|m)\b/gi;

// "from 10 s to 12 s" ends a range and "move the title to 30 s" names a place: neither is a length.
const rangeEnd = /\bfrom\s+[\d.:]+\s*[a-z]*\s*(?:to|until|till)\s*$/i;
const movedTo =
  /\b(?:move|moves|moved|moving|shift|shifts|shifted|slide|slides|drag|nudge|jump|skip|seek|place|position)\b[^,.;]*\bto\s*$/i;

function isVideoLength(before: string, after: string): boolean {
  const clause = before.split(/\b(?:and|then)\b/i).at(-1) ?? before;
  if (rangeEnd.test(before) || movedTo.test(clause)) return false;
  if (lengthBefore.test(before)) return true;
  const owner = /\b([a-z]+)\s+(?:of|for)\s*$/i.exec(before)?.[1];
  if (owner && videoWords.has(owner.toLowerCase())) return true;
  // Up to three describing words ("hype", "vertical", "launch") may stand between the length and the video.
  for (const word of (after.match(/^[\s-]*((?:[a-z]+[\s-]+){0,3}[a-z]+)/i)?.[1] ?? "").toLowerCase().split(/[\s-]+/)) {
    if (videoWords.has(word)) return true;
    if (/^(?:a|an|the|to|of|for|at|on|in|with|and|or|from|into|by|each|per|every)$/.test(word)) return false;
  }
  return false;
}

/** The length asked for the video in microseconds: the first such seconds value, else the first minutes value. */
export function requestedLength(text: string): number | undefined {
  let minutes: number | undefined;
  for (const m of text.matchAll(lengthPattern)) {
    const at = m.index ?? 0;
    if (!isVideoLength(text.slice(0, at), text.slice(at + m[0].length))) continue;
    const unit = m[2]!.toLowerCase();
    if (unit.startsWith("s")) return Number(m[1]) * 1_000_000;
    minutes ??= Number(m[1]) * 60_000_000;
  }
  return minutes;
}

const verticalWords = wholeWords(["vertical", "9:16", "reel", "reels", "shorts", "tiktok"]);
const editWords = wholeWords([
  "cut",
  "remove",
  "delete",
  "trim",
  "shorten",
  "shorter",
  "make",
  "keep",
  "vertical",
  "reel",
  "shorts",
  "fit",
  "tighten",
  "hatao",
  "kaat",
  "chhota",
]);

/** What the result still lacks for the request; empty when the model may finish. */
export function finishProblems(
  request: string,
  before: ProjectDocument,
  after: ProjectDocument,
  opCount: number,
  hasNotes: boolean,
): string[] {
  const problems: string[] = [];
  if (!hasNotes && opCount > 0 && isNewVideoRequest(request))
    problems.push(
      "This is a new video: write the Director's notes (write_notes) with the vision you built it to, then finish.",
    );
  const asked = requestedLength(request);
  const end = mainTrackEnd(after);
  if (asked && opCount > 0 && Math.abs(end - asked) > 0.15 * asked)
    problems.push(
      `The user asked for about ${(asked / 1_000_000).toFixed(0)} s but the main track is ${sec(end)} s. Adjust with keep_segments.`,
    );
  const seq = after.sequences[after.activeSequenceId];
  if (verticalWords.test(request) && seq && !(seq.height > seq.width))
    problems.push("The user asked for vertical video but the sequence isn't 9:16. Call set_format 9:16.");
  if (editWords.test(request) && opCount === 0 && mainTrackEnd(before) > 0)
    problems.push(
      "Nothing on the timeline changed, but the user asked for an edit. Make the edit, or explain in finish why it isn't possible.",
    );
  return problems;
}

const cancelled = () => new Error("Cancelled");

export async function runDirector(input: DirectorRunInput): Promise<DirectorRunResult> {
  const emit = input.onEvent ?? (() => {});
  const animationPresets = input.animationPresets ?? [];
  const ctx: DirectorContext = {
    doc: input.doc,
    media: input.media,
    newId: input.newId,
    search: input.search,
    net: input.net,
    animationPresets,
    ops: [],
    notes: input.notes,
    onNotes: (notes) => emit({ type: "notes", notes }),
  };
  const beforeUs = mainTrackEnd(input.doc);
  // The project as the model sees it: rebuilt from the working copy before every model call, so that what
  // the tools made so far (and their ids) is in it.
  const projectMessage = (): AiChatMessage => {
    const digest = projectDigest(ctx.doc, input.media, {
      ...input.digest,
      notes: ctx.notes,
      myAnimations: animationPresets,
    });
    return {
      role: "user",
      content: `PROJECT\n${digest}${historyBlock(input.history ?? [])}\n\nREQUEST\n${input.request}`,
    };
  };
  const messages: AiChatMessage[] = [{ role: "system", content: directorSystemPrompt() }, projectMessage()];
  let retries = 0;
  let planned = false;
  const checkSignal = () => {
    if (input.signal?.aborted) throw cancelled();
  };
  const done = (summary: string): DirectorRunResult => {
    emit({ type: "done", summary, changed: ctx.ops.length > 0, beforeUs, afterUs: mainTrackEnd(ctx.doc) });
    return { ops: ctx.ops, doc: ctx.doc, summary };
  };

  for (let round = 0; round < maxModelRounds; round++) {
    checkSignal();
    messages[1] = projectMessage();
    const reply = await input.model({
      model: input.modelRole ?? "fast",
      messages: [...messages],
      tools: directorTools,
      tool_choice: planned ? "required" : forcePlan,
      temperature: 0.2,
      max_tokens: maxAnswerTokens,
    });
    const truncated = (reply as { finish_reason?: unknown }).finish_reason === "length";
    checkSignal();
    const calls = reply.tool_calls ?? [];
    if (calls.length === 0) return done((reply.content ?? "").trim() || "Done.");
    messages.push({ role: "assistant", content: reply.content ? reply.content : null, tool_calls: calls });
    for (const call of calls) {
      // Stop ends the run between two tool calls of one answer too, not only between model calls.
      checkSignal();
      const name = call.function.name;
      const args = parseToolArguments(call);
      const answer = (content: string) => messages.push({ role: "tool", tool_call_id: call.id, content });
      // A call cut off by the answer's length would run with what survived of its arguments (often nothing).
      const cutOff =
        argumentsCutOff(call.function.arguments) ||
        (truncated && call === calls[calls.length - 1] && !call.function.arguments);
      if (cutOff) {
        emit({ type: "step", tool: name, args });
        emit({ type: "step_result", tool: name, ok: false, text: cutOffAnswer });
        answer(cutOffAnswer);
      } else if (name === "make_plan") {
        planned = true;
        emit({ type: "plan", steps: Array.isArray(args.steps) ? args.steps.map(textArg) : [] });
        answer(planNoted);
      } else if (name === "finish") {
        const problems = finishProblems(input.request, input.doc, ctx.doc, ctx.ops.length, ctx.notes !== null);
        emit({ type: "validation", ok: problems.length === 0, problems });
        if (problems.length && retries < maxFinishRetries) {
          retries++;
          answer(`Not finished yet: ${problems.join(" ")}`);
          continue;
        }
        return done(args.summary === undefined ? "Done." : textArg(args.summary));
      } else {
        emit({ type: "step", tool: name, args });
        const text = await executeDirectorTool(ctx, name, args);
        emit({ type: "step_result", tool: name, ok: !text.startsWith("Error"), text });
        answer(text);
      }
    }
  }
  return done(ctx.ops.length ? ranOutWithEdits : ranOutEmpty);
}
