import { describe, expect, test } from "vitest";
import {
  audioCodecArgs,
  byQuality,
  containers,
  defaultExportOutput,
  estimateExportBytes,
  exportHeights,
  exportOutputSchema,
  exportPresets,
  h264Encoders,
  mbpsArg,
  normaliseOutput,
  outputArgs,
  outputProblems,
  presetGroups,
  scaledSize,
  videoCodecArgs,
  type AudioOutput,
  type ExportOutput,
  type VideoOutput,
} from "./output";

const video = (v: Partial<VideoOutput>): VideoOutput => ({ ...defaultExportOutput.video!, ...v });
const audio = (a: Partial<AudioOutput>): AudioOutput => ({ ...defaultExportOutput.audio, ...a });
const out = (o: Partial<ExportOutput>): ExportOutput => ({ ...defaultExportOutput, ...o });

describe("presets", () => {
  test("the eleven presets in order, each a valid output that fits its container", () => {
    expect(exportPresets.map((p) => [p.id, p.label, p.group])).toEqual([
      ["match-720p", "H.264 720p", "Web and social"],
      ["match", "H.264, match sequence", "Web and social"],
      ["youtube-1080", "YouTube 1080p", "Web and social"],
      ["youtube-4k", "YouTube 4K", "Web and social"],
      ["reels", "Reels / Shorts / TikTok", "Web and social"],
      ["social-square", "Instagram / LinkedIn square", "Web and social"],
      ["prores-hq", "ProRes 422 HQ master", "Master and editing"],
      ["dnxhr-hq", "DNxHR HQ (Avid / Premiere)", "Master and editing"],
      ["hevc-small", "HEVC, smaller file", "Master and editing"],
      ["wav", "Audio only: WAV", "Audio"],
      ["mp3", "Audio only: MP3 320", "Audio"],
    ]);
    for (const p of exportPresets) {
      expect(exportOutputSchema.parse(p.output)).toEqual(p.output);
      expect(outputProblems(p.output)).toEqual([]);
      expect(normaliseOutput(p.output)).toEqual(p.output);
      expect(p.output.fps).toBeNull();
      expect(presetGroups).toContain(p.group);
    }
  });

  test.each([
    [
      "match-720p",
      "720p",
      "mp4",
      { codec: "h264", encoder: "libx264", rate: { mode: "quality", quality: "medium" } },
      { codec: "aac", bitrateK: 192 },
    ],
    [
      "match",
      "sequence",
      "mp4",
      { codec: "h264", encoder: "libx264", rate: { mode: "quality", quality: "high" } },
      { codec: "aac", bitrateK: 192 },
    ],
    [
      "youtube-1080",
      { width: 1920, height: 1080 },
      "mp4",
      { codec: "h264", rate: { mode: "vbr", targetMbps: 12, maxMbps: 16 } },
      { codec: "aac", bitrateK: 320 },
    ],
    [
      "youtube-4k",
      { width: 3840, height: 2160 },
      "mp4",
      { codec: "hevc", encoder: "libx265", rate: { mode: "vbr", targetMbps: 45, maxMbps: 60 } },
      { bitrateK: 320 },
    ],
    [
      "reels",
      { width: 1080, height: 1920 },
      "mp4",
      { rate: { mode: "vbr", targetMbps: 10, maxMbps: 14 } },
      { codec: "aac" },
    ],
    [
      "social-square",
      { width: 1080, height: 1080 },
      "mp4",
      { rate: { mode: "vbr", targetMbps: 8, maxMbps: 12 } },
      { codec: "aac" },
    ],
    [
      "prores-hq",
      "sequence",
      "mov",
      { codec: "prores", proresProfile: "hq" },
      { codec: "pcm24", sampleRate: 48000, channels: 2 },
    ],
    [
      "dnxhr-hq",
      "sequence",
      "mov",
      { codec: "dnxhr", dnxhrProfile: "hq" },
      { codec: "pcm24", sampleRate: 48000, channels: 2 },
    ],
    [
      "hevc-small",
      "sequence",
      "mp4",
      { codec: "hevc", encoder: "libx265", rate: { mode: "quality", quality: "high" } },
      { codec: "aac" },
    ],
    ["wav", "sequence", "wav", null, { codec: "pcm24", sampleRate: 48000, channels: 2 }],
    ["mp3", "sequence", "mp3", null, { codec: "mp3", bitrateK: 320, sampleRate: 44100, channels: 2 }],
  ] as const)("%s", (id, size, container, v, a) => {
    const p = exportPresets.find((x) => x.id === id)!;
    expect(p.size).toEqual(size);
    expect(p.output.container).toBe(container);
    if (v === null) expect(p.output.video).toBeNull();
    else expect(p.output.video).toMatchObject(v);
    expect(p.output.audio).toMatchObject(a);
  });
});

describe("outputProblems", () => {
  test.each<[string, ExportOutput, string[]]>([
    [
      "a wav output that still has video",
      out({ container: "wav", audio: audio({ codec: "pcm16" }) }),
      ["WAV (audio only) can't hold video.", "H.264 doesn't fit in WAV (audio only)."],
    ],
    ["mp4 without video", out({ video: null }), ["MP4 needs a video codec."]],
    ["ProRes in MP4", out({ video: video({ codec: "prores" }) }), ["Apple ProRes doesn't fit in MP4."]],
    [
      "FLAC in MP4",
      out({ audio: audio({ codec: "flac" }) }),
      ["FLAC (lossless, smaller than PCM) audio doesn't fit in MP4."],
    ],
    [
      "a VBR maximum under the target",
      out({ video: video({ rate: { mode: "vbr", targetMbps: 20, maxMbps: 10 } }) }),
      ["The maximum bitrate must be at least the target bitrate."],
    ],
    [
      "every fault at once, in order",
      out({
        container: "mp3",
        video: video({ codec: "dnxhr", rate: { mode: "vbr", targetMbps: 5, maxMbps: 4 } }),
        audio: audio({ codec: "aac" }),
      }),
      [
        "MP3 (audio only) can't hold video.",
        "Avid DNxHR doesn't fit in MP3 (audio only).",
        "AAC audio doesn't fit in MP3 (audio only).",
        "The maximum bitrate must be at least the target bitrate.",
      ],
    ],
    [
      "a fitting combination",
      out({ container: "mkv", video: video({ codec: "dnxhr" }), audio: audio({ codec: "flac" }) }),
      [],
    ],
  ])("%s", (_, o, messages) => {
    expect(outputProblems(o)).toEqual(messages);
  });
});

describe("normaliseOutput", () => {
  test("mp4 to wav and back", () => {
    const wav = normaliseOutput({ ...defaultExportOutput, container: "wav" });
    expect(wav.video).toBeNull();
    expect(wav.audio.codec).toBe("pcm16");
    const mp4 = normaliseOutput({ ...wav, container: "mp4", audio: { ...wav.audio, codec: "aac" } });
    expect(mp4.video).toEqual({
      codec: "h264",
      encoder: "libx264",
      rate: { mode: "quality", quality: "high" },
      proresProfile: "hq",
      dnxhrProfile: "hq",
      tenBit: false,
    });
    expect(mp4.audio.codec).toBe("aac");
    expect(normaliseOutput({ ...wav, container: "mp4" }).audio.codec).toBe("aac");
  });

  test("a ProRes MOV switched to MP4 becomes H.264 and keeps its other video fields", () => {
    const mov = out({
      container: "mov",
      video: video({ codec: "prores", encoder: "h264_nvenc", proresProfile: "4444" }),
      audio: audio({ codec: "pcm24" }),
    });
    const mp4 = normaliseOutput({ ...mov, container: "mp4" });
    expect(mp4.video).toMatchObject({ codec: "h264", encoder: "h264_nvenc", proresProfile: "4444" });
    expect(mp4.audio.codec).toBe("aac");
  });

  test.each([
    ["96 kHz flac switched to aac", "mkv", "aac", "aac", 48000],
    ["96 kHz flac kept", "mkv", "flac", "flac", 96000],
    ["96 kHz pcm24 moved into mp4", "mp4", "pcm24", "aac", 48000],
    ["96 kHz pcm24 moved into wav", "wav", "pcm24", "pcm24", 96000],
  ] as const)("%s", (_, container, codec, to, rate) => {
    const o = normaliseOutput({ ...defaultExportOutput, container, audio: audio({ codec, sampleRate: 96000 }) });
    expect(o.audio).toMatchObject({ codec: to, sampleRate: rate });
  });

  test("every container's fallback codecs fit it", () => {
    for (const id of Object.keys(containers) as (keyof typeof containers)[]) {
      const o = normaliseOutput({
        ...defaultExportOutput,
        container: id,
        video: video({ codec: "dnxhr" }),
        audio: audio({ codec: "flac" }),
      });
      expect(outputProblems(o)).toEqual([]);
    }
  });
});

describe("codec options", () => {
  const q = (
    encoder: VideoOutput["encoder"],
    codec: "h264" | "hevc",
    quality: "max" | "high" | "medium" | "small",
    tenBit = false,
  ) => videoCodecArgs(video({ codec, encoder, rate: { mode: "quality", quality }, tenBit }));

  test.each([
    ["h264_nvenc", "h264", "max", "-c:v h264_nvenc -preset p7 -tune hq -rc vbr -cq 15 -b:v 0 -profile:v high"],
    ["h264_nvenc", "h264", "small", "-c:v h264_nvenc -preset p5 -tune hq -rc vbr -cq 28 -b:v 0 -profile:v high"],
    ["h264_qsv", "h264", "max", "-c:v h264_qsv -preset veryslow -global_quality 16"],
    ["h264_qsv", "h264", "medium", "-c:v h264_qsv -preset medium -global_quality 24"],
    ["h264_amf", "h264", "high", "-c:v h264_amf -quality quality -rc cqp -qp_i 20 -qp_p 20"],
    ["h264_mf", "h264", "max", "-c:v h264_mf -b:v 40M"],
    ["h264_mf", "h264", "small", "-c:v h264_mf -b:v 4M"],
    ["libx264", "h264", "max", "-c:v libx264 -preset slow -crf 14 -profile:v high"],
    ["libx264", "h264", "high", "-c:v libx264 -preset medium -crf 18 -profile:v high"],
    ["libx264", "h264", "medium", "-c:v libx264 -preset medium -crf 21 -profile:v high"],
    ["hevc_nvenc", "hevc", "small", "-c:v hevc_nvenc -preset p5 -tune hq -rc vbr -cq 30 -b:v 0 -tag:v hvc1"],
    ["hevc_qsv", "hevc", "high", "-c:v hevc_qsv -preset medium -global_quality 21 -tag:v hvc1"],
    ["hevc_amf", "hevc", "medium", "-c:v hevc_amf -quality quality -rc cqp -qp_i 25 -qp_p 25 -tag:v hvc1"],
    ["hevc_mf", "hevc", "small", "-c:v hevc_mf -b:v 2500k -tag:v hvc1"],
    ["libx265", "hevc", "max", "-c:v libx265 -preset slow -crf 16 -tag:v hvc1"],
    ["libx265", "hevc", "small", "-c:v libx265 -preset medium -crf 29 -tag:v hvc1"],
  ] as const)("%s %s at quality %s", (encoder, codec, quality, args) => {
    expect(q(encoder, codec, quality).args.join(" ")).toBe(args);
  });

  test("pixel formats", () => {
    expect(q("hevc_nvenc", "hevc", "small", true).pixFmt).toBe("yuv420p10le");
    expect(q("libx265", "hevc", "high").pixFmt).toBe("yuv420p");
    expect(q("libx264", "h264", "high", true).pixFmt).toBe("yuv420p");
  });

  test.each([
    [
      "libx264 CBR 8",
      video({ rate: { mode: "cbr", mbps: 8 } }),
      "-c:v libx264 -preset medium -b:v 8000k -maxrate 8000k -bufsize 16000k -minrate 8000k -x264-params nal-hrd=cbr",
    ],
    [
      "libx264 VBR 12/16",
      video({ rate: { mode: "vbr", targetMbps: 12, maxMbps: 16 } }),
      "-c:v libx264 -preset medium -b:v 12000k -maxrate 16000k -bufsize 32000k",
    ],
    [
      "h264_qsv VBR 12/16",
      video({ encoder: "h264_qsv", rate: { mode: "vbr", targetMbps: 12, maxMbps: 16 } }),
      "-c:v h264_qsv -b:v 12000k -maxrate 16000k -bufsize 32000k",
    ],
    [
      "h264_nvenc CBR 2.5",
      video({ encoder: "h264_nvenc", rate: { mode: "cbr", mbps: 2.5 } }),
      "-c:v h264_nvenc -rc cbr -b:v 2500k -maxrate 2500k -bufsize 5000k",
    ],
    [
      "h264_amf VBR",
      video({ encoder: "h264_amf", rate: { mode: "vbr", targetMbps: 10, maxMbps: 14 } }),
      "-c:v h264_amf -rc vbr_peak -b:v 10000k -maxrate 14000k -bufsize 28000k",
    ],
    [
      "hevc_amf CBR",
      video({ codec: "hevc", encoder: "hevc_amf", rate: { mode: "cbr", mbps: 20 } }),
      "-c:v hevc_amf -rc cbr -b:v 20000k -maxrate 20000k -bufsize 40000k -tag:v hvc1",
    ],
    [
      "libx265 CBR",
      video({ codec: "hevc", encoder: "libx265", rate: { mode: "cbr", mbps: 20 } }),
      "-c:v libx265 -preset medium -b:v 20000k -maxrate 20000k -bufsize 40000k -minrate 20000k -tag:v hvc1",
    ],
    [
      "libx265 VBR",
      video({ codec: "hevc", encoder: "libx265", rate: { mode: "vbr", targetMbps: 45, maxMbps: 60 } }),
      "-c:v libx265 -preset medium -b:v 45000k -maxrate 60000k -bufsize 120000k -tag:v hvc1",
    ],
    [
      "ProRes 4444 XQ",
      video({ codec: "prores", proresProfile: "4444xq" }),
      "-c:v prores_ks -profile:v 5 -vendor apl0 | yuva444p10le",
    ],
    [
      "ProRes proxy",
      video({ codec: "prores", proresProfile: "proxy" }),
      "-c:v prores_ks -profile:v 0 -vendor apl0 | yuv422p10le",
    ],
    ["DNxHR HQX", video({ codec: "dnxhr", dnxhrProfile: "hqx" }), "-c:v dnxhd -profile:v dnxhr_hqx | yuv422p10le"],
    ["DNxHR LB", video({ codec: "dnxhr", dnxhrProfile: "lb" }), "-c:v dnxhd -profile:v dnxhr_lb | yuv422p"],
  ])("%s", (_, v, expected) => {
    const r = videoCodecArgs(v);
    const text = expected.includes("|") ? `${r.args.join(" ")} | ${r.pixFmt}` : r.args.join(" ");
    expect(text).toBe(expected);
  });

  test.each([
    [audio({ codec: "pcm16" }), "-c:a pcm_s16le -ar 48000 -ac 2"],
    [audio({ codec: "pcm24", sampleRate: 96000 }), "-c:a pcm_s24le -ar 96000 -ac 2"],
    [audio({ codec: "flac", channels: 1 }), "-c:a flac -sample_fmt s32 -compression_level 8 -ar 48000 -ac 1"],
    [audio({ codec: "mp3", bitrateK: 320, sampleRate: 44100 }), "-c:a libmp3lame -b:a 320k -ar 44100 -ac 2"],
    [audio({ codec: "aac", bitrateK: 128 }), "-c:a aac -b:a 128k -ar 48000 -ac 2"],
  ])("audio %o", (a, expected) => {
    expect(audioCodecArgs(a).join(" ")).toBe(expected);
  });

  test.each([
    [
      "mp4",
      out({}),
      "-map [vout] -map [aout] -c:v libx264 -preset medium -crf 18 -profile:v high -pix_fmt yuv420p -r 30/1 -c:a aac -b:a 192k -ar 48000 -ac 2 -movflags +faststart",
    ],
    [
      "m4a",
      out({ container: "m4a", video: null }),
      "-map [aout] -vn -c:a aac -b:a 192k -ar 48000 -ac 2 -movflags +faststart",
    ],
    [
      "mkv",
      out({ container: "mkv", audio: audio({ codec: "flac" }) }),
      "-map [vout] -map [aout] -c:v libx264 -preset medium -crf 18 -profile:v high -pix_fmt yuv420p -r 30/1 -c:a flac -sample_fmt s32 -compression_level 8 -ar 48000 -ac 2",
    ],
    [
      "wav",
      out({ container: "wav", video: null, audio: audio({ codec: "pcm24" }) }),
      "-map [aout] -vn -c:a pcm_s24le -ar 48000 -ac 2",
    ],
    [
      "mov",
      out({ container: "mov", video: video({ codec: "prores" }), audio: audio({ codec: "pcm16" }) }),
      "-map [vout] -map [aout] -c:v prores_ks -profile:v 3 -vendor apl0 -pix_fmt yuv422p10le -r 30/1 -c:a pcm_s16le -ar 48000 -ac 2 -movflags +faststart",
    ],
  ])("output options of %s", (_, o, expected) => {
    expect(outputArgs(o, "30/1").join(" ")).toBe(expected);
  });

  test("small helpers", () => {
    expect(mbpsArg(12)).toBe("12000k");
    expect(mbpsArg(2.5)).toBe("2500k");
    expect([
      byQuality("max", [1, 2, 3, 4]),
      byQuality("high", [1, 2, 3, 4]),
      byQuality("medium", [1, 2, 3, 4]),
      byQuality("x", [1, 2, 3, 4]),
    ]).toEqual([1, 2, 3, 4]);
    expect(h264Encoders(["h264_nvenc", "hevc_nvenc", "libx264", "libx265"])).toEqual(["h264_nvenc", "libx264"]);
  });
});

describe("sizes and estimates", () => {
  test.each([
    [{ width: 1920, height: 1080 }, 720, { width: 1280, height: 720 }],
    [{ width: 1920, height: 1080 }, 2160, { width: 3840, height: 2160 }],
    [{ width: 1080, height: 1920 }, 720, { width: 720, height: 1280 }],
    [{ width: 1080, height: 1350 }, 720, { width: 720, height: 900 }],
    [{ width: 1918, height: 1080 }, 720, { width: 1278, height: 720 }],
    [{ width: 1920, height: 1080 }, 1, { width: 2, height: 2 }],
    [{ width: 1920, height: 1080 }, null, { width: 1920, height: 1080 }],
  ])("scaledSize(%o, %s)", (seq, short, size) => {
    expect(scaledSize(seq, short)).toEqual(size);
  });

  test("the size list begins with 8K only for sequences of 2160 or more on the short side", () => {
    expect(exportHeights({ width: 1920, height: 1080 })).toEqual([2160, 1440, 1080, 720]);
    expect(exportHeights({ width: 3840, height: 2160 })).toEqual([4320, 2160, 1440, 1080, 720]);
  });

  test.each([
    ["match at 1080p for 60 s", out({}), 1920, 1080, 60, 76_440_000],
    [
      "ProRes HQ with PCM 24 at 1080p for 10 s",
      out({ container: "mov", video: video({ codec: "prores" }), audio: audio({ codec: "pcm24" }) }),
      1920,
      1080,
      10,
      Math.round(((220 + 2.304) * 1e6 * 10) / 8),
    ],
    [
      "HEVC quality max at 4K for 1 s",
      out({ video: video({ codec: "hevc", rate: { mode: "quality", quality: "max" } }) }),
      3840,
      2160,
      1,
      Math.round(((30 * 4 * 0.6 + 0.192) * 1e6) / 8),
    ],
    [
      "VBR ignores the size",
      out({ video: video({ rate: { mode: "vbr", targetMbps: 12, maxMbps: 16 } }) }),
      640,
      360,
      8,
      12_192_000,
    ],
    [
      "flac mono 44.1 kHz, no video",
      out({ container: "mkv", video: null, audio: audio({ codec: "flac", sampleRate: 44100, channels: 1 }) }),
      1920,
      1080,
      8,
      Math.round(44100 * 24 * 0.6),
    ],
  ] as const)("%s", (_, o, w, h, s, bytes) => {
    expect(estimateExportBytes(o, w, h, s)).toBe(bytes);
  });
});
