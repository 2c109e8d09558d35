// One clip on the timeline: its filmstrip (sprite cells, the poster, or an image itself) and the waveform of
// its sound, and its name. On an audio track a clip is only its waveform; on a video track a video with sound
// shows both, the waveform in a band under the pictures. Only the part inside the visible window is drawn.
import { memo, useEffect, useRef } from "react";
import type { Asset, Clip, TrackKind } from "@/foundations/schema";
import { clipSpeed } from "@/foundations/time";
import { cn } from "@/foundations/ui";
import { spriteOf } from "../media/prepare";
import { assetUrl } from "../preview/sources";
import { usePeaks, waveLevels, waveResolutionFor, waveSlice } from "./peaks";
import { trackHeight } from "./geometry";

type Props = {
  clip: Clip;
  asset: Asset | undefined;
  trackKind: TrackKind;
  pxPerSec: number;
  /** Left edge and width of the clip in content pixels. */
  left: number;
  width: number;
  /** The part inside the drawn window, in pixels from the clip's left edge (see `visibleSlice`). */
  shownFrom: number;
  shownTo: number;
  /** How far a drag to another track lifts the clip, in pixels. */
  offsetY: number;
  /** The zoom has not changed for a moment: waveforms are drawn at its own resolution. */
  zoomSettled: boolean;
  selected: boolean;
};

const stripH = 36;
/** A video with sound on a video track: the pictures above, a band of waveform under them. */
const pictureH = 32;
const bandH = 14;

type Strip = Props & { height: number; bottom: number };

/** The widest canvas a clip's waveform is drawn on whole. */
const maxWaveColumns = 4096;
/** The waveform's colour, RGBA. */
const waveColour = [167, 243, 208, 217] as const;

// The checked sprite of each asset, kept while the asset object lives: a zoom redraws every filmstrip.
const sprites = new WeakMap<Asset, ReturnType<typeof spriteOf>>();
function spriteOfAsset(asset: Asset): ReturnType<typeof spriteOf> {
  if (!asset.sprite) return null;
  let s = sprites.get(asset);
  if (s === undefined) {
    s = spriteOf(asset);
    sprites.set(asset, s);
  }
  return s;
}

/** The one picture a clip without a sprite sheet repeats along its length: an image itself, or a poster. */
function stillOf(asset: Pick<Asset, "kind" | "path" | "posterPath"> | undefined): string | null {
  if (!asset) return null;
  if (asset.kind === "image") return asset.path;
  return asset.posterPath || null;
}

function Filmstrip({ clip, asset, pxPerSec, width, shownFrom, shownTo, height, bottom }: Strip) {
  const sprite = asset ? spriteOfAsset(asset) : null;
  if (!sprite) {
    const still = stillOf(asset);
    if (!still) return null;
    return (
      <div
        data-testid="clip-still"
        className="absolute inset-x-0 bg-left opacity-80"
        style={{ bottom, height, backgroundImage: `url("${assetUrl(still)}")`, backgroundRepeat: "repeat-x", backgroundSize: `auto ${height}px` }}
      />
    );
  }
  const scale = height / sprite.cellH;
  const cellW = sprite.cellW * scale;
  const from = Math.floor(shownFrom / cellW);
  const to = Math.min(Math.ceil(width / cellW), Math.ceil(shownTo / cellW));
  const cells = [];
  const url = `url("${assetUrl(sprite.path)}")`;
  const rows = Math.ceil(sprite.count / sprite.cols);
  const cellH = sprite.cellH * scale;
  for (let i = from; i < to; i++) {
    const mediaSec = (clip.sourceInUs + ((i * cellW) / pxPerSec) * 1_000_000 * clipSpeed(clip)) / 1_000_000;
    const k = Math.min(sprite.count - 1, Math.max(0, Math.floor(mediaSec / sprite.intervalSec)));
    cells.push(
      <div
        key={i}
        className="absolute"
        style={{
          left: i * cellW,
          bottom,
          width: cellW,
          height: cellH,
          backgroundImage: url,
          backgroundSize: `${sprite.cols * cellW}px ${rows * cellH}px`,
          backgroundPosition: `-${(k % sprite.cols) * cellW}px -${Math.floor(k / sprite.cols) * cellH}px`,
        }}
      />,
    );
  }
  return <>{cells}</>;
}

function Waveform({ clip, asset, pxPerSec, width, shownFrom, shownTo, height, zoomSettled }: Strip) {
  const peaks = usePeaks(asset?.peaks);
  const ref = useRef<HTMLCanvasElement>(null);
  // The resolution of the drawing on the canvas now, kept while a zoom gesture stretches it.
  const drawnRes = useRef<number | null>(null);
  const res = waveResolutionFor(pxPerSec, drawnRes.current, zoomSettled);
  // Drawn at that resolution and stretched to the clip. A clip is drawn whole when that is not too wide a
  // canvas, else only its part in view.
  const whole = waveSlice(clip, pxPerSec, 0, width, res);
  const cut = whole.columns > maxWaveColumns;
  const drawFrom = cut ? Math.floor(shownFrom) : 0;
  const w = cut ? Math.max(0, Math.min(width, Math.ceil(shownTo)) - drawFrom) : width;
  const { fromUs, toUs, columns } = cut ? waveSlice(clip, pxPerSec, drawFrom, drawFrom + w, res) : whole;
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !peaks) return;
    if (canvas.width !== columns) canvas.width = columns;
    if (canvas.height !== height) canvas.height = height;
    const g = canvas.getContext("2d");
    if (!g) return;
    // Written as pixels: a canvas path of thousands of points costs many times more to rasterise.
    const levels = waveLevels(peaks, { fromUs, toUs, columns });
    const image = g.createImageData(columns, height);
    const px = image.data;
    for (let x = 0; x < columns; x++) {
      const h = Math.max(1, Math.round(levels[x] * (height - 2)));
      const top = (height - h) >> 1;
      for (let y = top, i = (top * columns + x) * 4; y < top + h; y++, i += columns * 4) {
        px[i] = waveColour[0];
        px[i + 1] = waveColour[1];
        px[i + 2] = waveColour[2];
        px[i + 3] = waveColour[3];
      }
    }
    g.putImageData(image, 0, 0);
    drawnRes.current = res;
  }, [peaks, fromUs, toUs, columns, height, res]);
  if (!peaks || w === 0) return null;
  return <canvas ref={ref} data-testid="clip-waveform" className="absolute bottom-0" style={{ left: drawFrom, width: w, height }} />;
}

export const ClipView = memo(function ClipView(props: Props) {
  const { clip, asset, trackKind, left, width, offsetY, selected } = props;
  const sound = trackKind === "audio";
  // A video with sound is heard from a video track too, so its waveform is shown there as well.
  const waveform = !sound && asset?.kind === "video" && !!asset.probe?.hasAudio && !!asset.peaks;
  return (
    <div
      data-testid="timeline-clip"
      data-clip-id={clip.id}
      data-selected={selected || undefined}
      className={cn(
        "absolute top-1 overflow-hidden rounded border text-[11px] leading-4",
        sound ? "border-emerald-700 bg-emerald-900/70" : "border-sky-700 bg-sky-900/70",
        selected && "border-amber-300 ring-1 ring-amber-300",
      )}
      style={{
        left,
        width: Math.max(1, width),
        height: trackHeight - 8,
        ...(offsetY ? { transform: `translateY(${offsetY}px)`, zIndex: 5 } : null),
      }}
    >
      {sound ? (
        <Waveform {...props} height={stripH} bottom={0} />
      ) : waveform ? (
        <>
          <Filmstrip {...props} height={pictureH} bottom={bandH} />
          <Waveform {...props} height={bandH} bottom={0} />
        </>
      ) : (
        <Filmstrip {...props} height={stripH} bottom={0} />
      )}
      {width > 24 && <div className="relative truncate px-1 text-zinc-100 [text-shadow:0_1px_2px_#0000001a,0_1px_1px_#0000000f]">{asset?.name ?? "Missing media"}</div>}
    </div>
  );
});
