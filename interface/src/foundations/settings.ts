// The user's preferences. Stored by the backend as opaque text in settings.json; every key is checked on
// load and falls back to its own default when its stored value does not pass.
import { z } from "zod";
import { create } from "zustand";
import { api, isDesktop } from "./api";
import { animationPresetSchema, type AnimationPreset } from "./schema";
import { windowControls } from "./window";
import { errorText } from "./time";
import { toast } from "./toast";

export { animationPresetSchema, type AnimationPreset };

export const exportQualities = ["max", "high", "medium", "small"] as const;

/** Each preference with its check and its default. */
export const settingSchemas = {
  aiEnabled: z.boolean().catch(true),
  directorModel: z.enum(["fast", "best"]).catch("fast"),
  animationPresets: z.array(animationPresetSchema).max(100).catch([]),
  exportQuality: z.enum(exportQualities).catch("high"),
  exportEncoder: z.string().min(1).catch("auto"),
  exportFolder: z.string().catch(""),
  revealAfterExport: z.boolean().catch(false),
  uiScale: z.number().int().min(50).max(200).catch(100),
  parallelJobs: z.number().int().min(1).max(4).catch(2),
};
export type Settings = { [K in keyof typeof settingSchemas]: z.infer<(typeof settingSchemas)[K]> };
export type SettingKey = keyof Settings;
export const settingKeys = Object.keys(settingSchemas) as SettingKey[];

export const defaultSettings: Settings = parseSettings(null);

/** The settings from stored text: unreadable text gives the defaults, a bad key its own default. */
export function parseSettings(stored: string | null): Settings {
  let raw: unknown = null;
  if (stored !== null) {
    try {
      raw = JSON.parse(stored);
    } catch {
      raw = null;
    }
  }
  const obj = raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const out: Record<string, unknown> = {};
  for (const key of settingKeys) out[key] = settingSchemas[key].parse(obj[key]);
  return out as Settings;
}

/** Keys of the stored file that this version does not know, kept so that saving loses nothing. */
function unknownMembers(stored: string | null): Record<string, unknown> {
  try {
    const raw = stored === null ? null : JSON.parse(stored);
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) return {};
    return Object.fromEntries(Object.entries(raw).filter(([k]) => !(k in settingSchemas)));
  } catch {
    return {};
  }
}

export const settingsSaveDelayMs = 300;

type SettingsState = {
  settings: Settings;
  loaded: boolean;
  load: () => Promise<void>;
  /** Changes one preference; a value that fails its check is refused (false) and the current one stays. */
  set: <K extends SettingKey>(key: K, value: Settings[K]) => boolean;
};

let extra: Record<string, unknown> = {};
let saveTimer: ReturnType<typeof setTimeout> | null = null;

async function saveNow(): Promise<void> {
  saveTimer = null;
  const json = JSON.stringify({ ...extra, ...useSettingsStore.getState().settings }, null, 2);
  try {
    await api.settingsSave(json);
  } catch (e) {
    toast.error(`Couldn't save your preferences: ${errorText(e)}`);
  }
}

function applySideEffects(prev: Settings | null, next: Settings): void {
  if (!isDesktop) return;
  if (!prev || prev.uiScale !== next.uiScale) windowControls.setZoom(next.uiScale / 100).catch(() => {});
  if (!prev || prev.parallelJobs !== next.parallelJobs)
    api
      .setParallelJobs(next.parallelJobs)
      .catch((e) => toast.error(`Couldn't set the number of parallel jobs: ${errorText(e)}`));
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: defaultSettings,
  loaded: false,

  async load() {
    let stored: string | null = null;
    try {
      stored = await api.settingsLoad();
    } catch (e) {
      toast.error(`Couldn't read your preferences, using the defaults: ${errorText(e)}`);
    }
    extra = unknownMembers(stored);
    const settings = parseSettings(stored);
    set({ settings, loaded: true });
    applySideEffects(null, settings);
  },

  set(key, value) {
    const prev = get().settings;
    // The check without its fallback: a stored value that fails falls back to the default, but a new one
    // that fails is refused rather than turned into the default.
    const checked = settingSchemas[key].unwrap().safeParse(value);
    if (!checked.success) return false;
    const next = { ...prev, [key]: checked.data } as Settings;
    set({ settings: next });
    applySideEffects(prev, next);
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => void saveNow(), settingsSaveDelayMs);
    return true;
  },
}));
