// One asset's transcription as a line of its media item: waiting, the engine's progress (or the download of
// a missing engine or model), or the backend's own words when it failed.
import { useAnalysisStore } from "../media/store";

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

export function TranscriptionLine({ assetId }: { assetId: string }) {
  const t = useAnalysisStore((s) => s.transcription[assetId]);
  const install = useAnalysisStore((s) => (t?.state === "running" ? s.install : null));
  if (!t || t.state === "done") return null;
  if (t.state === "queued")
    return (
      <span data-testid="transcription" data-state="queued" className="text-zinc-500">
        Waiting to transcribe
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
  if (install) {
    const pct = install.total > 0 ? Math.round((Math.min(install.done, install.total) / install.total) * 100) : 0;
    return (
      <span data-testid="transcription" data-state="installing" className="flex items-center gap-2 text-violet-300">
        Downloading {install.label} {pct}%
        <Bar pct={pct} label="Download" />
      </span>
    );
  }
  const pct = t.progress === null ? null : Math.round(t.progress * 100);
  return (
    <span data-testid="transcription" data-state="running" className="flex items-center gap-2 text-violet-300">
      Transcribing{pct !== null ? ` ${pct}%` : "…"}
      {pct !== null && <Bar pct={pct} label="Transcription" />}
    </span>
  );
}
