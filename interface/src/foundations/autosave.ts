// Autosave: 400 ms after the document last changed, the document goes to the backend with its version and
// the operation-log entries made since the previous save. `flushAutosave` saves at once (before another
// project is opened or created, before closing, and when the window is asked to close).
import { api } from "./api";
import { keepPending, savedUpTo } from "./recovery";
import { holdEdits, useProjectStore } from "./stores";
import { onCloseRequested, windowControls } from "./window";
import { errorText } from "./time";
import { toast } from "./toast";

export const autosaveDelayMs = 400;

let timer: ReturnType<typeof setTimeout> | null = null;
let savedVersion = -1;
let savedDir: string | null = null;
let chain: Promise<void> = Promise.resolve();
let lastError: string | null = null;
let holds = 0;
let holdOver: Promise<void> = Promise.resolve();
// The save being written now, if any: a change of project waits for it, so it cannot land in the next one.
let inFlight: Promise<unknown> = Promise.resolve();
let endHold = () => {};

function dirty(): boolean {
  const s = useProjectStore.getState();
  return !!s.doc && !!s.info && (s.info.dir !== savedDir || s.version !== savedVersion || s.unsavedLog.length > 0);
}

async function saveOnce(): Promise<void> {
  while (holds > 0) await holdOver;
  const s = useProjectStore.getState();
  if (!s.doc || !s.info || !dirty()) return;
  const { doc, version, info } = s;
  const ops = s.takeLog();
  try {
    const writing = api.projectSave(JSON.stringify(doc), version, ops);
    inFlight = writing.catch(() => {});
    await writing;
    savedVersion = version;
    savedDir = info.dir;
    lastError = null;
    savedUpTo(info.dir, version);
  } catch (e) {
    useProjectStore.getState().restoreLog(ops);
    const text = `Couldn't save the project: ${errorText(e)}`;
    // One toast per distinct failure, not one per keystroke.
    if (text !== lastError) toast.error(text);
    lastError = text;
    throw e;
  }
}

/** Saves now if anything changed; resolves when the save is done (rejects when it failed). */
export function flushAutosave(): Promise<void> {
  if (timer) {
    clearTimeout(timer);
    timer = null;
  }
  const run = chain.then(saveOnce, saveOnce);
  chain = run.catch(() => {});
  return run;
}

/**
 * Runs a change of the backend's open project (create, open, close) with saves and edits held back: a save
 * still being written is waited for first; a save that falls due meanwhile waits until the change is over
 * and then goes to the project the store holds by then, never to one the store does not hold; edits are
 * refused until then. `work` must not wait for `flushAutosave`.
 */
export async function holdingAutosave<T>(work: () => Promise<T>): Promise<T> {
  if (holds++ === 0) {
    holdOver = new Promise<void>((resolve) => (endHold = resolve));
    holdEdits(true);
  }
  try {
    await inFlight;
    return await work();
  } finally {
    if (--holds === 0) {
      holdEdits(false);
      endHold();
    }
  }
}

/** Marks the current document as saved (it was just loaded or written by the lifecycle itself). */
export function markSaved(): void {
  const s = useProjectStore.getState();
  savedVersion = s.version;
  savedDir = s.info?.dir ?? null;
}

// Other stores' pending writes into the project (the Director's chat), done before the window closes.
const closeTasks = new Set<() => Promise<unknown>>();

/** Runs `task` (its failure ignored) before the window closes; returns the function that removes it. */
export function beforeWindowClose(task: () => Promise<unknown>): () => void {
  closeTasks.add(task);
  return () => closeTasks.delete(task);
}

/** Starts autosaving; returns the function that stops it. */
export function startAutosave(): () => void {
  markSaved();
  const unsubscribe = useProjectStore.subscribe((s, prev) => {
    if (s.version === prev.version && s.doc === prev.doc) return;
    if (!s.doc || !s.info) return;
    // Kept at once in the page's storage, so that a backend that stops before the save loses nothing.
    if (dirty())
      keepPending({ dir: s.info.dir, version: s.version, docJson: JSON.stringify(s.doc), log: s.unsavedLog });
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void flushAutosave().catch(() => {});
    }, autosaveDelayMs);
  });
  // A failed save keeps the window open so that nothing is lost; asking to close again quits anyway.
  let closeAnyway = false;
  const unlisten = onCloseRequested(
    () => void Promise.allSettled([...closeTasks].map((task) => task())).then(closeWhenSaved),
  );
  const closeWhenSaved = () => {
    if (closeAnyway || !dirty()) {
      void windowControls.destroy().catch(() => {});
      return;
    }
    flushAutosave().then(
      () => void windowControls.destroy().catch(() => {}),
      () => {
        closeAnyway = true;
        toast.error("The project wasn't saved. Close the window again to quit without saving.");
      },
    );
  };
  return () => {
    unsubscribe();
    unlisten();
    if (timer) clearTimeout(timer);
    timer = null;
  };
}
