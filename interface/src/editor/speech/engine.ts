// Making sure a speech engine and a model are on disk before transcribing: what to install is decided from
// `asr_status`, and each missing component is installed through `asr_install` with its progress shown.
import { api, type AsrCatalogItem, type TranscribeModel, errorText, toast } from "@/foundations";
import { useAnalysisStore } from "../media/store";
import { installComponent } from "./downloads";

/** The two refusals of `transcribe_asset` that a missing component causes, as the backend words them. */
export const noEngineMessage = "Download the speech engine first (Preferences → AI).";
export const noModelPrefix = "No speech model found.";

/**
 * What a failed transcription says is missing. The backend looks for a model before it looks for an engine,
 * so "engine" also tells that a model was found (possibly one placed in the models folder by hand).
 */
export function missingComponent(message: string): "engine" | "model" | null {
  if (message === noEngineMessage) return "engine";
  if (message.startsWith(noModelPrefix)) return "model";
  return null;
}

export type SpeechChoice = { model: TranscribeModel; gpu: boolean };

const installed = (catalog: readonly AsrCatalogItem[], id: string) => catalog.some((c) => c.id === id && c.installed);

/** Whether the backend will find an engine: the processor build always counts, the GPU build only when preferred. */
export function engineUsable(catalog: readonly AsrCatalogItem[], gpu: boolean): boolean {
  return installed(catalog, "engine-cpu") || (gpu && installed(catalog, "engine-gpu"));
}

/**
 * The catalogue ids to install, in order. The engine installed on demand is the processor build. The chosen
 * model is installed when it is not there, except when the backend has just found a model without it
 * (`missing` "engine"): that model serves, and nothing is downloaded for it.
 */
export function installPlan(
  catalog: readonly AsrCatalogItem[],
  choice: SpeechChoice,
  missing?: "engine" | "model",
): string[] {
  const plan: string[] = [];
  if (!engineUsable(catalog, choice.gpu)) plan.push("engine-cpu");
  const model = `model-${choice.model}`;
  if (missing !== "engine" && !installed(catalog, model)) plan.push(model);
  return plan;
}

let running: Promise<boolean> | null = null;

/**
 * Makes sure a speech engine and the chosen model are installed, installing what is missing; resolves true
 * when transcription can run. Calls made while one is under way share it. A failure is shown as the backend
 * words it and resolves false.
 */
export function ensureSpeechEngine(missing?: "engine" | "model"): Promise<boolean> {
  running ??= ensure(missing).finally(() => (running = null));
  return running;
}

async function ensure(missing?: "engine" | "model"): Promise<boolean> {
  const store = useAnalysisStore.getState();
  const choice = { model: store.model, gpu: store.gpu };
  try {
    const catalog = await api.asrStatus();
    for (const id of installPlan(catalog, choice, missing)) {
      const entry = catalog.find((c) => c.id === id);
      const label = entry?.label ?? id;
      store.setInstall({ id, label, done: 0, total: entry?.sizeBytes ?? 0 });
      await installComponent(id, entry?.sizeBytes ?? 0, (p) =>
        useAnalysisStore.getState().setInstall({ id, label, done: p.done, total: p.total }),
      );
    }
    return installPlan(await api.asrStatus(), choice, missing).length === 0;
  } catch (e) {
    toast.error(errorText(e));
    return false;
  } finally {
    useAnalysisStore.getState().setInstall(null);
  }
}
