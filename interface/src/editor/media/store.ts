// Preparation state of each asset, the files an import refused, and the analysis index's status per asset.
import { create } from "zustand";
import {
  api,
  indexStatusSchema,
  type IndexStatusRow,
  type TranscribeLanguage,
  type TranscribeModel,
  type TranscribeResult,
  errorText,
} from "@/foundations";
import type { PrepProgress } from "./prepare";

export type Preparation =
  | { state: "waiting"; queuedAt?: number }
  | { state: "preparing"; progress: PrepProgress }
  | { state: "ready" }
  | { state: "failed"; error: string }
  | { state: "cancelled" };

export type ImportFailure = { id: number; name: string; path: string; error: string };

type MediaState = {
  preparation: Record<string, Preparation>;
  failures: ImportFailure[];
  /** The asset picked in the media panel, which "Add to timeline" puts at the playhead. */
  selectedAssetId: string | null;
  importing: boolean;
  setPreparation: (assetId: string, p: Preparation) => void;
  addFailures: (f: Array<Omit<ImportFailure, "id">>) => void;
  dismissFailure: (id: number) => void;
  dismissAllFailures: () => void;
  selectAsset: (assetId: string | null) => void;
  setImporting: (v: boolean) => void;
  reset: () => void;
};

let failureId = 0;

export const useMediaStore = create<MediaState>()((set) => ({
  preparation: {},
  failures: [],
  selectedAssetId: null,
  importing: false,
  setPreparation: (assetId, p) => set((s) => ({ preparation: { ...s.preparation, [assetId]: p } })),
  addFailures: (f) => set((s) => ({ failures: [...s.failures, ...f.map((x) => ({ ...x, id: ++failureId }))] })),
  dismissFailure: (id) => set((s) => ({ failures: s.failures.filter((f) => f.id !== id) })),
  dismissAllFailures: () => set({ failures: [] }),
  selectAsset: (assetId) => set({ selectedAssetId: assetId }),
  setImporting: (v) => set({ importing: v }),
  reset: () => set({ preparation: {}, failures: [], selectedAssetId: null, importing: false }),
}));

/** What the index holds for an asset; `language` is absent until the asset is transcribed. */
export type IndexStatus = Omit<IndexStatusRow, "language"> & { language?: string };

/** Reads the answer of `index_status` into a map by asset id, leaving out rows that are not well formed. */
export function statusMap(rows: unknown): Record<string, IndexStatus> {
  const out: Record<string, IndexStatus> = {};
  if (!Array.isArray(rows)) return out;
  for (const row of rows) {
    const r = indexStatusSchema.safeParse(row);
    if (!r.success) continue;
    const { language, ...rest } = r.data;
    out[r.data.assetId] = language === null ? rest : { ...rest, language };
  }
  return out;
}

/** Where an asset's transcription stands in this session; absent when none was asked for. */
export type Transcription =
  | { state: "queued" }
  | { state: "running"; progress: number | null }
  | { state: "done" }
  | { state: "failed"; error: string }
  | { state: "cancelled" };

/** A speech engine or model being installed before a transcription. */
export type SpeechInstall = { id: string; label: string; done: number; total: number };

type AnalysisState = {
  status: Record<string, IndexStatus>;
  /** The last failure of `index_status`, shown in the media panel; null after a good answer. */
  error: string | null;
  /** The language asked of the speech engine, the wanted model, and whether to prefer the GPU engine. */
  language: TranscribeLanguage;
  model: TranscribeModel;
  gpu: boolean;
  transcription: Record<string, Transcription>;
  install: SpeechInstall | null;
  /** Rises with every reset, so that work begun for one opening of a project can tell it is stale. */
  session: number;
  refresh: () => Promise<void>;
  setLanguage: (language: TranscribeLanguage) => void;
  setModel: (model: TranscribeModel) => void;
  setGpu: (gpu: boolean) => void;
  setTranscription: (assetId: string, t: Transcription) => void;
  setInstall: (install: SpeechInstall | null) => void;
  /** Records a finished transcription in the status at once, before `index_status` is asked again. */
  markTranscribed: (assetId: string, result: TranscribeResult) => void;
  /** Forgets the open project's status and transcriptions; the choice of language and model stays. */
  reset: () => void;
};

const emptyStatus = (assetId: string): IndexStatus => ({
  assetId,
  words: 0,
  sentences: 0,
  silences: 0,
  scenes: 0,
  silencesDone: false,
  scenesDone: false,
  rhythmDone: false,
  shotsDone: false,
});

// An answer of `index_status` asked for before a transcription was saved may arrive after it: the
// transcriptions recorded after a request was sent are kept over that request's answer.
let refreshesSent = 0;
let markedAfter: Record<string, number> = {};

export const useAnalysisStore = create<AnalysisState>()((set) => ({
  status: {},
  error: null,
  language: "auto",
  model: "small",
  gpu: false,
  transcription: {},
  install: null,
  session: 0,
  async refresh() {
    const sent = ++refreshesSent;
    try {
      const status = statusMap(await api.indexStatus());
      set((s) => {
        for (const [id, n] of Object.entries(markedAfter)) {
          const marked = s.status[id];
          if (n >= sent && marked && !status[id]?.language) status[id] = marked;
        }
        return { status, error: null };
      });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },
  setLanguage: (language) => set({ language }),
  setModel: (model) => set({ model }),
  setGpu: (gpu) => set({ gpu }),
  setTranscription: (assetId, t) => set((s) => ({ transcription: { ...s.transcription, [assetId]: t } })),
  setInstall: (install) => set({ install }),
  markTranscribed: (assetId, r) => {
    markedAfter = { ...markedAfter, [assetId]: refreshesSent };
    set((s) => ({
      status: {
        ...s.status,
        [assetId]: {
          ...(s.status[assetId] ?? emptyStatus(assetId)),
          language: r.language,
          words: r.words,
          sentences: r.sentences,
        },
      },
      transcription: { ...s.transcription, [assetId]: { state: "done" } },
    }));
  },
  reset: () => {
    markedAfter = {};
    set((s) => ({ status: {}, error: null, transcription: {}, install: null, session: s.session + 1 }));
  },
}));
