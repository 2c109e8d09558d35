// The AI page of Preferences: the speech engines and models, each with its size and state, to download
// (with a progress bar, the bytes and the speed, and Cancel) or remove. A component this build has no
// address for says from the start where to place it by hand, rather than offering a download that fails.
import { useCallback, useEffect, useState } from "react";
import { api, type AsrCatalogItem, errorText, Alert, AlertDescription, Badge, Button } from "@/foundations";
import {
  cancelInstall,
  downloadFraction,
  downloadSpeed,
  installComponent,
  progressText,
  removeComponent,
  sizeText,
  speedText,
  useSpeechDownloads,
} from "@/editor";

function DownloadBar({ item }: { item: AsrCatalogItem }) {
  const d = useSpeechDownloads((s) => s.running[item.id]);
  if (!d) return null;
  const pct = Math.round(downloadFraction(d.done, d.total) * 100);
  const speed = speedText(downloadSpeed(d.samples));
  return (
    <div className="flex flex-col gap-1">
      <div
        role="progressbar"
        aria-label={`${item.label} download`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
        className="h-1.5 w-full overflow-hidden rounded bg-zinc-800"
      >
        <div className="h-full bg-sky-500 transition-[width]" style={{ width: `${pct}%` }} />
      </div>
      <div className="flex justify-between text-xs text-zinc-400">
        <span data-role="bytes">{progressText(d.done, d.total)}</span>
        <span data-role="speed">{speed}</span>
      </div>
    </div>
  );
}

function ComponentRow({ item, onChanged }: { item: AsrCatalogItem; onChanged: () => void }) {
  const running = useSpeechDownloads((s) => item.id in s.running);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const download = async () => {
    setError(null);
    try {
      await installComponent(item.id, item.sizeBytes);
    } catch (e) {
      const text = errorText(e);
      setError(text === "Cancelled" ? "The download was cancelled." : text);
    }
    onChanged();
  };
  const cancel = async () => {
    try {
      await cancelInstall(item.id);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const remove = async () => {
    setError(null);
    setBusy(true);
    try {
      await removeComponent(item.id);
    } catch (e) {
      setError(`Couldn't remove it: ${errorText(e)}`);
    }
    setBusy(false);
    onChanged();
  };
  const state = running ? "Downloading" : item.installed ? "Installed" : "Not installed";
  return (
    <li role="group" aria-label={item.label} className="flex flex-col gap-2 rounded-md border border-zinc-800 p-3">
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm">{item.label}</div>
          <div className="text-xs text-zinc-400">
            {item.kind === "engine" ? "Speech engine" : "Speech model"} · {sizeText(item.sizeBytes)}
          </div>
        </div>
        <Badge data-role="state" variant={item.installed && !running ? "default" : "muted"}>
          {state}
        </Badge>
        {running ? (
          <Button variant="outline" size="sm" onClick={() => void cancel()}>
            Cancel
          </Button>
        ) : item.installed ? (
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void remove()}>
            Remove
          </Button>
        ) : item.downloadable ? (
          <Button variant="outline" size="sm" onClick={() => void download()}>
            Download
          </Button>
        ) : null}
      </div>
      {!item.installed && !item.downloadable && !running && (
        <p data-role="by-hand" className="text-xs break-all text-zinc-400">
          Place it by hand in{" "}
          {item.installPath ? (
            <span className="select-text font-mono text-zinc-300">{item.installPath}</span>
          ) : (
            "the asr folder of Zuv's data folder"
          )}
          .
        </p>
      )}
      <DownloadBar item={item} />
      {error && (
        <p role="alert" className="text-xs text-red-400">
          {error}
        </p>
      )}
    </li>
  );
}

/** The list of speech components, asked of the backend when the page is shown and after every change. */
export function AiPreferences() {
  const [items, setItems] = useState<AsrCatalogItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = useCallback(() => {
    api.asrStatus().then(
      (list) => (setItems(list), setError(null)),
      (e) => setError(`Couldn't read the speech components: ${errorText(e)}`),
    );
  }, []);
  useEffect(refresh, [refresh]);
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-zinc-400">
        Transcription runs on this computer. It needs a speech engine and one model.
      </p>
      {error && (
        <Alert variant="destructive">
          <AlertDescription>{error}</AlertDescription>
        </Alert>
      )}
      <ul className="flex flex-col gap-2">
        {items?.map((item) => (
          <ComponentRow key={item.id} item={item} onChanged={refresh} />
        ))}
      </ul>
    </div>
  );
}
