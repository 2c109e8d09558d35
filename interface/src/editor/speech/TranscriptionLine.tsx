// One asset's transcription as a line of its media item: waiting, the engine's progress (or the download of
// a missing engine or model), each with Cancel, the backend's own words when it failed, or that it was
// cancelled.
import type { ReactNode } from "react";
import { useAnalysisStore } from "../media/store";
import { cancelTranscription } from "./queue";

function Bar({ pct, label }: { pct: number; label: string }) {
  return (
    <span
      role="progressbar"
      aria-label={label}
      aria-valuenow={pct}
      aria-valuemin={0}
      aria-valuemax={100}
      className="h-1 w-16 overflow-hidden rounded bg-zinc-800"
    >
      <span className="block h-full bg-violet-400" style={{ width: `${pct}%` }} />
    </span>
  );
}

/** A line of a transcription that is waiting or under way, with its Cancel. */
function Working({ assetId, state, children }: { assetId: string; state: string; children: ReactNode }) {
  return (
    <span
      data-testid="transcription"
      data-state={state}
      className="flex flex-wrap items-center gap-x-2 gap-y-0.5 text-violet-300"
    >
      {children}
      <button
        type="button"
        aria-label="Cancel transcription"
        className="rounded px-1 text-zinc-300 hover:bg-zinc-800 hover:text-zinc-100"
        onClick={(e) => {
          // The media item under it would take the click as choosing the file.
          e.stopPropagation();
          cancelTranscription(assetId);
        }}
      >
        Cancel
      </button>
    </span>
  );
}

export function TranscriptionLine({ assetId }: { assetId: string }) {
  const t = useAnalysisStore((s) => s.transcription[assetId]);
  const install = useAnalysisStore((s) => (t?.state === "running" ? s.install : null));
  if (!t || t.state === "done") return null;
  if (t.state === "cancelled")
    return (
      <span data-testid="transcription" data-state="cancelled" className="text-zinc-400">
        Transcription cancelled
      </span>
    );
  if (t.state === "failed")
    return (
      <span
        data-testid="transcription"
        data-state="failed"
        role="alert"
        className="whitespace-pre-line break-words text-red-400"
      >
        {t.error}
      </span>
    );
  if (t.state === "queued")
    return (
      <Working assetId={assetId} state="queued">
        <span className="text-zinc-500">Waiting to transcribe</span>
      </Working>
    );
  if (install) {
    const pct = install.total > 0 ? Math.round((Math.min(install.done, install.total) / install.total) * 100) : 0;
    return (
      <Working assetId={assetId} state="installing">
        Downloading {install.label} {pct}%
        <Bar pct={pct} label="Download" />
      </Working>
    );
  }
  const pct = t.progress === null ? null : Math.round(t.progress * 100);
  return (
    <Working assetId={assetId} state="running">
      Transcribing{pct !== null ? ` ${pct}%` : "…"}
      {pct !== null && <Bar pct={pct} label="Transcription" />}
    </Working>
  );
}
