// The Director's store: the chat of the open project, one request at a time through the loop, its result
// applied as one undoable edit, and the chats and notes saved into the project.
import { z } from "zod";
import { create } from "zustand";
import {
  api,
  type ChatSummary,
  beforeWindowClose,
  newId,
  useSettingsStore,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  type UndoEntry,
  type Asset,
  errorText,
} from "@/foundations";
import { directorStoreArrived } from "./bridge";
import type { DirectorNet } from "./context";
import { callDirectorModel, runDirector, type DirectorEvent, type DirectorModel } from "./loop";
import { gatherDirectorMedia } from "./media";
import { parseNotes, type DirectorNotes } from "./notes";

export const runStatuses = ["working", "answered", "review", "kept", "undone", "error", "cancelled"] as const;
export type RunStatus = (typeof runStatuses)[number];

const stepSchema = z.object({
  tool: z.string(),
  status: z.enum(["running", "ok", "error"]),
  text: z.string().optional(),
});
export type DirectorStep = z.infer<typeof stepSchema>;

/** One request of a chat; also the stored form (a chat is stored as the JSON list of its runs). */
const runSchema = z.object({
  id: z.string(),
  request: z.string(),
  status: z.enum(runStatuses),
  plan: z.array(z.string()).catch([]),
  steps: z.array(stepSchema).catch([]),
  summary: z.string().optional(),
  beforeUs: z.number().optional(),
  afterUs: z.number().optional(),
  error: z.string().optional(),
  historyLabel: z.string().optional(),
});
export type DirectorRun = z.infer<typeof runSchema>;

export const directorStarters = [
  "Make a 20 s hype reel to my song",
  "Make a 30 s launch video",
  "Remove the long pauses",
] as const;
export const chatSaveDelayMs = 1000;
const notOpen = "Open a project first.";

/** "AI: " and the request, cut to 40 characters and "…" when longer. */
export function undoLabel(request: string): string {
  return `AI: ${request.length > 40 ? `${request.slice(0, 40)}…` : request}`;
}

/** A chat's title: its first request with white space collapsed, at most 80 characters. */
export function chatTitle(runs: readonly DirectorRun[]): string {
  return (runs[0]?.request ?? "").replace(/\s+/g, " ").trim().slice(0, 80);
}

/** A stored chat's runs; unreadable text is an empty chat, and a run that was working when the program stopped is cancelled. */
export function readStoredRuns(text: string | null): DirectorRun[] {
  let value: unknown;
  try {
    value = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    const r = runSchema.safeParse(v);
    if (!r.success) return [];
    return [r.data.status === "working" ? { ...r.data, status: "cancelled" as const } : r.data];
  });
}

type DirectorState = {
  runs: DirectorRun[];
  busy: boolean;
  chatId: string;
  chats: ChatSummary[];
  notes: DirectorNotes | null;
  focusTick: number;
  ask: (text: string) => Promise<void>;
  cancel: () => void;
  keep: (runId: string) => void;
  undo: (runId: string) => void;
  canUndoRun: (run: DirectorRun) => boolean;
  newChat: () => Promise<void>;
  openChat: (id: string) => Promise<void>;
  deleteChat: (id: string) => Promise<void>;
  loadChats: () => Promise<void>;
  loadNotes: () => Promise<void>;
  saveNotes: (notes: DirectorNotes) => Promise<void>;
  clearNotes: () => void;
  setNotes: (notes: DirectorNotes | null) => void;
  setChats: (chats: ChatSummary[]) => void;
  focusInput: () => void;
  clear: () => Promise<void>;
  /** Before the open project changes: stops a working run, saves the chat and starts an empty one. */
  leaveProject: () => Promise<void>;
};

/** What `ask` calls; tests replace the model. */
export const directorBindings: { model: DirectorModel } = { model: callDirectorModel };

// The undo entry each run of this session made. Undo is offered only while that very entry is the newest:
// two runs of the same request share a label, and after a restart the entry is not known at all.
const runEntries = new Map<string, UndoEntry>();
let controller: AbortController | null = null;
// Rises when the project changes, so that a run still finishing belongs to nothing any more.
let generation = 0;

// The pending chat save: what is to be written, taken when the runs changed, so it keeps the chat it was
// made for whatever is current when it is written.
let pending: { chatId: string; title: string; runs: string } | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

/** Writes the pending chat save now, if there is one; failures are ignored. */
export async function flushChatSave(): Promise<void> {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
  const save = pending;
  pending = null;
  if (!save) return;
  await api.directorChatSave(save.chatId, save.title, save.runs).catch(() => {});
  await useDirectorStore.getState().loadChats();
}

function scheduleSave(chatId: string, runs: readonly DirectorRun[]): void {
  pending = { chatId, title: chatTitle(runs), runs: JSON.stringify(runs) };
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => void flushChatSave(), chatSaveDelayMs);
}

function dropPendingSave(chatId?: string): void {
  if (chatId !== undefined && pending?.chatId !== chatId) return;
  pending = null;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
}

/**
 * Downloads an image into the project's downloads folder and reads it as a new image asset (not yet in the
 * document: it joins it through the run's operations). A given name is trimmed, cut to 60 characters and
 * keeps the downloaded file's extension; a blank one counts as none.
 */
export async function importWebImage(url: string, name?: string): Promise<Asset> {
  const path = await api.downloadImage(url);
  const [item] = await api.importMedia([path]);
  if (!item?.probe) throw new Error(item?.error || "That image can't be read");
  const { kind, ...probe } = item.probe;
  const given = name === undefined ? "" : [...name.trim()].slice(0, 60).join("");
  const dot = path.lastIndexOf(".");
  const extension = dot > path.lastIndexOf("/") ? path.slice(dot) : "";
  return {
    id: newId("a"),
    kind,
    name: given ? given + extension : item.name,
    path: item.path,
    probe,
    proxyPath: null,
    posterPath: null,
    sprite: null,
    peaks: null,
    addedAt: Date.now(),
  };
}

const netBindings: DirectorNet = {
  tool: (tool, args) => api.aiTool({ tool, args }),
  importImage: importWebImage,
};

export const useDirectorStore = create<DirectorState>()((set, get) => {
  const update = (runId: string, change: (run: DirectorRun) => Partial<DirectorRun>) =>
    set((s) => ({ runs: s.runs.map((r) => (r.id === runId ? { ...r, ...change(r) } : r)) }));

  const onEvent = (runId: string, e: DirectorEvent) => {
    switch (e.type) {
      case "plan":
        return update(runId, () => ({ plan: e.steps }));
      case "notes":
        set({ notes: e.notes });
        void api.directorNotesSet(JSON.stringify(e.notes)).catch(() => {});
        return;
      case "step":
        return update(runId, (r) => ({ steps: [...r.steps, { tool: e.tool, status: "running" }] }));
      case "step_result":
        return update(runId, (r) => ({
          steps: r.steps.map((s, i) =>
            i === r.steps.length - 1 ? { ...s, status: e.ok ? "ok" : "error", text: e.text } : s,
          ),
        }));
      case "validation":
        if (e.problems.length)
          update(runId, (r) => ({
            steps: [...r.steps, { tool: "check", status: "error", text: e.problems.join(" ") }],
          }));
        return;
      case "done":
        return update(runId, () => ({ summary: e.summary, beforeUs: e.beforeUs, afterUs: e.afterUs }));
    }
  };

  const freshChat = () => set({ runs: [], chatId: newId("chat") });

  return {
    runs: [],
    busy: false,
    chatId: newId("chat"),
    chats: [],
    notes: null,
    focusTick: 0,

    async ask(text) {
      const request = text.trim();
      if (!request || get().busy) return;
      const runId = newId("run");
      const history = get()
        .runs.filter((r) => r.status !== "working")
        .map((r) => ({ request: r.request, outcome: r.summary ?? r.error ?? r.status }));
      set((s) => ({ busy: true, runs: [...s.runs, { id: runId, request, status: "working", plan: [], steps: [] }] }));
      const doc = useProjectStore.getState().doc;
      if (!doc) {
        update(runId, () => ({ status: "error", error: notOpen }));
        set({ busy: false });
        return;
      }
      const mine = generation;
      const current = () => mine === generation;
      const abort = new AbortController();
      controller = abort;
      try {
        const media = await gatherDirectorMedia(doc);
        const settings = useSettingsStore.getState().settings;
        const result = await runDirector({
          request,
          doc,
          media,
          model: directorBindings.model,
          modelRole: settings.directorModel,
          newId,
          search: (query) => api.searchMoments(query, 20),
          digest: { playheadUs: usePlaybackStore.getState().playheadUs, selection: useUiStore.getState().selection },
          notes: get().notes,
          animationPresets: settings.animationPresets,
          history,
          net: netBindings,
          onEvent: (e) => current() && onEvent(runId, e),
          signal: abort.signal,
        });
        if (!current()) return;
        if (result.ops.length === 0) return update(runId, () => ({ status: "answered" }));
        const label = undoLabel(request);
        const project = useProjectStore.getState();
        const newest = project.past.at(-1);
        const r = project.dispatch(result.ops, { label, source: "ai" });
        if (!r.ok)
          return update(runId, () => ({
            status: "error",
            error: `The timeline changed while the Director was working, so nothing was applied. Ask again. (${r.error})`,
          }));
        const entry = useProjectStore.getState().past.at(-1);
        // Operations that changed nothing made no undo entry: there is nothing to keep or undo.
        if (!entry || entry === newest) return update(runId, () => ({ status: "answered" }));
        runEntries.set(runId, entry);
        useUiStore.getState().select([]);
        update(runId, () => ({ status: "review", historyLabel: label }));
      } catch (e) {
        if (!current()) return;
        const message = errorText(e);
        update(runId, () => (message === "Cancelled" ? { status: "cancelled" } : { status: "error", error: message }));
      } finally {
        if (controller === abort) controller = null;
        if (current()) set({ busy: false });
      }
    },

    cancel() {
      controller?.abort();
    },

    keep(runId) {
      update(runId, (r) => (r.status === "review" ? { status: "kept" } : {}));
    },

    canUndoRun(run) {
      const entry = runEntries.get(run.id);
      const newest = useProjectStore.getState().past.at(-1);
      return entry !== undefined && newest === entry && newest.source === "ai";
    },

    undo(runId) {
      const run = get().runs.find((r) => r.id === runId);
      if (!run || run.status !== "review" || !get().canUndoRun(run)) return;
      useProjectStore.getState().undo();
      runEntries.delete(runId);
      update(runId, () => ({ status: "undone" }));
    },

    async newChat() {
      if (get().busy) return;
      await flushChatSave();
      if (!get().busy) freshChat();
    },

    async openChat(id) {
      if (get().busy) return;
      await flushChatSave();
      const text = await api.directorChatGet(id).catch(() => null);
      if (get().busy) return;
      set({ runs: readStoredRuns(text), chatId: id });
    },

    async deleteChat(id) {
      // A save still pending for this chat would write it back.
      dropPendingSave(id);
      await api.directorChatDelete(id).catch(() => {});
      if (get().chatId === id && !get().busy) freshChat();
      await get().loadChats();
    },

    async loadChats() {
      const chats = await api.directorChatsList().catch(() => []);
      set({ chats });
    },

    async loadNotes() {
      const text = await api.directorNotesGet().catch(() => null);
      let value: unknown;
      try {
        value = text === null ? null : JSON.parse(text);
      } catch {
        value = null;
      }
      set({ notes: parseNotes(value) });
    },

    async saveNotes(notes) {
      set({ notes });
      await api.directorNotesSet(JSON.stringify(notes));
    },

    clearNotes() {
      set({ notes: null });
      void api.directorNotesSet("null").catch(() => {});
    },

    setNotes: (notes) => set({ notes }),
    setChats: (chats) => set({ chats: [...chats] }),
    focusInput: () => set((s) => ({ focusTick: s.focusTick + 1 })),
    clear: () => get().newChat(),

    async leaveProject() {
      controller?.abort();
      controller = null;
      generation++;
      await flushChatSave();
      runEntries.clear();
      set({ busy: false, runs: [], chatId: newId("chat") });
    },
  };
});

// Every change of the runs within one chat is saved a second later; a change of chat saves nothing.
useDirectorStore.subscribe((s, prev) => {
  if (s.runs !== prev.runs && s.chatId === prev.chatId && s.runs.length > 0) scheduleSave(s.chatId, s.runs);
});
beforeWindowClose(flushChatSave);
directorStoreArrived(() => useDirectorStore.getState());
