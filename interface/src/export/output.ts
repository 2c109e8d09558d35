// The export vocabulary: the output settings, the containers and the codecs each holds, the encoders, the
// FFmpeg options of every codec, quality and rate mode, the profiles, frame rates and sizes, the presets,
// the checks of a combination and the size estimate. Every value here is an enumeration or a checked number,
// so the options made from them never carry text from elsewhere.
import { z } from "zod";
import type { Sequence } from "@/foundations";

// ---- Identifiers ---------------------------------------------------------------------------------------

export const containerIds = ["mp4", "mov", "mkv", "wav", "mp3", "m4a"] as const;
export type ContainerId = (typeof containerIds)[number];

export const videoCodecIds = ["h264", "hevc", "prores", "dnxhr"] as const;
export type VideoCodecId = (typeof videoCodecIds)[number];

export const audioCodecIds = ["aac", "mp3", "pcm16", "pcm24", "flac"] as const;
export type AudioCodecId = (typeof audioCodecIds)[number];

export const qualityIds = ["max", "high", "medium", "small"] as const;
export type Quality = (typeof qualityIds)[number];

/** The encoders the backend tests, in its order; the only names an output may carry. */
export const encoderNames = [
  "h264_nvenc",
  "h264_qsv",
  "h264_amf",
  "h264_mf",
  "libx264",
  "hevc_nvenc",
  "hevc_qsv",
  "hevc_amf",
  "hevc_mf",
  "libx265",
] as const;
export type EncoderName = (typeof encoderNames)[number];

export const proresProfileIds = ["proxy", "lt", "standard", "hq", "4444", "4444xq"] as const;
export type ProresProfileId = (typeof proresProfileIds)[number];

export const dnxhrProfileIds = ["lb", "sq", "hq", "hqx", "444"] as const;
export type DnxhrProfileId = (typeof dnxhrProfileIds)[number];

// ---- Frame rates ---------------------------------------------------------------------------------------

/** The frame rates that can be chosen, after "Same as sequence". */
export const frameRateOptions = [
  { value: "24000/1001", label: "23.976" },
  { value: "24/1", label: "24" },
  { value: "25/1", label: "25" },
  { value: "30000/1001", label: "29.97" },
  { value: "30/1", label: "30" },
  { value: "50/1", label: "50" },
  { value: "60000/1001", label: "59.94" },
  { value: "60/1", label: "60" },
  { value: "100/1", label: "100" },
  { value: "120000/1001", label: "119.88" },
  { value: "120/1", label: "120 (for slow motion and high-refresh screens)" },
] as const;
const frameRateValues = frameRateOptions.map((o) => o.value) as [string, ...string[]];

// ---- The output settings -------------------------------------------------------------------------------

/** Megabits per second: what the rate editor allows, with room for its VBR maximum (target × 1.4). */
const mbpsSchema = z.number().finite().min(1).max(1000);

export const rateControlSchema = z.discriminatedUnion("mode", [
  z.object({ mode: z.literal("quality"), quality: z.enum(qualityIds) }),
  z.object({ mode: z.literal("vbr"), targetMbps: mbpsSchema, maxMbps: mbpsSchema }),
  z.object({ mode: z.literal("cbr"), mbps: mbpsSchema }),
]);
export type RateControl = z.infer<typeof rateControlSchema>;

export const videoOutputSchema = z.object({
  codec: z.enum(videoCodecIds),
  encoder: z.enum(encoderNames),
  rate: rateControlSchema,
  proresProfile: z.enum(proresProfileIds),
  dnxhrProfile: z.enum(dnxhrProfileIds),
  tenBit: z.boolean(),
});
export type VideoOutput = z.infer<typeof videoOutputSchema>;

export const sampleRates = [96000, 48000, 44100] as const;
export const audioBitrates = [128, 192, 256, 320] as const;

export const audioOutputSchema = z.object({
  codec: z.enum(audioCodecIds),
  bitrateK: z.number().int().min(32).max(640),
  sampleRate: z.union([z.literal(96000), z.literal(48000), z.literal(44100)]),
  channels: z.union([z.literal(2), z.literal(1)]),
});
export type AudioOutput = z.infer<typeof audioOutputSchema>;

export const exportOutputSchema = z.object({
  container: z.enum(containerIds),
  video: videoOutputSchema.nullable(),
  audio: audioOutputSchema,
  fps: z.enum(frameRateValues).nullable(),
});
export type ExportOutput = z.infer<typeof exportOutputSchema>;

export const defaultAudioOutput: AudioOutput = { codec: "aac", bitrateK: 192, sampleRate: 48000, channels: 2 };

export const defaultVideoOutput: VideoOutput = {
  codec: "h264",
  encoder: "libx264",
  rate: { mode: "quality", quality: "high" },
  proresProfile: "hq",
  dnxhrProfile: "hq",
  tenBit: false,
};

export const defaultExportOutput: ExportOutput = {
  container: "mp4",
  video: defaultVideoOutput,
  audio: defaultAudioOutput,
  fps: null,
};

// ---- Containers and codecs -----------------------------------------------------------------------------

export type ContainerInfo = {
  label: string;
  video: readonly VideoCodecId[];
  audio: readonly AudioCodecId[];
};

/** In the order of the Format list; the first codec of each list is the fallback. */
export const containers: Record<ContainerId, ContainerInfo> = {
  mp4: { label: "MP4", video: ["h264", "hevc"], audio: ["aac", "mp3"] },
  mov: { label: "QuickTime (MOV)", video: ["h264", "hevc", "prores", "dnxhr"], audio: ["aac", "pcm16", "pcm24"] },
  mkv: {
    label: "Matroska (MKV)",
    video: ["h264", "hevc", "prores", "dnxhr"],
    audio: ["aac", "mp3", "pcm16", "pcm24", "flac"],
  },
  wav: { label: "WAV (audio only)", video: [], audio: ["pcm16", "pcm24"] },
  mp3: { label: "MP3 (audio only)", video: [], audio: ["mp3"] },
  m4a: { label: "M4A / AAC (audio only)", video: [], audio: ["aac"] },
};

export function isAudioOnly(container: ContainerId): boolean {
  return containers[container].video.length === 0;
}

export const videoCodecLabels: Record<VideoCodecId, string> = {
  h264: "H.264",
  hevc: "HEVC (H.265)",
  prores: "Apple ProRes",
  dnxhr: "Avid DNxHR",
};

export function isIntermediateCodec(codec: VideoCodecId): boolean {
  return codec === "prores" || codec === "dnxhr";
}

export const audioCodecLabels: Record<AudioCodecId, string> = {
  aac: "AAC",
  mp3: "MP3",
  pcm16: "PCM 16-bit (uncompressed)",
  pcm24: "PCM 24-bit (uncompressed)",
  flac: "FLAC (lossless, smaller than PCM)",
};

export function isLosslessAudio(codec: AudioCodecId): boolean {
  return codec === "pcm16" || codec === "pcm24" || codec === "flac";
}

export const encoderLabels: Record<string, string> = {
  h264_nvenc: "NVIDIA GPU (NVENC)",
  hevc_nvenc: "NVIDIA GPU (NVENC)",
  h264_qsv: "Intel GPU (Quick Sync)",
  hevc_qsv: "Intel GPU (Quick Sync)",
  h264_amf: "AMD GPU (AMF)",
  hevc_amf: "AMD GPU (AMF)",
  h264_mf: "Windows Media Foundation",
  hevc_mf: "Windows Media Foundation",
  libx264: "CPU (x264)",
  libx265: "CPU (x265)",
};

/** An encoder's label, or its name when it has none. */
export function encoderLabel(name: string): string {
  return encoderLabels[name] ?? name;
}

export function isHevcEncoder(name: string): boolean {
  return name.startsWith("hevc_") || name === "libx265";
}

/** The names that are not HEVC encoders, in the given order. */
export function h264Encoders(names: readonly string[]): string[] {
  return names.filter((n) => !isHevcEncoder(n));
}

/** Whether a name is one of the encoders an output may carry. */
export function isEncoderName(name: string): name is EncoderName {
  return (encoderNames as readonly string[]).includes(name);
}

type Profile = { label: string; ffmpeg: string; pixFmt: string; mbps1080: number };

export const proresProfileLabels: Record<ProresProfileId, Profile> = {
  proxy: { label: "ProRes 422 Proxy", ffmpeg: "0", pixFmt: "yuv422p10le", mbps1080: 45 },
  lt: { label: "ProRes 422 LT", ffmpeg: "1", pixFmt: "yuv422p10le", mbps1080: 102 },
  standard: { label: "ProRes 422", ffmpeg: "2", pixFmt: "yuv422p10le", mbps1080: 147 },
  hq: { label: "ProRes 422 HQ", ffmpeg: "3", pixFmt: "yuv422p10le", mbps1080: 220 },
  "4444": { label: "ProRes 4444", ffmpeg: "4", pixFmt: "yuva444p10le", mbps1080: 330 },
  "4444xq": { label: "ProRes 4444 XQ (highest)", ffmpeg: "5", pixFmt: "yuva444p10le", mbps1080: 500 },
};

export const dnxhrProfileLabels: Record<DnxhrProfileId, Profile> = {
  lb: { label: "DNxHR LB (low bandwidth)", ffmpeg: "dnxhr_lb", pixFmt: "yuv422p", mbps1080: 45 },
  sq: { label: "DNxHR SQ (standard)", ffmpeg: "dnxhr_sq", pixFmt: "yuv422p", mbps1080: 145 },
  hq: { label: "DNxHR HQ (high)", ffmpeg: "dnxhr_hq", pixFmt: "yuv422p", mbps1080: 220 },
  hqx: { label: "DNxHR HQX (10-bit)", ffmpeg: "dnxhr_hqx", pixFmt: "yuv422p10le", mbps1080: 220 },
  "444": { label: "DNxHR 444 (10-bit 4:4:4)", ffmpeg: "dnxhr_444", pixFmt: "yuv444p10le", mbps1080: 440 },
};

// ---- Sizes ---------------------------------------------------------------------------------------------

type Frame = Pick<Sequence, "width" | "height">;

/** The short sides that can be chosen: 8K only for a sequence whose short side is at least 2160. */
export function exportHeights(sequence: Frame): number[] {
  const base = [2160, 1440, 1080, 720];
  return Math.min(sequence.width, sequence.height) >= 2160 ? [4320, ...base] : base;
}

export function exportHeightLabel(px: number): string {
  if (px === 4320) return "8K";
  if (px === 2160) return "4K";
  return `${px}p`;
}

const even = (v: number) => Math.max(2, Math.round(v / 2) * 2);

/** The sequence's size, or its size scaled so that its short side is `short`, both sides even. */
export function scaledSize(sequence: Frame, short: number | null): { width: number; height: number } {
  if (short === null) return { width: sequence.width, height: sequence.height };
  const f = short / Math.min(sequence.width, sequence.height);
  return { width: even(sequence.width * f), height: even(sequence.height * f) };
}

// ---- Presets -------------------------------------------------------------------------------------------

export type PresetSize = "720p" | "sequence" | { width: number; height: number };
export type ExportPreset = {
  id: string;
  label: string;
  group: string;
  description: string;
  size: PresetSize;
  output: ExportOutput;
};

export const presetGroups = ["Web and social", "Master and editing", "Audio"] as const;

const withVideo = (video: Partial<VideoOutput>): VideoOutput => ({ ...defaultVideoOutput, ...video });
const withAudio = (audio: Partial<AudioOutput>): AudioOutput => ({ ...defaultAudioOutput, ...audio });
const output = (o: Partial<ExportOutput>): ExportOutput => ({ ...defaultExportOutput, ...o });
const vbr = (targetMbps: number, maxMbps: number): RateControl => ({ mode: "vbr", targetMbps, maxMbps });

export const exportPresets: readonly ExportPreset[] = [
  {
    id: "match-720p",
    label: "H.264 720p",
    group: "Web and social",
    description: "Small and quick to share.",
    size: "720p",
    output: output({ video: withVideo({ rate: { mode: "quality", quality: "medium" } }) }),
  },
  {
    id: "match",
    label: "H.264, match sequence",
    group: "Web and social",
    description: "The sequence's own size and frame rate, high quality.",
    size: "sequence",
    output: defaultExportOutput,
  },
  {
    id: "youtube-1080",
    label: "YouTube 1080p",
    group: "Web and social",
    description: "1920×1080, H.264 VBR 12 Mbps, AAC 320 kbps.",
    size: { width: 1920, height: 1080 },
    output: output({ video: withVideo({ rate: vbr(12, 16) }), audio: withAudio({ bitrateK: 320 }) }),
  },
  {
    id: "youtube-4k",
    label: "YouTube 4K",
    group: "Web and social",
    description: "3840×2160, HEVC VBR 45 Mbps, AAC 320 kbps.",
    size: { width: 3840, height: 2160 },
    output: output({
      video: withVideo({ codec: "hevc", encoder: "libx265", rate: vbr(45, 60) }),
      audio: withAudio({ bitrateK: 320 }),
    }),
  },
  {
    id: "reels",
    label: "Reels / Shorts / TikTok",
    group: "Web and social",
    description: "1080×1920 vertical, H.264 VBR 10 Mbps.",
    size: { width: 1080, height: 1920 },
    output: output({ video: withVideo({ rate: vbr(10, 14) }) }),
  },
  {
    id: "social-square",
    label: "Instagram / LinkedIn square",
    group: "Web and social",
    description: "1080×1080, H.264 VBR 8 Mbps.",
    size: { width: 1080, height: 1080 },
    output: output({ video: withVideo({ rate: vbr(8, 12) }) }),
  },
  {
    id: "prores-hq",
    label: "ProRes 422 HQ master",
    group: "Master and editing",
    description: "Near-lossless master for Premiere, Final Cut or Resolve. Large files. PCM 24-bit audio.",
    size: "sequence",
    output: output({
      container: "mov",
      video: withVideo({ codec: "prores", proresProfile: "hq" }),
      audio: withAudio({ codec: "pcm24" }),
    }),
  },
  {
    id: "dnxhr-hq",
    label: "DNxHR HQ (Avid / Premiere)",
    group: "Master and editing",
    description: "Edit-friendly intermediate for Avid and Premiere. PCM 24-bit audio.",
    size: "sequence",
    output: output({
      container: "mov",
      video: withVideo({ codec: "dnxhr", dnxhrProfile: "hq" }),
      audio: withAudio({ codec: "pcm24" }),
    }),
  },
  {
    id: "hevc-small",
    label: "HEVC, smaller file",
    group: "Master and editing",
    description: "Same look as H.264 at about half the size. Plays on modern devices.",
    size: "sequence",
    output: output({ video: withVideo({ codec: "hevc", encoder: "libx265" }) }),
  },
  {
    id: "wav",
    label: "Audio only: WAV",
    group: "Audio",
    description: "Uncompressed 48 kHz, 24-bit. For podcasts and mixing.",
    size: "sequence",
    output: output({ container: "wav", video: null, audio: withAudio({ codec: "pcm24" }) }),
  },
  {
    id: "mp3",
    label: "Audio only: MP3 320",
    group: "Audio",
    description: "Podcast-ready MP3, 320 kbps.",
    size: "sequence",
    output: output({
      container: "mp3",
      video: null,
      audio: withAudio({ codec: "mp3", bitrateK: 320, sampleRate: 44100 }),
    }),
  },
];

export function findPreset(id: string): ExportPreset | undefined {
  return exportPresets.find((p) => p.id === id);
}

// ---- Checks and normalisation --------------------------------------------------------------------------

/** What is wrong with a combination, in a fixed order; empty when it can be exported. */
export function outputProblems(output: ExportOutput): string[] {
  const c = containers[output.container];
  const out: string[] = [];
  const video = output.video;
  if (isAudioOnly(output.container) && video) out.push(`${c.label} can't hold video.`);
  if (!isAudioOnly(output.container) && !video) out.push(`${c.label} needs a video codec.`);
  if (video && !c.video.includes(video.codec)) out.push(`${videoCodecLabels[video.codec]} doesn't fit in ${c.label}.`);
  if (!c.audio.includes(output.audio.codec))
    out.push(`${audioCodecLabels[output.audio.codec]} audio doesn't fit in ${c.label}.`);
  if (video?.rate.mode === "vbr" && video.rate.maxMbps < video.rate.targetMbps)
    out.push("The maximum bitrate must be at least the target bitrate.");
  return out;
}

const firstOf = <T>(list: readonly T[], fallback: T): T => list[0] ?? fallback;

/** The output made to fit its container: codecs it cannot hold become its first ones. */
export function normaliseOutput(output: ExportOutput): ExportOutput {
  const c = containers[output.container];
  let video: VideoOutput | null = null;
  if (!isAudioOnly(output.container)) {
    const base = output.video ?? defaultVideoOutput;
    video = { ...base, codec: c.video.includes(base.codec) ? base.codec : firstOf(c.video, "h264") };
  }
  const codec = c.audio.includes(output.audio.codec) ? output.audio.codec : firstOf(c.audio, "aac");
  const sampleRate = output.audio.sampleRate === 96000 && !isLosslessAudio(codec) ? 48000 : output.audio.sampleRate;
  return { ...output, video, audio: { ...output.audio, codec, sampleRate } };
}

// ---- FFmpeg options ------------------------------------------------------------------------------------

/** a for "max", b for "high", c for "medium", d for anything else. */
export function byQuality<T>(quality: string, values: readonly [T, T, T, T]): T {
  if (quality === "max") return values[0];
  if (quality === "high") return values[1];
  if (quality === "medium") return values[2];
  return values[3];
}

/** "12000k" for 12 Mbps. */
export function mbpsArg(mbps: number): string {
  return `${Math.round(mbps * 1000)}k`;
}

type Four = readonly [number, number, number, number];
type QualityNumbers = { nvencCq: Four; gpuQ: Four; mf: readonly [string, string, string, string]; crf: Four };

const qualityNumbers: Record<"h264" | "hevc", QualityNumbers> = {
  h264: { nvencCq: [15, 19, 23, 28], gpuQ: [16, 20, 24, 29], mf: ["40M", "16M", "8M", "4M"], crf: [14, 18, 21, 26] },
  hevc: { nvencCq: [17, 21, 25, 30], gpuQ: [17, 21, 25, 30], mf: ["25M", "10M", "5M", "2500k"], crf: [16, 20, 24, 29] },
};

function qualityArgs(codec: "h264" | "hevc", encoder: string, q: Quality): string[] {
  const t = qualityNumbers[codec];
  const n = (values: Four) => String(byQuality(q, values));
  const max = q === "max";
  switch (encoder) {
    case `${codec}_nvenc`:
      return [
        "-c:v",
        encoder,
        "-preset",
        max ? "p7" : "p5",
        "-tune",
        "hq",
        "-rc",
        "vbr",
        "-cq",
        n(t.nvencCq),
        "-b:v",
        "0",
        ...(codec === "h264" ? ["-profile:v", "high"] : []),
      ];
    case `${codec}_qsv`:
      return ["-c:v", encoder, "-preset", max ? "veryslow" : "medium", "-global_quality", n(t.gpuQ)];
    case `${codec}_amf`:
      return ["-c:v", encoder, "-quality", "quality", "-rc", "cqp", "-qp_i", n(t.gpuQ), "-qp_p", n(t.gpuQ)];
    case `${codec}_mf`:
      return ["-c:v", encoder, "-b:v", byQuality(q, t.mf)];
    default:
      return codec === "hevc"
        ? ["-c:v", "libx265", "-preset", max ? "slow" : "medium", "-crf", n(t.crf)]
        : ["-c:v", "libx264", "-preset", max ? "slow" : "medium", "-crf", n(t.crf), "-profile:v", "high"];
  }
}

function bitrateArgs(
  codec: "h264" | "hevc",
  encoder: string,
  rate: Extract<RateControl, { mode: "vbr" | "cbr" }>,
): string[] {
  const cbr = rate.mode === "cbr";
  const target = cbr ? rate.mbps : rate.targetMbps;
  const max = cbr ? rate.mbps : rate.maxMbps;
  const rateOpts = ["-b:v", mbpsArg(target), "-maxrate", mbpsArg(max), "-bufsize", mbpsArg(2 * max)];
  if (encoder.startsWith("lib")) {
    return [
      "-c:v",
      codec === "hevc" ? "libx265" : "libx264",
      "-preset",
      "medium",
      ...rateOpts,
      ...(cbr ? ["-minrate", mbpsArg(target)] : []),
      ...(cbr && codec === "h264" ? ["-x264-params", "nal-hrd=cbr"] : []),
    ];
  }
  const rc = encoder.endsWith("_nvenc")
    ? ["-rc", cbr ? "cbr" : "vbr"]
    : encoder.endsWith("_amf")
      ? ["-rc", cbr ? "cbr" : "vbr_peak"]
      : [];
  return ["-c:v", encoder, ...rc, ...rateOpts];
}

/** The video encoder's options and the pixel format it is fed. */
export function videoCodecArgs(video: VideoOutput): { args: string[]; pixFmt: string } {
  if (video.codec === "prores") {
    const p = proresProfileLabels[video.proresProfile];
    return { args: ["-c:v", "prores_ks", "-profile:v", p.ffmpeg, "-vendor", "apl0"], pixFmt: p.pixFmt };
  }
  if (video.codec === "dnxhr") {
    const p = dnxhrProfileLabels[video.dnxhrProfile];
    return { args: ["-c:v", "dnxhd", "-profile:v", p.ffmpeg], pixFmt: p.pixFmt };
  }
  const codec = video.codec;
  const pixFmt = codec === "hevc" && video.tenBit ? "yuv420p10le" : "yuv420p";
  const args =
    video.rate.mode === "quality"
      ? qualityArgs(codec, video.encoder, video.rate.quality)
      : bitrateArgs(codec, video.encoder, video.rate);
  if (codec === "hevc") args.push("-tag:v", "hvc1");
  return { args, pixFmt };
}

export function audioCodecArgs(audio: AudioOutput): string[] {
  const codec = ((): string[] => {
    switch (audio.codec) {
      case "pcm16":
        return ["-c:a", "pcm_s16le"];
      case "pcm24":
        return ["-c:a", "pcm_s24le"];
      case "flac":
        return ["-c:a", "flac", "-sample_fmt", "s32", "-compression_level", "8"];
      case "mp3":
        return ["-c:a", "libmp3lame", "-b:a", `${audio.bitrateK}k`];
      default:
        return ["-c:a", "aac", "-b:a", `${audio.bitrateK}k`];
    }
  })();
  return [...codec, "-ar", String(audio.sampleRate), "-ac", String(audio.channels)];
}

/** The maps and the codec options of an output; `fps` is a "num/den" text. */
export function outputArgs(output: ExportOutput, fps: string): string[] {
  const out: string[] = [];
  if (output.video) {
    const v = videoCodecArgs(output.video);
    out.push("-map", "[vout]", "-map", "[aout]", ...v.args, "-pix_fmt", v.pixFmt, "-r", fps);
  } else {
    out.push("-map", "[aout]", "-vn");
  }
  out.push(...audioCodecArgs(output.audio), ...containerArgs(output));
  return out;
}

/** The container's own options. */
export function containerArgs(output: ExportOutput): string[] {
  return output.container === "mp4" || output.container === "mov" || output.container === "m4a"
    ? ["-movflags", "+faststart"]
    : [];
}

// ---- Size estimate -------------------------------------------------------------------------------------

/** About how many bytes an export of this output, size and length gives. */
export function estimateExportBytes(output: ExportOutput, width: number, height: number, seconds: number): number {
  const p = (width * height) / 2_073_600;
  let video = 0;
  const v = output.video;
  if (v) {
    if (v.codec === "prores") video = proresProfileLabels[v.proresProfile].mbps1080 * p;
    else if (v.codec === "dnxhr") video = dnxhrProfileLabels[v.dnxhrProfile].mbps1080 * p;
    else if (v.rate.mode === "vbr") video = v.rate.targetMbps;
    else if (v.rate.mode === "cbr") video = v.rate.mbps;
    else video = byQuality(v.rate.quality, [30, 10, 6, 3]) * p * (v.codec === "hevc" ? 0.6 : 1);
  }
  const a = output.audio;
  const pcm = (bits: number) => (a.sampleRate * bits * a.channels) / 1_000_000;
  const audio =
    a.codec === "pcm16"
      ? pcm(16)
      : a.codec === "pcm24"
        ? pcm(24)
        : a.codec === "flac"
          ? pcm(24) * 0.6
          : a.bitrateK / 1000;
  return Math.round(((video + audio) * 1_000_000 * seconds) / 8);
}
