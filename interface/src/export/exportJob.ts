// The run of an export: the motion graphics rendered first (when the picture shows any), then the FFmpeg job
// with its progress, and the dialog's state it ends in; the choice is kept for the next export.
import type { Dispatch, MutableRefObject, SetStateAction } from "react";
import { api, newId, useSettingsStore, errorText, toast, type ProjectDocument, type Sequence } from "@/foundations";
import { revealInFolder } from "@/editor";
import { buildExportArgs, buildExportParts, type ExportArgs, type ExportParts } from "./builder";
import { parseFps, writeLastExport, type ExportChoice } from "./choice";
import { motionAssetsInUse, prerenderMotion } from "./prerender";
import { countExportForReview, type ReviewContext } from "./review";

/**
 * "running" with `attached`: an export this page did not start (it was started before the page was
 * reloaded), followed by asking the backend.
 */
export type ExportDialogState =
  | { kind: "setup" }
  | {
      kind: "running";
      jobId: string;
      progress: number;
      startedAt: number;
      elapsedMs: number;
      label?: string;
      attached?: boolean;
    }
  | { kind: "done"; path: string; seconds: number; renderSeconds: number | null; review: ReviewContext | null }
  | { kind: "failed"; error: string };

/** What an export is made of: the sequence of the document, at the pixel size `D`, as chosen (the backend holds the target). */
export type ExportJob = {
  doc: ProjectDocument;
  sequence: Sequence;
  D: { width: number; height: number };
  choice: ExportChoice;
};

/**
 * Runs the export, reporting through `setState`. While the motion graphics are being rendered `prerender`
 * holds their abort controller: Cancel aborts that rather than the export job.
 */
export async function runExportJob(
  { doc, sequence, D, choice }: ExportJob,
  setState: Dispatch<SetStateAction<ExportDialogState>>,
  prerender: MutableRefObject<AbortController | null>,
): Promise<void> {
  const { output } = choice;
  const video = output.video;
  const jobId = newId("export");
  try {
    let motionFiles: Record<string, string> = {};
    let renderSeconds: number | null = null;
    if (video && motionAssetsInUse(doc, sequence.id).length > 0) {
      const renderStart = performance.now();
      const abort = new AbortController();
      prerender.current = abort;
      setState({
        kind: "running",
        jobId,
        progress: 0,
        startedAt: performance.now(),
        elapsedMs: 0,
        label: "Rendering motion graphics",
      });
      try {
        motionFiles = await prerenderMotion(
          doc,
          sequence.id,
          D,
          output.fps ? parseFps(output.fps) : sequence.fps,
          ({ progress, label }) =>
            setState((s) =>
              s.kind === "running" && s.jobId === jobId
                ? { ...s, progress, label, elapsedMs: performance.now() - s.startedAt }
                : s,
            ),
          abort.signal,
        );
      } finally {
        prerender.current = null;
      }
      // Cancel pressed as the last graphic finished.
      if (abort.signal.aborted) throw new Error("Cancelled");
      renderSeconds = (performance.now() - renderStart) / 1000;
    }
    const buildOptions = {
      width: D.width,
      height: D.height,
      output,
      motionFiles,
      encoder: video?.encoder ?? "libx264",
      quality: "high",
    } as const;
    // A long sequence of cuts goes in parts, so that its memory does not grow with the cuts.
    const built: ExportArgs & Partial<Pick<ExportParts, "parts" | "soundWindows">> =
      buildExportParts(doc, sequence.id, buildOptions) ?? buildExportArgs(doc, sequence.id, buildOptions);
    const startedAt = performance.now();
    setState({ kind: "running", jobId, progress: 0, startedAt, elapsedMs: 0 });
    const written = await api.exportStart(
      jobId,
      built.args,
      built.durationUs,
      (p) => {
        setState((s) =>
          s.kind === "running" && s.jobId === jobId
            ? { ...s, progress: p, elapsedMs: performance.now() - s.startedAt }
            : s,
        );
      },
      built.parts,
      built.soundWindows,
    );
    const seconds = (performance.now() - startedAt) / 1000;
    const review: ReviewContext | null = countExportForReview()
      ? {
          container: output.container,
          codec: output.video?.codec ?? "audio",
          height: D.height,
          seconds: Math.round(seconds),
        }
      : null;
    setState({ kind: "done", path: written, seconds, renderSeconds, review });
    writeLastExport({ presetId: choice.presetId, output, size: choice.size });
    toast.success("Video exported");
    if (useSettingsStore.getState().settings.revealAfterExport) revealInFolder(written).catch(() => undefined);
  } catch (e) {
    const text = errorText(e);
    setState(text === "Cancelled" ? { kind: "setup" } : { kind: "failed", error: text });
  }
}
