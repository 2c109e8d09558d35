import { describe, expect, test } from "vitest";
import type { Clip } from "@/foundations";
import {
  buildExportArgs,
  buildExportParts,
  keyframeFilters,
  manyInputs,
  partEncoderThreads,
  partInputs,
  partLookahead,
  partThreads,
  pictureFits,
  secondsText,
  soundInputs,
  soundMarginUs,
  soundSpans,
  zoomExpression,
} from "./builder";
import { defaultExportOutput, type ExportOutput } from "./output";
import { asset, clip, defaultEncoding, defaultSoundEncoding, docWith, trackOf } from "./testing";

const video = asset("a_vid", "video", "/media/Clip One.mp4");
const silent = asset("a_sil", "video", "/media/silent.mp4", { probe: { durationUs: 600_000_000, hasAudio: false } });
const music = asset("a_mus", "audio", "/media/music.wav");
const still = asset("a_img", "image", "/media/logo.png");

const build = (
  doc: ReturnType<typeof docWith>,
  output: ExportOutput = defaultExportOutput,
  size = { width: 1920, height: 1080 },
) => buildExportArgs(doc, "s_main", { ...size, output });
const graphOf = (args: string[]) => args[args.indexOf("-filter_complex") + 1] ?? "";
const segmentsOf = (args: string[]) => graphOf(args).split(";");

describe("the worked example", () => {
  test("one clip with sound, byte for byte", () => {
    // A 30 fps file is read from two of its frames before the source in, keeping its own times; the clip's
    // 150 frames are the file's frames from 1 s on, shown from half a frame before its first to half a frame
    // before the frame after its last.
    const at30 = asset("a_vid", "video", "/media/Clip One.mp4", {
      probe: { durationUs: 600_000_000, width: 1920, height: 1080, fps: { num: 30, den: 1 }, hasAudio: true },
    });
    const doc = docWith([at30], { t_v1: [clip("c_1", "a_vid", 0, 5_000_000, { sourceInUs: 1_000_000 })] });
    const r = build(doc);
    expect(r.durationUs).toBe(5_000_000);
    expect(r.inputs).toEqual(["/media/Clip One.mp4"]);
    expect(r.args).toEqual([
      "-ss",
      "0.933333",
      "-itsoffset",
      "0.933333",
      "-i",
      "/media/Clip One.mp4",
      "-filter_complex",
      "color=c=#000000:s=1920x1080:r=30/1:d=4.983333,format=yuv420p[base];[0:v]settb=AVTB,setpts='ceil(-0.001+(PTS-1000000)*30/1000000/1)*1000000/30',fps=30/1:start_time=0:round=near,trim=end_frame=150,scale=1920:1080:force_original_aspect_ratio=decrease,format=yuva420p,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1,setpts=PTS+0[v0];[base][v0]overlay=eof_action=pass:enable='between(t,-0.016667,4.983333)'[c0];[0:a]atrim=start=1.000000,asetpts=PTS-STARTPTS,aresample=48000,atrim=end_sample=240000,aformat=sample_fmts=fltp:channel_layouts=stereo,adelay=delays=0:all=1[a0];[c0]format=yuv420p[vout];anullsrc=r=48000:cl=stereo,atrim=0:5.000000[bed];[bed][a0]amix=inputs=2:normalize=0:duration=first:dropout_transition=0[aout]",
      ...defaultEncoding("30/1", "5.000000"),
    ]);
  });
});

describe("the walk", () => {
  test("failures: no sequence, an empty timeline, a motion graphic not rendered", () => {
    const doc = docWith([video], {});
    expect(() => buildExportArgs(doc, "s_none", { width: 1920, height: 1080 })).toThrow("Sequence s_none not found");
    expect(() => build(doc)).toThrow("The timeline is empty");
    const motion = asset("a_mo", "motion", "", { name: "Title card" });
    const withMotion = docWith([motion], { t_v1: [clip("c_1", "a_mo", 0, 1_000_000)] });
    expect(() => build(withMotion)).toThrow('The motion graphic "Title card" wasn\'t rendered');
    const r = buildExportArgs(withMotion, "s_main", {
      width: 1920,
      height: 1080,
      motionFiles: { a_mo: "/p/generated/motion_1.mov" },
    });
    expect(r.inputs).toEqual(["/p/generated/motion_1.mov"]);
    // An audio-only export does not need the rendered graphic.
    expect(
      build(withMotion, {
        ...defaultExportOutput,
        container: "wav",
        video: null,
        audio: { ...defaultExportOutput.audio, codec: "pcm16" },
      }).inputs,
    ).toEqual([]);
  });

  test("tracks earlier in the list are composited on top; audio tracks follow in document order", () => {
    const doc = docWith([video, music], {
      t_v2: [clip("c_top", "a_vid", 0, 1_000_000)],
      t_v1: [clip("c_low", "a_vid", 0, 1_000_000, { sourceInUs: 5_000_000 })],
      t_a1: [clip("c_m1", "a_mus", 0, 1_000_000)],
      t_a2: [clip("c_m2", "a_mus", 500_000, 500_000)],
    });
    const r = build(doc);
    // Read from a second before the source in when the file's rate is not known; from the start otherwise.
    expect(r.args.filter((_, i) => r.args[i - 1] === "-ss")).toEqual(["4.000000"]);
    expect(r.args.filter((a) => a === "-i")).toHaveLength(4);
    const g = graphOf(r.args);
    expect(g).toContain("[base][v0]overlay");
    expect(g).toContain("[c0][v1]overlay");
    expect(g).toContain("[c1]format=yuv420p[vout]");
    expect(g).toContain("[bed][a0][a1][a2][a3]amix=inputs=5");
    expect(g).toContain("adelay=delays=500:all=1[a3]");
  });

  test("hidden, muted, both; a silent video on an audio track", () => {
    const doc = docWith([video, silent], {
      t_v2: [clip("c_1", "a_vid", 0, 1_000_000)],
      t_v1: [clip("c_2", "a_vid", 0, 1_000_000)],
      t_a1: [clip("c_3", "a_sil", 0, 1_000_000)],
    });
    trackOf(doc, "t_v2").hidden = true;
    trackOf(doc, "t_v1").muted = true;
    const g = graphOf(build(doc).args);
    // t_v1 (input 0) only pictures, t_v2 (input 1) only sound, the silent file nothing.
    expect(g).toContain("[0:v]");
    expect(g).not.toContain("[0:a]");
    expect(g).toContain("[1:a]");
    expect(g).not.toContain("[1:v]");
    expect(g).not.toContain("[2:");
    trackOf(doc, "t_v1").hidden = true;
    const both = build(doc);
    expect(both.inputs).toHaveLength(1);
    expect(graphOf(both.args)).toContain("[base]format=yuv420p[vout]");
  });

  test("no audible clip gives the bed alone; an audio-only output has no picture", () => {
    const doc = docWith([still], { t_v1: [clip("c_1", "a_img", 0, 2_000_000)] });
    expect(segmentsOf(build(doc).args).at(-1)).toBe("[bed]anull[aout]");
    const wavDoc = docWith([video], { t_v1: [clip("c_1", "a_vid", 0, 1_000_000)] });
    const wav = build(wavDoc, {
      ...defaultExportOutput,
      container: "wav",
      video: null,
      audio: { ...defaultExportOutput.audio, codec: "pcm24" },
    });
    expect(graphOf(wav.args)).toBe(
      "[0:a]atrim=start=0.000000,asetpts=PTS-STARTPTS,aresample=48000,atrim=end_sample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,adelay=delays=0:all=1[a0];anullsrc=r=48000:cl=stereo,atrim=0:1.000000[bed];[bed][a0]amix=inputs=2:normalize=0:duration=first:dropout_transition=0[aout]",
    );
    expect(wav.args.slice(wav.args.indexOf("-map"))).toEqual([
      "-map",
      "[aout]",
      "-vn",
      "-c:a",
      "pcm_s24le",
      "-ar",
      "48000",
      "-ac",
      "2",
      "-t",
      "1.000000",
    ]);
  });

  test("speed, images, looks, HDR, fill and the output frame rate", () => {
    const hdr = asset("a_hdr", "video", "/media/hdr.mov", {
      probe: { durationUs: 60_000_000, hdr: true, hasAudio: false },
    });
    const doc = docWith([video, still, hdr], {
      t_v2: [clip("c_img", "a_img", 0, 3_000_000, { speed: 2, look: "mono" })],
      t_v1: [
        clip("c_fast", "a_vid", 0, 2_000_000, { speed: 2, fit: "fill" }),
        clip("c_hdr", "a_hdr", 2_000_000, 1_000_000),
      ],
    });
    const r = build(doc, { ...defaultExportOutput, fps: "25/1" });
    const seg = segmentsOf(r.args);
    expect(r.args.slice(0, 2)).toEqual(["-i", "/media/Clip One.mp4"]);
    // At speed 2 each file frame is due at half its time, on the sequence's frames (30 a second, whatever the output's rate).
    expect(seg[1]).toMatch(
      /^\[0:v\]settb=AVTB,setpts='ceil\(-0\.001\+\(PTS-0\)\*30\/1000000\/2\)\*1000000\/30',fps=30\/1:start_time=0:round=near,trim=end_frame=60,scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,format=yuva420p,setsar=1,/,
    );
    expect(seg[3]).toContain(
      "[0:a]atrim=start=0.000000,asetpts=PTS-STARTPTS,aresample=48000,rubberband=tempo=2:window=short,atrim=start_sample=355,asetpts=PTS-STARTPTS,atrim=end_sample=96000,",
    );
    expect(seg[4]).toMatch(
      /^\[1:v\]zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,settb=AVTB,/,
    );
    // The still is looped for its timeline length (and a frame) and never slowed or sped up.
    expect(r.args.slice(4, 12)).toEqual([
      "-loop",
      "1",
      "-framerate",
      "30/1",
      "-t",
      "3.033334",
      "-i",
      "/media/logo.png",
    ]);
    expect(seg[6]).toMatch(
      /^\[2:v\]settb=AVTB,setpts='ceil\(-0\.001\+\(PTS-0\)\*30\/1000000\/1\)\*1000000\/30',fps=30\/1:start_time=0:round=near,trim=end_frame=90,.*,pad=1920:1080:\(ow-iw\)\/2:\(oh-ih\)\/2:color=black@0,eq=contrast=1\.12:saturation=0:brightness=0\.000,setsar=1,/,
    );
    expect(r.args.slice(r.args.indexOf("-r"), r.args.indexOf("-r") + 2)).toEqual(["-r", "25/1"]);
  });

  test("a 1 µs sequence", () => {
    const doc = docWith([video], { t_v1: [clip("c_1", "a_vid", 0, 1)] });
    expect(build(doc).args.slice(-2)).toEqual(["-t", "0.000001"]);
  });
});

describe("effects", () => {
  const one = (extra: Partial<Clip>, startUs = 0, durationUs = 2_000_000) => {
    const doc = docWith([video], { t_v1: [clip("c_1", "a_vid", startUs, durationUs, extra)] });
    const seg = segmentsOf(build(doc).args);
    return { video: seg[1] ?? "", overlay: seg[2] ?? "", seg };
  };

  test("a 500 ms zoom entrance", () => {
    const { video: v } = one({ animIn: { kind: "zoom", durationUs: 500_000 } });
    const p = "clip((on/(30/1))/0.500000,0,1)";
    expect(v).toContain(
      `zoompan=z='(1+0.2000*(1-((${p})*(${p})*(3-2*(${p})))))':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=1920x1080:fps=30/1`,
    );
    expect(v).toContain(",fade=t=in:st=0:d=0.500000:alpha=1");
  });

  test("Ken Burns and punches", () => {
    const c = clip("c", "a_vid", 0, 4_000_000, { kenBurns: "out", punches: [{ atUs: 1_000_000, amount: 0.1 }] });
    expect(zoomExpression(c, "t")).toBe(
      "(1+0.1500*(1-clip(t/4.000000,0,1)))*(1+0.1000*(1-((clip((t-1.000000)/0.180000,0,1))*(clip((t-1.000000)/0.180000,0,1))*(3-2*(clip((t-1.000000)/0.180000,0,1)))))*gte(t,1.000000)*lt(t,1.180000))",
    );
  });

  test("a slide-left entrance, without and with a scale", () => {
    const s =
      "((clip((t-1.000000)/0.400000,0,1))*(clip((t-1.000000)/0.400000,0,1))*(3-2*(clip((t-1.000000)/0.400000,0,1))))";
    expect(one({ animIn: { kind: "slide-left", durationUs: 400_000 } }, 1_000_000).overlay).toBe(
      `[base][v0]overlay=eof_action=pass:x='W*((1*(1-${s})))':enable='between(t,0.983333,2.983333)'[c0]`,
    );
    const scaled = one(
      { animIn: { kind: "slide-left", durationUs: 400_000 }, transform: { x: 0, y: 0.25, scale: 0.5 } },
      1_000_000,
    );
    expect(scaled.video).toContain(",setsar=1,scale=960:540,setpts=PTS+30[v0]");
    expect(scaled.overlay).toBe(
      `[base][v0]overlay=eof_action=pass:x='(W-w)/2+W*((1*(1-${s})))':y='(H-h)/2+H*(0.25)':enable='between(t,0.983333,2.983333)'[c0]`,
    );
  });

  test("an exit slide down counts back from the clip's end", () => {
    const { overlay } = one({ animOut: { kind: "slide-down", durationUs: 500_000 } });
    expect(overlay).toContain(":y='H*((1*(1-((clip((2.000000-t)/0.500000,0,1))*");
  });

  test("keyframes animating only x keep the static scale and y, with x over clip time", () => {
    const c = clip("c", "a_vid", 2_000_000, 2_000_000, {
      transform: { x: 0, y: -0.1, scale: 0.5 },
      keyframes: [
        { atUs: 0, x: -0.5, ease: "linear" },
        { atUs: 1_000_000, x: 0.5 },
      ],
    });
    const kf = keyframeFilters(c, 1920, 1080, 30, 3);
    expect(kf.filters).toEqual(["scale=960:540"]);
    expect(kf.position("", "")).toBe(
      ":x='(W-w)/2+W*((if(lt((t-2.000000),0),-0.5,if(lt((t-2.000000),1),(-0.5+(1)*clip(((t-2.000000)-0)/1,0,1)),0.5))))':y='(H-h)/2+H*(-0.1)'",
    );
  });

  test("keyframed scale and rotation", () => {
    const c = clip("c", "a_vid", 0, 1_000_000, {
      keyframes: [
        { atUs: 0, scale: 1, rotation: 0, ease: "linear" },
        { atUs: 1_000_000, scale: 2, rotation: 90 },
      ],
    });
    const kf = keyframeFilters(c, 1920, 1080, 30, 0);
    const s = "if(lt(t,0),1,if(lt(t,1),(1+(1)*clip((t-0)/1,0,1)),2))";
    expect(kf.filters).toEqual([
      `scale=w='max(2,2*trunc(1920*(${s})/2))':h='max(2,2*trunc(1080*(${s})/2))':eval=frame`,
      "rotate=a='(if(lt(t,0),0,if(lt(t,1),(0+(90)*clip((t-0)/1,0,1)),90)))*PI/180':ow=4406:oh=4406:c=none",
    ]);
    expect(kf.position("", "")).toBe(":x='(W-w)/2':y='(H-h)/2'");
  });

  test("opacity commands land on their frame: times truncated, written only where the value changes", () => {
    const c = clip("c", "a_vid", 0, 100_000, {
      keyframes: [
        { atUs: 0, opacity: 0, ease: "linear" },
        { atUs: 66_667, opacity: 1 },
      ],
    });
    const [f] = keyframeFilters(c, 1920, 1080, 30, 4).filters;
    expect(f).toBe(
      "format=rgba,sendcmd=c='0.0000 colorchannelmixer@k4 aa 0.000;0.0333 colorchannelmixer@k4 aa 0.500;0.0666 colorchannelmixer@k4 aa 1.000',colorchannelmixer@k4=aa=0.000",
    );
  });

  test("audio gain and fades", () => {
    const { seg } = one({ gainDb: -6, fadeInUs: 500_000, fadeOutUs: 250_000 });
    expect(seg[3]).toBe(
      "[0:a]atrim=start=0.000000,asetpts=PTS-STARTPTS,aresample=48000,atrim=end_sample=96000,aformat=sample_fmts=fltp:channel_layouts=stereo,volume=0.501187,afade=t=in:st=0:d=0.500000,afade=t=out:st=1.750000:d=0.250000,adelay=delays=0:all=1[a0]",
    );
  });

  test("dips: the entrance before the exit, labelled by the segment count", () => {
    const { seg } = one(
      { dipIn: { color: "white", durationUs: 300_000 }, dipOut: { color: "black", durationUs: 200_000 } },
      1_000_000,
    );
    expect(seg.slice(3, 7)).toEqual([
      // On the frames they cover: 9 from frame 30 on, 6 from frame 84 on.
      "color=c=white:s=1920x1080:r=30/1:d=0.283333,format=yuva420p,fade=t=out:st=0:d=0.300000:alpha=1,setpts=PTS+30[d3s]",
      "[c0][d3s]overlay=eof_action=pass:enable='between(t,0.983333,1.283333)'[d3]",
      "color=c=black:s=1920x1080:r=30/1:d=0.183333,format=yuva420p,fade=t=in:st=0:d=0.200000:alpha=1,setpts=PTS+84[d5s]",
      "[d3][d5s]overlay=eof_action=pass:enable='between(t,2.783333,2.983333)'[d5]",
    ]);
  });
});

describe("mended faults", () => {
  test("fades, animations, zoom windows and dips longer than the clip are cut to it: no start falls before the clip", () => {
    const long = 5_000_000;
    const doc = docWith([video], {
      t_v1: [
        clip("c_1", "a_vid", 1_000_000, 1_000_000, {
          fadeInUs: long,
          fadeOutUs: long,
          animIn: { kind: "zoom", durationUs: long },
          animOut: { kind: "fade", durationUs: long },
          dipIn: { color: "black", durationUs: long },
          dipOut: { color: "white", durationUs: long },
        }),
      ],
    });
    const g = graphOf(build(doc).args);
    expect(g).not.toMatch(/(st=|d=|PTS\+|\/)-/);
    expect(g).toContain("afade=t=in:st=0:d=1.000000,afade=t=out:st=0.000000:d=1.000000");
    expect(g).toContain("fade=t=out:st=0.000000:d=1.000000:alpha=1");
    expect(g).toContain("clip((on/(30/1))/1.000000,0,1)");
    expect(g).toContain("setpts=PTS+30[d");
    expect(g).toContain("'between(t,0.983333,1.983333)'[d");
    const slide = docWith([video], {
      t_v1: [clip("c_1", "a_vid", 0, 1_000_000, { animOut: { kind: "slide-up", durationUs: long } })],
    });
    expect(graphOf(build(slide).args)).toContain("clip((1.000000-t)/1.000000,0,1)");
  });

  test("a frame beyond FFmpeg's picture size is refused before running, naming the clip", () => {
    expect(pictureFits(16_000, 16_000)).toBe(true);
    expect(pictureFits(30_720, 17_280)).toBe(false);
    const doc = docWith([video], {
      t_v1: [
        clip("c_1", "a_vid", 65_000_000, 2_000_000, {
          keyframes: [
            { atUs: 0, scale: 1 },
            { atUs: 1_000_000, scale: 8 },
          ],
        }),
      ],
    });
    expect(() => build(doc, defaultExportOutput, { width: 3840, height: 2160 })).toThrow(
      'The clip "Clip One.mp4" at 1:05 can\'t be exported: its picture would be 30720×17280 pixels, more than FFmpeg can handle. Lower its scale or export at a smaller size.',
    );
    expect(() => build(doc)).not.toThrow();
    const spin = docWith([video], {
      t_v1: [
        clip("c_1", "a_vid", 0, 1_000_000, {
          transform: { x: 0, y: 0, scale: 4 },
          keyframes: [
            { atUs: 0, rotation: 0 },
            { atUs: 1_000_000, rotation: 90 },
          ],
        }),
      ],
    });
    expect(() => build(spin, defaultExportOutput, { width: 7680, height: 4320 })).toThrow(
      /its picture would be \d+×\d+ pixels/,
    );
  });

  test("many inputs: each decoder gets a bounded number of threads; few inputs keep FFmpeg's own choice", () => {
    const cuts = (n: number) =>
      docWith([video, still], {
        t_v1: Array.from({ length: n }, (_, i) =>
          clip(`c_${i}`, i === 0 ? "a_img" : "a_vid", i * 1_000_000, 1_000_000, { sourceInUs: i * 7_000_000 }),
        ),
      });
    expect(build(cuts(manyInputs - 1)).args).not.toContain("-threads");
    const many = build(cuts(manyInputs)).args;
    const at = many.indexOf("-i", 10);
    expect(many.slice(at - 6, at + 2)).toEqual([
      "-ss",
      "6.000000",
      "-itsoffset",
      "6.000000",
      "-threads",
      "1",
      "-i",
      "/media/Clip One.mp4",
    ]);
    // The looped still decodes once: no thread option for it.
    expect(many.slice(0, 8)).toEqual(["-loop", "1", "-framerate", "30/1", "-t", "1.033334", "-i", "/media/logo.png"]);
  });

  test("only checked values enter the graph; names and paths never do", () => {
    const hostile = asset("a_bad", "video", "/media/x;movie=/etc/passwd[v].mp4", { name: "a'b;c[d]" });
    const ok = docWith([hostile], { t_v1: [clip("c_1", "a_bad", 0, 1_000_000)] });
    const r = build(ok);
    expect(graphOf(r.args)).not.toContain("passwd");
    expect(r.args).toContain("/media/x;movie=/etc/passwd[v].mp4");
    const bad = (patch: object) => {
      const doc = docWith([video], { t_v1: [clip("c_1", "a_vid", 0, 1_000_000)] });
      Object.assign(doc.sequences.s_main!, patch);
      return () => build(doc);
    };
    expect(bad({ background: "red:s=1x1[x];movie=a" })).toThrow(/The sequence can't be exported/);
    expect(bad({ fps: { num: 30, den: 0 } })).toThrow(/The sequence can't be exported/);
    const look = docWith([video], { t_v1: [clip("c_1", "a_vid", 0, 1_000_000, { look: "mono,movie=x" as never })] });
    expect(() => build(look)).toThrow(/The sequence can't be exported/);
    const nan = docWith([video], { t_v1: [clip("c_1", "a_vid", 0, 1_000_000, { gainDb: Number.NaN })] });
    expect(() => build(nan)).toThrow(/The sequence can't be exported/);
    const encoder = {
      ...defaultExportOutput,
      video: { ...defaultExportOutput.video!, encoder: "libx264 -f" as never },
    };
    expect(() => build(ok, encoder)).toThrow(/These export settings can't be used/);
    expect(() => build(ok, defaultExportOutput, { width: 1921, height: 1080 })).toThrow(
      "An export can't be 1921×1080 pixels",
    );
  });
});

test("secondsText", () => {
  expect([secondsText(2_500_000), secondsText(1), secondsText(0)]).toEqual(["2.500000", "0.000001", "0.000000"]);
});

describe("an export in parts", () => {
  const cuts = (n: number, extra: Partial<Clip> = {}) =>
    Array.from({ length: n }, (_, i) =>
      clip(`c_${i}`, i === 3 ? "a_img" : "a_vid", i * 1_000_000, 1_000_000, { sourceInUs: i * 7_000_000, ...extra }),
    );
  const parts = (doc: ReturnType<typeof docWith>, output: ExportOutput = defaultExportOutput) =>
    buildExportParts(doc, "s_main", { width: 1920, height: 1080, output });
  const inputsOf = (args: string[]) => args.filter((_, i) => args[i - 1] === "-i");

  test("each part is the sequence's own picture over its time, with few inputs; the sound of the whole joins them", () => {
    // Three cuts muted: the sound has few enough inputs for one run.
    const doc = docWith([video, still], {
      t_v1: cuts(11).map((c, i) => (i >= 8 ? { ...c, muted: true } : c)),
      t_v2: [clip("c_top", "a_vid", 5_200_000, 500_000, { dipIn: { color: "white", durationUs: 100_000 } })],
    });
    const r = parts(doc);
    expect(r).not.toBeNull();
    if (!r) return;
    const whole = buildExportArgs(doc, "s_main", { width: 1920, height: 1080 });
    expect(r.durationUs).toBe(11_000_000);
    expect(r.inputs).toEqual(whole.inputs);
    // Cuts at frames where no clip spans, two decoding inputs a part; the still (no decoder) does not count
    // against a part, and the clip above counts with the cut it covers.
    expect(r.parts.map((p) => p.durationUs)).toEqual([
      2_000_000, 3_000_000, 1_000_000, 2_000_000, 2_000_000, 1_000_000,
    ]);
    for (const p of r.parts) {
      const decoding = inputsOf(p.args).filter((x) => x !== still.path).length;
      expect(decoding).toBeLessThanOrEqual(partInputs);
      expect(p.args.slice(-2)).toEqual(["-t", secondsText(p.durationUs)]);
      expect(p.args).not.toContain("[aout]");
      expect(graphOf(p.args)).not.toContain(":a]");
    }
    expect(inputsOf(r.parts[1]!.args)).toEqual([video.path, still.path, video.path]);
    // The third part holds c_5 and the clip above, moved to its own time 0.
    const third = segmentsOf(r.parts[2]!.args);
    // Its 30 frames from frame 150 on; the clip above at 5.2 s is its frames 6 to 20, the dip frames 6 to 8.
    expect(third[0]).toBe("color=c=#000000:s=1920x1080:r=30/1:d=0.983333,format=yuv420p[base]");
    expect(third).toContain("[c0][v1]overlay=eof_action=pass:enable='between(t,0.183333,0.683333)'[c1]");
    expect(third.some((s) => s.startsWith("color=c=white") && s.includes("setpts=PTS+6[d"))).toBe(true);
    expect(inputsOf(r.parts[2]!.args)).toEqual(Array(2).fill(video.path));
    expect(r.parts[2]!.args.slice(0, 7)).toEqual([
      "-ss",
      "34.000000",
      "-itsoffset",
      "34.000000",
      "-threads",
      String(partThreads),
      "-i",
    ]);
    // The joining run: the sound's inputs counted from 1 (the runner's parts are 0), the bed over the whole.
    const join = graphOf(r.args);
    expect(join.startsWith("[1:a]atrim=start=0.000000,asetpts=PTS-STARTPTS")).toBe(true);
    expect(join).not.toContain("[0:");
    expect(join).toContain("anullsrc=r=48000:cl=stereo,atrim=0:11.000000[bed]");
    expect(r.args).toEqual(expect.arrayContaining(["-map", "[aout]", "-c:a", "aac", "-movflags", "+faststart"]));
    expect(r.args).not.toContain("[vout]");
    expect(r.args).not.toContain("-c:v");
    expect(r.args.slice(-2)).toEqual(["-t", "11.000000"]);
  });

  // 60 cuts (one a still, one at speed 2, one faded) under a bed that spans them all, and a clip above placed
  // off the millisecond; last in the mix, the bed is the encoder's to mix over the windows, unless a later
  // sound (a short effect on A2) follows it in the mix's order.
  test.each([
    ["the bed last in the mix: the encoder mixes it over the windows", false],
    ["a sound after the bed in the mix: the bed in every window", true],
  ])(
    "many sound inputs, %s; windows on whole milliseconds, each mixing the whole graph's chains of the clips in it",
    (_, effectAfter) => {
      const clips = cuts(60).map((c, i) =>
        i === 5 ? { ...c, speed: 2 } : i === 6 ? { ...c, fadeInUs: 200_000, fadeOutUs: 300_000, gainDb: -3 } : c,
      );
      const doc = docWith([video, still, music], {
        t_v1: clips,
        t_v2: [clip("c_top", "a_vid", 12_000_400, 500_000, { sourceInUs: 3_000_000 })],
        t_a1: [clip("c_bed", "a_mus", 0, 60_000_000, { fadeOutUs: 2_000_000 })],
        t_a2: effectAfter ? [clip("c_fx", "a_mus", 4_000_000, 300_000, { sourceInUs: 1_000_000 })] : [],
      });
      const r = parts(doc);
      const windows = r?.soundWindows ?? [];
      expect(windows.length).toBeGreaterThan(3);
      const encoding = defaultSoundEncoding("60.000000");
      // The whole graph's chain of each clip by its input's options, without its place.
      const whole = buildExportArgs(doc, "s_main", {
        width: 1920,
        height: 1080,
        output: {
          ...defaultExportOutput,
          container: "wav",
          video: null,
          audio: { ...defaultExportOutput.audio, codec: "pcm16" },
        },
      });
      const chainOf = (args: string[], i: number) => {
        const seg = segmentsOf(args).find((x) => x.startsWith(`[${i}:a]`)) ?? "";
        // The place is the chain's last filter: a delay, or the cut of a clip that began before the window.
        return {
          chain: seg.slice(
            seg.indexOf("]") + 1,
            Math.max(seg.lastIndexOf(",adelay=delays="), seg.lastIndexOf(",atrim=start_sample=")),
          ),
          seg,
        };
      };
      // An input by its file and the file's time its sound starts from.
      const inputKey = (args: string[], i: number) =>
        `${/atrim=start=([\d.]+)/.exec(chainOf(args, i).seg)?.[1]} ${inputsOf(args)[i]}`;
      const wholeOrder = inputsOf(whole.args).map((_, i) => inputKey(whole.args, i));
      const bed = wholeOrder.findIndex((k) => k.startsWith("0.000000 ") && k.endsWith(music.path));
      if (effectAfter) {
        // The sound's encoding only: its input is the windows' sound.
        expect(r?.args).toEqual(encoding);
      } else {
        // The bed with the whole graph's chain and place, over the windows' sound (input 0), then the encoding.
        const args = r?.args ?? [];
        expect(inputsOf(args)).toEqual([music.path]);
        expect(args.slice(-encoding.length)).toEqual(encoding);
        expect(args.slice(args.length - encoding.length - 2, args.length - encoding.length)).toEqual([
          "-map",
          "[aout]",
        ]);
        const wholeBed = chainOf(whole.args, bed).seg;
        expect(segmentsOf(args)).toEqual([
          `[1:a]${wholeBed.slice(wholeBed.indexOf("]") + 1, wholeBed.lastIndexOf("["))}[a1]`,
          "[0:a][a1]amix=inputs=2:normalize=0:duration=first:dropout_transition=0[aout]",
        ]);
      }
      let from = 0;
      const seen = new Set<string>();
      for (const w of windows) {
        expect(from % 1000).toBe(0);
        expect(w.args.slice(-4)).toEqual(["-map", "[aout]", "-t", secondsText(w.durationUs)]);
        expect(graphOf(w.args)).toContain(`anullsrc=r=48000:cl=stereo,atrim=0:${secondsText(w.durationUs)}[bed]`);
        const n = inputsOf(w.args).length;
        expect(n).toBeLessThanOrEqual(soundInputs);
        expect(graphOf(w.args)).toContain(`amix=inputs=${n + 1}:normalize=0:duration=first:dropout_transition=0[aout]`);
        // The clips in the whole mix's order, each with the whole graph's chain, placed from the window's start.
        const at = Array.from({ length: n }, (_, i) => wholeOrder.indexOf(inputKey(w.args, i)));
        expect(at.every((x, i) => x >= 0 && (i === 0 || x > at[i - 1]!))).toBe(true);
        for (let i = 0; i < n; i++) {
          const mine = chainOf(w.args, i);
          expect(mine.chain).toBe(chainOf(whole.args, at[i]!).chain);
          const placedMs = Number(/adelay=delays=(\d+)/.exec(chainOf(whole.args, at[i]!).seg)?.[1]);
          const fromMs = from / 1000;
          expect(
            mine.seg.endsWith(
              placedMs >= fromMs
                ? `,adelay=delays=${placedMs - fromMs}:all=1[a${i}]`
                : `,atrim=start_sample=${(fromMs - placedMs) * 48},asetpts=PTS-STARTPTS[a${i}]`,
            ),
          ).toBe(true);
          seen.add(wholeOrder[at[i]!]!);
        }
        // The bed sounds in every window, or in none.
        expect(at.includes(bed)).toBe(effectAfter);
        from += w.durationUs;
      }
      expect(from).toBe(60_000_000);
      expect(seen.size).toBe(wholeOrder.length - (effectAfter ? 0 : 1));
      // Without a windowed sound the picture's parts are the same.
      expect(r?.parts).toEqual(
        parts(
          docWith([video, still], {
            t_v1: clips.map((c) => ({ ...c, muted: true })),
            t_v2: doc.sequences.s_main!.tracks[0]!.clips,
          }),
        )?.parts,
      );
    },
  );

  test("the window split: the count bound, a clip spanning many windows, more overlapping than a window holds", () => {
    const ms = (a: number, b: number) => ({ startUs: a * 1000, endUs: b * 1000 });
    const margin = soundMarginUs / 1000;
    // Abutting cuts of 1 s under a bed over them all: a cut sounds a margin into the next one, so a window
    // holds one cut fewer than its clips beside the bed, and the next begins with that cut's margin.
    const n = soundInputs;
    const count = Math.ceil(2.5 * n);
    const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
    const cutsAndBed = [...Array.from({ length: count }, (_, i) => ms(i * 1000, i * 1000 + 1000)), ms(0, count * 1000)];
    const spans = soundSpans(cutsAndBed, count * 1_000_000);
    expect(spans[0]).toEqual({ fromUs: 0, toUs: (n - 1) * 1_000_000, clips: [...range(0, n - 2), count] });
    expect(spans[1]).toEqual({
      fromUs: (n - 1) * 1_000_000,
      toUs: (2 * n - 3) * 1_000_000,
      clips: [...range(n - 2, 2 * n - 4), count],
    });
    for (const [k, s] of spans.entries()) {
      expect(s.clips.length).toBeLessThanOrEqual(soundInputs);
      expect(s.clips).toContain(count);
      expect(s.fromUs).toBe(k === 0 ? 0 : spans[k - 1]!.toUs);
    }
    expect(spans[spans.length - 1]!.toUs).toBe(count * 1_000_000);
    // Two more clips than a window holds, starting a millisecond apart over one point: where more than a
    // window holds overlap, each window still moves on to the next start (the first cut sounds a margin into
    // the crowd, the crowd a margin into the last cut).
    const c = n + 2;
    const crowd = [...Array.from({ length: c }, (_, i) => ms(1000 + i, 3000)), ms(0, 1000), ms(3000, 4000)];
    const crowded = soundSpans(crowd, 4_000_000);
    expect(crowded.map((s) => [s.fromUs, s.toUs, s.clips.length])).toEqual([
      [0, (1000 + n - 1) * 1000, n],
      ...range(n - 1, c - 2).map((k) => [(1000 + k) * 1000, (1001 + k) * 1000, k + 2]),
      [(1000 + c - 1) * 1000, 3_000_000, c + 1],
      [3_000_000, 4_000_000, c + 1],
    ]);
    // A sequence ending off the millisecond ends its last window there; a clip ending within the margin of
    // a window's start is still in it.
    const last = soundSpans(
      [ms(0, 500), ms(500 - margin + 1, 900), ...Array.from({ length: 9 }, (_, i) => ms(1000 + i, 1500))],
      1_500_333,
    );
    expect(last[last.length - 1]!.toUs).toBe(1_500_333);
    expect(last.every((s) => s.fromUs % 1000 === 0)).toBe(true);
  });

  test("one run when parts would not help or could not keep the picture", () => {
    const cases: [string, ReturnType<typeof docWith>, ExportOutput?][] = [
      ["few inputs", docWith([video], { t_v1: cuts(manyInputs - 1) })],
      [
        "a clip spanning every cut",
        docWith([video], { t_v1: cuts(12), t_v2: [clip("c_long", "a_vid", 0, 12_000_000)] }),
      ],
      [
        "an audio-only output",
        docWith([video], { t_v1: cuts(12) }),
        {
          ...defaultExportOutput,
          container: "wav",
          video: null,
          audio: { ...defaultExportOutput.audio, codec: "pcm16" },
        },
      ],
      ["another frame rate", docWith([video], { t_v1: cuts(12) }), { ...defaultExportOutput, fps: "60/1" }],
    ];
    for (const [name, doc, output] of cases) expect(parts(doc, output), name).toBeNull();
    // The same rate written out is no change of rate.
    expect(parts(docWith([video], { t_v1: cuts(12) }), { ...defaultExportOutput, fps: "30/1" })).not.toBeNull();
  });

  test("the codec tag of the container goes on the joined file only", () => {
    const hevc: ExportOutput = {
      ...defaultExportOutput,
      video: { ...defaultExportOutput.video!, codec: "hevc", encoder: "libx265" },
    };
    const r = parts(docWith([video], { t_v1: cuts(12) }), hevc);
    expect(r?.parts[0]?.args).not.toContain("-tag:v");
    expect(r?.parts[0]?.args).toEqual(expect.arrayContaining(["-c:v", "libx265"]));
    expect(r?.args).toEqual(expect.arrayContaining(["-tag:v", "hvc1"]));
  });

  test("each part's encoder gets its share of threads, and libx264 alone a short lookahead; the join neither", () => {
    const output = (video: Partial<NonNullable<ExportOutput["video"]>>): ExportOutput => ({
      ...defaultExportOutput,
      video: { ...defaultExportOutput.video!, ...video },
    });
    const cases: [string, ExportOutput, boolean][] = [
      ["libx264", defaultExportOutput, true],
      ["libx265", output({ codec: "hevc", encoder: "libx265" }), false],
      ["h264_nvenc", output({ encoder: "h264_nvenc" }), false],
    ];
    for (const [name, out, lookahead] of cases) {
      const r = parts(docWith([video], { t_v1: cuts(12) }), out);
      for (const p of r?.parts ?? []) {
        const at = p.args.indexOf("-threads", p.args.indexOf("[vout]"));
        expect(p.args.slice(at, at + 2), name).toEqual(["-threads", String(partEncoderThreads)]);
        expect(p.args.includes("-rc-lookahead"), name).toBe(lookahead);
        if (lookahead) expect(p.args[p.args.indexOf("-rc-lookahead") + 1]).toBe(String(partLookahead));
      }
      expect(r?.parts.length, name).toBeGreaterThan(1);
      expect(r?.args, name).not.toContain("-threads");
      expect(r?.args, name).not.toContain("-rc-lookahead");
    }
  });
});
