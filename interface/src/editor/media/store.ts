// Preparation state of each asset, the files an import refused, and the analysis index's status per asset.
import { create } from "zustand";
import { api, indexStatusSchema, type IndexStatusRow } from "@/foundations/api";
import { errorText } from "@/foundations/time";

export type Preparation =
  | { state: "waiting" }
  | { state: "preparing"; progress: number | null; stage: string | null }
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

type AnalysisState = {
  status: Record<string, IndexStatus>;
  /** The last failure of `index_status`, shown in the media panel; null after a good answer. */
  error: string | null;
  refresh: () => Promise<void>;
  reset: () => void;
};

export const useAnalysisStore = create<AnalysisState>()((set) => ({
  status: {},
  error: null,
  async refresh() {
    try {
      set({ status: statusMap(await api.indexStatus()), error: null });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },
  reset: () => set({ status: {}, error: null }),
}));
