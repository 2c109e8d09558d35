// The export dialog: a preset or the user's own output settings, the size and where to save, then the
// export with its progress, cancel, and the result.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Check } from "lucide-react";
import {
  api,
  newId,
  useSettingsStore,
  type Settings,
  useActiveSequence,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  errorText,
  formatDuration,
  fpsLabel,
  sequenceEnd,
  toast,
  Alert,
  AlertDescription,
  AlertTitle,
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Field,
  FieldLabel,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  cn,
  BusyIndicator,
} from "@/foundations";
import { revealInFolder } from "@/editor";
import { buildExportArgs, buildExportParts, type ExportArgs, type ExportParts } from "./builder";
import {
  defaultFileName, exportPixelSize, formatBytes, parseFps, presetSize, readLastExport, remainingSeconds, remainingText, shortSizes, sizeKey, splitPath,
  writeLastExport, type ExportSize,
} from "./choice";
import { availableEncoders } from "./encoders";
import { exportHeightLabel, estimateExportBytes, exportPresets, findPreset, isAudioOnly, isEncoderName, isHevcEncoder, isIntermediateCodec,
  outputProblems, presetGroups, containers, videoCodecLabels, type ExportOutput, type ExportPreset } from "./output";
import { familyEncoder, OutputSettings } from "./OutputSettings";
import { motionAssetsInUse, prerenderMotion } from "./prerender";
import { RatingPrompt } from "./RatingPrompt";
import { countExportForReview, type ReviewContext } from "./review";

export type ExportDialogState =
  | { kind: "setup" }
  | { kind: "running"; jobId: string; progress: number; startedAt: number; elapsedMs: number; label?: string }
  | { kind: "done"; path: string; seconds: number; review: ReviewContext | null }
  | { kind: "failed"; error: string };

type Form = { presetId: string; output: ExportOutput; size: ExportSize };

const firstPreset = exportPresets[0] as ExportPreset;

/** The preset's output with a working encoder, and for "match" the preferred quality. */
export function applyPreset(preset: ExportPreset, encoders: readonly string[], setting: Pick<Settings, "exportEncoder" | "exportQuality">): Form {
  let output = preset.output;
  const v = output.video;
  if (v && (v.codec === "h264" || v.codec === "hevc")) {
    const preferred = v.codec === "h264" && encoders.includes(setting.exportEncoder) && !isHevcEncoder(setting.exportEncoder) ? setting.exportEncoder : null;
    const encoder = preferred ?? familyEncoder(v.codec, encoders) ?? v.encoder;
    const rate = preset.id === "match" ? { mode: "quality" as const, quality: setting.exportQuality } : v.rate;
    output = { ...output, video: { ...v, encoder: isEncoderName(encoder) ? encoder : v.encoder, rate } };
  }
  return { presetId: preset.id, output, size: presetSize(preset.size) };
}

/** The restored choice: a usable custom one, else its preset with its size, else "match". */
export function restoreChoice(encoders: readonly string[], setting: Parameters<typeof applyPreset>[2]): Form {
  const last = readLastExport();
  const match = findPreset("match") ?? firstPreset;
  if (!last) return applyPreset(match, encoders, setting);
  const v = last.output.video;
  if (last.presetId === "custom" && (!v || isIntermediateCodec(v.codec) || encoders.includes(v.encoder))) return last;
  const preset = last.presetId === "custom" ? undefined : findPreset(last.presetId);
  if (preset) return { ...applyPreset(preset, encoders, setting), size: last.size };
  return applyPreset(match, encoders, setting);
}

const endsWithExt = (path: string, container: string) => path.toLowerCase().endsWith(`.${container}`);

function PathText({ path }: { path: string | null }) {
  if (!path) return <span className="text-sm text-zinc-500">Not chosen yet</span>;
  const { folder, name } = splitPath(path);
  return (
    <span className="min-w-0 truncate text-sm" title={path} data-testid="export-path">
      <span className="text-zinc-500">{folder}</span>
      <span className="text-zinc-100">{name}</span>
    </span>
  );
}

function ExportDialogBody() {
  const doc = useProjectStore((s) => s.doc);
  const info = useProjectStore((s) => s.info);
  const sequence = useActiveSequence();
  const close = useUiStore((s) => s.closeDialog);
  const [form, setForm] = useState<Form>({ presetId: firstPreset.id, output: firstPreset.output, size: presetSize(firstPreset.size) });
  const [encoders, setEncoders] = useState<string[] | null>(null);
  const [path, setPath] = useState<string | null>(null);
  const [state, setState] = useState<ExportDialogState>({ kind: "setup" });
  const [tab, setTab] = useState("output");
  // Set while the motion graphics are being rendered: Cancel aborts that rather than the export job.
  const prerender = useRef<AbortController | null>(null);
  const settings = useSettingsStore((s) => s.settings);
  const ready = doc !== null && info !== null && sequence !== null;

  const retarget = useCallback(async (current: string | null, container: string) => {
    if (!current || endsWithExt(current, container)) return;
    try {
      setPath(await api.exportTargetExtension(container));
    } catch {
      setPath(null);
    }
  }, []);

  useEffect(() => {
    if (!ready) return;
    usePlaybackStore.getState().pause();
    let live = true;
    availableEncoders().then(
      async (list) => {
        if (!live) return;
        const settings = useSettingsStore.getState().settings;
        const restored = restoreChoice(list, settings);
        setEncoders(list);
        setForm(restored);
        let saved: string | null;
        try {
          saved = await api.exportTarget();
        } catch {
          saved = null;
        }
        if (!live) return;
        if (saved && endsWithExt(saved, restored.output.container)) setPath(saved);
        else {
          try {
            const moved = await api.exportTargetExtension(restored.output.container);
            if (live) setPath(moved);
          } catch {
            if (live) setPath(null);
          }
        }
      },
      (e: unknown) => {
        if (!live) return;
        setEncoders([]);
        setState({ kind: "failed", error: errorText(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [ready]);

  const length = sequence ? sequenceEnd(sequence) : 0;
  const D = useMemo(() => (sequence ? exportPixelSize(sequence, form.size) : { width: 0, height: 0 }), [sequence, form.size]);

  const onOpenChange = (o: boolean) => !o && state.kind !== "running" && close();

  if (!ready) {
    return (
      <Dialog open onOpenChange={onOpenChange}>
      <DialogContent aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>Export video</DialogTitle>
        </DialogHeader>
        <p className="text-sm text-zinc-400">Open a project first, then export it from here.</p>
      </DialogContent>
      </Dialog>
    );
  }

  const running = state.kind === "running";
  const known = encoders !== null;
  const working = encoders ?? [];
  const { output } = form;
  const video = output.video;
  const problems = [
    ...outputProblems(output),
    ...(video?.codec === "hevc" && !working.some(isHevcEncoder) ? ["No HEVC encoder works on this computer."] : []),
  ];
  const edit = (o: ExportOutput) => {
    setForm((f) => ({ ...f, presetId: "custom", output: o }));
    void retarget(path, o.container);
  };
  const pickPreset = (p: ExportPreset) => {
    const next = applyPreset(p, working, settings);
    setForm(next);
    void retarget(path, next.output.container);
  };
  const pickSize = (key: string) => {
    if (key === sizeKey(form.size)) return;
    const size: ExportSize = key === "sequence" ? { kind: "sequence" } : key === "fixed" ? form.size : (shortSizes(sequence).find((s) => sizeKey(s) === key) ?? form.size);
    setForm((f) => ({ ...f, size, presetId: "custom" }));
  };

  const choosePath = async () => {
    try {
      const name = defaultFileName(info.name, sequence.name, output.container);
      const chosen = await api.exportPickPath(name, settings.exportFolder || null, output.container);
      if (chosen) setPath(chosen);
    } catch (e) {
      setState({ kind: "failed", error: errorText(e) });
    }
  };

  const runExport = async () => {
    if (!path) return;
    const jobId = newId("export");
    try {
      let motionFiles: Record<string, string> = {};
      if (video && motionAssetsInUse(doc, sequence.id).length > 0) {
        const abort = new AbortController();
        prerender.current = abort;
        setState({ kind: "running", jobId, progress: 0, startedAt: performance.now(), elapsedMs: 0, label: "Rendering motion graphics" });
        try {
          motionFiles = await prerenderMotion(
            doc,
            sequence.id,
            D,
            output.fps ? parseFps(output.fps) : sequence.fps,
            ({ progress, label }) =>
              setState((s) => (s.kind === "running" && s.jobId === jobId ? { ...s, progress, label, elapsedMs: performance.now() - s.startedAt } : s)),
            abort.signal,
          );
        } finally {
          prerender.current = null;
        }
        // Cancel pressed as the last graphic finished.
        if (abort.signal.aborted) throw new Error("Cancelled");
      }
      const buildOptions = { width: D.width, height: D.height, output, motionFiles, encoder: video?.encoder ?? "libx264", quality: "high" } as const;
      // A long sequence of cuts goes in parts, so that its memory does not grow with the cuts.
      const built: ExportArgs & Partial<Pick<ExportParts, "parts" | "soundWindows">> = buildExportParts(doc, sequence.id, buildOptions) ?? buildExportArgs(doc, sequence.id, buildOptions);
      const startedAt = performance.now();
      setState({ kind: "running", jobId, progress: 0, startedAt, elapsedMs: 0 });
      const written = await api.exportStart(
        jobId,
        built.args,
        built.durationUs,
        (p) => {
          setState((s) => (s.kind === "running" && s.jobId === jobId ? { ...s, progress: p, elapsedMs: performance.now() - s.startedAt } : s));
        },
        built.parts,
        built.soundWindows,
      );
      const seconds = (performance.now() - startedAt) / 1000;
      const review: ReviewContext | null = countExportForReview()
        ? { container: output.container, codec: output.video?.codec ?? "audio", height: D.height, seconds: Math.round(seconds) }
        : null;
      setState({ kind: "done", path: written, seconds, review });
      writeLastExport({ presetId: form.presetId, output, size: form.size });
      toast.success("Video exported");
      if (useSettingsStore.getState().settings.revealAfterExport) revealInFolder(written).catch(() => undefined);
    } catch (e) {
      const text = errorText(e);
      setState(text === "Cancelled" ? { kind: "setup" } : { kind: "failed", error: text });
    }
  };
  const cancel = () => {
    if (prerender.current) prerender.current.abort();
    else if (state.kind === "running") api.cancelJob(state.jobId).catch((e: unknown) => toast.error(errorText(e)));
  };

  const header = (
    <DialogHeader>
      <DialogTitle>Export</DialogTitle>
      <DialogDescription>{sequence.name} · {formatDuration(length)}</DialogDescription>
    </DialogHeader>
  );

  if (state.kind === "done") {
    return (
      <Dialog open onOpenChange={onOpenChange}>
      <DialogContent className="max-w-xl">
        {header}
        <div className="flex flex-col items-center gap-2 py-6 text-center" data-testid="export-done">
          <Check className="h-10 w-10 text-emerald-400" aria-hidden />
          <p className="text-lg">Exported in {Math.max(1, Math.round(state.seconds))} s</p>
          <PathText path={state.path} />
        </div>
        {state.review && <RatingPrompt context={state.review} />}
        <DialogFooter>
          <Button variant="outline" onClick={() => revealInFolder(state.path).catch((e: unknown) => toast.error(errorText(e)))}>Show in folder</Button>
          <Button onClick={close}>Done</Button>
        </DialogFooter>
      </DialogContent>
      </Dialog>
    );
  }

  const estimate = problems.length === 0 ? `About ${formatBytes(estimateExportBytes(output, D.width, D.height, length / 1_000_000))}` : "—";
  const audioOnly = isAudioOnly(output.container);
  const preset = findPreset(form.presetId);
  const shapeDiffers = !!video && Math.abs(D.width / D.height - sequence.width / sequence.height) > 0.01;
  const percent = running ? Math.round(state.progress * 100) : 0;
  const left = running ? remainingSeconds(state.elapsedMs / 1000, state.progress) : null;
  const exportBlocked = !path || !known || problems.length > 0 || length === 0 || running;
  const fixedLabel = form.size.kind === "fixed" ? `Preset size ${form.size.width}×${form.size.height}` : null;
  const seqFps = fpsLabel(sequence.fps);

  return (
    <Dialog open onOpenChange={onOpenChange}>
    <DialogContent
      hideClose={running}
      className="h-[min(640px,90vh)] max-w-[860px] p-0"
      onEscapeKeyDown={(e) => running && e.preventDefault()}
      onInteractOutside={(e) => running && e.preventDefault()}
    >
      <div className="px-6 pt-6">{header}</div>
      {length === 0 ? (
        <p className="px-6 text-sm text-zinc-400">There's nothing on the timeline yet. Add some clips, then export.</p>
      ) : (
        <div className="flex min-h-0 flex-1 gap-4 px-6">
          <div className="flex w-[230px] shrink-0 flex-col gap-3 overflow-auto" aria-label="Presets">
            {!known && <BusyIndicator label="Checking your graphics card…" />}
            {form.presetId === "custom" && (
              <div className="rounded-md border border-zinc-600 bg-zinc-800 p-2" aria-current="true">
                <p className="text-sm font-medium">Custom</p>
                <p className="text-xs text-zinc-400">Your own settings, from the tabs on the right.</p>
              </div>
            )}
            {presetGroups.map((g) => (
              <div key={g} className="flex flex-col gap-1">
                <p className="text-xs font-semibold text-zinc-500 uppercase">{g}</p>
                {exportPresets.filter((p) => p.group === g).map((p) => (
                  <button
                    key={p.id} type="button" disabled={running || !known} onClick={() => pickPreset(p)} aria-pressed={form.presetId === p.id}
                    className={cn("rounded-md border p-2 text-left disabled:opacity-50", form.presetId === p.id ? "border-zinc-500 bg-zinc-800" : "border-transparent hover:bg-zinc-900")}
                  >
                    <span className="block text-sm">{p.label}</span>
                    <span className="line-clamp-2 block text-xs text-zinc-400">{p.description}</span>
                  </button>
                ))}
              </div>
            ))}
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-auto">
            <dl className="grid grid-cols-3 gap-2 text-sm">
              <div><dt className="text-xs text-zinc-500">Resolution</dt><dd>{audioOnly ? "Audio only" : `${D.width}×${D.height}`}</dd></div>
              <div><dt className="text-xs text-zinc-500">Format</dt><dd>{containers[output.container].label}{video ? ` · ${videoCodecLabels[video.codec]}` : ""}</dd></div>
              <div><dt className="text-xs text-zinc-500">Estimated size</dt><dd>{estimate}</dd></div>
            </dl>
            <Tabs value={tab} onValueChange={setTab}>
              <TabsList>
                <TabsTrigger value="output">Output</TabsTrigger>
                <TabsTrigger value="video" disabled={!known}>Video</TabsTrigger>
                <TabsTrigger value="audio" disabled={!known}>Audio</TabsTrigger>
              </TabsList>
              <TabsContent value="output" className="flex flex-col gap-3 pt-3">
                {!audioOnly && (
                  <Field orientation="horizontal">
                    <FieldLabel className="w-28 shrink-0">Resolution</FieldLabel>
                    <Select value={sizeKey(form.size)} onValueChange={pickSize} disabled={running}>
                      <SelectTrigger className="w-64" aria-label="Resolution"><SelectValue /></SelectTrigger>
                      <SelectContent>
                        <SelectItem value="sequence">Sequence size {sequence.width}×{sequence.height}</SelectItem>
                        {fixedLabel && <SelectItem value="fixed">{fixedLabel}</SelectItem>}
                        {shortSizes(sequence).map((s) => {
                          const px = exportPixelSize(sequence, s);
                          return <SelectItem key={sizeKey(s)} value={sizeKey(s)}>{exportHeightLabel(Number(sizeKey(s)))} {px.width}×{px.height}</SelectItem>;
                        })}
                      </SelectContent>
                    </Select>
                  </Field>
                )}
                {shapeDiffers && (
                  <p className="text-xs text-amber-300">The sequence is a different shape, so the picture gets bars. Change the sequence format for a full-frame result.</p>
                )}
                <OutputSettings part="format" output={output} onChange={edit} encoders={working} sequenceFpsLabel={seqFps} disabled={running} />
                <Field orientation="horizontal">
                  <FieldLabel className="w-28 shrink-0">Save to</FieldLabel>
                  <PathText path={path} />
                  <Button variant="outline" size="sm" disabled={running} onClick={() => void choosePath()}>{path ? "Change…" : "Choose…"}</Button>
                </Field>
                {preset && <p className="text-xs text-zinc-400">{preset.description}</p>}
              </TabsContent>
              <TabsContent value="video" className="pt-3">
                <OutputSettings part="video" output={output} onChange={edit} encoders={working} sequenceFpsLabel={seqFps} disabled={running} />
              </TabsContent>
              <TabsContent value="audio" className="pt-3">
                <OutputSettings part="audio" output={output} onChange={edit} encoders={working} sequenceFpsLabel={seqFps} disabled={running} />
              </TabsContent>
            </Tabs>
            {problems.length > 0 && (
              <Alert variant="destructive" role="alert" data-testid="export-problems">
                <AlertDescription>{problems.join(" ")}</AlertDescription>
              </Alert>
            )}
            {state.kind === "failed" && (
              <Alert variant="destructive" data-testid="export-failed">
                <AlertTitle>Something went wrong</AlertTitle>
                <AlertDescription className="max-h-32 overflow-auto whitespace-pre-wrap">{state.error}</AlertDescription>
              </Alert>
            )}
          </div>
        </div>
      )}
      <DialogFooter className="items-center border-t border-zinc-800 px-6 py-4">
        {running ? (
          <>
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <div className="h-2 overflow-hidden rounded bg-zinc-800" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
                <div className="h-full bg-emerald-500 transition-[width]" style={{ width: `${percent}%` }} />
              </div>
              <p className="text-xs text-zinc-400" data-testid="export-progress">
                {state.label ? `${state.label} · ${percent}%` : `${percent}%`} · {left === null ? "Starting…" : remainingText(left)}
              </p>
            </div>
            <BusyIndicator label="Exporting" className="sr-only" />
            <Button variant="outline" onClick={cancel}>Cancel</Button>
          </>
        ) : (
          <>
            <Button variant="ghost" onClick={close}>Close</Button>
            <Button disabled={exportBlocked} title={!path ? "Choose where to save it first" : undefined} onClick={() => void runExport()}>Export</Button>
          </>
        )}
      </DialogFooter>
    </DialogContent>
    </Dialog>
  );
}

/** Mounted once at the root: each opening of "export" starts the body afresh. */
export function ExportDialog() {
  const open = useUiStore((s) => s.dialog === "export");
  const [opening, setOpening] = useState(0);
  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setOpening((n) => n + 1);
  }
  return open ? <ExportDialogBody key={opening} /> : null;
}
