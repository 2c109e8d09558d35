// The interface's stores: the open project with its undo history, the selection and dialogs, playback.
import { applyPatches, type Patch } from "immer";
import { create } from "zustand";
import { applyEdits, EditError, type EditOp } from "./edits";
import { newId } from "./ids";
import type { OpLogEntry, ProjectInfo } from "./api";
import type { ProjectDocument, Sequence } from "./schema";
import { errorText } from "./time";

export type EditSource = "user" | "ai";
export type UndoEntry = {
  label: string;
  source: EditSource;
  patches: Patch[];
  inverse: Patch[];
  ops: unknown[];
  coalesce?: string;
};
export type DispatchOptions = { label: string; source?: EditSource; coalesce?: string };
export type DispatchResult = { ok: true } | { ok: false; error: string };

/** How many undo steps are kept. */
export const undoLimit = 200;

// While the backend's open project changes (create, open, close), an edit could reach neither the project
// being left (it is saved and gone) nor the one coming: edits are refused until the change is over.
let editsHeld = false;
const heldError = "The project is changing; try again in a moment";

/** Refuses (true) or allows again (false) changes of the document; the project lifecycle holds them. */
export function holdEdits(on: boolean): void {
  editsHeld = on;
}

// Once the backend is gone nothing more can be saved: every later change is refused with this reason.
let editsRefused: string | null = null;

/** Refuses every change of the document from now on, with the reason given (the backend stopped). */
export function refuseEdits(reason: string): void {
  editsRefused = reason;
}

function editBlock(): string | null {
  return editsRefused ?? (editsHeld ? heldError : null);
}

type ProjectState = {
  doc: ProjectDocument | null;
  info: ProjectInfo | null;
  /** Rises by one with every change of the document. */
  version: number;
  past: UndoEntry[];
  future: UndoEntry[];
  /** Operation-log entries made since the last save. */
  unsavedLog: OpLogEntry[];
  /** The coalesce key of the newest log entry, so that a run of coalesced changes logs one entry. */
  lastLogCoalesce?: string;
  dispatch: (ops: EditOp[], options: DispatchOptions) => DispatchResult;
  /** A change that is neither undoable nor logged (adding imported media). */
  dispatchUnlogged: (ops: EditOp[]) => DispatchResult;
  undo: () => void;
  redo: () => void;
  load: (info: ProjectInfo, doc: ProjectDocument, version: number) => void;
  setInfo: (info: ProjectInfo) => void;
  clear: () => void;
  /** Takes the log entries for a save; `restoreLog` puts them back when the save failed. */
  takeLog: () => OpLogEntry[];
  restoreLog: (entries: OpLogEntry[]) => void;
};

export const useProjectStore = create<ProjectState>()((set, get) => ({
  doc: null,
  info: null,
  version: 0,
  past: [],
  future: [],
  unsavedLog: [],

  dispatch(ops, { label, source = "user", coalesce }) {
    const { doc } = get();
    if (!doc) return { ok: false, error: "No project is open" };
    const blocked = editBlock();
    if (blocked) return { ok: false, error: blocked };
    let result;
    try {
      result = applyEdits(doc, ops, { newId });
    } catch (e) {
      return { ok: false, error: e instanceof EditError ? e.message : errorText(e) };
    }
    if (result.patches.length === 0) return { ok: true };
    // The log and the undo entry keep the operations with the ids the reducer made, so that a replay of
    // them makes this very document.
    const logged = result.ops;
    set((s) => {
      const last = s.past[s.past.length - 1];
      const merge = coalesce !== undefined && last?.coalesce === coalesce && s.future.length === 0;
      const entry: UndoEntry = merge
        ? {
            ...last,
            patches: [...last.patches, ...result.patches],
            inverse: [...result.inverse, ...last.inverse],
            ops: [...last.ops, ...logged],
          }
        : { label, source, patches: result.patches, inverse: result.inverse, ops: [...logged], coalesce };
      const past = merge ? [...s.past.slice(0, -1), entry] : [...s.past, entry].slice(-undoLimit);
      // A coalesced change extends its log entry while that entry is still unsaved.
      const log = s.unsavedLog;
      const lastLog = log[log.length - 1];
      const extend = merge && lastLog && lastLog.label === label && s.lastLogCoalesce === coalesce;
      const opsJson = JSON.stringify(extend ? [...(JSON.parse(lastLog.opsJson) as unknown[]), ...logged] : logged);
      const unsavedLog = extend
        ? [...log.slice(0, -1), { label, source, opsJson }]
        : [...log, { label, source, opsJson }];
      return { doc: result.doc, version: s.version + 1, past, future: [], unsavedLog, lastLogCoalesce: coalesce };
    });
    return { ok: true };
  },

  dispatchUnlogged(ops) {
    const { doc } = get();
    if (!doc) return { ok: false, error: "No project is open" };
    const blocked = editBlock();
    if (blocked) return { ok: false, error: blocked };
    try {
      const result = applyEdits(doc, ops, { newId });
      if (result.patches.length) set((s) => ({ doc: result.doc, version: s.version + 1 }));
      return { ok: true };
    } catch (e) {
      return { ok: false, error: e instanceof EditError ? e.message : errorText(e) };
    }
  },

  undo() {
    const s = get();
    const entry = s.past[s.past.length - 1];
    if (!s.doc || !entry || editBlock()) return;
    set({
      doc: applyPatches(s.doc, entry.inverse),
      version: s.version + 1,
      past: s.past.slice(0, -1),
      future: [...s.future, entry],
      unsavedLog: [...s.unsavedLog, { label: `Undo ${entry.label}`, source: "user", opsJson: "[]" }],
      lastLogCoalesce: undefined,
    });
  },

  redo() {
    const s = get();
    const entry = s.future[s.future.length - 1];
    if (!s.doc || !entry || editBlock()) return;
    set({
      doc: applyPatches(s.doc, entry.patches),
      version: s.version + 1,
      past: [...s.past, { ...entry, coalesce: undefined }],
      future: s.future.slice(0, -1),
      unsavedLog: [...s.unsavedLog, { label: `Redo ${entry.label}`, source: "user", opsJson: "[]" }],
      lastLogCoalesce: undefined,
    });
  },

  load(info, doc, version) {
    set({ info, doc, version, past: [], future: [], unsavedLog: [], lastLogCoalesce: undefined });
  },

  setInfo(info) {
    set({ info });
  },

  clear() {
    set({ info: null, doc: null, version: 0, past: [], future: [], unsavedLog: [], lastLogCoalesce: undefined });
  },

  takeLog() {
    const entries = get().unsavedLog;
    set({ unsavedLog: [], lastLogCoalesce: undefined });
    return entries;
  },

  restoreLog(entries) {
    if (entries.length) set((s) => ({ unsavedLog: [...entries, ...s.unsavedLog] }));
  },
}));

export function activeSequenceOf(doc: ProjectDocument | null): Sequence | null {
  return doc ? (doc.sequences[doc.activeSequenceId] ?? null) : null;
}

/** The open document's active sequence, or null when no project is open. */
export function useActiveSequence(): Sequence | null {
  return useProjectStore((s) => activeSequenceOf(s.doc));
}

export type SideTab = { id: string; label: string };
export const sideTabs: readonly SideTab[] = [
  { id: "inspector", label: "Inspector" },
  { id: "transcript", label: "Transcript" },
  { id: "director", label: "Director" },
];

type UiState = {
  selection: string[];
  select: (ids: string[]) => void;
  dialog: string | null;
  openDialog: (name: string) => void;
  closeDialog: () => void;
  sideTab: string;
  setSideTab: (id: string) => void;
};

export const useUiStore = create<UiState>()((set) => ({
  selection: [],
  select: (ids) => set({ selection: [...ids] }),
  dialog: null,
  openDialog: (name) => set({ dialog: name }),
  closeDialog: () => set({ dialog: null }),
  sideTab: "inspector",
  setSideTab: (id) => set({ sideTab: id }),
}));

type PlaybackState = {
  playheadUs: number;
  playing: boolean;
  seek: (us: number) => void;
  play: () => void;
  pause: () => void;
};

export const usePlaybackStore = create<PlaybackState>()((set) => ({
  playheadUs: 0,
  playing: false,
  seek: (us) => set({ playheadUs: Math.max(0, Math.round(us)) }),
  play: () => set({ playing: true }),
  pause: () => set({ playing: false }),
}));
