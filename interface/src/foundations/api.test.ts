import { afterEach, describe, expect, test } from "vitest";
import { api, type AiChatRequest } from "./api";
import { Bridge, InvokeError, setBridge } from "./ipc";

// A bridge whose every command answers `reply`, as the backend's frame would carry it.
function answering(reply: unknown): string[] {
  const calls: string[] = [];
  const fake = {
    invoke: async (cmd: string) => {
      calls.push(cmd);
      return reply;
    },
  };
  setBridge(fake as unknown as Bridge);
  return calls;
}

afterEach(() => setBridge(null));

const media = {
  kind: "video",
  durationUs: 4_000_000,
  width: 1280,
  height: 720,
  fps: { num: 25, den: 1 },
  vfr: false,
  rotation: 0,
  hdr: false,
  hasAudio: true,
  videoCodec: "h264",
  audioCodec: "aac",
  pixFmt: "yuv420p",
  sizeBytes: 1000,
};
const usage = {
  cpu: 12.5,
  appCpu: 1.25,
  memoryUsed: 100,
  memoryTotal: 200,
  appMemory: 10,
  gpu: null,
  gpuMemory: null,
  jobs: 0,
};
const status = {
  assetId: "a_1",
  language: null,
  words: 0,
  sentences: 0,
  silences: 0,
  scenes: 3,
  silencesDone: true,
  scenesDone: true,
  rhythmDone: false,
  shotsDone: false,
};
const shot = {
  idx: 0,
  startUs: 0,
  endUs: 1_000_000,
  cutScore: 0.5,
  motion: null,
  brightness: null,
  contrast: null,
  colorfulness: null,
  sharpness: null,
  bestUs: null,
  keyframe: null,
};
const transcript = {
  assetId: "a_1",
  language: "en",
  words: [{ i: 0, text: "Hi", startUs: 0, endUs: 400_000, prob: 0.9, sentence: 0 }],
  sentences: [{ i: 0, startUs: 0, endUs: 400_000, firstWord: 0, lastWord: 0, text: "Hi" }],
  silences: [[400_000, 900_000]],
};
const rhythm = { bpm: 120, beats: [{ tUs: 0, downbeat: true, strength: 1, energy: 0.5 }], sections: [], dropUs: null };

const chatBody: AiChatRequest = {
  model: "fast",
  messages: [{ role: "user", content: "Hi" }],
  tools: [],
  tool_choice: "required",
  temperature: 0.2,
  max_tokens: 2000,
};

type Case = [name: string, call: () => Promise<unknown>, good: unknown, bad: unknown, where: string];

// Each command with one answer of the shape the backend writes and one that is not; the bad one is refused
// with a sentence naming the command and where the answer went wrong.
const cases: Case[] = [
  [
    "tools_info",
    () => api.toolsInfo(),
    { ffmpeg: "/usr/bin/ffmpeg", ffprobe: null, version: null },
    { ffmpeg: 3, ffprobe: null, version: null },
    " at ffmpeg",
  ],
  [
    "system_info",
    () => api.systemInfo(),
    {
      os: "Debian",
      cpu: "x",
      physicalCores: null,
      threads: 8,
      memoryBytes: 1,
      gpus: [{ name: "g", memoryBytes: null, driver: null }],
    },
    {
      os: "Debian",
      cpu: "x",
      physicalCores: null,
      threads: 8,
      memoryBytes: 1,
      gpus: [{ memoryBytes: null, driver: null }],
    },
    " at gpus.0.name",
  ],
  ["system_usage", () => api.systemUsage(), usage, { ...usage, jobs: -1 }, " at jobs"],
  ["index_status", () => api.indexStatus(), [status], [{ ...status, scenesDone: "yes" }], " at 0.scenesDone"],
  ["shots_get", () => api.shotsGet("a_1"), [shot], [{ ...shot, startUs: 0.5 }], " at 0.startUs"],
  ["transcript_get", () => api.transcriptGet("a_1"), transcript, { ...transcript, silences: [[1]] }, " at silences.0"],
  ["rhythm_get", () => api.rhythmGet("a_1"), rhythm, { ...rhythm, beats: {} }, " at beats"],
  [
    "search_moments",
    () => api.searchMoments("hi"),
    [{ assetId: "a_1", sentence: 0, startUs: 0, endUs: 1, text: "Hi", snippet: "⟦Hi⟧" }],
    [{ assetId: "a_1" }],
    " at 0.sentence",
  ],
  [
    "import_media",
    () => api.importMedia(["/m/a.mp4"]),
    [{ path: "/m/a.mp4", name: "a.mp4", probe: media, error: null }],
    [{ path: "/m/a.mp4", name: "a.mp4", probe: { ...media, kind: "text" }, error: null }],
    " at 0.probe.kind",
  ],
  [
    "director_chats_list",
    () => api.directorChatsList(),
    [{ id: "c1", title: "Cut", updatedAt: 5 }],
    [{ id: "c1", title: null, updatedAt: 5 }],
    " at 0.title",
  ],
  ["recent_projects", () => api.recentProjects(), [{ dir: "/p", name: "P", openedAt: 1, exists: true }], {}, ""],
  [
    "project_open",
    () => api.projectOpen("/p"),
    { info: { dir: "/p", name: "P" }, docJson: null, version: null },
    { info: { dir: "/p" }, docJson: null, version: null },
    " at info.name",
  ],
  ["project_close", () => api.projectClose(), null, false, ""],
  ["settings_load", () => api.settingsLoad(), "{}", 7, ""],
  [
    "ai_chat",
    () => api.aiChat(chatBody),
    { content: null, tool_calls: [{ id: "call_1", type: "function", function: { name: "finish", arguments: "{}" } }] },
    { content: "", tool_calls: [{ type: "function", function: { name: "finish" } }] },
    " at tool_calls.0.id",
  ],
];

describe("answers are checked against the command's shape", () => {
  test.each(cases)("%s accepts the backend's shape", async (cmd, call, good) => {
    const calls = answering(good);
    await expect(call()).resolves.toEqual(good);
    expect(calls).toEqual([cmd]);
  });

  test.each(cases)("%s refuses a bad shape", async (cmd, call, _good, bad, where) => {
    answering(bad);
    const err = await call().then(
      () => null,
      (e: unknown) => e,
    );
    expect(err).toBeInstanceOf(InvokeError);
    expect((err as Error).message).toMatch(
      new RegExp(`^Zuv's backend gave an unexpected answer to ${cmd}${where.replace(/\./g, "\\.")}: `),
    );
  });

  test("a null transcript, rhythm or empty list is a good answer", async () => {
    answering(null);
    await expect(api.transcriptGet("a_1")).resolves.toBeNull();
    await expect(api.rhythmGet("a_1")).resolves.toBeNull();
    answering([]);
    await expect(api.shotsGet("a_1")).resolves.toEqual([]);
  });
});
