// The export dialog: a preset or the user's own output settings, the size and where to save, then the
// export with its progress, cancel, and the result.
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";
import {
  api,
  useSettingsStore,
  type Settings,
  useActiveSequence,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  errorText,
  formatDuration,
  sequenceEnd,
  toast,
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
} from "@/foundations";
import {
  defaultFileName,
  exportPixelSize,
  formatBytes,
  presetSize,
  readLastExport,
  shortSizes,
  sizeKey,
  type ExportSize,
} from "./choice";
import { availableEncoders } from "./encoders";
import { runExportJob, type ExportDialogState } from "./exportJob";
import { ExportDone, ExportFooter, OutputPane, PresetList } from "./ExportPanes";
import {
  estimateExportBytes,
  exportPresets,
  findPreset,
  isEncoderName,
  isHevcEncoder,
  isIntermediateCodec,
  outputProblems,
  type ExportOutput,
  type ExportPreset,
} from "./output";
import { familyEncoder } from "./OutputSettings";

export type { ExportDialogState } from "./exportJob";

type Form = { presetId: string; output: ExportOutput; size: ExportSize };

const firstPreset = exportPresets[0] as ExportPreset;

/** The preset's output with a working encoder, and for "match" the preferred quality. */
export function applyPreset(
  preset: ExportPreset,
  encoders: readonly string[],
  setting: Pick<Settings, "exportEncoder" | "exportQuality">,
): Form {
  let output = preset.output;
  const v = output.video;
  if (v && (v.codec === "h264" || v.codec === "hevc")) {
    const preferred =
      v.codec === "h264" && encoders.includes(setting.exportEncoder) && !isHevcEncoder(setting.exportEncoder)
        ? setting.exportEncoder
        : null;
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

/**
 * The encoders this computer has, the restored choice and where to save, fetched as the dialog opens. A choice
 * the user makes meanwhile (a size, a format, a path: the encoder check takes seconds) stays: the restored one
 * and the saved target apply only where the user has chosen nothing yet.
 */
function useExportSetup(ready: boolean, setState: (state: ExportDialogState) => void) {
  const [form, setFormState] = useState<Form>({
    presetId: firstPreset.id,
    output: firstPreset.output,
    size: presetSize(firstPreset.size),
  });
  const [encoders, setEncoders] = useState<string[] | null>(null);
  const [path, setPathState] = useState<string | null>(null);
  // What the user has chosen (the form, the path), and the form as it is now for the check's answer.
  const chose = useRef({ form: false, path: false });
  const current = useRef(form);
  useEffect(() => {
    current.current = form;
  }, [form]);
  const setForm = useCallback((next: SetStateAction<Form>) => {
    chose.current.form = true;
    setFormState(next);
  }, []);
  const setPath = useCallback((next: string | null) => {
    chose.current.path = true;
    setPathState(next);
  }, []);
  const retarget = useCallback(async (at: string | null, container: string) => {
    if (!at || endsWithExt(at, container)) return;
    try {
      setPathState(await api.exportTargetExtension(container));
    } catch {
      setPathState(null);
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
        setEncoders(list);
        if (!chose.current.form) {
          const restored = restoreChoice(list, settings);
          current.current = restored;
          setFormState(restored);
        }
        if (chose.current.path) return;
        let saved: string | null;
        try {
          saved = await api.exportTarget();
        } catch {
          saved = null;
        }
        if (!live || chose.current.path) return;
        // The container as it is now: the user may have changed it while the target was asked.
        const container = current.current.output.container;
        if (saved && endsWithExt(saved, container)) setPathState(saved);
        else {
          try {
            const moved = await api.exportTargetExtension(container);
            if (live && !chose.current.path) setPathState(moved);
          } catch {
            if (live && !chose.current.path) setPathState(null);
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
  }, [ready, setState]);
  return { form, setForm, encoders, path, setPath, retarget };
}

/** The last part of a path, either slash. */
const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/**
 * An export the backend is running that this page did not start (the page was reloaded meanwhile): shown as
 * running, with its progress asked for every half second, until it ends.
 */
function useRunningExport(
  ready: boolean,
  state: ExportDialogState,
  setState: Dispatch<SetStateAction<ExportDialogState>>,
) {
  useEffect(() => {
    if (!ready) return;
    let live = true;
    api.exportRunning().then(
      (r) => {
        if (live && r)
          setState((s) =>
            s.kind === "running"
              ? s
              : {
                  kind: "running",
                  jobId: r.jobId,
                  progress: r.progress,
                  startedAt: performance.now(),
                  elapsedMs: 0,
                  attached: true,
                },
          );
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [ready, setState]);
  const attached = state.kind === "running" && state.attached === true ? state.jobId : null;
  useEffect(() => {
    if (!attached) return;
    const timer = setInterval(() => {
      api.exportRunning().then(
        (r) =>
          setState((s) => {
            if (s.kind !== "running" || s.jobId !== attached) return s;
            if (!r || r.jobId !== attached) return { kind: "setup" };
            return { ...s, progress: r.progress, elapsedMs: performance.now() - s.startedAt };
          }),
        () => undefined,
      );
    }, 500);
    return () => clearInterval(timer);
  }, [attached, setState]);
}

function ExportDialogBody() {
  const doc = useProjectStore((s) => s.doc);
  const info = useProjectStore((s) => s.info);
  const sequence = useActiveSequence();
  const close = useUiStore((s) => s.closeDialog);
  const [state, setState] = useState<ExportDialogState>({ kind: "setup" });
  const [tab, setTab] = useState("output");
  // Set while the motion graphics are being rendered: Cancel aborts that rather than the export job.
  const prerender = useRef<AbortController | null>(null);
  const settings = useSettingsStore((s) => s.settings);
  const ready = doc !== null && info !== null && sequence !== null;
  const { form, setForm, encoders, path, setPath, retarget } = useExportSetup(ready, setState);
  // The path the save dialog answered: it asked before replacing a file there itself.
  const [picked, setPicked] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  useRunningExport(ready, state, setState);

  const length = sequence ? sequenceEnd(sequence) : 0;
  const D = useMemo(
    () => (sequence ? exportPixelSize(sequence, form.size) : { width: 0, height: 0 }),
    [sequence, form.size],
  );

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
    const size: ExportSize =
      key === "sequence"
        ? { kind: "sequence" }
        : key === "fixed"
          ? form.size
          : (shortSizes(sequence).find((s) => sizeKey(s) === key) ?? form.size);
    setForm((f) => ({ ...f, size, presetId: "custom" }));
  };

  const choosePath = async () => {
    try {
      const name = defaultFileName(info.name, sequence.name, output.container);
      const chosen = await api.exportPickPath(name, settings.exportFolder || null, output.container);
      if (chosen) {
        setPath(chosen);
        setPicked(chosen);
      }
    } catch (e) {
      setState({ kind: "failed", error: errorText(e) });
    }
  };

  const runExport = async (replace = false) => {
    if (!path) return;
    setConfirming(false);
    // An export replaces the file at its target: asked first, unless the save dialog just asked.
    if (!replace && path !== picked) {
      const exists = await api.exportTargetExists().catch(() => false);
      if (exists) {
        setConfirming(true);
        return;
      }
    }
    await runExportJob({ doc, sequence, D, choice: form }, setState, prerender);
  };
  const cancel = () => {
    if (prerender.current) prerender.current.abort();
    else if (state.kind === "running") api.cancelJob(state.jobId).catch((e: unknown) => toast.error(errorText(e)));
  };

  const header = (
    <DialogHeader>
      <DialogTitle>Export</DialogTitle>
      <DialogDescription>
        {sequence.name} · {formatDuration(length)}
      </DialogDescription>
    </DialogHeader>
  );

  if (state.kind === "done") {
    return (
      <Dialog open onOpenChange={onOpenChange}>
        <DialogContent className="max-w-xl">
          <ExportDone state={state} header={header} close={close} />
        </DialogContent>
      </Dialog>
    );
  }

  const estimate =
    problems.length === 0
      ? `About ${formatBytes(estimateExportBytes(output, D.width, D.height, length / 1_000_000))}`
      : "—";
  const exportBlocked = running
    ? null
    : length === 0
      ? "There's nothing on the timeline to export."
      : !known
        ? "Checking your graphics card…"
        : problems.length > 0
          ? "Change the settings above first."
          : !path
            ? "Choose where to save it first"
            : null;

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
          <p className="px-6 text-sm text-zinc-400">
            There's nothing on the timeline yet. Add some clips, then export.
          </p>
        ) : (
          <div className="flex min-h-0 flex-1 gap-4 px-6">
            <PresetList presetId={form.presetId} known={known} running={running} onPick={pickPreset} />
            <OutputPane
              sequence={sequence}
              form={form}
              D={D}
              estimate={estimate}
              tab={tab}
              setTab={setTab}
              known={known}
              running={running}
              encoders={working}
              path={path}
              problems={problems}
              failure={state.kind === "failed" ? state.error : null}
              edit={edit}
              pickSize={pickSize}
              choosePath={() => void choosePath()}
              preset={findPreset(form.presetId)}
            />
          </div>
        )}
        {confirming && path && (
          <div
            className="mx-6 flex items-center gap-3 rounded border border-amber-700 bg-amber-950/40 px-3 py-2"
            role="alertdialog"
            aria-label="Replace the file"
          >
            <p className="flex-1 text-sm">Replace “{fileName(path)}”?</p>
            <Button variant="ghost" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button onClick={() => void runExport(true)}>Replace</Button>
          </div>
        )}
        <ExportFooter
          state={state}
          blocked={exportBlocked}
          close={close}
          start={() => void runExport()}
          cancel={cancel}
        />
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
