// Fixtures of the Director's tests: a talking-head project with its transcript, and a scripted model that
// answers each call with the next of a list of answers and keeps every request it was sent.
import type { AiChatReply, AiChatRequest, ProjectDocument } from "@/foundations";
import { clip, countingIds, fixtureDoc, track } from "@/foundations/testing";
import type { DirectorContext } from "./context";
import type { DirectorMediaMap, DirectorSentence } from "./media";
import type { DirectorModel, DirectorRunInput } from "./loop";

export const sentence = (i: number, startS: number, endS: number, text = `Sentence ${i}.`): DirectorSentence => ({
  i,
  startUs: Math.round(startS * 1_000_000),
  endUs: Math.round(endS * 1_000_000),
  text,
});

/** The fixture document with the whole 10 s interview on V1 (0–10 s). */
export function talkDoc(): ProjectDocument {
  const doc = fixtureDoc();
  track(doc, "t_v1").clips = [clip("c_talk", 0, 10_000_000, 0)];
  return doc;
}

/** The interview's transcript: silences 2.0–3.0 s and 6.0–6.2 s. */
export function talkMedia(): DirectorMediaMap {
  return {
    a_vid: {
      sentences: [
        sentence(0, 0, 2, "Hello and welcome."),
        sentence(1, 3, 6, "Today we talk about pricing."),
        sentence(2, 6.2, 10, "Let's begin."),
      ],
      silences: [
        [2_000_000, 3_000_000],
        [6_000_000, 6_200_000],
      ],
      transcribed: true,
    },
  };
}

export function context(doc: ProjectDocument = talkDoc(), media: DirectorMediaMap = talkMedia()): DirectorContext {
  return {
    doc,
    media,
    newId: countingIds(),
    search: async () => [],
    animationPresets: [],
    ops: [],
    notes: null,
    onNotes: () => {},
  };
}

type Call = { name: string; args?: unknown; raw?: string };

/** A model answer calling the tools in order. */
export function calls(...list: Call[]): AiChatReply {
  return {
    content: null,
    tool_calls: list.map((c, i) => ({
      id: `call_${c.name}_${i}`,
      type: "function",
      function: { name: c.name, arguments: c.raw ?? JSON.stringify(c.args ?? {}) },
    })),
  };
}

export const plan = (...steps: string[]): Call => ({ name: "make_plan", args: { steps } });
export const finish = (summary = "All done."): Call => ({ name: "finish", args: { summary } });

/** A model that gives the scripted answers in turn (the last one again when they run out). */
export function scriptedModel(
  answers: Array<AiChatReply | ((req: AiChatRequest) => AiChatReply | Promise<AiChatReply>)>,
) {
  const requests: AiChatRequest[] = [];
  const model: DirectorModel = async (req) => {
    requests.push(structuredClone(req));
    const next = answers[Math.min(requests.length - 1, answers.length - 1)];
    if (!next) throw new Error("no scripted answer");
    return typeof next === "function" ? next(req) : next;
  };
  return { model, requests };
}

export function runInput(
  model: DirectorModel,
  request: string,
  extra: Partial<DirectorRunInput> = {},
): DirectorRunInput {
  return {
    request,
    doc: talkDoc(),
    media: talkMedia(),
    model,
    newId: countingIds(),
    search: async () => [],
    digest: { playheadUs: 0, selection: [] },
    notes: null,
    ...extra,
  };
}
