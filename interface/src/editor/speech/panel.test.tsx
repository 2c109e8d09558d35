import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { backend, fakeIpc } from "../testing";

vi.mock("@/foundations/ipc", () => fakeIpc());
vi.mock("@/foundations/toast", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const { usePlaybackStore, useProjectStore, useUiStore } = await import("@/foundations");
const { clip, fixtureDoc, track } = await import("@/foundations/testing");
const { useAnalysisStore, useMediaStore } = await import("../media/store");
const { snippetParts, TranscriptPanel } = await import("./TranscriptPanel");
const { MediaPanel } = await import("../media/MediaPanel");

const sentence = (i: number, startUs: number, endUs: number, text: string) => ({
  i,
  startUs,
  endUs,
  firstWord: i,
  lastWord: i,
  text,
});
const transcript = {
  assetId: "a_vid",
  language: "en",
  words: [],
  sentences: [sentence(0, 0, 900_000, "Hello there."), sentence(1, 2_600_000, 3_400_000, "The rain in Spain.")],
  silences: [[900_000, 2_600_000]],
};

afterEach(cleanup);

beforeEach(() => {
  backend.reset();
  const doc = fixtureDoc();
  // V1 plays the video from 2 s at 10 s.
  track(doc, "t_v1").clips = [clip("c_x", 10_000_000, 4_000_000, 2_000_000)];
  useProjectStore.getState().load({ dir: "/p/Talk", name: "Talk" }, doc, 1);
  useAnalysisStore.getState().reset();
  useMediaStore.getState().reset();
  useUiStore.getState().select([]);
  usePlaybackStore.getState().seek(0);
  backend.handlers.index_status = () => [];
});

describe("the transcript panel", () => {
  test("shows the selected asset's sentences with their times; a click moves the playhead where the timeline plays it", async () => {
    backend.handlers.transcript_get = (args) => (args.assetId === "a_vid" ? transcript : null);
    useMediaStore.getState().selectAsset("a_vid");
    render(<TranscriptPanel />);
    const items = await screen.findAllByTestId("transcript-sentence");
    expect(items.map((el) => el.textContent)).toEqual(["0:00Hello there.", "0:03The rain in Spain."]);
    fireEvent.click(items[1]!);
    expect(usePlaybackStore.getState().playheadUs).toBe(10_600_000);
    // The mark follows the playhead on the next render.
    await waitFor(() => expect(items[1]!.getAttribute("aria-current")).toBe("true"));
    // The first sentence lies before the clip's in-point: the playhead stays.
    fireEvent.click(items[0]!);
    expect(usePlaybackStore.getState().playheadUs).toBe(10_600_000);
  });

  test("an asset without a transcript says so, and one whose answer is malformed shows the check's words", async () => {
    backend.handlers.transcript_get = (args) =>
      args.assetId === "a_aud" ? null : { ...transcript, sentences: [{ i: 0 }] };
    useMediaStore.getState().selectAsset("a_aud");
    render(<TranscriptPanel />);
    expect(await screen.findByText("Not transcribed yet.")).toBeTruthy();
    act(() => useMediaStore.getState().selectAsset("a_vid"));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Zuv's backend gave an unexpected answer to transcript_get at sentences.0.startUs: Invalid input: expected number, received undefined",
    );
  });

  test("follows the clip selected on the timeline, and the media panel's file when no clip is selected", async () => {
    const doc = fixtureDoc();
    track(doc, "t_v1").clips = [clip("c_x", 10_000_000, 4_000_000, 2_000_000)];
    track(doc, "t_a1").clips = [clip("c_song", 0, 3_000_000, 0, { assetId: "a_aud" })];
    track(doc, "t_v2").clips = [clip("c_logo", 0, 3_000_000, 0, { assetId: "a_img" })];
    useProjectStore.getState().load({ dir: "/p/Talk", name: "Talk" }, doc, 1);
    backend.handlers.transcript_get = (args) => (args.assetId === "a_vid" ? transcript : null);
    useMediaStore.getState().selectAsset("a_aud");
    render(<TranscriptPanel />);
    await screen.findByText("Not transcribed yet.");
    expect(screen.getByText("Music.mp3")).toBeTruthy();
    act(() => useUiStore.getState().select(["c_x"]));
    expect(await screen.findAllByTestId("transcript-sentence")).toHaveLength(2);
    expect(screen.getByText("Interview.mp4")).toBeTruthy();
    // A still has no sound: nothing to transcribe, and no button that would try.
    act(() => useUiStore.getState().select(["c_logo"]));
    expect(await screen.findByText("This file has no sound to transcribe.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Transcribe" })).toBeNull();
    act(() => useUiStore.getState().select([]));
    expect(await screen.findByText("Music.mp3")).toBeTruthy();
  });

  test("a click on a media item lets the timeline's clips go, so the panel shows that file", async () => {
    backend.handlers.transcript_get = () => null;
    useUiStore.getState().select(["c_x"]);
    render(
      <>
        <MediaPanel />
        <TranscriptPanel />
      </>,
    );
    const card = screen.getAllByTestId("media-card").find((c) => c.getAttribute("data-asset-id") === "a_aud")!;
    fireEvent.click(card);
    expect(useUiStore.getState().selection).toEqual([]);
    expect(await within(screen.getByTestId("transcript-panel")).findByText("Music.mp3")).toBeTruthy();
  });

  test("a finished transcription is read at once", async () => {
    let stored: typeof transcript | null = null;
    backend.handlers.transcript_get = () => stored;
    useMediaStore.getState().selectAsset("a_vid");
    render(<TranscriptPanel />);
    await screen.findByText("Not transcribed yet.");
    stored = transcript;
    act(() => useAnalysisStore.getState().markTranscribed("a_vid", { language: "en", words: 8, sentences: 2 }));
    expect(await screen.findAllByTestId("transcript-sentence")).toHaveLength(2);
  });

  test("search hits open their asset at the hit; the search's failure is shown as the backend words it", async () => {
    backend.handlers.transcript_get = () => transcript;
    backend.handlers.search_moments = (args) => {
      if (args.query === "broken") throw new Error('database error: fts5: syntax error near ""');
      return [
        {
          assetId: "a_vid",
          sentence: 1,
          startUs: 2_600_000,
          endUs: 3_400_000,
          text: "The rain in Spain.",
          snippet: "The ⟦rain⟧ in Spain.",
        },
      ];
    };
    render(<TranscriptPanel />);
    fireEvent.change(screen.getByLabelText("Search transcripts"), { target: { value: "rain" } });
    const hit = await screen.findByTestId("search-hit");
    expect(within(hit).getByText("rain").tagName).toBe("MARK");
    expect(backend.calls.find((c) => c.cmd === "search_moments")!.args).toEqual({ query: "rain", limit: null });
    fireEvent.click(hit);
    expect(usePlaybackStore.getState().playheadUs).toBe(10_600_000);
    expect(useMediaStore.getState().selectedAssetId).toBe("a_vid");
    expect(await screen.findAllByTestId("transcript-sentence")).toHaveLength(2);
    fireEvent.change(screen.getByLabelText("Search transcripts"), { target: { value: "broken" } });
    expect((await screen.findByRole("alert")).textContent).toBe('database error: fts5: syntax error near ""');
  });
});

describe("transcription on the media item", () => {
  test("Transcribe on an item queues it, shows the engine's progress, then the backend's words on failure", async () => {
    let fail!: (e: Error) => void;
    backend.handlers.transcribe_asset = (args) => {
      (args.onProgress as { onmessage: (m: unknown) => void }).onmessage({ progress: 0.42 });
      return new Promise((_, reject) => (fail = reject));
    };
    render(<MediaPanel />);
    const card = screen.getAllByTestId("media-card").find((c) => c.getAttribute("data-asset-id") === "a_vid")!;
    // Images have no speech to transcribe.
    const image = screen.getAllByTestId("media-card").find((c) => c.getAttribute("data-asset-id") === "a_img")!;
    expect(within(image).queryByRole("button", { name: "Transcribe" })).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Transcribe" }));
    const line = await within(card).findByText(/Transcribing 42%/);
    expect(within(card).getByRole("progressbar", { name: "Transcription" }).getAttribute("aria-valuenow")).toBe("42");
    expect(line).toBeTruthy();
    await act(async () => fail(new Error("This file's audio isn't ready yet. Wait for it to finish preparing.")));
    expect(within(card).getByRole("alert").textContent).toBe(
      "This file's audio isn't ready yet. Wait for it to finish preparing.",
    );
  });

  test("a transcribing item has Cancel, which cancels its job and says so without choosing the item", async () => {
    let stop!: (e: Error) => void;
    backend.handlers.transcribe_asset = () => new Promise((_, reject) => (stop = reject));
    backend.handlers.cancel_job = () => (stop(new Error("Cancelled")), null);
    render(<MediaPanel />);
    const card = screen.getAllByTestId("media-card").find((c) => c.getAttribute("data-asset-id") === "a_vid")!;
    fireEvent.click(within(card).getByRole("button", { name: "Transcribe" }));
    await within(card).findByText(/Transcribing/);
    fireEvent.click(within(card).getByRole("button", { name: "Cancel transcription" }));
    expect(await within(card).findByText("Transcription cancelled")).toBeTruthy();
    expect(backend.calls.find((c) => c.cmd === "cancel_job")!.args).toEqual({ jobId: "transcribe:a_vid" });
    expect(useMediaStore.getState().selectedAssetId).toBeNull();
    expect(within(card).queryByRole("alert")).toBeNull();
  });
});

describe("search snippets", () => {
  test.each<[string, Array<[string, boolean]>]>([
    [
      "the ⟦rain⟧ in ⟦Spain⟧",
      [
        ["the ", false],
        ["rain", true],
        [" in ", false],
        ["Spain", true],
      ],
    ],
    [
      "⟦रात⟧ को",
      [
        ["रात", true],
        [" को", false],
      ],
    ],
    ["no mark", [["no mark", false]]],
    ["an unclosed ⟦mark", [["an unclosed ⟦mark", false]]],
    ["", []],
  ])("%s", (snippet, parts) => expect(snippetParts(snippet).map((p) => [p.text, p.match])).toEqual(parts));
});
