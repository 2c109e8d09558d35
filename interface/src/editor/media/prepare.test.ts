import { describe, expect, test } from "vitest";
import { applyEdits } from "@/foundations";
import { countingIds, fixtureDoc, video } from "@/foundations/testing";
import { audioCodecsNeedingProxy, extensionOf, mediaExtensions } from "./formats";
import {
  assetPatchFor,
  importErrorSummary,
  importOutcome,
  ordinal,
  prepareEventSchema,
  prepareRequest,
  preparationAfter,
  preparationStart,
  queuePlace,
  spriteOf,
  type PrepareEvent,
} from "./prepare";
import { statusMap } from "./store";

const info = {
  kind: "video",
  durationUs: 4_000_000,
  width: 1280,
  height: 720,
  fps: { num: 25, den: 1 },
  vfr: false,
  rotation: 0,
  hdr: false,
  hasAudio: true,
  videoCodec: "h264",
  audioCodec: "aac",
  pixFmt: "yuv420p",
  sizeBytes: 123456,
};

describe("import results", () => {
  test("good items become assets in order; failed ones are kept with their message", () => {
    const out = importOutcome(
      [
        { path: "/m/a.mp4", name: "a.mp4", probe: info, error: null },
        { path: "/m/notes", name: "notes", probe: null, error: "Not a file" },
        {
          path: "/m/b.wav",
          name: "b.wav",
          probe: { ...info, kind: "audio", width: 0, height: 0, fps: null, videoCodec: null, pixFmt: null },
          error: null,
        },
        { path: "/m/odd.mp4", name: "odd.mp4", probe: { kind: "video" }, error: null },
      ],
      countingIds(),
      1700,
    );
    expect(out.assets.map((a) => [a.id, a.kind, a.name, a.path, a.addedAt])).toEqual([
      ["a_gen1", "video", "a.mp4", "/m/a.mp4", 1700],
      ["a_gen2", "audio", "b.wav", "/m/b.wav", 1700],
    ]);
    expect(out.assets[0]?.probe).toMatchObject({ durationUs: 4_000_000, fps: { num: 25, den: 1 }, hasAudio: true });
    expect(out.failures).toEqual([
      { name: "notes", path: "/m/notes", error: "Not a file" },
      { name: "odd.mp4", path: "/m/odd.mp4", error: "Zuv couldn't read what the media probe said about this file" },
    ]);
  });

  test("the assets pass the document's own checks when added", () => {
    const { assets } = importOutcome([{ path: "/m/a.mp4", name: "a.mp4", probe: info, error: null }], countingIds(), 1);
    const r = applyEdits(
      fixtureDoc(),
      assets.map((asset) => ({ type: "asset.add", asset })),
    );
    expect(Object.keys(r.doc.assets)).toContain("a_gen1");
  });
});

describe("preparation requests", () => {
  test.each([
    ["a video gets a video proxy", video, "video"],
    [
      "common audio plays as it is",
      { ...video, kind: "audio" as const, probe: { durationUs: 1, audioCodec: "mp3" } },
      "none",
    ],
    [
      "audio the web view can't play gets an AAC proxy",
      { ...video, kind: "audio" as const, probe: { durationUs: 1, audioCodec: "wmav2" } },
      "audio",
    ],
    ["an image needs no proxy", { ...video, kind: "image" as const, probe: { durationUs: 0 } }, "none"],
  ])("%s", (_, asset, proxy) => {
    expect(prepareRequest(asset)?.proxy).toBe(proxy);
  });

  const sound = (path: string, audioCodec: string) => ({
    ...video,
    kind: "audio" as const,
    path,
    probe: { durationUs: 1_000_000, hasAudio: true, audioCodec },
  });
  test.each<[string, string, string]>([
    // The measured codecs the web view cannot play.
    ["/m/a.wma", "wmav1", "audio"],
    ["/m/a.wma", "wmav2", "audio"],
    ["/m/a.wma", "wmapro", "audio"],
    ["/m/a.wma", "wmalossless", "audio"],
    ["/m/a.wma", "wmavoice", "audio"],
    ["/m/a.wav", "gsm", "audio"],
    ["/m/a.mka", "truehd", "audio"],
    // CAF fails whatever it holds; the extension decides, in any case, and only on the file's own name.
    ["/m/voice.caf", "pcm_s16le", "audio"],
    ["/m/VOICE.CAF", "aac", "audio"],
    ["C:\\Rec\\take.Caf", "alac", "audio"],
    ["/m/caf/voice.wav", "pcm_s16le", "none"],
    ["/m/voice.caf.wav", "pcm_s16le", "none"],
    // Measured to play as they are.
    ...[
      "aac",
      "mp3",
      "mp2",
      "flac",
      "vorbis",
      "opus",
      "alac",
      "ac3",
      "eac3",
      "dts",
      "pcm_s16le",
      "pcm_s16be",
      "pcm_mulaw",
      "adpcm_ima_wav",
      "tta",
      "wavpack",
      "speex",
    ].map((c): [string, string, string] => ["/m/a.mka", c, "none"]),
  ])("audio %s in %s: proxy %s", (path, codec, proxy) => {
    expect(prepareRequest(sound(path, codec))?.proxy).toBe(proxy);
  });

  test.each([
    ["a WMV with WMA sound", "/m/old.wmv", "wmav2"],
    ["a Matroska video with TrueHD sound", "/m/film.mkv", "truehd"],
  ])("%s gets the video proxy, which carries AAC sound", (_, path, audioCodec) => {
    expect(prepareRequest({ ...video, path, probe: { ...video.probe!, audioCodec } })?.proxy).toBe("video");
  });

  test("the codec list is the measured one", () => {
    expect([...audioCodecsNeedingProxy].sort()).toEqual([
      "gsm",
      "truehd",
      "wmalossless",
      "wmapro",
      "wmav1",
      "wmav2",
      "wmavoice",
    ]);
  });

  test("the request carries the probe's facts", () => {
    expect(prepareRequest(video)).toEqual({
      assetId: "a_vid",
      path: "/media/Interview.mp4",
      kind: "video",
      durationUs: 10_000_000,
      width: 1920,
      height: 1080,
      hasAudio: true,
      hdr: false,
      vfr: false,
      fps: { num: 30, den: 1 },
      proxy: "video",
      proxySize: 540,
      hwDecode: true,
    });
  });
});

describe("import dialog", () => {
  test("lists the common files FFmpeg reads, WMV, MPEG, transport streams, 3GP, FLV and CAF among them", () => {
    for (const ext of [
      "mp4",
      "mov",
      "mkv",
      "wmv",
      "mpg",
      "mpeg",
      "ts",
      "3gp",
      "flv",
      "mp3",
      "wav",
      "wma",
      "caf",
      "png",
      "jpg",
    ])
      expect(mediaExtensions).toContain(ext);
    expect(new Set(mediaExtensions).size).toBe(mediaExtensions.length);
    for (const ext of mediaExtensions) expect(ext).toMatch(/^[a-z0-9]+$/);
  });

  test.each([
    ["/m/Clip.MP4", "mp4"],
    ["C:\\Media\\a.b\\take", ""],
    ["/m/.hidden", ""],
    ["/m/archive.tar.gz", "gz"],
  ])("the extension of %s is %j", (path, ext) => {
    expect(extensionOf(path)).toBe(ext);
  });
});

describe("preparation events", () => {
  const sprite = {
    type: "sprite",
    path: "/p/thumbs/a_vid_sprite.jpg",
    intervalSec: 1,
    count: 10,
    cols: 10,
    cellW: 128,
    cellH: 72,
  };
  test.each<[string, unknown, Record<string, unknown> | null]>([
    ["poster", { type: "poster", path: "/p/thumbs/a_vid_poster.jpg" }, { posterPath: "/p/thumbs/a_vid_poster.jpg" }],
    ["proxy", { type: "proxy", path: "/p/proxies/a_vid.mp4" }, { proxyPath: "/p/proxies/a_vid.mp4" }],
    ["sprite", sprite, { sprite: { path: sprite.path, intervalSec: 1, count: 10, cols: 10, cellW: 128, cellH: 72 } }],
    ["peaks", { type: "peaks", path: "/p/peaks/a_vid.peaks", perSec: 100 }, { peaks: "/p/peaks/a_vid.peaks" }],
    ["progress changes no asset", { type: "progress", stage: "proxy", progress: 0.5 }, null],
    ["an analysis changes no asset", { type: "analysis", kind: "scenes", count: 3 }, null],
  ])("%s", (_, message, patch) => {
    const event = prepareEventSchema.parse(message);
    const op = assetPatchFor("a_vid", event);
    expect(op && op.type === "asset.update" ? op.patch : null).toEqual(patch);
    if (op) {
      const doc = applyEdits(fixtureDoc(), [op]).doc;
      if (event.type === "sprite") expect(spriteOf(doc.assets.a_vid!)).toEqual(patch!.sprite);
    }
  });

  test.each([
    ["an unknown type", { type: "thumbnail", path: "/x" }],
    ["a poster without a path", { type: "poster" }],
    ["a sprite with no cells", { ...sprite, count: 0 }],
  ])("%s is ignored", (_, message) => {
    expect(prepareEventSchema.safeParse(message).success).toBe(false);
  });
});

test("index status: rows by asset id, language left out until transcribed, bad rows dropped", () => {
  const row = {
    assetId: "a_1",
    language: null,
    words: 0,
    sentences: 0,
    silences: 2,
    scenes: 5,
    silencesDone: true,
    scenesDone: true,
    rhythmDone: false,
    shotsDone: false,
  };
  const map = statusMap([row, { ...row, assetId: "a_2", language: "en", words: 40 }, { assetId: "a_3" }]);
  expect(Object.keys(map)).toEqual(["a_1", "a_2"]);
  expect(map.a_1).not.toHaveProperty("language");
  expect(map.a_2?.language).toBe("en");
  expect(statusMap("nonsense")).toEqual({});
});

describe("import failures in words", () => {
  test.each([
    [
      "an empty or cut-off MP4",
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55e5ee826180] moov atom not found\n/m/a.mp4: Invalid data found when processing input",
      "the file is empty, damaged or incomplete",
    ],
    ["a text file", "/m/notes.mov: Invalid data found when processing input", "it is not a media file Zuv can read"],
    ["a missing path", "Not a file", "the file is missing, or it is a folder"],
    ["no streams", "No audio or video found in this file", "it holds no pictures or sound Zuv can use"],
    ["an unreadable file", "file error: Permission denied", "Zuv couldn't read the file (Permission denied)"],
    ["anything else", "the tool failed without an error message", "it is not a media file Zuv can read"],
  ])("%s", (_, raw, words) => {
    const summary = importErrorSummary(raw);
    expect(summary).toBe(words);
    expect(summary).not.toMatch(/0x[0-9a-f]+|moov|@/);
  });
});

describe("preparation progress", () => {
  test("a video with sound goes through its steps in the pipeline's order with a figure that only moves on", () => {
    const req = prepareRequest(video)!;
    let p = preparationStart(req);
    expect(p.steps).toEqual(["poster", "proxy", "sprite", "peaks", "speech", "analyses"]);
    expect(p.analysesTotal).toBe(4);
    const events: PrepareEvent[] = [
      { type: "poster", path: "/p/poster.jpg" },
      { type: "progress", stage: "proxy", progress: 0.5 },
      { type: "progress", stage: "proxy", progress: 1 },
      { type: "proxy", path: "/p/proxy.mp4" },
      { type: "sprite", path: "/p/s.jpg", intervalSec: 1, count: 4, cols: 2, cellW: 160, cellH: 90 },
      { type: "peaks", path: "/p/a.peaks", perSec: 100 },
      { type: "speech", path: "/p/a.wav" },
      { type: "analysis", kind: "silences", count: 2 },
      { type: "analysis", kind: "scenes", count: 1 },
    ];
    const seen: Array<[string | undefined, number]> = [];
    for (const e of events) {
      p = preparationAfter(p, e);
      seen.push([p.steps[p.index], p.overall]);
    }
    expect(seen.map(([step]) => step)).toEqual([
      "proxy",
      "proxy",
      "proxy",
      "sprite",
      "peaks",
      "speech",
      "analyses",
      "analyses",
      "analyses",
    ]);
    for (let i = 1; i < seen.length; i++) expect(seen[i]![1]).toBeGreaterThanOrEqual(seen[i - 1]![1]);
    expect(seen[0]![1]).toBeGreaterThan(0);
    // Two analyses of four are done: the figure is short of the whole.
    expect(p.analysesDone).toBe(2);
    expect(p.overall).toBeLessThan(1);
  });

  test("an audio file without a proxy has no poster, filmstrip or proxy step", () => {
    const audio = prepareRequest({
      id: "a_x",
      kind: "audio",
      name: "a.wav",
      path: "/m/a.wav",
      probe: { durationUs: 1_000_000, hasAudio: true, audioCodec: "pcm_s16le" },
      addedAt: 0,
    })!;
    expect(preparationStart(audio).steps).toEqual(["peaks", "speech", "analyses"]);
  });

  test("the place in line counts out the free permits, in the order of asking", () => {
    const prep = {
      a: { state: "preparing" },
      b: { state: "waiting", queuedAt: 3 },
      c: { state: "waiting", queuedAt: 2 },
      d: { state: "waiting", queuedAt: 4 },
    };
    // Two permits, one in use: c (asked first) holds the other; b is first in line, d second.
    expect(["c", "b", "d"].map((id) => queuePlace(prep, id, 2))).toEqual([null, 0, 1]);
    expect([1, 2, 3, 4, 11, 12, 13, 21, 22, 103].map(ordinal)).toEqual([
      "1st",
      "2nd",
      "3rd",
      "4th",
      "11th",
      "12th",
      "13th",
      "21st",
      "22nd",
      "103rd",
    ]);
  });
});
