// The command client: one method per backend command. Each resolves with the command's result, checked
// against the shape the command documents, or rejects with the backend's failure text (an InvokeError
// whose message is that text).
import { z } from "zod";
import { Channel, invoke, invokeRaw, isDesktop, InvokeError } from "./ipc";

export { Channel, isDesktop };

export const projectInfoSchema = z.object({ dir: z.string(), name: z.string() });
export type ProjectInfo = z.infer<typeof projectInfoSchema>;

export const projectOpenReplySchema = z.object({
  info: projectInfoSchema,
  docJson: z.string().nullable(),
  version: z.number().int().nullable(),
});
export type ProjectOpenReply = z.infer<typeof projectOpenReplySchema>;

export const recentProjectSchema = z.object({ dir: z.string(), name: z.string(), openedAt: z.number(), exists: z.boolean() });
export type RecentProject = z.infer<typeof recentProjectSchema>;

export type OpLogEntry = { label: string; source: "user" | "ai"; opsJson: string };

export const importItemSchema = z.looseObject({ path: z.string(), name: z.string(), probe: z.unknown().nullable(), error: z.string().nullable() });
export type ImportItem = z.infer<typeof importItemSchema>;

export const chatSummarySchema = z.looseObject({ id: z.string(), title: z.string() });
export type ChatSummary = z.infer<typeof chatSummarySchema>;

const nullSchema = z.null();
const text = z.string();
const textOrNull = z.string().nullable();
const anyJson = z.unknown();
const objectOrNull = z.looseObject({}).nullable();
const objectList = z.array(z.looseObject({}));
const textList = z.array(z.string());
const rawBytes = z.instanceof(ArrayBuffer);

/** Rejects with a plain sentence when the backend's answer has an unexpected shape. */
async function call<S extends z.ZodType>(schema: S, cmd: string, args: Record<string, unknown> = {}): Promise<z.infer<S>> {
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
  projectSave: (docJson: string, version: number, ops: OpLogEntry[]) => call(nullSchema, "project_save", { docJson, version, ops }),
  projectSaveAs: (parentDir: string, name: string) => call(text, "project_save_as", { parentDir, name }),
  projectRename: (name: string) => call(projectInfoSchema, "project_rename", { name }),
  readProjectFile: (path: string) => call(rawBytes, "read_project_file", { path }),
  recentProjects: () => call(z.array(recentProjectSchema), "recent_projects"),
  recentClear: () => call(nullSchema, "recent_clear"),
  directorChatsList: () => call(z.array(chatSummarySchema), "director_chats_list"),
  directorChatGet: (id: string) => call(textOrNull, "director_chat_get", { id }),
  directorChatSave: (id: string, title: string, runs: string) => call(nullSchema, "director_chat_save", { id, title, runs }),
  directorChatDelete: (id: string) => call(nullSchema, "director_chat_delete", { id }),
  directorNotesGet: () => call(textOrNull, "director_notes_get"),
  directorNotesSet: (json: string) => call(nullSchema, "director_notes_set", { json }),

  // Application core
  cancelJob: (jobId: string) => call(nullSchema, "cancel_job", { jobId }),
  setParallelJobs: (count: number) => call(nullSchema, "set_parallel_jobs", { count }),
  toolsInfo: () => call(anyJson, "tools_info"),
  settingsLoad: () => call(textOrNull, "settings_load"),
  settingsSave: (json: string) => call(nullSchema, "settings_save", { json }),
  systemInfo: () => call(anyJson, "system_info"),
  systemUsage: () => call(anyJson, "system_usage"),

  // Media and index
  importMedia: (paths: string[]) => call(z.array(importItemSchema), "import_media", { paths }),
  prepareAsset: (req: Record<string, unknown>, onEvent: Channel<unknown>) => call(nullSchema, "prepare_asset", { req, onEvent }),
  indexStatus: () => call(objectList, "index_status"),
  transcriptGet: (assetId: string) => call(objectOrNull, "transcript_get", { assetId }),
  rhythmGet: (assetId: string) => call(objectOrNull, "rhythm_get", { assetId }),
  shotsGet: (assetId: string) => call(objectList, "shots_get", { assetId }),
  searchMoments: (query: string, limit?: number | null) => call(objectList, "search_moments", { query, limit: limit ?? null }),

  // Online services
  aiChat: (body: unknown) => call(anyJson, "ai_chat", { body }),
  aiTool: (body: unknown) => call(anyJson, "ai_tool", { body }),
  supportSend: (body: unknown) => call(anyJson, "support_send", { body }),
  reviewSend: (body: unknown) => call(anyJson, "review_send", { body }),
  downloadImage: (url: string) => call(text, "download_image", { url }),

  // Export and motion rendering
  detectEncoders: () => call(textList, "detect_encoders"),
  exportTarget: () => call(textOrNull, "export_target"),
  exportTargetExtension: (extension: string) => call(textOrNull, "export_target_extension", { extension }),
  exportPickPath: (defaultName: string, defaultDir?: string | null, extension?: string) =>
    call(textOrNull, "export_pick_path", { defaultName, defaultDir: defaultDir ? defaultDir : null, extension: extension ?? "mp4" }),
  exportStart: async (jobId: string, args: string[], durationUs: number, onProgress: (progress: number) => void) => {
    const channel = new Channel<unknown>((m) => {
      if (typeof m === "number" && Number.isFinite(m)) onProgress(Math.min(1, Math.max(0, m)));
    });
    try {
      return await call(text, "export_start", { jobId, args, durationUs, onProgress: channel });
    } finally {
      channel.close();
    }
  },
  motionImage: (path: string) => call(rawBytes, "motion_image", { path }),
  motionRenderExists: (name: string) => call(textOrNull, "motion_render_exists", { name }),
  motionRenderStart: (jobId: string, name: string, width: number, height: number, fps: string) =>
    call(nullSchema, "motion_render_start", { jobId, name, width, height, fps }),
  motionRenderFrame: async (jobId: string, bytes: Uint8Array) =>
    check(nullSchema, "motion_render_frame", await invokeRaw<unknown>("motion_render_frame", bytes, { "x-job": jobId })),
  motionRenderFinish: (jobId: string) => call(text, "motion_render_finish", { jobId }),
  motionRenderCancel: (jobId: string) => call(nullSchema, "motion_render_cancel", { jobId }),
};
