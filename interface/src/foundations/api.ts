// The command client: one method per backend command. Each resolves with the command's result, checked
// against the shape the command documents, or rejects with the backend's failure text (an InvokeError
// whose message is that text).
import { z } from "zod";
import { Channel, invoke, isDesktop, InvokeError, postRaw } from "./ipc";

export { Channel, isDesktop };

export const projectInfoSchema = z.object({ dir: z.string(), name: z.string() });
export type ProjectInfo = z.infer<typeof projectInfoSchema>;

export const projectOpenReplySchema = z.object({
  info: projectInfoSchema,
  docJson: z.string().nullable(),
  version: z.number().int().nullable(),
});
export type ProjectOpenReply = z.infer<typeof projectOpenReplySchema>;

export const runningExportSchema = z.object({ jobId: z.string(), target: z.string(), progress: z.number() });
export type RunningExport = z.infer<typeof runningExportSchema>;
export const recentProjectSchema = z.object({
  dir: z.string(),
  name: z.string(),
  openedAt: z.number(),
  exists: z.boolean(),
});
export type RecentProject = z.infer<typeof recentProjectSchema>;

export type OpLogEntry = { label: string; source: "user" | "ai"; opsJson: string };

// Numbers the backend writes as whole numbers: counts and sizes (unsigned) and times in microseconds.
const count = z.number().int().min(0);
const us = z.number().int();

export const mediaInfoSchema = z.object({
  kind: z.enum(["video", "audio", "image"]),
  durationUs: count,
  width: count,
  height: count,
  fps: z.object({ num: z.number().int().min(1), den: z.number().int().min(1) }).nullable(),
  vfr: z.boolean(),
  rotation: z.number().int(),
  hdr: z.boolean(),
  hasAudio: z.boolean(),
  videoCodec: z.string().nullable(),
  audioCodec: z.string().nullable(),
  pixFmt: z.string().nullable(),
  sizeBytes: count,
});
export type MediaInfo = z.infer<typeof mediaInfoSchema>;

export const importItemSchema = z.object({
  path: z.string(),
  name: z.string(),
  probe: mediaInfoSchema.nullable(),
  error: z.string().nullable(),
});
export type ImportItem = z.infer<typeof importItemSchema>;

export const chatSummarySchema = z.object({ id: z.string(), title: z.string(), updatedAt: z.number().int() });
export type ChatSummary = z.infer<typeof chatSummarySchema>;

export const toolsInfoSchema = z.object({
  ffmpeg: z.string().nullable(),
  ffprobe: z.string().nullable(),
  version: z.string().nullable(),
});
export type ToolsInfo = z.infer<typeof toolsInfoSchema>;

export const systemInfoSchema = z.object({
  os: z.string(),
  cpu: z.string(),
  physicalCores: count.nullable(),
  threads: count,
  memoryBytes: count,
  gpus: z.array(z.object({ name: z.string(), memoryBytes: count.nullable(), driver: z.string().nullable() })),
});
export type SystemInfo = z.infer<typeof systemInfoSchema>;

export const systemUsageSchema = z.object({
  cpu: z.number(),
  appCpu: z.number(),
  memoryUsed: count,
  memoryTotal: count,
  appMemory: count,
  gpu: z.number().nullable(),
  gpuMemory: count.nullable(),
  jobs: count,
});
export type SystemUsage = z.infer<typeof systemUsageSchema>;

export const transcriptSentenceSchema = z.object({
  i: count,
  startUs: us,
  endUs: us,
  firstWord: count,
  lastWord: count,
  text: z.string(),
});
export type TranscriptSentence = z.infer<typeof transcriptSentenceSchema>;

export const transcriptSchema = z.object({
  assetId: z.string(),
  language: z.string(),
  words: z.array(
    z.object({ i: count, text: z.string(), startUs: us, endUs: us, prob: z.number().nullable(), sentence: count }),
  ),
  sentences: z.array(transcriptSentenceSchema),
  silences: z.array(z.tuple([us, us])),
});
export type Transcript = z.infer<typeof transcriptSchema>;

export const rhythmSchema = z.object({
  bpm: z.number(),
  beats: z.array(z.object({ tUs: us, downbeat: z.boolean(), strength: z.number(), energy: z.number() })),
  sections: z.array(z.object({ startUs: us, endUs: us, energy: z.number(), label: z.string() })),
  dropUs: us.nullable(),
});
export type Rhythm = z.infer<typeof rhythmSchema>;

const measure = z.number().nullable();
export const shotSchema = z.object({
  idx: count,
  startUs: us,
  endUs: us,
  cutScore: z.number(),
  motion: measure,
  brightness: measure,
  contrast: measure,
  colorfulness: measure,
  sharpness: measure,
  bestUs: us.nullable(),
  keyframe: z.string().nullable(),
});
export type Shot = z.infer<typeof shotSchema>;

export const indexStatusSchema = z.object({
  assetId: z.string(),
  language: z.string().nullable(),
  words: count,
  sentences: count,
  silences: count,
  scenes: count,
  silencesDone: z.boolean(),
  scenesDone: z.boolean(),
  rhythmDone: z.boolean(),
  shotsDone: z.boolean(),
});
export type IndexStatusRow = z.infer<typeof indexStatusSchema>;

export const searchHitSchema = z.object({
  assetId: z.string(),
  sentence: count,
  startUs: us,
  endUs: us,
  text: z.string(),
  snippet: z.string(),
});
export type SearchHit = z.infer<typeof searchHitSchema>;

// Speech recognition and the transcript index.
export const asrCatalogItemSchema = z.object({
  id: z.string(),
  label: z.string(),
  kind: z.enum(["engine", "model"]),
  sizeBytes: z.number().int().min(0),
  installed: z.boolean(),
  /** False when this build has no address to download it from: it is placed by hand at `installPath`. */
  downloadable: z.boolean(),
  installPath: z.string().nullable(),
});
export type AsrCatalogItem = z.infer<typeof asrCatalogItemSchema>;

export const downloadProgressSchema = z.object({ done: z.number().min(0), total: z.number().min(0) });
export type DownloadProgress = z.infer<typeof downloadProgressSchema>;

export const transcribeLanguages = ["auto", "en", "hi"] as const;
export type TranscribeLanguage = (typeof transcribeLanguages)[number];
export const transcribeModels = ["small", "large-v3-turbo"] as const;
export type TranscribeModel = (typeof transcribeModels)[number];
export type TranscribeRequest = { assetId: string; language: TranscribeLanguage; model: TranscribeModel; gpu: boolean };

export const transcribeProgressSchema = z.object({ progress: z.number() });
export const transcribeResultSchema = z.object({
  language: z.string(),
  words: z.number().int().min(0),
  sentences: z.number().int().min(0),
});
export type TranscribeResult = z.infer<typeof transcribeResultSchema>;

// The Director's chat-model call: the body of `ai_chat` and its answer as the Director reads it (the
// platform's answer passes through the backend unchanged; a tool call's extra keys are kept, since the
// conversation sends the calls back exactly as received).
export type AiChatMessage =
  | { role: "system" | "user"; content: string }
  | { role: "assistant"; content: string | null; tool_calls: AiToolCall[] }
  | { role: "tool"; tool_call_id: string; content: string };
export type AiChatRequest = {
  model: "fast" | "best";
  messages: AiChatMessage[];
  tools: readonly unknown[];
  tool_choice: { type: "function"; function: { name: string } } | "required";
  temperature: number;
  max_tokens: number;
};
export const aiToolCallSchema = z.looseObject({
  id: z.string(),
  function: z.looseObject({ name: z.string(), arguments: z.string().nullish() }),
});
export type AiToolCall = z.infer<typeof aiToolCallSchema>;
export const aiChatReplySchema = z.looseObject({
  content: z.string().nullish(),
  tool_calls: z.array(aiToolCallSchema).nullish(),
});
export type AiChatReply = z.infer<typeof aiChatReplySchema>;

/** A channel that hands each message passing `schema` to `onMessage` and drops the others. */
function checkedChannel<S extends z.ZodType>(schema: S, onMessage: (message: z.infer<S>) => void): Channel<unknown> {
  return new Channel<unknown>((m) => {
    const r = schema.safeParse(m);
    if (r.success) onMessage(r.data);
  });
}

/** Calls a command that reports progress on a channel, closing the channel however the call ends. */
async function callWithChannel<S extends z.ZodType>(
  schema: S,
  cmd: string,
  args: Record<string, unknown>,
  channel: Channel<unknown>,
): Promise<z.infer<S>> {
  try {
    return await call(schema, cmd, { ...args, onProgress: channel });
  } finally {
    channel.close();
  }
}

const nullSchema = z.null();
const text = z.string();
const textOrNull = z.string().nullable();
const textList = z.array(z.string());
const rawBytes = z.instanceof(ArrayBuffer);
// The platform's own answer, passed through by the backend unread: any JSON value; its reader checks it.
const platformAnswer = z.json();

// The signed-in user and the answer of the sign-in and status commands.
const accountSchema = z.object({ id: z.string(), name: z.string(), email: z.string(), image: z.string().nullable() });
export type Account = z.infer<typeof accountSchema>;
const authStatusSchema = z.object({
  signedIn: z.boolean(),
  account: accountSchema.nullable(),
  message: z.string().nullable(),
});
export type AuthStatus = z.infer<typeof authStatusSchema>;

/** Rejects with a plain sentence when the backend's answer has an unexpected shape. */
async function call<S extends z.ZodType>(
  schema: S,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<z.infer<S>> {
  const value = await invoke<unknown>(cmd, args);
  return check(schema, cmd, value);
}

function check<S extends z.ZodType>(schema: S, cmd: string, value: unknown): z.infer<S> {
  const r = schema.safeParse(value);
  if (!r.success) {
    const i = r.error.issues[0];
    const where = i?.path.length ? ` at ${i.path.map(String).join(".")}` : "";
    throw new InvokeError(`Zuv's backend gave an unexpected answer to ${cmd}${where}: ${i?.message ?? "invalid"}`);
  }
  return r.data;
}

export const api = {
  // Project store
  projectCreate: (parentDir: string, name: string) => call(projectInfoSchema, "project_create", { parentDir, name }),
  projectOpen: (dir: string) => call(projectOpenReplySchema, "project_open", { dir }),
  projectClose: () => call(nullSchema, "project_close"),
  projectSave: (docJson: string, version: number, ops: OpLogEntry[]) =>
    call(nullSchema, "project_save", { docJson, version, ops }),
  projectSaveAs: (parentDir: string, name: string) => call(text, "project_save_as", { parentDir, name }),
  projectRename: (name: string) => call(projectInfoSchema, "project_rename", { name }),
  readProjectFile: (path: string) => call(rawBytes, "read_project_file", { path }),
  recentProjects: () => call(z.array(recentProjectSchema), "recent_projects"),
  recentClear: () => call(nullSchema, "recent_clear"),
  directorChatsList: () => call(z.array(chatSummarySchema), "director_chats_list"),
  directorChatGet: (id: string) => call(textOrNull, "director_chat_get", { id }),
  directorChatSave: (id: string, title: string, runs: string) =>
    call(nullSchema, "director_chat_save", { id, title, runs }),
  directorChatDelete: (id: string) => call(nullSchema, "director_chat_delete", { id }),
  directorNotesGet: () => call(textOrNull, "director_notes_get"),
  directorNotesSet: (json: string) => call(nullSchema, "director_notes_set", { json }),

  // Application core
  cancelJob: (jobId: string) => call(nullSchema, "cancel_job", { jobId }),
  setParallelJobs: (count: number) => call(nullSchema, "set_parallel_jobs", { count }),
  toolsInfo: () => call(toolsInfoSchema, "tools_info"),
  settingsLoad: () => call(textOrNull, "settings_load"),
  settingsSave: (json: string) => call(nullSchema, "settings_save", { json }),
  systemInfo: () => call(systemInfoSchema, "system_info"),
  systemUsage: () => call(systemUsageSchema, "system_usage"),

  // Media and index
  importMedia: (paths: string[]) => call(z.array(importItemSchema), "import_media", { paths }),
  prepareAsset: (req: Record<string, unknown>, onEvent: Channel<unknown>) =>
    call(nullSchema, "prepare_asset", { req, onEvent }),
  indexStatus: () => call(z.array(indexStatusSchema), "index_status"),
  transcriptGet: (assetId: string) => call(transcriptSchema.nullable(), "transcript_get", { assetId }),
  rhythmGet: (assetId: string) => call(rhythmSchema.nullable(), "rhythm_get", { assetId }),
  shotsGet: (assetId: string) => call(z.array(shotSchema), "shots_get", { assetId }),
  searchMoments: (query: string, limit?: number | null) =>
    call(z.array(searchHitSchema), "search_moments", { query, limit: limit ?? null }),
  speechReadyAssets: () => call(textList, "speech_ready_assets"),

  // Speech recognition
  asrStatus: () => call(z.array(asrCatalogItemSchema), "asr_status"),
  asrRemove: (id: string) => call(nullSchema, "asr_remove", { id }),
  asrInstall: (id: string, onProgress: (p: DownloadProgress) => void) =>
    callWithChannel(nullSchema, "asr_install", { id }, checkedChannel(downloadProgressSchema, onProgress)),
  /** Progress arrives as a fraction from 0 to 1. */
  transcribeAsset: (req: TranscribeRequest, onProgress: (progress: number) => void) =>
    callWithChannel(
      transcribeResultSchema,
      "transcribe_asset",
      { req },
      checkedChannel(transcribeProgressSchema, (m) => {
        if (Number.isFinite(m.progress)) onProgress(Math.min(1, Math.max(0, m.progress)));
      }),
    ),

  // Account
  authSaved: () => call(authStatusSchema, "auth_saved"),
  authStatus: () => call(authStatusSchema, "auth_status"),
  /** Waits while the browser is open (up to five minutes); `authCancel` ends the wait. */
  authSignIn: () => call(authStatusSchema, "auth_sign_in"),
  authCancel: () => call(nullSchema, "auth_cancel"),
  authSignOut: () => call(nullSchema, "auth_sign_out"),

  // Online services
  aiChat: (body: AiChatRequest) => call(aiChatReplySchema, "ai_chat", { body }),
  aiTool: (body: unknown) => call(platformAnswer, "ai_tool", { body }),
  supportSend: (body: unknown) => call(platformAnswer, "support_send", { body }),
  reviewSend: (body: unknown) => call(platformAnswer, "review_send", { body }),
  downloadImage: (url: string) => call(text, "download_image", { url }),

  // Export and motion rendering
  detectEncoders: () => call(textList, "detect_encoders"),
  exportTarget: () => call(textOrNull, "export_target"),
  exportTargetExtension: (extension: string) => call(textOrNull, "export_target_extension", { extension }),
  exportPickPath: (defaultName: string, defaultDir?: string | null, extension?: string) =>
    call(textOrNull, "export_pick_path", {
      defaultName,
      defaultDir: defaultDir ? defaultDir : null,
      extension: extension ?? "mp4",
    }),
  /** Whether a file is at the export target, which an export there would replace. */
  exportTargetExists: () => call(z.boolean(), "export_target_exists"),
  /** The export running now (one at a time), also one started before the page was reloaded. */
  exportRunning: () => call(runningExportSchema.nullable(), "export_running"),
  /**
   * `parts`: an export's picture in parts, rendered in order and joined as the input 0 of `args`.
   * `soundWindows`: with parts, the sound's mix in windows, rendered in order as the input 0 of `args`.
   */
  exportStart: async (
    jobId: string,
    args: string[],
    durationUs: number,
    onProgress: (progress: number) => void,
    parts?: { args: string[]; durationUs: number }[],
    soundWindows?: { args: string[]; durationUs: number }[],
  ) => {
    const channel = new Channel<unknown>((m) => {
      if (typeof m === "number" && Number.isFinite(m)) onProgress(Math.min(1, Math.max(0, m)));
    });
    try {
      return await call(text, "export_start", {
        jobId,
        args,
        durationUs,
        ...(parts ? { parts } : {}),
        ...(soundWindows ? { soundWindows } : {}),
        onProgress: channel,
      });
    } finally {
      channel.close();
    }
  },
  motionImage: (path: string) => call(rawBytes, "motion_image", { path }),
  motionRenderExists: (name: string) => call(textOrNull, "motion_render_exists", { name }),
  motionRenderStart: (jobId: string, name: string, width: number, height: number, fps: string) =>
    call(nullSchema, "motion_render_start", { jobId, name, width, height, fps }),
  /**
   * One frame; with `index` (from 0) the sink writes it in its turn, so a few may be uploaded at once. With
   * `part` the bytes are only that rectangle of the frame (pixels from the top left), all else transparent.
   */
  motionRenderFrame: async (
    jobId: string,
    bytes: Uint8Array,
    index?: number,
    part?: { x: number; y: number; w: number; h: number },
  ) =>
    check(
      nullSchema,
      "motion_render_frame",
      await postRaw<unknown>("motion_render_frame", bytes, {
        "x-job": jobId,
        ...(index === undefined ? {} : { "x-frame": String(index) }),
        ...(part ? { "x-rect": `${part.x},${part.y},${part.w},${part.h}` } : {}),
      }),
    ),
  motionRenderFinish: (jobId: string) => call(text, "motion_render_finish", { jobId }),
  motionRenderCancel: (jobId: string) => call(nullSchema, "motion_render_cancel", { jobId }),
};
