// Creating, opening, closing, renaming and copying projects. Each step saves the open document first, so
// that switching projects never drops an edit; failures are shown and leave the current project as it was
// (a project whose document can't be read is opened by the backend before that shows, so the previous one
// is opened again). While the backend's open project changes, autosave waits.
import {
  api,
  type OpLogEntry,
  type ProjectInfo,
  type ProjectOpenReply,
  pendingFor,
  flushAutosave,
  holdingAutosave,
  markSaved,
  newDocument,
  type SequenceFormat,
  issueText,
  projectDocumentSchema,
  type ProjectDocument,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  errorText,
  toast,
} from "@/foundations";
import { directorStore } from "@/director";

/** Saves the open project; false (after saying so) when that failed. */
async function saveOpenProject(): Promise<boolean> {
  if (!useProjectStore.getState().doc) return true;
  try {
    await flushAutosave();
  } catch {
    toast.error("The open project couldn't be saved, so it stays open.");
    return false;
  }
  await directorStore.leaveProject();
  return true;
}

function resetViews(): void {
  useUiStore.getState().select([]);
  useUiStore.getState().closeDialog();
  usePlaybackStore.getState().pause();
  usePlaybackStore.getState().seek(0);
}

export async function createProject(parentDir: string, name: string, format: SequenceFormat["id"]): Promise<boolean> {
  if (!(await saveOpenProject())) return false;
  let made: ProjectInfo;
  try {
    made = await holdingAutosave(async () => {
      const info = await api.projectCreate(parentDir, name);
      resetViews();
      // Version 1 is unsaved: the autosave flush below writes the new document at once.
      useProjectStore.getState().load(info, newDocument(format), 1);
      return info;
    });
  } catch (e) {
    toast.error(`Couldn't create the project: ${errorText(e)}`);
    return false;
  }
  // The folder in full: what was typed may have been "~/…".
  toast.success(`Made the project in ${made.dir}`);
  directorStore.setNotes(null);
  directorStore.setChats([]);
  directorStore.newChat();
  await flushAutosave().catch(() => {});
  return true;
}

type StoredDocument = { doc: ProjectDocument; version: number; fresh: boolean; log?: OpLogEntry[] };

/**
 * Edits of this project that the page kept but the backend never saved (it stopped, or the page was
 * reloaded before the save): when they are newer than what was stored and still read as a document,
 * they take the stored document's place and are saved at once.
 */
function keptEdits(dir: string, stored: StoredDocument, storedVersion: number): StoredDocument | null {
  const kept = pendingFor(dir, storedVersion);
  if (!kept) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(kept.docJson);
  } catch {
    return null;
  }
  const checked = projectDocumentSchema.safeParse(parsed);
  if (!checked.success || kept.version <= stored.version) return null;
  return { doc: checked.data, version: kept.version, fresh: true, log: kept.log };
}

/** The document `project_open` handed back, checked; a project without one gets a new document. */
function readStoredDocument(reply: ProjectOpenReply): StoredDocument {
  if (reply.docJson === null) return { doc: newDocument(), version: 1, fresh: true };
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply.docJson);
  } catch (e) {
    throw new Error(`its document is not valid JSON (${errorText(e)})`, { cause: e });
  }
  const checked = projectDocumentSchema.safeParse(parsed);
  if (!checked.success) throw new Error(`its document can't be read (${issueText(checked.error)})`);
  return { doc: checked.data, version: reply.version ?? 0, fresh: false };
}

/**
 * After `project_open` replaced the backend's open project with one that can't be shown: the project the
 * store still holds (saved just before) is opened again, so that its edits go on being saved; without one,
 * or when it can't be opened again, nothing stays open and the start screen shows.
 */
async function restorePrevious(previous: ProjectInfo | null): Promise<string> {
  if (previous) {
    try {
      await api.projectOpen(previous.dir);
      return "";
    } catch (e) {
      await api.projectClose().catch(() => {});
      resetViews();
      useProjectStore.getState().clear();
      markSaved();
      return `. ${previous.name} couldn't be opened again and was closed: ${errorText(e)}`;
    }
  }
  await api.projectClose().catch(() => {});
  return "";
}

export async function openProject(dir: string): Promise<boolean> {
  if (!(await saveOpenProject())) return false;
  const previous = useProjectStore.getState().info;
  let fresh: boolean;
  try {
    fresh = await holdingAutosave(async () => {
      const reply = await api.projectOpen(dir);
      let stored: StoredDocument;
      try {
        stored = readStoredDocument(reply);
      } catch (e) {
        throw new Error(`${errorText(e)}${await restorePrevious(previous)}`, { cause: e });
      }
      const kept = keptEdits(reply.info.dir, stored, reply.version ?? 0);
      if (kept) stored = kept;
      resetViews();
      useProjectStore.getState().load(reply.info, stored.doc, stored.version);
      if (stored.log) useProjectStore.getState().restoreLog(stored.log);
      if (kept) toast.success("Brought back the edits that weren't saved before Zuv stopped");
      if (!stored.fresh) markSaved();
      return stored.fresh;
    });
  } catch (e) {
    toast.error(`Couldn't open the project: ${errorText(e)}`);
    return false;
  }
  if (fresh) await flushAutosave().catch(() => {});
  await Promise.all([directorStore.loadNotes(), Promise.resolve(directorStore.newChat()), directorStore.loadChats()]);
  return true;
}

export async function closeProject(): Promise<boolean> {
  if (!(await saveOpenProject())) return false;
  try {
    await holdingAutosave(async () => {
      await api.projectClose();
      resetViews();
      useProjectStore.getState().clear();
      markSaved();
    });
  } catch (e) {
    toast.error(`Couldn't close the project: ${errorText(e)}`);
    return false;
  }
  return true;
}

/** Renames the open project; the document is not saved by this, so what is pending stays pending. */
export async function renameProject(name: string): Promise<boolean> {
  try {
    const info = await api.projectRename(name);
    useProjectStore.getState().setInfo(info);
    toast.success(`Renamed the project to ${info.name}`);
    return true;
  } catch (e) {
    toast.error(`Couldn't rename the project: ${errorText(e)}`);
    return false;
  }
}

/** Copies the open project under a new name and opens the copy. */
export async function saveProjectAs(parentDir: string, name: string): Promise<boolean> {
  if (!(await saveOpenProject())) return false;
  let dir: string;
  try {
    dir = await api.projectSaveAs(parentDir, name);
  } catch (e) {
    toast.error(`Couldn't save a copy of the project: ${errorText(e)}`);
    return false;
  }
  return openProject(dir);
}

const openKey = "zuv.openProject";

/**
 * Follows the open project in the tab's session storage and, after a reload of the page, opens it again, so
 * that the page never shows the start screen while the backend still holds a project. When it can't be
 * opened again, the backend closes it too.
 */
/** Whether this page was showing a project before it was reloaded: resumeOpenProject will reopen it. */
export function projectToResume(): boolean {
  return typeof sessionStorage !== "undefined" && sessionStorage.getItem(openKey) !== null;
}

export async function resumeOpenProject(): Promise<void> {
  const session = typeof sessionStorage === "undefined" ? null : sessionStorage;
  if (!session) return;
  const dir = session.getItem(openKey);
  useProjectStore.subscribe((s, prev) => {
    if (s.info?.dir === prev.info?.dir) return;
    if (s.info) session.setItem(openKey, s.info.dir);
    else session.removeItem(openKey);
  });
  if (!dir || useProjectStore.getState().doc) return;
  if (!(await openProject(dir))) {
    session.removeItem(openKey);
    await api.projectClose().catch(() => {});
  }
}
