// Installing and removing speech components: the one way the Preferences AI page and the install before a
// transcription download, with each running download's progress and speed kept for whoever shows it.
import { create } from "zustand";
import { api, type DownloadProgress } from "@/foundations";

/** A moment of a download: bytes so far at a time in milliseconds. */
export type Sample = { at: number; done: number };

/** One running download as the interface shows it. */
export type ComponentDownload = { id: string; done: number; total: number; samples: Sample[] };

/** How far back the speed looks. */
export const speedWindowMs = 3000;

/** `done` over `total` within 0..1; 0 while the total is unknown. */
export function downloadFraction(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(1, Math.max(0, done / total));
}

/** A size in bytes for people: "512 KB", "8.6 MB", "1.27 GB" (decimal units). */
export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return `${Math.max(0, Math.round(bytes))} B`;
}

/** "8.6 MB of 487.6 MB". */
export function progressText(done: number, total: number): string {
  return `${sizeText(done)} of ${sizeText(total)}`;
}

/**
 * Bytes per second over the samples of the last `speedWindowMs` before the newest one; null until two
 * samples at least 200 ms apart are there.
 */
export function downloadSpeed(samples: readonly Sample[]): number | null {
  const last = samples.at(-1);
  if (!last) return null;
  const first = samples.find((s) => s.at >= last.at - speedWindowMs) ?? last;
  const ms = last.at - first.at;
  if (ms < 200) return null;
  return ((last.done - first.done) * 1000) / ms;
}

/** "4.2 MB/s"; empty while the speed is not known. */
export function speedText(bytesPerSecond: number | null): string {
  return bytesPerSecond === null ? "" : `${sizeText(bytesPerSecond)}/s`;
}

/** The samples with a new one added, those older than the window dropped. */
export function sampleAdd(samples: readonly Sample[], sample: Sample): Sample[] {
  return [...samples.filter((s) => s.at >= sample.at - speedWindowMs), sample];
}

type DownloadsState = {
  running: Record<string, ComponentDownload>;
  start: (id: string, total: number) => void;
  progress: (id: string, p: DownloadProgress, at: number) => void;
  end: (id: string) => void;
};

export const useSpeechDownloads = create<DownloadsState>((set) => ({
  running: {},
  start: (id, total) => set((s) => ({ running: { ...s.running, [id]: { id, done: 0, total, samples: [] } } })),
  progress: (id, p, at) =>
    set((s) => {
      const d = s.running[id];
      if (!d) return s;
      return {
        running: {
          ...s.running,
          [id]: { id, done: p.done, total: p.total, samples: sampleAdd(d.samples, { at, done: p.done }) },
        },
      };
    }),
  end: (id) =>
    set((s) => {
      const { [id]: _gone, ...rest } = s.running;
      return { running: rest };
    }),
}));

/** The job that cancel_job stops for an install of `id`. */
export const installJobId = (id: string) => `asr-install:${id}`;

/**
 * Installs one catalogue component, keeping its progress in `useSpeechDownloads` and handing each message
 * to `onProgress`; rejects with the backend's message ("Cancelled" when stopped).
 */
export async function installComponent(
  id: string,
  sizeBytes: number,
  onProgress?: (p: DownloadProgress) => void,
): Promise<void> {
  const store = useSpeechDownloads.getState();
  store.start(id, sizeBytes);
  try {
    await api.asrInstall(id, (p) => {
      useSpeechDownloads.getState().progress(id, p, Date.now());
      onProgress?.(p);
    });
  } finally {
    useSpeechDownloads.getState().end(id);
  }
}

/** Asks the backend to stop the install of `id`; the install then fails with "Cancelled". */
export function cancelInstall(id: string): Promise<null> {
  return api.cancelJob(installJobId(id));
}

/** Uninstalls one catalogue component. */
export function removeComponent(id: string): Promise<null> {
  return api.asrRemove(id);
}
