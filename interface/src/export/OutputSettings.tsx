// The editor of an export's output: format, video (codec, profile or encoder, rate, 10-bit, frame rate) and
// audio (codec, bitrate, sample rate, channels).
import {
  Field,
  FieldLabel,
  Input,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
} from "@/foundations";
import {
  audioBitrates,
  audioCodecLabels,
  containerIds,
  containers,
  defaultVideoOutput,
  dnxhrProfileIds,
  dnxhrProfileLabels,
  encoderLabel,
  frameRateOptions,
  isAudioOnly,
  isEncoderName,
  isHevcEncoder,
  isLosslessAudio,
  normaliseOutput,
  proresProfileIds,
  proresProfileLabels,
  videoCodecLabels,
  type AudioCodecId,
  type ContainerId,
  type DnxhrProfileId,
  type ExportOutput,
  type ProresProfileId,
  type Quality,
  type RateControl,
  type VideoCodecId,
  type VideoOutput,
} from "./output";

type Choice = { value: string; label: string; disabled?: boolean };

function Choose({
  label,
  value,
  choices,
  onChange,
  disabled,
}: {
  label: string;
  value: string;
  choices: Choice[];
  onChange: (v: string) => void;
  disabled?: boolean;
}) {
  return (
    <Field orientation="horizontal">
      <FieldLabel className="w-28 shrink-0">{label}</FieldLabel>
      <Select value={value} onValueChange={onChange} disabled={disabled}>
        <SelectTrigger className="w-64" aria-label={label}>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {choices.map((c) => (
            <SelectItem key={c.value} value={c.value} disabled={c.disabled}>
              {c.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Field>
  );
}

/** A whole number of megabits per second from 1 to 400; a non-number becomes 1. */
export function MbpsInput({
  value,
  onChange,
  disabled,
  label,
}: {
  value: number;
  onChange: (v: number) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <span className="inline-flex items-center gap-1">
      <Input
        type="number"
        min={1}
        max={400}
        step={1}
        value={value}
        disabled={disabled}
        aria-label={label}
        className="w-20"
        onChange={(e) => {
          const n = Number.parseFloat(e.target.value);
          onChange(Number.isFinite(n) ? Math.min(400, Math.max(1, Math.round(n))) : 1);
        }}
      />
      <span className="text-xs text-zinc-400">Mbps</span>
    </span>
  );
}

const qualityChoices: Choice[] = [
  { value: "max", label: "Maximum (near-lossless, very large)" },
  { value: "high", label: "High (large file)" },
  { value: "medium", label: "Medium" },
  { value: "small", label: "Small file" },
];

export function RateSettings({
  rate,
  onChange,
  disabled,
}: {
  rate: RateControl;
  onChange: (r: RateControl) => void;
  disabled?: boolean;
}) {
  const r = rate.mode === "vbr" ? rate.targetMbps : rate.mode === "cbr" ? rate.mbps : 12;
  const switchMode = (mode: string) => {
    if (mode === "quality") onChange({ mode: "quality", quality: "high" });
    else if (mode === "vbr") onChange({ mode: "vbr", targetMbps: r, maxMbps: Math.round(r * 1.4) });
    else onChange({ mode: "cbr", mbps: r });
  };
  return (
    <>
      <Choose
        label="Bitrate"
        value={rate.mode}
        onChange={switchMode}
        disabled={disabled}
        choices={[
          { value: "quality", label: "Constant quality (best for most)" },
          { value: "vbr", label: "VBR: target and maximum bitrate" },
          { value: "cbr", label: "CBR: fixed bitrate (streaming)" },
        ]}
      />
      {rate.mode === "quality" && (
        <Choose
          label="Quality"
          value={rate.quality}
          choices={qualityChoices}
          disabled={disabled}
          onChange={(q) => onChange({ mode: "quality", quality: q as Quality })}
        />
      )}
      {rate.mode === "vbr" && (
        <Field orientation="horizontal">
          <FieldLabel className="w-28 shrink-0">Target / max</FieldLabel>
          <MbpsInput
            label="Target bitrate"
            value={rate.targetMbps}
            disabled={disabled}
            onChange={(v) => onChange({ ...rate, targetMbps: v })}
          />
          <MbpsInput
            label="Maximum bitrate"
            value={rate.maxMbps}
            disabled={disabled}
            onChange={(v) => onChange({ ...rate, maxMbps: v })}
          />
        </Field>
      )}
      {rate.mode === "cbr" && (
        <Field orientation="horizontal">
          <FieldLabel className="w-28 shrink-0">Rate</FieldLabel>
          <MbpsInput
            label="Bitrate"
            value={rate.mbps}
            disabled={disabled}
            onChange={(v) => onChange({ mode: "cbr", mbps: v })}
          />
        </Field>
      )}
    </>
  );
}

/** The first working encoder of a codec's family, or null when none works. */
export function familyEncoder(codec: "h264" | "hevc", encoders: readonly string[]): string | null {
  return encoders.find((e) => isHevcEncoder(e) === (codec === "hevc")) ?? null;
}

type Part = "format" | "video" | "audio" | "all";
type Props = {
  output: ExportOutput;
  onChange: (o: ExportOutput) => void;
  encoders: readonly string[];
  sequenceFpsLabel: string;
  disabled?: boolean;
  part?: Part;
};

export function OutputSettings({ output, onChange, encoders, sequenceFpsLabel, disabled, part = "all" }: Props) {
  const c = containers[output.container];
  const video = output.video;
  const setVideo = (v: Partial<VideoOutput>) => video && onChange({ ...output, video: { ...video, ...v } });
  const hevcWorks = encoders.some(isHevcEncoder);

  const format = (
    <Choose
      label="Format"
      value={output.container}
      disabled={disabled}
      choices={containerIds.map((id) => ({ value: id, label: containers[id].label }))}
      onChange={(id) =>
        onChange(
          normaliseOutput({ ...output, container: id as ContainerId, video: output.video ?? defaultVideoOutput }),
        )
      }
    />
  );

  const videoPart = !video ? (
    <p className="text-sm text-zinc-400">{c.label} is audio only: there are no video settings.</p>
  ) : (
    <>
      <Choose
        label="Codec"
        value={video.codec}
        disabled={disabled}
        choices={c.video.map((v) => ({ value: v, label: videoCodecLabels[v], disabled: v === "hevc" && !hevcWorks }))}
        onChange={(v) => {
          const codec = v as VideoCodecId;
          const found = codec === "h264" || codec === "hevc" ? familyEncoder(codec, encoders) : null;
          setVideo({ codec, ...(found && isEncoderName(found) ? { encoder: found } : {}) });
        }}
      />
      {video.codec === "prores" && (
        <Choose
          label="Profile"
          value={video.proresProfile}
          disabled={disabled}
          onChange={(v) => setVideo({ proresProfile: v as ProresProfileId })}
          choices={proresProfileIds.map((id) => ({ value: id, label: proresProfileLabels[id].label }))}
        />
      )}
      {video.codec === "dnxhr" && (
        <Choose
          label="Profile"
          value={video.dnxhrProfile}
          disabled={disabled}
          onChange={(v) => setVideo({ dnxhrProfile: v as DnxhrProfileId })}
          choices={dnxhrProfileIds.map((id) => ({ value: id, label: dnxhrProfileLabels[id].label }))}
        />
      )}
      {(video.codec === "h264" || video.codec === "hevc") && (
        <>
          <Choose
            label="Encoder"
            value={video.encoder}
            disabled={disabled}
            choices={Array.from(
              new Set([video.encoder, ...encoders.filter((e) => isHevcEncoder(e) === (video.codec === "hevc"))]),
            ).map((e) => ({
              value: e,
              label: encoderLabel(e),
              disabled: !encoders.includes(e),
            }))}
            onChange={(e) => isEncoderName(e) && setVideo({ encoder: e })}
          />
          <RateSettings rate={video.rate} disabled={disabled} onChange={(rate) => setVideo({ rate })} />
        </>
      )}
      {video.codec === "hevc" && (
        <Field orientation="horizontal">
          <FieldLabel className="w-28 shrink-0" htmlFor="export-10bit">
            10-bit
          </FieldLabel>
          <Switch
            id="export-10bit"
            checked={video.tenBit}
            disabled={disabled}
            onCheckedChange={(on) => setVideo({ tenBit: on })}
          />
          <span className="text-xs text-zinc-400">More room for colour grading. Some phones can't play it.</span>
        </Field>
      )}
      <Choose
        label="Frame rate"
        value={output.fps ?? "same"}
        disabled={disabled}
        choices={[
          { value: "same", label: `Same as sequence (${sequenceFpsLabel})` },
          ...frameRateOptions.map((o) => ({ value: o.value, label: o.label })),
        ]}
        onChange={(v) => onChange(normaliseOutput({ ...output, fps: v === "same" ? null : v }))}
      />
    </>
  );

  const a = output.audio;
  const setAudio = (patch: Partial<ExportOutput["audio"]>) =>
    onChange(normaliseOutput({ ...output, audio: { ...a, ...patch } }));
  const audioPart = (
    <>
      <Choose
        label="Codec"
        value={a.codec}
        disabled={disabled}
        onChange={(v) => setAudio({ codec: v as AudioCodecId })}
        choices={c.audio.map((v) => ({ value: v, label: audioCodecLabels[v] }))}
      />
      {(a.codec === "aac" || a.codec === "mp3") && (
        <Choose
          label="Bitrate"
          value={String(a.bitrateK)}
          disabled={disabled}
          onChange={(v) => setAudio({ bitrateK: Number(v) })}
          choices={Array.from(new Set([a.bitrateK, ...audioBitrates])).map((n) => ({
            value: String(n),
            label: `${n} kbps`,
          }))}
        />
      )}
      <Choose
        label="Sample rate"
        value={String(a.sampleRate)}
        disabled={disabled}
        onChange={(v) => setAudio({ sampleRate: Number(v) as 96000 | 48000 | 44100 })}
        choices={[
          ...(isLosslessAudio(a.codec) ? [{ value: "96000", label: "96 kHz" }] : []),
          { value: "48000", label: "48 kHz" },
          { value: "44100", label: "44.1 kHz" },
        ]}
      />
      <Choose
        label="Channels"
        value={String(a.channels)}
        disabled={disabled}
        onChange={(v) => setAudio({ channels: v === "1" ? 1 : 2 })}
        choices={[
          { value: "2", label: "Stereo" },
          { value: "1", label: "Mono" },
        ]}
      />
    </>
  );

  if (part === "format") return format;
  if (part === "video") return <div className="flex flex-col gap-3">{videoPart}</div>;
  if (part === "audio") return <div className="flex flex-col gap-3">{audioPart}</div>;
  return (
    <div className="flex flex-col gap-3 rounded-md border border-zinc-800 p-3">
      {format}
      <h3 className="text-sm font-medium">Video</h3>
      {isAudioOnly(output.container) ? (
        <p className="text-sm text-zinc-400">{c.label} is audio only: there are no video settings.</p>
      ) : (
        videoPart
      )}
      <h3 className="text-sm font-medium">Audio</h3>
      {audioPart}
    </div>
  );
}
