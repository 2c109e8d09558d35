// The media panel: import by the file chooser or by dropping files on the window, each asset's poster,
// preparation progress and analysis status, transcription, the files an import refused, and its own menu (Add to timeline, Transcribe, Show in folder, Remove from project).
import { AudioLines, FolderOpen, Image as ImageIcon, Music, Plus, RotateCcw, Sparkles, Upload, X } from "lucide-react";
import {
  newId,
  activeSequenceOf,
  findClip,
  type Asset,
  useActiveSequence,
  useProjectStore,
  useUiStore,
  errorText,
  formatDuration,
  useSettingsStore,
  toast,
  Button,
  IconButton,
  cn,
} from "@/foundations";
import * as Menu from "@radix-ui/react-context-menu";
import { addAssetAtPlayhead, appendAsset, removeAsset } from "../commands";
import { assetUrl } from "../preview/sources";
import { runEdit } from "../run";
import { transcribeAllPending, transcribeAsset } from "../speech/queue";
import { TranscriptionLine } from "../speech/TranscriptionLine";
import { menuItemClass, menuPanelClass } from "../timeline/TransitionMenu";
import { chooseAndImport, prepareAsset, revealInFolder } from "./actions";
import { importErrorSummary, ordinal, prepareRequest, preparationStart, prepStepLabels, queuePlace } from "./prepare";
import { useAnalysisStore, useMediaStore, type IndexStatus, type Preparation } from "./store";

/** The drag data type that carries an asset id from the media panel to the timeline. */
export const assetDragType = "application/x-zuv-asset";

/** Puts an asset on the timeline at a time, on the track it was dropped on when that track can hold it. */
export function placeAsset(assetId: string, atUs: number, trackId?: string): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!doc || !seq) return;
  selectAdded(addAssetAtPlayhead(doc, seq, assetId, atUs, newId, trackId));
}

function selectAdded(built: ReturnType<typeof appendAsset>): void {
  if (runEdit(built) && built.ok) {
    const add = built.edit.ops.find((o) => o.type === "clip.add");
    if (add && add.type === "clip.add") useUiStore.getState().select([add.clip.id]);
  }
}

/** Puts an asset after the last clip of its track and selects it. */
export function appendToTimeline(assetId: string): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!doc || !seq) return;
  selectAdded(appendAsset(doc, seq, assetId, newId));
}

/** "Add to timeline" for the asset chosen in the media panel. */
export function addSelectedAssetToTimeline(): void {
  const assetId = useMediaStore.getState().selectedAssetId;
  if (!assetId) {
    toast.error("Select a media file to add");
    return;
  }
  appendToTimeline(assetId);
}

/** Takes an asset out of the project with every clip made from it, as one undoable edit. */
export function removeFromProject(assetId: string): void {
  const doc = useProjectStore.getState().doc;
  if (!doc) return;
  if (runEdit(removeAsset(doc, assetId))) {
    const ui = useUiStore.getState();
    const seq = activeSequenceOf(useProjectStore.getState().doc);
    const left = ui.selection.filter((id) => seq && findClip(seq, id));
    if (left.length !== ui.selection.length) ui.select(left);
    if (useMediaStore.getState().selectedAssetId === assetId) useMediaStore.getState().selectAsset(null);
  }
}

function PreparationLine({ assetId, p, asset }: { assetId: string; p: Preparation | undefined; asset: Asset }) {
  const permits = useSettingsStore((s) => s.settings.parallelJobs);
  const place = useMediaStore((s) =>
    p?.state === "waiting" || !p ? queuePlace(s.preparation, assetId, permits) : null,
  );
  if (p?.state === "ready") return <span className="text-emerald-400">Ready</span>;
  if (p?.state === "cancelled") return <span className="text-zinc-400">Preparation cancelled</span>;
  if (p?.state === "failed") return <span className="text-red-400 break-words">Preparation failed: {p.error}</span>;
  if (!p || (p.state === "waiting" && place !== null))
    return (
      <span className="text-zinc-500">
        Waiting to prepare{place !== null ? ` · ${ordinal(place + 1)} in line` : ""}
      </span>
    );
  // A preparation that holds its permit but has sent nothing yet is at its first step.
  const req = prepareRequest(asset);
  const progress = p.state === "preparing" ? p.progress : req ? preparationStart(req) : null;
  const step = progress?.steps[progress.index];
  const pct = Math.round((progress?.overall ?? 0) * 100);
  const analysing = step === "analyses" && progress ? ` (${progress.analysesDone} of ${progress.analysesTotal})` : "";
  return (
    <span data-testid="prep-progress" data-step={step} className="flex items-center gap-2 text-sky-300">
      {step ? prepStepLabels[step] : "Preparing"}
      {analysing} · {pct}%
      <span
        role="progressbar"
        aria-valuenow={pct}
        aria-valuemin={0}
        aria-valuemax={100}
        className="h-1 w-16 overflow-hidden rounded bg-zinc-800"
      >
        <span className="block h-full bg-sky-400" style={{ width: `${pct}%` }} />
      </span>
    </span>
  );
}

function AnalysisLine({ asset, status }: { asset: Asset; status: IndexStatus | undefined }) {
  if (!status) return null;
  const marks: Array<[string, boolean]> = [];
  const audio = asset.kind !== "image" && asset.probe?.hasAudio;
  if (audio) marks.push(["Silences", status.silencesDone]);
  if (asset.kind === "video") marks.push(["Scenes", status.scenesDone], ["Shots", status.shotsDone]);
  if (audio) marks.push(["Rhythm", status.rhythmDone]);
  return (
    <span data-testid="media-analysis" className="flex flex-wrap gap-1">
      {marks.map(([label, done]) => (
        <span
          key={label}
          className={cn(
            "rounded px-1 text-[10px]",
            done ? "bg-emerald-900 text-emerald-200" : "bg-zinc-800 text-zinc-500",
          )}
        >
          {label}
        </span>
      ))}
      {status.language && (
        <span className="rounded bg-violet-900 px-1 text-[10px] text-violet-200">Transcript ({status.language})</span>
      )}
    </span>
  );
}

/**
 * A click on a media item makes it the thing worked on: the timeline's clips are let go, so the Transcript
 * tab, which follows a selected clip before the media panel, shows this file.
 */
function chooseCard(assetId: string): void {
  useMediaStore.getState().selectAsset(assetId);
  if (useUiStore.getState().selection.length) useUiStore.getState().select([]);
}

function AssetCard({ asset }: { asset: Asset }) {
  const prep = useMediaStore((s) => s.preparation[asset.id]);
  const status = useAnalysisStore((s) => s.status[asset.id]);
  const selected = useMediaStore((s) => s.selectedAssetId === asset.id);
  const selectAsset = useMediaStore((s) => s.selectAsset);
  const reveal = () => revealInFolder(asset.path).catch((e) => toast.error(errorText(e)));
  const poster = asset.kind === "image" ? asset.path : asset.posterPath;
  const hasSound = asset.kind !== "image" && asset.probe?.hasAudio === true;
  return (
    <Menu.Root>
      <Menu.Trigger asChild onContextMenu={() => selectAsset(asset.id)}>
        <li
          data-testid="media-card"
          data-asset-id={asset.id}
          data-state={prep?.state ?? "waiting"}
          aria-selected={selected}
          className={cn(
            "flex cursor-pointer gap-2 rounded border p-2 text-xs",
            selected ? "border-violet-500 bg-zinc-800" : "border-zinc-800 hover:bg-zinc-900",
          )}
          draggable
          onDragStart={(e) => {
            e.dataTransfer.setData(assetDragType, asset.id);
            e.dataTransfer.effectAllowed = "copy";
            selectAsset(asset.id);
          }}
          onClick={() => chooseCard(asset.id)}
          onDoubleClick={() => {
            selectAsset(asset.id);
            appendToTimeline(asset.id);
          }}
        >
          <div className="flex h-12 w-20 shrink-0 items-center justify-center overflow-hidden rounded bg-zinc-900">
            {poster ? (
              <img src={assetUrl(poster)} alt="" className="h-full w-full object-cover" loading="lazy" />
            ) : asset.kind === "audio" ? (
              <Music size={20} className="text-zinc-500" />
            ) : (
              <ImageIcon size={20} className="text-zinc-500" />
            )}
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <div className="flex items-center gap-1">
              <span className="truncate font-medium text-zinc-100" title={asset.path}>
                {asset.name}
              </span>
              <span className="ml-auto shrink-0 text-zinc-500">
                {asset.kind === "image" ? "Still" : formatDuration(asset.probe?.durationUs ?? 0)}
              </span>
            </div>
            <PreparationLine assetId={asset.id} p={prep} asset={asset} />
            <AnalysisLine asset={asset} status={status} />
            <TranscriptionLine assetId={asset.id} />
          </div>
          <div className="flex shrink-0 flex-col">
            <IconButton label="Show in folder" onClick={(e) => (e.stopPropagation(), void reveal())}>
              <FolderOpen size={14} />
            </IconButton>
            {hasSound && (
              <IconButton label="Transcribe" onClick={(e) => (e.stopPropagation(), void transcribeAsset(asset.id))}>
                <AudioLines size={14} />
              </IconButton>
            )}
            {(prep?.state === "failed" || prep?.state === "cancelled") && (
              <IconButton label="Prepare again" onClick={(e) => (e.stopPropagation(), void prepareAsset(asset))}>
                <RotateCcw size={14} />
              </IconButton>
            )}
          </div>
        </li>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className={menuPanelClass} data-testid="media-card-menu">
          <Menu.Item className={menuItemClass} onSelect={() => appendToTimeline(asset.id)}>
            Add to timeline
          </Menu.Item>
          {hasSound && (
            <Menu.Item className={menuItemClass} onSelect={() => void transcribeAsset(asset.id)}>
              Transcribe
            </Menu.Item>
          )}
          <Menu.Item className={menuItemClass} onSelect={() => void reveal()}>
            Show in folder
          </Menu.Item>
          <Menu.Separator className="my-1 h-px bg-zinc-800" />
          <Menu.Item className={menuItemClass} onSelect={() => removeFromProject(asset.id)}>
            Remove from project
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function MediaPanel() {
  const assets = useProjectStore((s) => s.doc?.assets);
  const seq = useActiveSequence();
  const failures = useMediaStore((s) => s.failures);
  const dismiss = useMediaStore((s) => s.dismissFailure);
  const dismissAll = useMediaStore((s) => s.dismissAllFailures);
  const importing = useMediaStore((s) => s.importing);
  const analysisError = useAnalysisStore((s) => s.error);
  const list = assets ? Object.values(assets).filter((a) => a.kind !== "motion") : [];
  return (
    <section data-testid="media-panel" className="flex h-full min-h-0 flex-col bg-zinc-950">
      <div data-testid="media-header" className="flex flex-wrap items-center gap-1 border-b border-zinc-800 p-2">
        <span className="text-sm font-medium text-zinc-200">Media</span>
        <div className="flex-1" />
        <Button size="sm" variant="outline" onClick={() => void chooseAndImport()} disabled={importing}>
          <Upload size={14} /> {importing ? "Importing…" : "Import"}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => useUiStore.getState().openDialog("motionGallery")}>
          <Sparkles size={14} /> Motion
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void transcribeAllPending()} disabled={list.length === 0}>
          Transcribe all
        </Button>
        <IconButton label="Add to timeline" onClick={addSelectedAssetToTimeline} disabled={!seq}>
          <Plus size={16} />
        </IconButton>
      </div>
      {failures.length > 0 && (
        <div data-testid="import-failures" className="flex flex-col gap-1 border-b border-zinc-800 p-2">
          {failures.length > 1 && (
            <div className="flex items-center text-xs text-red-300">
              <span className="flex-1">{failures.length} files couldn't be imported</span>
              <Button size="sm" variant="ghost" className="h-6 px-2 text-xs" onClick={dismissAll}>
                Dismiss all
              </Button>
            </div>
          )}
          {/* A long list scrolls in its own box rather than pushing the media away. */}
          <ul className="flex max-h-40 flex-col gap-1 overflow-y-auto">
            {failures.map((f) => (
              <li
                key={f.id}
                role="alert"
                data-testid="import-failure"
                className="flex items-start gap-2 rounded bg-red-950/60 p-2 text-xs text-red-200"
              >
                <div className="min-w-0 flex-1 break-words">
                  <p>
                    Couldn't import {f.name}: {importErrorSummary(f.error)}.
                  </p>
                  <details className="mt-1 text-red-300/80">
                    <summary className="cursor-pointer">Details</summary>
                    <pre className="select-text mt-1 font-mono text-[10px] whitespace-pre-wrap">{f.error}</pre>
                  </details>
                </div>
                <IconButton label="Dismiss" className="h-5 w-5" onClick={() => dismiss(f.id)}>
                  <X size={12} />
                </IconButton>
              </li>
            ))}
          </ul>
        </div>
      )}
      {analysisError && (
        <p className="border-b border-zinc-800 p-2 text-xs text-amber-300">
          Couldn't read the analysis status: {analysisError}
        </p>
      )}
      {list.length === 0 ? (
        <p className="p-4 text-sm text-zinc-500">Import video, audio or images, or drop files on the window.</p>
      ) : (
        <ul className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto p-2">
          {list.map((a) => (
            <AssetCard key={a.id} asset={a} />
          ))}
        </ul>
      )}
    </section>
  );
}
