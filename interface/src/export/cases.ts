// Small sequences that exercise every part of the builder: the real-FFmpeg tests run them on media made
// with FFmpeg, and their argument lists are kept in tests/fixtures/export_args.json, where the backend's
// export runner checks that it accepts each of them. At most ten inputs a case ("@0" to "@9" there).
import type { Clip, ProjectDocument } from "@/foundations";
import type { ExportBuildOptions } from "./builder";
import { defaultAudioOutput, defaultExportOutput, defaultVideoOutput, type ExportOutput } from "./output";
import { asset, clip, docWith } from "./testing";

/** The media files: a 10 s video red for 5 s then green with a 440 Hz tone, a blue one with 880 Hz, a 880 Hz
 * sound alone, and a yellow 64×64 still. */
export type CaseMedia = { redGreen: string; blue: string; tone: string; still: string };

export const caseSize = { width: 320, height: 180 };

export type ExportCase = { name: string; doc: ProjectDocument; options: ExportBuildOptions };

const out = (o: Partial<ExportOutput>): ExportOutput => ({ ...defaultExportOutput, ...o });

export function exportCases(m: CaseMedia): ExportCase[] {
  const media = [
    asset("a_rg", "video", m.redGreen, { probe: { durationUs: 10_000_000, width: 320, height: 180, hasAudio: true } }),
    asset("a_blue", "video", m.blue, { probe: { durationUs: 10_000_000, width: 320, height: 180, hasAudio: true } }),
    asset("a_tone", "audio", m.tone, { probe: { durationUs: 10_000_000, hasAudio: true } }),
    asset("a_img", "image", m.still, { probe: { durationUs: 0, width: 64, height: 64 } }),
  ];
  const seq = { width: 320, height: 180 };
  const doc = (clips: Parameters<typeof docWith>[1]) => docWith(media, clips, seq);
  const c = (name: string, d: ProjectDocument, output: ExportOutput = defaultExportOutput): ExportCase => ({
    name,
    doc: d,
    options: { ...caseSize, output },
  });
  const audioOnly = (container: "wav" | "mp3" | "m4a", codec: "pcm16" | "mp3" | "aac") =>
    out({
      container,
      video: null,
      audio: { ...defaultAudioOutput, codec, sampleRate: codec === "mp3" ? 44100 : 48000 },
    });
  const twoTracks = doc({
    t_v2: [clip("c_top", "a_blue", 1_000_000, 500_000, { transform: { x: 0, y: 0, scale: 0.5 } })],
    t_v1: [
      clip("c_red", "a_rg", 0, 2_000_000),
      clip("c_green", "a_rg", 2_000_000, 2_000_000, { sourceInUs: 6_000_000 }),
    ],
  });
  return [
    c("cuts on two tracks", twoTracks),
    c(
      "an image and speed 2",
      doc({
        t_v2: [clip("c_img", "a_img", 0, 2_000_000, { speed: 2 })],
        t_v1: [clip("c_fast", "a_rg", 0, 2_000_000, { speed: 2, sourceInUs: 3_000_000 })],
      }),
    ),
    c(
      "fades longer than the clip",
      doc({
        t_v1: [
          clip("c_long", "a_rg", 0, 1_000_000, {
            fadeInUs: 3_000_000,
            fadeOutUs: 3_000_000,
            animIn: { kind: "fade", durationUs: 3_000_000 },
            animOut: { kind: "zoom", durationUs: 5_000_000 },
            dipIn: { color: "white", durationUs: 2_000_000 },
            dipOut: { color: "black", durationUs: 4_000_000 },
          }),
        ],
      }),
    ),
    c(
      "keyframed opacity",
      doc({
        // Fully opaque from the third frame (2/30 s) on, then fading out linearly over the following second.
        t_v2: [
          clip("c_fade", "a_blue", 0, 2_000_000, {
            keyframes: [
              { atUs: 0, opacity: 0, ease: "hold" },
              { atUs: 66_666, opacity: 1, ease: "linear" },
              { atUs: 1_000_000, opacity: 0 },
            ],
          }),
        ],
        t_v1: [clip("c_under", "a_rg", 0, 2_000_000)],
      }),
    ),
    c(
      "keyframed scale, rotation and position",
      doc({
        t_v2: [
          clip("c_scale", "a_blue", 0, 1_000_000, {
            keyframes: [
              { atUs: 0, scale: 0.5, ease: "linear" },
              { atUs: 1_000_000, scale: 0.5 },
            ],
          }),
          clip("c_turn", "a_blue", 1_000_000, 1_000_000, {
            keyframes: [
              { atUs: 0, rotation: 45 },
              { atUs: 1_000_000, rotation: 45 },
            ],
          }),
          clip("c_move", "a_blue", 2_000_000, 1_000_000, {
            keyframes: [
              { atUs: 0, x: 0, ease: "linear" },
              { atUs: 500_000, x: 0.5 },
            ],
          }),
        ],
        t_v1: [clip("c_under", "a_rg", 0, 3_000_000)],
      }),
    ),
    c(
      "a look",
      doc({
        t_v1: [
          clip("c_mono", "a_rg", 0, 1_000_000, { look: "mono" }),
          clip("c_warm", "a_blue", 1_000_000, 1_000_000, { look: "warm" }),
        ],
      }),
    ),
    c(
      "dips, slides and zooms",
      doc({
        t_v1: [
          clip("c_dip", "a_rg", 0, 2_000_000, {
            dipIn: { color: "white", durationUs: 500_000 },
            dipOut: { color: "black", durationUs: 500_000 },
            kenBurns: "in",
            punches: [{ atUs: 1_000_000, amount: 0.2 }],
          }),
          clip("c_slide", "a_blue", 2_000_000, 1_000_000, {
            animIn: { kind: "slide-left", durationUs: 500_000 },
            animOut: { kind: "slide-down", durationUs: 300_000 },
          }),
        ],
      }),
    ),
    c(
      "gain and mute",
      doc({
        t_a1: [
          clip("c_quiet", "a_tone", 0, 1_000_000, { gainDb: -12 }),
          clip("c_loud", "a_tone", 1_000_000, 1_000_000),
          clip("c_muted", "a_tone", 2_000_000, 1_000_000, { muted: true }),
        ],
        t_v1: [clip("c_pic", "a_rg", 0, 3_000_000, { muted: true })],
      }),
    ),
    c("audio only: WAV", twoTracks, audioOnly("wav", "pcm16")),
    c("audio only: MP3", twoTracks, audioOnly("mp3", "mp3")),
    c("audio only: M4A", twoTracks, audioOnly("m4a", "aac")),
    c(
      "MOV with ProRes",
      twoTracks,
      out({
        container: "mov",
        video: { ...defaultVideoOutput, codec: "prores", proresProfile: "4444" },
        audio: { ...defaultAudioOutput, codec: "pcm24" },
      }),
    ),
    c(
      "MKV with DNxHR and FLAC",
      twoTracks,
      out({
        container: "mkv",
        video: { ...defaultVideoOutput, codec: "dnxhr", dnxhrProfile: "sq" },
        audio: { ...defaultAudioOutput, codec: "flac" },
      }),
    ),
    c(
      "MP4 with HEVC",
      twoTracks,
      out({
        video: {
          ...defaultVideoOutput,
          codec: "hevc",
          encoder: "libx265",
          tenBit: true,
          rate: { mode: "vbr", targetMbps: 2, maxMbps: 3 },
        },
        fps: "25/1",
      }),
    ),
    c(
      "MOV with H.264 CBR",
      twoTracks,
      out({ container: "mov", video: { ...defaultVideoOutput, rate: { mode: "cbr", mbps: 2 } } }),
    ),
    c(
      // Enough cuts to be rendered in parts: the effects that depend on a clip's place in time (dips, slides,
      // keyframed positions, fades) and a clip on the track above must look the same in parts as in one run.
      // With short tones between the cuts, more clips sound than a window of the sound holds.
      "many cuts with effects",
      doc({
        t_a1: Array.from({ length: 8 }, (_, i) =>
          clip(`c_t${i}`, "a_tone", 250_000 + i * 500_000, 300_000, { sourceInUs: i * 200_000, gainDb: -12 }),
        ),
        t_v2: [clip("c_top", "a_blue", 2_600_000, 300_000, { transform: { x: 0.2, y: 0, scale: 0.5 } })],
        t_v1: Array.from({ length: 9 }, (_, i) =>
          clip(`c_${i}`, i % 2 ? "a_blue" : "a_rg", i * 500_000, 500_000, {
            sourceInUs: i % 4 === 0 ? 6_000_000 : 1_000_000,
            ...(
              [
                {},
                { dipIn: { color: "white", durationUs: 200_000 } },
                { animIn: { kind: "slide-left", durationUs: 300_000 } },
                {},
                {
                  keyframes: [
                    { atUs: 0, x: -0.5, ease: "linear" },
                    { atUs: 400_000, x: 0 },
                  ],
                },
                { animIn: { kind: "fade", durationUs: 300_000 } },
                { transform: { x: 0, y: 0.1, scale: 0.5 } },
                { dipOut: { color: "black", durationUs: 200_000 } },
                { animOut: { kind: "slide-down", durationUs: 200_000 } },
              ] satisfies Partial<Clip>[]
            )[i],
          }),
        ),
      }),
    ),
    c(
      "many cuts",
      doc({
        t_v1: Array.from({ length: 9 }, (_, i) =>
          clip(`c_${i}`, i % 2 ? "a_blue" : "a_rg", i * 100_000, 100_000, { sourceInUs: i * 500_000 }),
        ),
      }),
    ),
    c(
      // In parts with few enough sounding clips for the sound's one run.
      "many cuts, two muted",
      doc({
        t_v1: Array.from({ length: 9 }, (_, i) =>
          clip(`c_${i}`, i % 2 ? "a_blue" : "a_rg", i * 500_000, 500_000, {
            sourceInUs: 1_000_000 + i * 100_000,
            muted: i === 2 || i === 5,
          }),
        ),
      }),
    ),
    c(
      // In parts with the sound in windows (the cuts and short tones between them, three windows' worth),
      // under a tone that spans them all: the sound's encoder mixes the tone over the windows.
      "many cuts under a tone",
      doc({
        t_v1: Array.from({ length: 20 }, (_, i) =>
          clip(`c_${i}`, i % 2 ? "a_blue" : "a_rg", i * 250_000, 250_000, { sourceInUs: 1_000_000 + i * 150_000 }),
        ),
        t_a1: Array.from({ length: 16 }, (_, i) =>
          clip(`c_t${i}`, "a_tone", 100_000 + i * 300_000, 150_000, { sourceInUs: i * 100_000, gainDb: -6 }),
        ),
        t_a2: [clip("c_bed", "a_tone", 0, 5_000_000, { gainDb: -9, fadeOutUs: 1_000_000 })],
      }),
    ),
  ];
}
