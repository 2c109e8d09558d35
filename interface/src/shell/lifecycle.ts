// Creating, opening, closing, renaming and copying projects. Each step saves the open document first, so
// that switching projects never drops an edit; failures are shown and leave the current project as it was.
import { api } from "@/foundations/api";
import { flushAutosave, markSaved } from "@/foundations/autosave";
import { newDocument, type SequenceFormat } from "@/foundations/document";
import { issueText, projectDocumentSchema } from "@/foundations/schema";
import { usePlaybackStore, useProjectStore, useUiStore } from "@/foundations/stores";
import { errorText } from "@/foundations/time";
import { toast } from "@/foundations/toast";
import { directorStore } from "./director";

/** Saves the open project; false (after saying so) when that failed. */
async function saveOpenProject(): Promise<boolean> {
  if (!useProjectStore.getState().doc) return true;
  try {
    await flushAutosave();
    return true;
  } catch {
    toast.error("The open project couldn't be saved, so it stays open.");
    return false;
  }
}

function resetViews(): void {
  useUiStore.getState().select([]);
  useUiStore.getState().closeDialog();
  usePlaybackStore.getState().pause();
  usePlaybackStore.getState().seek(0);
}

export async function createProject(parentDir: string, name: string, format: SequenceFormat["id"]): Promise<boolean> {
  if (!(await saveOpenProject())) return false;
  try {
    const info = await api.projectCreate(parentDir, name);
    resetViews();
    // Version 1 is unsaved: the autosave flush below writes the new document at once.
    useProjectStore.getState().load(info, newDocument(format), 1);
    directorStore.setNotes(null);
    directorStore.setChats([]);
    directorStore.newChat();
    await flushAutosave().catch(() => {});
    return true;
  } catch (e) {
    toast.error(`Couldn't create the project: ${errorText(e)}`);
    return false;
  }
}

export async function openProject(dir: string): Promise<boolean> {
  if (!(await saveOpenProject())) return false;
  try {
    const reply = await api.projectOpen(dir);
    let doc = newDocument();
    let version = 1;
    let fresh = true;
    if (reply.docJson !== null) {
      let parsed: unknown;
      try {
        parsed = JSON.parse(reply.docJson);
      } catch (e) {
        await api.projectClose().catch(() => {});
        throw new Error(`its document is not valid JSON (${errorText(e)})`);
      }
      const checked = projectDocumentSchema.safeParse(parsed);
      if (!checked.success) {
        await api.projectClose().catch(() => {});
        throw new Error(`its document can't be read (${issueText(checked.error)})`);
      }
      doc = checked.data;
      version = reply.version ?? 0;
      fresh = false;
    }
    resetViews();
    useProjectStore.getState().load(reply.info, doc, version);
    if (fresh) await flushAutosave().catch(() => {});
    else markSaved();
    await Promise.all([directorStore.loadNotes(), Promise.resolve(directorStore.newChat()), directorStore.loadChats()]);
    return true;
  } catch (e) {
    toast.error(`Couldn't open the project: ${errorText(e)}`);
    return false;
  }
}

export async function closeProject(): Promise<boolean> {
  if (!(await saveOpenProject())) return false;
  try {
    await api.projectClose();
  } catch (e) {
    toast.error(`Couldn't close the project: ${errorText(e)}`);
    return false;
  }
  resetViews();
  useProjectStore.getState().clear();
  markSaved();
  return true;
}

export async function renameProject(name: string): Promise<boolean> {
  try {
    const info = await api.projectRename(name);
    useProjectStore.getState().setInfo(info);
    markSaved();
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
