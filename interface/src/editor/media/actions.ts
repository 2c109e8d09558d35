// The media panel's work: choosing and importing files, preparing each asset with its event stream, and
// revealing a file. Imported assets enter the document with one unlogged dispatch; the derived files that
// preparation reports are added the same way, since they are not the user's edits.
import {
  Channel,
  api,
  newId,
  type Asset,
  useProjectStore,
  errorText,
  toast,
  openDialog,
  revealInFolder as revealItem,
} from "@/foundations";
import { mediaExtensions } from "./formats";
import {
  assetPatchFor,
  importOutcome,
  prepareEventSchema,
  prepareRequest,
  preparationAfter,
  preparationStart,
} from "./prepare";
import { useAnalysisStore, useMediaStore } from "./store";

/** Opens the system's file chooser and imports what the user picked. */
export async function chooseAndImport(): Promise<void> {
  let paths: string[] | null;
  try {
    paths = await openDialog({
      multiple: true,
      title: "Import media",
      filters: [{ name: "Media", extensions: [...mediaExtensions] }],
    });
  } catch (e) {
    toast.error(`Couldn't open the file chooser: ${errorText(e)}`);
    return;
  }
  if (paths) await importPaths(paths);
}

/** Imports files: probes them, adds the good ones as assets in one step, then prepares each. */
export async function importPaths(paths: string[]): Promise<Asset[]> {
  if (paths.length === 0) return [];
  const media = useMediaStore.getState();
  media.setImporting(true);
  try {
    let items: unknown[];
    try {
      items = await api.importMedia(paths);
    } catch (e) {
      toast.error(`Couldn't import: ${errorText(e)}`);
      return [];
    }
    const { assets, failures } = importOutcome(items, newId, Date.now());
    if (failures.length) media.addFailures(failures);
    if (assets.length === 0) return [];
    const r = useProjectStore.getState().dispatchUnlogged(assets.map((asset) => ({ type: "asset.add", asset })));
    if (!r.ok) {
      toast.error(`Couldn't add the imported media: ${r.error}`);
      return [];
    }
    for (const a of assets) media.setPreparation(a.id, { state: "waiting" });
    for (const a of assets) void prepareAsset(a);
    return assets;
  } finally {
    useMediaStore.getState().setImporting(false);
  }
}

// Preparations wait for a job permit in the order they were asked for: this numbers them.
let queued = 0;

/** Runs `prepare_asset` for an asset, following its events until the reply. */
export async function prepareAsset(asset: Asset): Promise<void> {
  const req = prepareRequest(asset);
  const media = useMediaStore.getState();
  if (!req) {
    media.setPreparation(asset.id, { state: "ready" });
    return;
  }
  media.setPreparation(asset.id, { state: "waiting", queuedAt: ++queued });
  let progress = preparationStart(req);
  const channel = new Channel<unknown>((message) => {
    const r = prepareEventSchema.safeParse(message);
    if (!r.success) return;
    const event = r.data;
    progress = preparationAfter(progress, event);
    useMediaStore.getState().setPreparation(asset.id, { state: "preparing", progress });
    if (event.type === "progress") return;
    if (event.type === "analysis") {
      void useAnalysisStore.getState().refresh();
      return;
    }
    const op = assetPatchFor(asset.id, event);
    // The asset may have been removed or the project closed meanwhile: then there is nothing to update.
    if (op && useProjectStore.getState().doc?.assets[asset.id]) useProjectStore.getState().dispatchUnlogged([op]);
  });
  try {
    await api.prepareAsset(req, channel);
    useMediaStore.getState().setPreparation(asset.id, { state: "ready" });
  } catch (e) {
    const message = errorText(e);
    useMediaStore
      .getState()
      .setPreparation(asset.id, message === "Cancelled" ? { state: "cancelled" } : { state: "failed", error: message });
  } finally {
    channel.close();
    void useAnalysisStore.getState().refresh();
  }
}

/** Prepares every asset of the open document that has not been prepared in this run. */
export function prepareAll(): void {
  const doc = useProjectStore.getState().doc;
  if (!doc) return;
  const known = useMediaStore.getState().preparation;
  for (const a of Object.values(doc.assets)) if (!known[a.id]) void prepareAsset(a);
}

/** Shows the file selected in the system file manager; rejects with a message when that fails. */
export async function revealInFolder(path: string): Promise<void> {
  try {
    await revealItem(path);
  } catch (e) {
    throw new Error(`Couldn't show the file in its folder: ${errorText(e)}`, { cause: e });
  }
}
