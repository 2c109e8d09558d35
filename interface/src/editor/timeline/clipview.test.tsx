import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { cleanup, render, waitFor } from "@testing-library/react";
import { api, type Asset, type TrackKind } from "@/foundations";
import { clip, image, video } from "@/foundations/testing";
import { ClipView } from "./ClipView";
import { bandH, clipBorder, clipHeight, clipTop, stripH, waveBand, waveRuns } from "./waves";

afterEach(cleanup);
beforeAll(() => {
  // 2 s of peaks, loud in the second half.
  vi.spyOn(api, "readProjectFile").mockImplementation(
    async () => new Uint8Array(200).map((_, i) => (i < 100 ? 10 : 250)).buffer,
  );
  // jsdom has no 2-D canvas; the waveform draws nothing then, but its canvas is still placed.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null);
});

const sprite = { path: "/p/thumbs/a_vid_sprite.jpg", intervalSec: 1, count: 10, cols: 10, cellW: 128, cellH: 72 };
const prepared: Asset = { ...video, posterPath: "/p/thumbs/a_vid_poster.jpg", sprite, peaks: "/p/peaks/a_vid.peaks" };
const silent: Asset = {
  ...video,
  posterPath: "/p/thumbs/a_vid_poster.jpg",
  probe: { ...video.probe!, hasAudio: false },
};
const song: Asset = {
  id: "a_aud",
  kind: "audio",
  name: "Music.mp3",
  path: "/media/Music.mp3",
  probe: { durationUs: 5_000_000, hasAudio: true },
  peaks: "/p/peaks/a_aud.peaks",
};

function show(asset: Asset, trackKind: TrackKind, ownWaveform = false) {
  const c = clip("c_one", 0, 2_000_000, 0, { assetId: asset.id });
  return render(
    <ClipView
      clip={c}
      asset={asset}
      trackKind={trackKind}
      pxPerSec={100}
      left={0}
      width={200}
      shownFrom={0}
      shownTo={200}
      offsetY={0}
      selected={false}
      ownWaveform={ownWaveform}
    />,
  );
}

const url = (path: string) => `url("/asset/${encodeURIComponent(path)}")`;

describe("what a clip shows", () => {
  test.each<[string, Asset, TrackKind, { still: string | null; cells: boolean; waveform: boolean }]>([
    ["an image shows itself along its length", image, "video", { still: image.path, cells: false, waveform: false }],
    [
      "a video without a sprite sheet repeats its poster",
      silent,
      "video",
      { still: "/p/thumbs/a_vid_poster.jpg", cells: false, waveform: false },
    ],
    [
      "a video with sound on a video track: its filmstrip and its waveform",
      prepared,
      "video",
      { still: null, cells: true, waveform: true },
    ],
    [
      "a video's sound on an audio track: only its waveform",
      prepared,
      "audio",
      { still: null, cells: false, waveform: true },
    ],
    ["music on an audio track: its waveform", song, "audio", { still: null, cells: false, waveform: true }],
  ])("%s", async (_, asset, kind, want) => {
    const { container } = show(asset, kind);
    const still = container.querySelector<HTMLElement>('[data-testid="clip-still"]');
    expect(still ? still.style.backgroundImage : null).toBe(want.still ? url(want.still) : null);
    const cells = [...container.querySelectorAll<HTMLElement>("div")].filter(
      (d) => d.style.backgroundImage === url(sprite.path),
    );
    expect(cells.length > 0).toBe(want.cells);
    // The track draws the waveform; a clip dragged to another track draws it itself.
    expect(waveBand(kind, asset) !== null).toBe(want.waveform);
    expect(container.querySelector('[data-testid="clip-waveform"]')).toBeNull();
    cleanup();
    const lifted = show(asset, kind, true).container;
    if (want.waveform)
      await waitFor(() => expect(lifted.querySelector('[data-testid="clip-waveform"]')).not.toBeNull());
    else expect(lifted.querySelector('[data-testid="clip-waveform"]')).toBeNull();
  });

  test("on a video track the pictures sit above the waveform band, whole cells of the sheet", async () => {
    const { container } = show(prepared, "video", true);
    await waitFor(() => expect(container.querySelector('[data-testid="clip-waveform"]')).not.toBeNull());
    const wave = container.querySelector<HTMLElement>('[data-testid="clip-waveform"]')!;
    const cell = [...container.querySelectorAll<HTMLElement>("div")].find(
      (d) => d.style.backgroundImage === url(sprite.path),
    )!;
    const waveH = parseFloat(wave.style.height);
    expect(parseFloat(cell.style.bottom)).toBe(waveH);
    // Cells keep the sheet's aspect: 128×72 scaled to the band's height.
    expect(parseFloat(cell.style.width) / parseFloat(cell.style.height)).toBeCloseTo(128 / 72, 5);
  });

  test.each<[string, TrackKind, number]>([
    ["an audio clip's waveform fills its strip", "audio", stripH],
    ["a video's waveform is the band under its pictures", "video", bandH],
  ])("the track's canvas draws %s, inside the clip's border, cut to the canvas", (_, kind, band) => {
    const c = clip("c_one", 0, 2_000_000, 1_000_000, { assetId: prepared.id });
    expect(waveBand(kind, prepared)).toBe(band);
    const item = { clip: c, peaks: prepared.peaks!, left: 100, width: 200, band };
    // The canvas spans content pixels 0 to 1000: the clip's inside is 101 to 299.
    const [whole] = waveRuns([item], 100, 0, 1000);
    expect(whole).toMatchObject({
      x: 100 + clipBorder,
      columns: 198,
      fromUs: 1_010_000,
      toUs: 2_990_000,
      height: band,
    });
    // Its bottom is the clip's inner bottom, as the band on the clip itself.
    expect(whole!.top + whole!.height).toBe(clipTop + clipHeight - clipBorder);
    // A canvas starting inside the clip (the drawn window moved on) draws only what it covers.
    const [cut] = waveRuns([item], 100, 200, 1200);
    expect(cut).toMatchObject({ x: 0, columns: 99, fromUs: 2_000_000, toUs: 2_990_000 });
    expect(waveRuns([item], 100, 300, 1300)).toEqual([]);
  });
});
