import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { cleanup, render, waitFor } from "@testing-library/react";
import { api } from "@/foundations/api";
import type { Asset, TrackKind } from "@/foundations/schema";
import { clip, image, video } from "@/foundations/testing/fixtures";
import { ClipView } from "./ClipView";

afterEach(cleanup);
beforeAll(() => {
  // 2 s of peaks, loud in the second half.
  vi.spyOn(api, "readProjectFile").mockImplementation(async () => new Uint8Array(200).map((_, i) => (i < 100 ? 10 : 250)).buffer);
  // jsdom has no 2-D canvas; the waveform draws nothing then, but its canvas is still placed.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null);
});

const sprite = { path: "/p/thumbs/a_vid_sprite.jpg", intervalSec: 1, count: 10, cols: 10, cellW: 128, cellH: 72 };
const prepared: Asset = { ...video, posterPath: "/p/thumbs/a_vid_poster.jpg", sprite, peaks: "/p/peaks/a_vid.peaks" };
const silent: Asset = { ...video, posterPath: "/p/thumbs/a_vid_poster.jpg", probe: { ...video.probe!, hasAudio: false } };
const song: Asset = { id: "a_aud", kind: "audio", name: "Music.mp3", path: "/media/Music.mp3", probe: { durationUs: 5_000_000, hasAudio: true }, peaks: "/p/peaks/a_aud.peaks" };

function show(asset: Asset, trackKind: TrackKind) {
  const c = clip("c_one", 0, 2_000_000, 0, { assetId: asset.id });
  return render(<ClipView clip={c} asset={asset} trackKind={trackKind} pxPerSec={100} left={0} width={200} shownFrom={0} shownTo={200} offsetY={0} selected={false} zoomSettled />);
}

const url = (path: string) => `url("/asset/${encodeURIComponent(path)}")`;

describe("what a clip shows", () => {
  test.each<[string, Asset, TrackKind, { still: string | null; cells: boolean; waveform: boolean }]>([
    ["an image shows itself along its length", image, "video", { still: image.path, cells: false, waveform: false }],
    ["a video without a sprite sheet repeats its poster", silent, "video", { still: "/p/thumbs/a_vid_poster.jpg", cells: false, waveform: false }],
    ["a video with sound on a video track: its filmstrip and its waveform", prepared, "video", { still: null, cells: true, waveform: true }],
    ["a video's sound on an audio track: only its waveform", prepared, "audio", { still: null, cells: false, waveform: true }],
    ["music on an audio track: its waveform", song, "audio", { still: null, cells: false, waveform: true }],
  ])("%s", async (_, asset, kind, want) => {
    const { container } = show(asset, kind);
    const still = container.querySelector<HTMLElement>('[data-testid="clip-still"]');
    expect(still ? still.style.backgroundImage : null).toBe(want.still ? url(want.still) : null);
    const cells = [...container.querySelectorAll<HTMLElement>("div")].filter((d) => d.style.backgroundImage === url(sprite.path));
    expect(cells.length > 0).toBe(want.cells);
    if (want.waveform) await waitFor(() => expect(container.querySelector('[data-testid="clip-waveform"]')).not.toBeNull());
    else expect(container.querySelector('[data-testid="clip-waveform"]')).toBeNull();
  });

  test("on a video track the pictures sit above the waveform band, whole cells of the sheet", async () => {
    const { container } = show(prepared, "video");
    await waitFor(() => expect(container.querySelector('[data-testid="clip-waveform"]')).not.toBeNull());
    const wave = container.querySelector<HTMLElement>('[data-testid="clip-waveform"]')!;
    const cell = [...container.querySelectorAll<HTMLElement>("div")].find((d) => d.style.backgroundImage === url(sprite.path))!;
    const waveH = parseFloat(wave.style.height);
    expect(parseFloat(cell.style.bottom)).toBe(waveH);
    // Cells keep the sheet's aspect: 128×72 scaled to the band's height.
    expect(parseFloat(cell.style.width) / parseFloat(cell.style.height)).toBeCloseTo(128 / 72, 5);
  });
});
