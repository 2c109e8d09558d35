// The update store: asks the framework's updater whether a newer Zuv exists and has it download and install
// one. The updater checks the package's signature before anything runs; this store only asks and reports.
import { z } from "zod";
import { create } from "zustand";
import { flushAutosave, Channel, invoke, errorText, toast, windowControls } from "@/foundations";

export type UpdaterStatus = "idle" | "checking" | "available" | "downloading" | "error";
export type OfferedUpdate = { rid: number; version: string; notes: string };

export const checkTimeLimitMs = 12_000;
export const installTimeLimitMs = 900_000;
export const dismissedKey = "zuv.update.dismissed";

const checkReplySchema = z.union([
  z.null(),
  z.looseObject({ rid: z.number().int(), version: z.string().min(1), body: z.string().nullish() }),
]);

const installEventSchema = z.discriminatedUnion("event", [
  z.object({
    event: z.literal("Started"),
    data: z.object({ contentLength: z.number().nonnegative().nullish() }).optional(),
  }),
  z.object({ event: z.literal("Progress"), data: z.object({ chunkLength: z.number().nonnegative() }) }),
  z.object({ event: z.literal("Finished") }),
]);

function readDismissed(): string | null {
  try {
    return localStorage.getItem(dismissedKey);
  } catch {
    return null;
  }
}

function writeDismissed(version: string): void {
  try {
    localStorage.setItem(dismissedKey, version);
  } catch {
    // Without storage the version is offered again next time; nothing else depends on it.
  }
}

/** The call's result, or a rejection with `text` when it has not answered within `ms`. */
function withinTime<T>(call: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([call, limit]).finally(() => clearTimeout(timer));
}

type UpdaterState = {
  status: UpdaterStatus;
  /** The update on offer (while available or downloading). */
  update: OfferedUpdate | null;
  /** Download progress from 0 to 1. */
  progress: number;
  /** The text of the last failed check. */
  error: string | null;
  /** `manual` when the user asked: only then is the outcome shown and a dismissed version offered again. */
  check: (manual: boolean) => Promise<void>;
  install: () => Promise<void>;
  dismiss: () => void;
};

/**
 * The reason shown for a failed check or install: the backend's own text, except where it names one of its
 * commands (an updater that is not in this build), which a user is told in words.
 */
export function updaterFailureText(e: unknown): string {
  const text = errorText(e);
  if (/^\S+ is not available yet$/.test(text) || /plugin:\w+\|/.test(text))
    return "updates can't be checked from this copy of Zuv yet";
  return text;
}

export const useUpdaterStore = create<UpdaterState>()((set, get) => ({
  status: "idle",
  update: null,
  progress: 0,
  error: null,

  async check(manual) {
    const { status } = get();
    if (status === "checking" || status === "downloading") return;
    set({ status: "checking", error: null });
    let found: OfferedUpdate | null;
    try {
      const reply = await withinTime(
        invoke<unknown>("plugin:updater|check", { timeout: checkTimeLimitMs }),
        checkTimeLimitMs,
        "the update server didn't answer in time",
      );
      const r = checkReplySchema.safeParse(reply);
      if (!r.success) throw new Error("the updater gave an unexpected answer");
      found = r.data && { rid: r.data.rid, version: r.data.version, notes: r.data.body ?? "" };
    } catch (e) {
      const text = updaterFailureText(e);
      set({ status: "error", error: text, update: null });
      if (manual) toast.error(`Couldn't check for updates: ${text}`);
      return;
    }
    if (!found || (!manual && found.version === readDismissed())) {
      set({ status: "idle", update: null });
      if (manual && !found) toast.success("Zuv is up to date");
      return;
    }
    set({ status: "available", update: found });
  },

  async install() {
    const { status, update } = get();
    if (status !== "available" || !update) return;
    set({ status: "downloading", progress: 0 });
    let total = 0;
    let received = 0;
    const onEvent = new Channel<unknown>((message) => {
      const r = installEventSchema.safeParse(message);
      if (!r.success) return;
      const e = r.data;
      if (e.event === "Started") {
        total = e.data?.contentLength ?? 0;
        received = 0;
        set({ progress: 0 });
      } else if (e.event === "Progress") {
        received += e.data.chunkLength;
        set({ progress: total > 0 ? Math.min(1, received / total) : 0 });
      } else {
        set({ progress: 1 });
      }
    });
    try {
      await withinTime(
        invoke<unknown>("plugin:updater|download_and_install", {
          rid: update.rid,
          onEvent,
          timeout: installTimeLimitMs,
        }),
        installTimeLimitMs,
        "the download didn't finish in time",
      );
    } catch (e) {
      set({ status: "available", progress: 0 });
      toast.error(`Couldn't install the update: ${updaterFailureText(e)}`);
      return;
    } finally {
      onEvent.close();
    }
    set({ progress: 1 });
    // The new version runs from the next start: save the project first, then start again.
    try {
      await flushAutosave();
      await windowControls.restart();
    } catch {
      set({ status: "idle", update: null, progress: 0 });
      toast.info(`Zuv ${update.version} is installed and starts the next time you open Zuv.`);
    }
  },

  dismiss() {
    const { status, update } = get();
    if (status !== "available" || !update) return;
    writeDismissed(update.version);
    set({ status: "idle", update: null });
  },
}));
