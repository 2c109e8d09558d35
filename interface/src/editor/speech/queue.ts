// The transcription queue: assets are transcribed one at a time, in the order asked, each with its progress
// on its media item. A transcription refused for a missing engine or model installs it and runs once more.
// Work queued for a project is dropped when a project is opened (the analysis store's session changes).
// Each one can be cancelled, waiting or running: a hung engine must not hold up every later transcription.
import { api, type ProjectDocument, useProjectStore, errorText, toast } from "@/foundations";
import { useAnalysisStore, type IndexStatus, type Transcription } from "../media/store";
import { ensureSpeechEngine, missingComponent } from "./engine";

/** `stopped`: the user cancelled it; nothing it answers afterwards is shown. */
type Item = { assetId: string; session: number; stopped: boolean };

const queue: Item[] = [];
let draining: Promise<void> | null = null;
/** The transcription under way, by asset. */
const running = new Map<string, Item>();

/** The job that cancel_job stops for a transcription of an asset. */
export const transcribeJobId = (assetId: string) => `transcribe:${assetId}`;

/** How often a cancel is sent again while the transcription has not ended. */
export const cancelRepeatMs = 500;

const session = () => useAnalysisStore.getState().session;
const busy = (t: Transcription | undefined) => t?.state === "queued" || t?.state === "running";

/** Queues one asset; false when no project is open or the asset is already queued or being transcribed. */
export function transcribeAsset(assetId: string): boolean {
  if (!useProjectStore.getState().doc || busy(useAnalysisStore.getState().transcription[assetId])) return false;
  useAnalysisStore.getState().setTranscription(assetId, { state: "queued" });
  queue.push({ assetId, session: session(), stopped: false });
  draining ??= drain().finally(() => (draining = null));
  return true;
}

/** The assets of the document, in its order, that have a speech track and no transcript yet. */
export function pendingAssets(
  doc: ProjectDocument,
  speechReady: readonly string[],
  status: Record<string, IndexStatus>,
  transcription: Record<string, Transcription>,
): string[] {
  const ready = new Set(speechReady);
  return Object.keys(doc.assets).filter(
    (id) => ready.has(id) && !status[id]?.language && !busy(transcription[id]) && transcription[id]?.state !== "done",
  );
}

/** Queues a transcription for every asset with a speech track and no transcript language yet; gives how many. */
export async function transcribePending(): Promise<number> {
  const started = session();
  if (!useProjectStore.getState().doc) return 0;
  let ready: string[];
  try {
    ready = await api.speechReadyAssets();
  } catch (e) {
    toast.error(errorText(e));
    return 0;
  }
  const doc = useProjectStore.getState().doc;
  if (!doc || session() !== started) return 0;
  const { status, transcription } = useAnalysisStore.getState();
  const ids = pendingAssets(doc, ready, status, transcription);
  for (const id of ids) transcribeAsset(id);
  return ids.length;
}

/** The media panel's "Transcribe all": says so when nothing was waiting. */
export async function transcribeAllPending(): Promise<void> {
  const n = await transcribePending();
  if (n === 0) toast.success("No media is waiting to be transcribed");
}

/**
 * Cancels an asset's transcription: a waiting one leaves the queue; a running one has its job cancelled,
 * which ends the speech engine. A job still waiting for a permit is not registered yet and does not hear a
 * cancel, so the cancel is sent again until the transcription has ended. Shows "cancelled" at once.
 */
export function cancelTranscription(assetId: string): void {
  const waiting = queue.findIndex((i) => i.assetId === assetId);
  if (waiting >= 0) queue.splice(waiting, 1);
  const item = running.get(assetId);
  if (waiting < 0 && !item) return;
  useAnalysisStore.getState().setTranscription(assetId, { state: "cancelled" });
  if (!item || item.stopped) return;
  item.stopped = true;
  const again = () => {
    if (running.get(assetId) !== item) return;
    api.cancelJob(transcribeJobId(assetId)).catch((e) => toast.error(errorText(e)));
    setTimeout(again, cancelRepeatMs);
  };
  again();
}

/** Waits until the queue is empty (for tests and for callers that need the transcripts). */
export function transcriptionsSettled(): Promise<void> {
  return draining ?? Promise.resolve();
}

async function drain(): Promise<void> {
  for (let item = queue.shift(); item; item = queue.shift()) if (item.session === session()) await transcribe(item);
}

async function transcribe(item: Item): Promise<void> {
  running.set(item.assetId, item);
  try {
    await run(item);
  } finally {
    running.delete(item.assetId);
  }
}

async function run(item: Item): Promise<void> {
  const { assetId, session: started } = item;
  const current = () => session() === started && !item.stopped;
  const show = (t: Transcription) => current() && useAnalysisStore.getState().setTranscription(assetId, t);
  show({ state: "running", progress: null });
  for (let retried = false; ; retried = true) {
    const { language, model, gpu } = useAnalysisStore.getState();
    try {
      const result = await api.transcribeAsset({ assetId, language, model, gpu }, (progress) =>
        show({ state: "running", progress }),
      );
      // A transcript that was saved before the cancel arrived is there all the same.
      if (session() !== started) return;
      useAnalysisStore.getState().markTranscribed(assetId, result);
      void useAnalysisStore.getState().refresh();
      return;
    } catch (e) {
      const message = errorText(e);
      const missing = missingComponent(message);
      if (missing && !retried && current() && (await ensureSpeechEngine(missing)) && current()) continue;
      show({ state: "failed", error: message });
      return;
    }
  }
}
