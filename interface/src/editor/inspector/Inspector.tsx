// The inspector tab: the selected clip's timing, speed, sound, fades, fit, look and transform. Each change
// is one clip edit and one undo step: a typed number is committed once, on Enter or when the field is left.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  type Asset,
  type Clip,
  type LookId,
  type Sequence,
  type TrackKind,
  lookIds,
  useActiveSequence,
  useProjectStore,
  useUiStore,
  clipTransform,
  findClip,
  Label,
  Switch,
  cn,
  looks,
} from "@/foundations";
import { MotionInspector } from "../motion/MotionInspector";
import { findTemplate } from "@/motion";
import { updateClipField, updateClipTiming, type ClipField } from "../commands";
import { runEdit } from "../run";

const sec = (us: number) => Number((us / 1_000_000).toFixed(3));
const pct = (fraction: number) => Number((fraction * 100).toFixed(2));

/** What a number field's text commits: a finite number within its bounds, or null (nothing is changed). */
export function fieldValue(text: string, min?: number, max?: number): number | null {
  if (text.trim() === "") return null;
  const v = Number(text);
  if (!Number.isFinite(v) || (min !== undefined && v < min) || (max !== undefined && v > max)) return null;
  return v;
}

const plain = (n: number) => String(Number(n.toFixed(3)));

/** The accepted range of a number field in words, with its unit: "0.25 to 4 ×", "at least 0 s". */
export function rangeText(min?: number, max?: number, unit?: string): string {
  const u = unit ? (unit === "×" || unit === "%" ? unit : ` ${unit}`) : "";
  if (min !== undefined && max !== undefined) return `${plain(min)}${u} to ${plain(max)}${u}`;
  if (min !== undefined) return `at least ${plain(min)}${u}`;
  if (max !== undefined) return `at most ${plain(max)}${u}`;
  return "any number";
}

/** Why a number field's text can't be committed, or null when it can (an empty field only goes back). */
export function fieldProblem(text: string, label: string, min?: number, max?: number, unit?: string): string | null {
  if (text.trim() === "") return null;
  const v = Number(text);
  if (!Number.isFinite(v)) return `"${text.trim()}" isn't a number. ${label} takes ${rangeText(min, max, unit)}.`;
  if ((min !== undefined && v < min) || (max !== undefined && v > max))
    return `${label} takes ${rangeText(min, max, unit)}.`;
  return null;
}

/**
 * A number field that shows the document's value until it is edited, and commits the typed value once: on
 * Enter or when it loses focus. Escape, or an empty or out-of-range entry, puts the document's value back.
 */
function NumberField(props: {
  label: string;
  value: number;
  min?: number;
  max?: number;
  suffix?: string;
  onCommit: (v: number) => void;
  testId?: string;
}) {
  const { label, value, min, max, suffix, onCommit, testId } = props;
  // The text being typed; null while the field shows the document's value.
  const [draft, setDraft] = useState<string | null>(null);
  // Why the last entry was refused, shown under the field until the next entry.
  const [problem, setProblem] = useState<string | null>(null);
  const [focused, setFocused] = useState(false);
  const id = `insp-${label.replace(/\W+/g, "-").toLowerCase()}`;
  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    setProblem(fieldProblem(draft, label, min, max, suffix));
    const v = fieldValue(draft, min, max);
    if (v !== null && v !== value) onCommit(v);
  };
  // A field taken away while it holds a typed value (the timeline changes the selection on pointer-down,
  // before the field would lose focus) commits that value as leaving it would.
  const latest = useRef(commit);
  useLayoutEffect(() => {
    latest.current = commit;
  });
  useEffect(() => () => latest.current(), []);
  const range = rangeText(min, max, suffix);
  return (
    <div className="flex flex-col gap-0.5">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={id} className="text-xs text-zinc-400">
          {label}
        </Label>
        <div className="flex items-center gap-1">
          <input
            id={id}
            data-testid={testId}
            type="text"
            inputMode="decimal"
            title={`${label}: ${range}`}
            aria-invalid={problem !== null || undefined}
            aria-describedby={`${id}-note`}
            className={cn(
              "h-7 w-24 rounded border bg-zinc-900 px-2 text-right text-xs text-zinc-100",
              problem ? "border-amber-400" : "border-zinc-700",
            )}
            value={draft ?? String(value)}
            onChange={(e) => {
              setDraft(e.target.value);
              setProblem(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") commit();
              else if (e.key === "Escape") setDraft(null);
            }}
            onFocus={() => setFocused(true)}
            onBlur={() => {
              setFocused(false);
              commit();
            }}
          />
          <span className="w-5 text-xs text-zinc-500">{suffix}</span>
        </div>
      </div>
      <p
        id={`${id}-note`}
        data-testid={problem ? "field-problem" : undefined}
        role={problem ? "alert" : undefined}
        className={cn(
          "text-right text-[10px]",
          problem ? "text-amber-300" : "text-zinc-500",
          !problem && !focused && "sr-only",
        )}
      >
        {problem ?? range}
      </p>
    </div>
  );
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <fieldset className="flex flex-col gap-2 border-b border-zinc-800 pb-3">
      <legend className="mb-1 text-[11px] font-semibold tracking-wide text-zinc-500 uppercase">{title}</legend>
      {children}
    </fieldset>
  );
}

/**
 * The sections that apply to a clip. Pictures belong to clips on video tracks (a video's clip on an audio
 * track is only its sound). Sound belongs to audio files and videos with sound. Source in and speed belong
 * to files that play in time: a still or a motion graphic has neither (nor sound).
 */
export function inspectorSections(
  asset: Pick<Asset, "kind" | "probe"> | undefined,
  trackKind: TrackKind,
): { visual: boolean; sound: boolean; media: boolean } {
  const media = asset?.kind === "video" || asset?.kind === "audio";
  const sound = asset?.kind === "audio" || (asset?.kind === "video" && asset.probe?.hasAudio === true);
  return { visual: trackKind === "video" && asset?.kind !== "audio", sound, media };
}

export function Inspector() {
  const seq = useActiveSequence();
  const selection = useUiStore((s) => s.selection);
  const first = selection[0];
  const found = seq && first !== undefined ? findClip(seq, first) : null;
  // A selected clip that an undo or a delete took away leaves nothing to adjust: the inspector clears.
  if (!seq || !found) {
    return (
      <div data-testid="inspector" className="p-4 text-sm text-zinc-500">
        Select a clip on the timeline to adjust it.
      </div>
    );
  }
  // Keyed by clip: a field being typed in never commits to another clip.
  return (
    <ClipInspector
      key={found.clip.id}
      seq={seq}
      clip={found.clip}
      trackKind={found.track.kind}
      single={selection.length === 1}
    />
  );
}

function ClipInspector({
  seq,
  clip,
  trackKind,
  single,
}: {
  seq: Sequence;
  clip: Clip;
  trackKind: TrackKind;
  single: boolean;
}) {
  const asset = useProjectStore((s) => s.doc?.assets[clip.assetId]);
  const set = <F extends ClipField>(field: F, value: Clip[F] | null) =>
    runEdit(updateClipField(seq, clip.id, field, value));
  const timing = (field: "startUs" | "durationUs" | "sourceInUs", s: number) =>
    runEdit(updateClipTiming(seq, clip.id, field, s * 1_000_000));
  const t = clipTransform(clip);
  const { visual, sound, media } = inspectorSections(asset, trackKind);
  return (
    <div data-testid="inspector" className="flex flex-col gap-3 overflow-y-auto p-3 text-sm">
      <div className="truncate font-medium text-zinc-100" title={asset?.name}>
        {asset?.name ?? "Missing media"}
      </div>
      <Section title="Timing">
        <NumberField
          label="Start"
          suffix="s"
          value={sec(clip.startUs)}
          min={0}
          onCommit={(v) => timing("startUs", v)}
        />
        <NumberField
          label="Duration"
          suffix="s"
          value={sec(clip.durationUs)}
          min={0.001}
          onCommit={(v) => timing("durationUs", v)}
        />
        {media && (
          <>
            <NumberField
              label="Source in"
              suffix="s"
              value={sec(clip.sourceInUs)}
              min={0}
              onCommit={(v) => timing("sourceInUs", v)}
            />
            <NumberField
              label="Speed"
              suffix="×"
              value={clip.speed ?? 1}
              min={0.25}
              max={4}
              onCommit={(v) => set("speed", v)}
              testId="inspector-speed"
            />
          </>
        )}
      </Section>
      {single && asset?.kind === "motion" && asset.motion && findTemplate(asset.motion.template) && (
        <Section title="Motion graphic">
          <MotionInspector asset={asset} />
        </Section>
      )}
      {sound && (
        <Section title="Sound">
          <NumberField
            label="Gain"
            suffix="dB"
            value={clip.gainDb}
            min={-60}
            max={12}
            onCommit={(v) => set("gainDb", v)}
            testId="inspector-gain"
          />
          <div className="flex items-center justify-between">
            <Label htmlFor="insp-mute" className="text-xs text-zinc-400">
              Mute
            </Label>
            <Switch id="insp-mute" checked={clip.muted} onCheckedChange={(v) => set("muted", v)} />
          </div>
          <NumberField
            label="Fade in"
            suffix="s"
            value={sec(clip.fadeInUs)}
            min={0}
            onCommit={(v) => set("fadeInUs", Math.round(v * 1_000_000))}
          />
          <NumberField
            label="Fade out"
            suffix="s"
            value={sec(clip.fadeOutUs)}
            min={0}
            onCommit={(v) => set("fadeOutUs", Math.round(v * 1_000_000))}
          />
        </Section>
      )}
      {visual && (
        <Section title="Picture">
          <div className="flex items-center justify-between">
            <Label htmlFor="insp-fit" className="text-xs text-zinc-400">
              Fit
            </Label>
            <select
              id="insp-fit"
              className="h-7 rounded border border-zinc-700 bg-zinc-900 px-1 text-xs"
              value={clip.fit}
              onChange={(e) => set("fit", e.target.value as Clip["fit"])}
            >
              <option value="fit">Fit inside the frame</option>
              <option value="fill">Fill the frame</option>
            </select>
          </div>
          <div className="flex items-center justify-between">
            <Label htmlFor="insp-look" className="text-xs text-zinc-400">
              Look
            </Label>
            <select
              id="insp-look"
              data-testid="inspector-look"
              className="h-7 rounded border border-zinc-700 bg-zinc-900 px-1 text-xs"
              value={clip.look ?? ""}
              onChange={(e) => set("look", e.target.value ? (e.target.value as LookId) : null)}
            >
              <option value="">None</option>
              {lookIds.map((id) => (
                <option key={id} value={id}>
                  {looks[id].label}
                </option>
              ))}
            </select>
          </div>
          {/* Positions in per cent of the frame's width and height. */}
          <NumberField
            label="Position X"
            suffix="%"
            value={pct(t.x)}
            min={-300}
            max={300}
            onCommit={(v) => set("transform", { ...t, x: v / 100 })}
          />
          <NumberField
            label="Position Y"
            suffix="%"
            value={pct(t.y)}
            min={-300}
            max={300}
            onCommit={(v) => set("transform", { ...t, y: v / 100 })}
          />
          <NumberField
            label="Scale"
            suffix="×"
            value={t.scale}
            min={0.05}
            max={4}
            onCommit={(v) => set("transform", { ...t, scale: v })}
          />
        </Section>
      )}
    </div>
  );
}
