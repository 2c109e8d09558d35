import { beforeEach, describe, expect, test, vi } from "vitest";
import { backend, catalog, deferred, fakeIpc, send } from "../testing";

vi.mock("@/foundations/ipc", () => fakeIpc());
const toastError = vi.fn();
const toastSuccess = vi.fn();
vi.mock("@/foundations/toast", () => ({
  toast: { error: (t: string) => toastError(t), success: (t: string) => toastSuccess(t) },
}));

const { asrCatalogItemSchema, usePlaybackStore, useProjectStore } = await import("@/foundations");
const { clip, fixtureDoc, track } = await import("@/foundations/testing");
const { useAnalysisStore, useMediaStore } = await import("../media/store");
const { ensureSpeechEngine, installPlan, missingComponent, noEngineMessage } = await import("./engine");
const {
  cancelRepeatMs,
  cancelTranscription,
  pendingAssets,
  transcribeAsset,
  transcribePending,
  transcriptionsSettled,
} = await import("./queue");
const { openMoment, sourceTimeAt, timelineTimeOf } = await import("./placement");

const noModel =
  "No speech model found. Click Transcribe to download one, or get it in Preferences → AI. (Zuv looked in /d/asr/models: that folder doesn't exist yet.)";
const parsed = (installed: string[]) => catalog(installed).map((c) => asrCatalogItemSchema.parse(c));
const status = (assetId: string, language?: string) => ({
  assetId,
  language: language ?? null,
  words: 0,
  sentences: 0,
  silences: 0,
  scenes: 0,
  silencesDone: true,
  scenesDone: false,
  rhythmDone: false,
  shotsDone: false,
});
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  backend.reset();
  toastError.mockReset();
  toastSuccess.mockReset();
  useProjectStore.getState().load({ dir: "/p/Talk", name: "Talk" }, fixtureDoc(), 1);
  useAnalysisStore.getState().reset();
  useAnalysisStore.setState({ language: "auto", model: "small", gpu: false });
  useMediaStore.getState().reset();
  usePlaybackStore.getState().seek(0);
  backend.handlers.index_status = () => [];
});

describe("what a refusal says is missing", () => {
  test.each<[string, string, "engine" | "model" | null]>([
    ["the engine message", noEngineMessage, "engine"],
    ["the model message, whatever the folder says", noModel, "model"],
    [
      "the model message with a listing",
      "No speech model found. Click Transcribe … (Zuv looked in /m: it only has ggml-small.bin (0 bytes).)",
      "model",
    ],
    ["the engine message cut short", "Download the speech engine first", null],
    ["an engine that failed", "Transcription failed: whisper: bad model", null],
    ["audio not ready", "This file's audio isn't ready yet. Wait for it to finish preparing.", null],
  ])("%s", (_, message, missing) => expect(missingComponent(message)).toBe(missing));
});

describe("ensureSpeechEngine decides what to install", () => {
  test.each<
    [string, string[], { model: "small" | "large-v3-turbo"; gpu: boolean }, "engine" | "model" | undefined, string[]]
  >([
    [
      "nothing installed: the processor engine and the chosen model",
      [],
      { model: "small", gpu: false },
      undefined,
      ["engine-cpu", "model-small"],
    ],
    ["both there: nothing", ["engine-cpu", "model-small"], { model: "small", gpu: false }, undefined, []],
    [
      "the chosen model even when another is there",
      ["engine-cpu", "model-small"],
      { model: "large-v3-turbo", gpu: false },
      undefined,
      ["model-large-v3-turbo"],
    ],
    [
      "a GPU engine serves only when preferred",
      ["engine-gpu", "model-small"],
      { model: "small", gpu: true },
      undefined,
      [],
    ],
    [
      "a GPU engine not preferred: the processor engine",
      ["engine-gpu", "model-small"],
      { model: "small", gpu: false },
      undefined,
      ["engine-cpu"],
    ],
    [
      "GPU preferred, none installed: still the processor engine",
      ["model-small"],
      { model: "small", gpu: true },
      undefined,
      ["engine-cpu"],
    ],
    // The backend found a model though the catalogue lists none: one placed by hand. Nothing is downloaded for it.
    ["engine refused: the engine only", [], { model: "small", gpu: false }, "engine", ["engine-cpu"]],
    [
      "model refused: the chosen model, and the engine when missing",
      [],
      { model: "large-v3-turbo", gpu: false },
      "model",
      ["engine-cpu", "model-large-v3-turbo"],
    ],
    [
      "model refused, engine there: the model",
      ["engine-cpu"],
      { model: "small", gpu: false },
      "model",
      ["model-small"],
    ],
  ])("%s", (_, installed, choice, missing, plan) =>
    expect(installPlan(parsed(installed), choice, missing)).toEqual(plan),
  );

  test("installs in order with its progress, asks again and resolves true; a second caller shares the run", async () => {
    const installed: string[] = [];
    const seen: Array<unknown> = [];
    backend.handlers.asr_status = () => catalog(installed);
    backend.handlers.asr_install = async (args) => {
      send(args, { done: 10, total: 40 });
      seen.push(useAnalysisStore.getState().install);
      send(args, { done: "x" }); // not a DownloadProgress: ignored
      send(args, { done: 40, total: 40 });
      seen.push(useAnalysisStore.getState().install);
      installed.push(args.id as string);
      return null;
    };
    const [a, b] = [ensureSpeechEngine(), ensureSpeechEngine()];
    expect(await a).toBe(true);
    expect(await b).toBe(true);
    expect(backend.calls.filter((c) => c.cmd === "asr_install").map((c) => Object.keys(c.args))).toEqual([
      ["id", "onProgress"],
      ["id", "onProgress"],
    ]);
    expect(installed).toEqual(["engine-cpu", "model-small"]);
    expect(backend.names()).toEqual(["asr_status", "asr_install", "asr_install", "asr_status"]);
    expect(seen).toEqual([
      { id: "engine-cpu", label: "Speech engine (any processor)", done: 10, total: 40 },
      { id: "engine-cpu", label: "Speech engine (any processor)", done: 40, total: 40 },
      { id: "model-small", label: "Small model (fast, English-first)", done: 10, total: 40 },
      { id: "model-small", label: "Small model (fast, English-first)", done: 40, total: 40 },
    ]);
    expect(useAnalysisStore.getState().install).toBeNull();
  });

  test.each<[string, () => void, string]>([
    [
      "an install that fails shows the backend's words",
      () => {
        backend.handlers.asr_status = () => catalog([]);
        backend.handlers.asr_install = () => {
          throw new Error("Download failed. Check your internet connection. (timed out)");
        };
      },
      "Download failed. Check your internet connection. (timed out)",
    ],
    [
      "a backend without installs says so",
      () => {
        backend.handlers.asr_status = () => catalog(["engine-cpu"]);
      },
      "asr_install is not available yet",
    ],
    [
      "a catalogue of the wrong shape is refused",
      () => {
        backend.handlers.asr_status = () => [{ id: "engine-cpu" }];
      },
      "Zuv's backend gave an unexpected answer to asr_status at 0.label: Invalid input: expected string, received undefined",
    ],
  ])("%s and resolves false", async (_, arrange, message) => {
    arrange();
    expect(await ensureSpeechEngine()).toBe(false);
    expect(toastError).toHaveBeenCalledWith(message);
    expect(useAnalysisStore.getState().install).toBeNull();
  });

  test("an install still missing afterwards resolves false", async () => {
    backend.handlers.asr_status = () => catalog(["model-small"]);
    backend.handlers.asr_install = () => null;
    expect(await ensureSpeechEngine()).toBe(false);
  });
});

describe("the transcription queue", () => {
  const result = { language: "en", words: 12, sentences: 3 };

  test("pending: assets with a speech track and no language, in the document's order, none twice", () => {
    const doc = fixtureDoc();
    const ready = ["a_img", "a_aud", "a_vid", "a_gone"];
    expect(pendingAssets(doc, ready, {}, {})).toEqual(["a_vid", "a_aud", "a_img"]);
    expect(pendingAssets(doc, ready, { a_vid: { ...status("a_vid"), language: "hi" } }, {})).toEqual([
      "a_aud",
      "a_img",
    ]);
    expect(
      pendingAssets(doc, ready, {}, { a_vid: { state: "running", progress: 0.2 }, a_aud: { state: "queued" } }),
    ).toEqual(["a_img"]);
    // A failed transcription is pending again; a finished one is not, whatever an older status says.
    expect(pendingAssets(doc, ready, {}, { a_vid: { state: "failed", error: "x" }, a_aud: { state: "done" } })).toEqual(
      ["a_vid", "a_img"],
    );
    expect(pendingAssets(doc, ["a_aud"], {}, {})).toEqual(["a_aud"]);
  });

  test("runs one transcription at a time with its request, progress and language", async () => {
    useAnalysisStore.setState({ language: "hi", model: "large-v3-turbo", gpu: true });
    useAnalysisStore.setState({ status: { a_vid: { ...status("a_vid"), language: undefined } } });
    backend.handlers.speech_ready_assets = () => ["a_aud", "a_vid", "a_other"];
    backend.handlers.index_status = () => [{ ...status("a_vid", "en"), words: 12, sentences: 3 }];
    const runs: Record<string, ReturnType<typeof deferred<unknown>>> = {};
    let running = 0;
    let most = 0;
    backend.handlers.transcribe_asset = async (args) => {
      const id = (args.req as { assetId: string }).assetId;
      most = Math.max(most, ++running);
      runs[id] = deferred();
      send(args, { progress: 0.4 });
      send(args, { progress: 7 }); // clamped
      send(args, { progress: "half" }); // not a TranscribeProgress: ignored
      try {
        return await runs[id].promise;
      } finally {
        running--;
      }
    };
    expect(await transcribePending()).toBe(2);
    const t = () => useAnalysisStore.getState().transcription;
    await flush();
    expect(t()).toEqual({ a_vid: { state: "running", progress: 1 }, a_aud: { state: "queued" } });
    expect(backend.calls.find((c) => c.cmd === "transcribe_asset")!.args.req).toEqual({
      assetId: "a_vid",
      language: "hi",
      model: "large-v3-turbo",
      gpu: true,
    });
    expect(transcribeAsset("a_vid")).toBe(false); // already running
    runs.a_vid!.resolve(result);
    await flush();
    expect(t().a_vid).toEqual({ state: "done" });
    expect(useAnalysisStore.getState().status.a_vid).toMatchObject({
      language: "en",
      words: 12,
      sentences: 3,
      silencesDone: true,
    });
    expect(t().a_aud).toEqual({ state: "running", progress: 1 });
    runs.a_aud!.reject(new Error("Transcription failed: whisper: cannot open model\nmodel file is broken"));
    await transcriptionsSettled();
    expect(t().a_aud).toEqual({
      state: "failed",
      error: "Transcription failed: whisper: cannot open model\nmodel file is broken",
    });
    expect(most).toBe(1);
    expect(backend.names().filter((n) => n === "index_status").length).toBeGreaterThanOrEqual(1);
  });

  test("nothing pending: nothing queued, and the media panel says so", async () => {
    backend.handlers.speech_ready_assets = () => [];
    const { transcribeAllPending } = await import("./queue");
    await transcribeAllPending();
    expect(backend.names()).toEqual(["speech_ready_assets"]);
    expect(toastSuccess).toHaveBeenCalledWith("No media is waiting to be transcribed");
  });

  test("a refusal for a missing model installs it and runs once more", async () => {
    let installedModel = false;
    backend.handlers.asr_status = () => catalog(installedModel ? ["engine-cpu", "model-small"] : ["engine-cpu"]);
    backend.handlers.asr_install = (args) => ((installedModel = args.id === "model-small"), null);
    backend.handlers.transcribe_asset = () => {
      if (!installedModel) throw new Error(noModel);
      return result;
    };
    transcribeAsset("a_vid");
    await transcriptionsSettled();
    expect(backend.names().filter((n) => n !== "index_status")).toEqual([
      "transcribe_asset",
      "asr_status",
      "asr_install",
      "asr_status",
      "transcribe_asset",
    ]);
    expect(useAnalysisStore.getState().transcription.a_vid).toEqual({ state: "done" });
  });

  test("a hand-placed model with no engine: only the engine is installed; a second refusal is shown, not retried", async () => {
    backend.handlers.asr_status = () => catalog([]);
    backend.handlers.asr_install = () => null;
    backend.handlers.transcribe_asset = () => {
      throw new Error(noEngineMessage);
    };
    transcribeAsset("a_vid");
    await transcriptionsSettled();
    expect(backend.calls.filter((c) => c.cmd === "asr_install").map((c) => c.args.id)).toEqual(["engine-cpu"]);
    // The install did not make the engine appear: ensureSpeechEngine resolves false, and the refusal stands.
    expect(backend.names().filter((n) => n === "transcribe_asset")).toHaveLength(1);
    expect(useAnalysisStore.getState().transcription.a_vid).toEqual({ state: "failed", error: noEngineMessage });
  });

  test("refused again after a good install: tried once more only, and the refusal is shown", async () => {
    backend.handlers.asr_status = () => catalog(["engine-cpu", "model-small"]);
    backend.handlers.transcribe_asset = () => {
      throw new Error(noModel);
    };
    transcribeAsset("a_vid");
    await transcriptionsSettled();
    expect(backend.names().filter((n) => n !== "index_status")).toEqual([
      "transcribe_asset",
      "asr_status",
      "asr_status",
      "transcribe_asset",
    ]);
    expect(useAnalysisStore.getState().transcription.a_vid).toEqual({ state: "failed", error: noModel });
  });

  test("a transcription of a project that was left is dropped, and so is what was queued for it", async () => {
    const first = deferred<unknown>();
    backend.handlers.transcribe_asset = () => first.promise;
    transcribeAsset("a_vid");
    transcribeAsset("a_aud");
    await flush();
    // Another project opens: the editor resets the analysis store.
    useProjectStore.getState().load({ dir: "/p/Other", name: "Other" }, fixtureDoc(), 1);
    useAnalysisStore.getState().reset();
    first.resolve(result);
    await transcriptionsSettled();
    expect(backend.names().filter((n) => n === "transcribe_asset")).toHaveLength(1);
    expect(useAnalysisStore.getState().transcription).toEqual({});
    expect(useAnalysisStore.getState().status).toEqual({});
  });

  test("Cancel: a waiting one leaves the queue, a running one has its job cancelled and the next one runs", async () => {
    const runs: Record<string, ReturnType<typeof deferred<unknown>>> = {};
    backend.handlers.transcribe_asset = (args) =>
      (runs[(args.req as { assetId: string }).assetId] = deferred()).promise;
    backend.handlers.cancel_job = (args) => {
      runs[String(args.jobId).replace("transcribe:", "")]?.reject(new Error("Cancelled"));
      return null;
    };
    transcribeAsset("a_vid");
    transcribeAsset("a_aud");
    transcribeAsset("a_img");
    await flush();
    const t = () => useAnalysisStore.getState().transcription;
    cancelTranscription("a_aud");
    expect(t().a_aud).toEqual({ state: "cancelled" });
    cancelTranscription("a_vid");
    expect(t().a_vid).toEqual({ state: "cancelled" });
    await flush();
    // The engine's "Cancelled" is not shown as a failure; the queue goes on with the image, past the sound.
    expect(t().a_vid).toEqual({ state: "cancelled" });
    expect(backend.calls.filter((c) => c.cmd === "cancel_job").map((c) => c.args.jobId)).toEqual(["transcribe:a_vid"]);
    expect(t().a_img).toEqual({ state: "running", progress: null });
    runs.a_img!.resolve(result);
    await transcriptionsSettled();
    expect(
      backend.calls.filter((c) => c.cmd === "transcribe_asset").map((c) => (c.args.req as { assetId: string }).assetId),
    ).toEqual(["a_vid", "a_img"]);
    // A cancelled one can be asked for again.
    expect(transcribeAsset("a_aud")).toBe(true);
    await flush();
    cancelTranscription("a_aud");
    await transcriptionsSettled();
  });

  test("a cancel is sent again until the job hears it (it may still wait for a permit)", async () => {
    vi.useFakeTimers();
    try {
      const run = deferred<unknown>();
      backend.handlers.transcribe_asset = () => run.promise;
      let cancels = 0;
      backend.handlers.cancel_job = () => (++cancels === 3 && run.reject(new Error("Cancelled")), null);
      transcribeAsset("a_vid");
      await vi.advanceTimersByTimeAsync(0);
      cancelTranscription("a_vid");
      cancelTranscription("a_vid"); // a second click sends nothing more
      await vi.advanceTimersByTimeAsync(cancelRepeatMs * 5);
      expect(cancels).toBe(3);
      expect(useAnalysisStore.getState().transcription.a_vid).toEqual({ state: "cancelled" });
    } finally {
      vi.useRealTimers();
    }
  });

  test("a transcript saved before the cancel arrived counts as done", async () => {
    const run = deferred<unknown>();
    backend.handlers.transcribe_asset = () => run.promise;
    backend.handlers.cancel_job = () => null;
    transcribeAsset("a_vid");
    await flush();
    cancelTranscription("a_vid");
    run.resolve(result);
    await transcriptionsSettled();
    expect(useAnalysisStore.getState().transcription.a_vid).toEqual({ state: "done" });
  });

  test("an index status asked before the save does not take the new language away", async () => {
    const old = deferred<unknown>();
    backend.handlers.index_status = () => old.promise;
    const stale = useAnalysisStore.getState().refresh();
    useAnalysisStore.getState().markTranscribed("a_vid", result);
    old.resolve([status("a_vid"), status("a_aud")]);
    await stale;
    expect(useAnalysisStore.getState().status.a_vid?.language).toBe("en");
    // One asked after the save is believed.
    backend.handlers.index_status = () => [status("a_vid")];
    await useAnalysisStore.getState().refresh();
    expect(useAnalysisStore.getState().status.a_vid?.language).toBeUndefined();
  });
});

describe("a moment of an asset on the timeline", () => {
  // V1: c_one plays 0–2 s of the video at 0 s; c_two plays 2–4 s at 2 s. A1 gets clips of its own per case.
  function seqWith(a1: ReturnType<typeof clip>[] = [], v1?: ReturnType<typeof clip>[]) {
    const doc = fixtureDoc();
    if (v1) track(doc, "t_v1").clips = v1;
    track(doc, "t_a1").clips = a1;
    return doc.sequences[doc.activeSequenceId]!;
  }
  test.each<[string, ReturnType<typeof seqWith>, number, number, number | null]>([
    ["inside the first clip", seqWith(), 1_500_000, 1_900_000, 1_500_000],
    ["a sentence that spans both clips starts in the first", seqWith(), 1_500_000, 2_500_000, 1_500_000],
    [
      "a clip trimmed in: its source in-point maps to its start",
      seqWith([], [clip("c_x", 10_000_000, 2_000_000, 3_000_000)]),
      3_500_000,
      3_800_000,
      10_500_000,
    ],
    [
      "a sentence that begins before the clip's in-point opens at the clip's start",
      seqWith([], [clip("c_x", 10_000_000, 2_000_000, 3_000_000)]),
      2_000_000,
      3_200_000,
      10_000_000,
    ],
    [
      "a sentence ending exactly at the in-point is not played",
      seqWith([], [clip("c_x", 10_000_000, 2_000_000, 3_000_000)]),
      2_000_000,
      3_000_000,
      null,
    ],
    [
      "a sentence starting at the out-point is not played",
      seqWith([], [clip("c_x", 10_000_000, 2_000_000, 3_000_000)]),
      5_000_000,
      5_400_000,
      null,
    ],
    [
      "a sentence of no length at the in-point",
      seqWith([], [clip("c_x", 10_000_000, 2_000_000, 3_000_000)]),
      3_000_000,
      3_000_000,
      10_000_000,
    ],
    [
      "at double speed the timeline runs at half the media's pace",
      seqWith([], [clip("c_x", 10_000_000, 2_000_000, 2_000_000, { speed: 2 })]),
      4_000_000,
      4_500_000,
      11_000_000,
    ],
    [
      "the earliest place wins, whatever the track",
      seqWith([clip("c_a", 1_000_000, 1_000_000, 5_000_000)], [clip("c_x", 20_000_000, 2_000_000, 5_000_000)]),
      5_200_000,
      5_300_000,
      1_200_000,
    ],
    ["not placed at all", seqWith([], []), 1_000_000, 2_000_000, null],
  ])("%s", (_, seq, from, to, at) => expect(timelineTimeOf(seq, "a_vid", from, to)).toBe(at));

  test("and back: the media time the timeline plays at a time", () => {
    const seq = seqWith(
      [clip("c_a", 20_000_000, 1_000_000, 6_000_000)],
      [clip("c_x", 10_000_000, 2_000_000, 2_000_000, { speed: 2 })],
    );
    expect(
      [9_999_999, 10_000_000, 11_000_000, 11_999_999, 12_000_000, 20_500_000].map((t) => sourceTimeAt(seq, "a_vid", t)),
    ).toEqual([null, 2_000_000, 4_000_000, 5_999_998, null, 6_500_000]);
    expect(sourceTimeAt(seq, "a_aud", 10_500_000)).toBeNull();
  });

  test("other assets' clips are not looked at", () => {
    const seq = seqWith([{ ...clip("c_a", 5_000_000, 1_000_000, 0), assetId: "a_aud" }], []);
    expect(timelineTimeOf(seq, "a_vid", 0, 500_000)).toBeNull();
    expect(timelineTimeOf(seq, "a_aud", 200_000, 500_000)).toBe(5_200_000);
  });

  test("opening a moment selects its asset and moves the playhead; one not on the timeline says so", () => {
    usePlaybackStore.getState().seek(9_000_000);
    expect(openMoment("a_vid", 2_500_000, 3_000_000)).toBe(true);
    expect(usePlaybackStore.getState().playheadUs).toBe(2_500_000);
    expect(useMediaStore.getState().selectedAssetId).toBe("a_vid");
    expect(openMoment("a_aud", 0, 1_000_000)).toBe(false);
    expect(usePlaybackStore.getState().playheadUs).toBe(2_500_000);
    expect(useMediaStore.getState().selectedAssetId).toBe("a_aud");
    expect(toastError).toHaveBeenCalledWith("This part of Music.mp3 isn't on the timeline");
  });
});
