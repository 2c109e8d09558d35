// Unsaved edits kept in the page's own storage: every change of the open document is written here at once,
// and dropped once the backend has saved it. When the backend stops before a save (it died, or the page was
// reloaded in the middle), the next opening of the same project finds the newer document here and saves it.
// The page's storage belongs to its address, so a restarted backend finds the edits when it serves the same
// address (the same port).
import type { OpLogEntry } from "./api";

const keyOf = (dir: string) => `zuv.unsaved:${dir}`;

export type PendingEdits = { dir: string; version: number; docJson: string; log: OpLogEntry[] };

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function read(dir: string): PendingEdits | null {
  const raw = storage()?.getItem(keyOf(dir));
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as Partial<PendingEdits>;
    if (
      typeof v.dir !== "string" ||
      typeof v.version !== "number" ||
      typeof v.docJson !== "string" ||
      !Array.isArray(v.log)
    )
      return null;
    const log = v.log.filter(
      (e): e is OpLogEntry =>
        !!e && typeof e.label === "string" && typeof e.source === "string" && typeof e.opsJson === "string",
    );
    return { dir: v.dir, version: v.version, docJson: v.docJson, log };
  } catch {
    return null;
  }
}

/** Keeps the document of `dir` at `version` with its unsaved log entries until a save catches up with it. */
export function keepPending(edits: PendingEdits): void {
  try {
    storage()?.setItem(keyOf(edits.dir), JSON.stringify(edits));
  } catch {
    // A full or refused storage keeps nothing: the backend's own save is still under way.
  }
}

/** The backend saved `dir` at `version`: edits kept for that version or an older one are no longer needed. */
export function savedUpTo(dir: string, version: number): void {
  const kept = read(dir);
  if (kept && kept.version <= version) storage()?.removeItem(keyOf(dir));
}

/** The kept edits of `dir` when they are newer than the stored version the backend just opened, or null. */
export function pendingFor(dir: string, storedVersion: number): PendingEdits | null {
  const kept = read(dir);
  if (!kept || kept.dir !== dir) return null;
  if (kept.version <= storedVersion) {
    storage()?.removeItem(keyOf(dir));
    return null;
  }
  return kept;
}
