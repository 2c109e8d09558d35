// The export dialog's panes: the preset list, the output's summary and settings tabs, the footer with the
// progress of a running export, and the result of a finished one.
import type { ReactNode } from "react";
import { Check } from "lucide-react";
import {
  errorText,
  fpsLabel,
  toast,
  type Sequence,
  Alert,
  AlertDescription,
  AlertTitle,
  Button,
  DialogFooter,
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
import {
  exportPixelSize,
  remainingSeconds,
  remainingText,
  shortSizes,
  sizeKey,
  splitPath,
  type ExportChoice,
} from "./choice";
import type { ExportDialogState } from "./exportJob";
import {
  exportHeightLabel,
  exportPresets,
  isAudioOnly,
  presetGroups,
  containers,
  videoCodecLabels,
  type ExportOutput,
  type ExportPreset,
} from "./output";
import { OutputSettings } from "./OutputSettings";
import { RatingPrompt } from "./RatingPrompt";

export function PathText({ path }: { path: string | null }) {
  if (!path) return <span className="text-sm text-zinc-500">Not chosen yet</span>;
  const { folder, name } = splitPath(path);
  return (
    <span className="min-w-0 truncate text-sm" title={path} data-testid="export-path">
      <span className="text-zinc-500">{folder}</span>
      <span className="text-zinc-100">{name}</span>
    </span>
  );
}

/** "4 min" from a minute on, else "73 s" (at least 1 s). */
function spanText(seconds: number): string {
  return seconds >= 60 ? `${Math.round(seconds / 60)} min` : `${Math.max(1, Math.round(seconds))} s`;
}

/** How long an export took: with motion graphics rendered first, both times. */
export function doneText(seconds: number, renderSeconds: number | null): string {
  const exported = `${Math.max(1, Math.round(seconds))} s`;
  return renderSeconds === null
    ? `Exported in ${exported}`
    : `Rendered graphics in ${spanText(renderSeconds)}, exported in ${exported}`;
}

/** What a finished export shows: its time, where it went, the rating prompt, and the way to the file. */
export function ExportDone({
  state,
  header,
  close,
}: {
  state: Extract<ExportDialogState, { kind: "done" }>;
  header: ReactNode;
  close: () => void;
}) {
  return (
    <>
      {header}
      <div className="flex flex-col items-center gap-2 py-6 text-center" data-testid="export-done">
        <Check className="h-10 w-10 text-emerald-400" aria-hidden />
        <p className="text-lg">{doneText(state.seconds, state.renderSeconds)}</p>
        <PathText path={state.path} />
      </div>
      {state.review && <RatingPrompt context={state.review} />}
      <DialogFooter>
        <Button
          variant="outline"
          onClick={() => revealInFolder(state.path).catch((e: unknown) => toast.error(errorText(e)))}
        >
          Show in folder
        </Button>
        <Button onClick={close}>Done</Button>
      </DialogFooter>
    </>
  );
}

/** The presets by group, with "Custom" on top while the user's own settings are in use. */
export function PresetList({
  presetId,
  known,
  running,
  onPick,
}: {
  presetId: string;
  known: boolean;
  running: boolean;
  onPick: (p: ExportPreset) => void;
}) {
  return (
    <div className="flex w-[230px] shrink-0 flex-col gap-3 overflow-auto" aria-label="Presets">
      {!known && <BusyIndicator label="Checking your graphics card…" />}
      {presetId === "custom" && (
        <div className="rounded-md border border-zinc-600 bg-zinc-800 p-2" aria-current="true">
          <p className="text-sm font-medium">Custom</p>
          <p className="text-xs text-zinc-400">Your own settings, from the tabs on the right.</p>
        </div>
      )}
      {presetGroups.map((g) => (
        <div key={g} className="flex flex-col gap-1">
          <p className="text-xs font-semibold text-zinc-500 uppercase">{g}</p>
          {exportPresets
            .filter((p) => p.group === g)
            .map((p) => (
              <button
                key={p.id}
                type="button"
                disabled={running || !known}
                onClick={() => onPick(p)}
                aria-pressed={presetId === p.id}
                className={cn(
                  "rounded-md border p-2 text-left disabled:opacity-50",
                  presetId === p.id ? "border-zinc-500 bg-zinc-800" : "border-transparent hover:bg-zinc-900",
                )}
              >
                <span className="block text-sm">{p.label}</span>
                <span className="line-clamp-2 block text-xs text-zinc-400">{p.description}</span>
              </button>
            ))}
        </div>
      ))}
    </div>
  );
}

export type OutputPaneProps = {
  sequence: Sequence;
  form: ExportChoice;
  D: { width: number; height: number };
  estimate: string;
  tab: string;
  setTab: (tab: string) => void;
  known: boolean;
  running: boolean;
  encoders: string[];
  path: string | null;
  problems: string[];
  failure: string | null;
  edit: (o: ExportOutput) => void;
  pickSize: (key: string) => void;
  choosePath: () => void;
  preset: ExportPreset | undefined;
};

/** The chosen output: its summary, the output, video and audio tabs, and what stands in the export's way. */
export function OutputPane({
  sequence,
  form,
  D,
  estimate,
  tab,
  setTab,
  known,
  running,
  encoders,
  path,
  problems,
  failure,
  edit,
  pickSize,
  choosePath,
  preset,
}: OutputPaneProps) {
  const { output } = form;
  const video = output.video;
  const audioOnly = isAudioOnly(output.container);
  const shapeDiffers = !!video && Math.abs(D.width / D.height - sequence.width / sequence.height) > 0.01;
  const fixedLabel = form.size.kind === "fixed" ? `Preset size ${form.size.width}×${form.size.height}` : null;
  const seqFps = fpsLabel(sequence.fps);
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-auto">
      <dl className="grid grid-cols-3 gap-2 text-sm">
        <div>
          <dt className="text-xs text-zinc-500">Resolution</dt>
          <dd>{audioOnly ? "Audio only" : `${D.width}×${D.height}`}</dd>
        </div>
        <div>
          <dt className="text-xs text-zinc-500">Format</dt>
          <dd>
            {containers[output.container].label}
            {video ? ` · ${videoCodecLabels[video.codec]}` : ""}
          </dd>
        </div>
        <div>
          <dt className="text-xs text-zinc-500">Estimated size</dt>
          <dd>{estimate}</dd>
        </div>
      </dl>
      <Tabs value={tab} onValueChange={setTab}>
        <TabsList>
          <TabsTrigger value="output">Output</TabsTrigger>
          <TabsTrigger value="video" disabled={!known}>
            Video
          </TabsTrigger>
          <TabsTrigger value="audio" disabled={!known}>
            Audio
          </TabsTrigger>
        </TabsList>
        <TabsContent value="output" className="flex flex-col gap-3 pt-3">
          {!audioOnly && (
            <Field orientation="horizontal">
              <FieldLabel className="w-28 shrink-0">Resolution</FieldLabel>
              <Select value={sizeKey(form.size)} onValueChange={pickSize} disabled={running}>
                <SelectTrigger className="w-64" aria-label="Resolution">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  <SelectItem value="sequence">
                    Sequence size {sequence.width}×{sequence.height}
                  </SelectItem>
                  {fixedLabel && <SelectItem value="fixed">{fixedLabel}</SelectItem>}
                  {shortSizes(sequence).map((s) => {
                    const px = exportPixelSize(sequence, s);
                    return (
                      <SelectItem key={sizeKey(s)} value={sizeKey(s)}>
                        {exportHeightLabel(Number(sizeKey(s)))} {px.width}×{px.height}
                      </SelectItem>
                    );
                  })}
                </SelectContent>
              </Select>
            </Field>
          )}
          {shapeDiffers && (
            <p className="text-xs text-amber-300">
              The sequence is a different shape, so the picture gets bars. Change the sequence format for a full-frame
              result.
            </p>
          )}
          <OutputSettings
            part="format"
            output={output}
            onChange={edit}
            encoders={encoders}
            sequenceFpsLabel={seqFps}
            disabled={running}
          />
          <Field orientation="horizontal">
            <FieldLabel className="w-28 shrink-0">Save to</FieldLabel>
            <PathText path={path} />
            <Button variant="outline" size="sm" disabled={running} onClick={choosePath}>
              {path ? "Change…" : "Choose…"}
            </Button>
          </Field>
          {preset && <p className="text-xs text-zinc-400">{preset.description}</p>}
        </TabsContent>
        <TabsContent value="video" className="pt-3">
          <OutputSettings
            part="video"
            output={output}
            onChange={edit}
            encoders={encoders}
            sequenceFpsLabel={seqFps}
            disabled={running}
          />
        </TabsContent>
        <TabsContent value="audio" className="pt-3">
          <OutputSettings
            part="audio"
            output={output}
            onChange={edit}
            encoders={encoders}
            sequenceFpsLabel={seqFps}
            disabled={running}
          />
        </TabsContent>
      </Tabs>
      {problems.length > 0 && (
        <Alert variant="destructive" role="alert" data-testid="export-problems">
          <AlertDescription>{problems.join(" ")}</AlertDescription>
        </Alert>
      )}
      {failure !== null && (
        <Alert variant="destructive" data-testid="export-failed">
          <AlertTitle>Something went wrong</AlertTitle>
          <AlertDescription className="max-h-32 overflow-auto whitespace-pre-wrap">{failure}</AlertDescription>
        </Alert>
      )}
    </div>
  );
}

/** The footer: Close and Export, or while an export runs its progress, the time left and Cancel. */
export function ExportFooter({
  state,
  blocked,
  close,
  start,
  cancel,
}: {
  state: ExportDialogState;
  /** Why Export can't be pressed, shown under it; null when it can. */
  blocked: string | null;
  close: () => void;
  start: () => void;
  cancel: () => void;
}) {
  const running = state.kind === "running";
  const percent = running ? Math.round(state.progress * 100) : 0;
  const left = running ? remainingSeconds(state.elapsedMs / 1000, state.progress) : null;
  return (
    <DialogFooter className="items-center border-t border-zinc-800 px-6 py-4">
      {running ? (
        <>
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <div
              className="h-2 overflow-hidden rounded bg-zinc-800"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
            >
              <div className="h-full bg-emerald-500 transition-[width]" style={{ width: `${percent}%` }} />
            </div>
            <p className="text-xs text-zinc-400" data-testid="export-progress">
              {state.label ? `${state.label} · ${percent}%` : `${percent}%`} ·{" "}
              {left === null ? "Starting…" : remainingText(left)}
            </p>
          </div>
          <BusyIndicator label="Exporting" className="sr-only" />
          <Button variant="outline" onClick={cancel}>
            Cancel
          </Button>
        </>
      ) : (
        <>
          {blocked && (
            <p className="mr-auto text-xs text-zinc-400" data-testid="export-blocked">
              {blocked}
            </p>
          )}
          <Button variant="ghost" onClick={close}>
            Close
          </Button>
          <Button disabled={blocked !== null} onClick={start}>
            Export
          </Button>
        </>
      )}
    </DialogFooter>
  );
}
