// One clip on the timeline: its filmstrip (sprite cells, the poster, or an image itself) and its name. On
// an audio track a clip is only its waveform; on a video track a video with sound shows both, the waveform
// in a band under the pictures (see `waveBand`). The track draws the waveforms of its clips in one canvas
// (TrackWaveform.tsx); a clip carries its own only while it is dragged to another track. Only the part
// inside the visible window is drawn.
import { memo, useLayoutEffect, useRef } from "react";
import { type Asset, type Clip, type TrackKind, clipSpeed, cn } from "@/foundations";
import { VolumeX } from "lucide-react";
import { spriteOf } from "../media/prepare";
import { assetUrl } from "../preview/sources";
import { usePeaks, waveSlice } from "./peaks";
import { clipHeight, paintWave, pictureH, stripH, waveBand } from "./waves";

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
  /** The clip draws its waveform itself rather than its track (it is being dragged to another track). */
  ownWaveform: boolean;
  selected: boolean;
};

type Strip = Props & { height: number; bottom: number };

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
        style={{
          bottom,
          height,
          backgroundImage: `url("${assetUrl(still)}")`,
          backgroundRepeat: "repeat-x",
          backgroundSize: `auto ${height}px`,
        }}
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

function Waveform({ clip, asset, pxPerSec, width, shownFrom, shownTo, height }: Strip) {
  const peaks = usePeaks(asset?.peaks);
  const ref = useRef<HTMLCanvasElement>(null);
  const from = Math.floor(shownFrom);
  const columns = Math.max(0, Math.min(Math.ceil(width), Math.ceil(shownTo)) - from);
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas || !peaks || columns === 0) return;
    if (canvas.width !== columns) canvas.width = columns;
    if (canvas.height !== height) canvas.height = height;
    const g = canvas.getContext("2d");
    if (!g) return;
    const image = g.createImageData(columns, height);
    paintWave(image, 0, 0, height, peaks, waveSlice(clip, pxPerSec, from, from + columns));
    g.putImageData(image, 0, 0);
  }, [peaks, clip, pxPerSec, from, columns, height]);
  if (!peaks || columns === 0) return null;
  return (
    <canvas
      ref={ref}
      data-testid="clip-waveform"
      className="absolute bottom-0"
      style={{ left: from, width: columns, height }}
    />
  );
}

export const ClipView = memo(function ClipView(props: Props) {
  const { clip, asset, trackKind, left, width, offsetY, selected, ownWaveform } = props;
  const sound = trackKind === "audio";
  const band = waveBand(trackKind, asset);
  const own = ownWaveform && band !== null && <Waveform {...props} height={band} bottom={0} />;
  return (
    <div
      data-testid="timeline-clip"
      data-clip-id={clip.id}
      data-selected={selected || undefined}
      data-muted={clip.muted || undefined}
      className={cn(
        "absolute top-1 overflow-hidden rounded border text-[11px] leading-4",
        sound ? "border-emerald-700 bg-emerald-900/70" : "border-sky-700 bg-sky-900/70",
        selected && "border-amber-300 ring-1 ring-amber-300",
      )}
      style={{
        left,
        width: Math.max(1, width),
        height: clipHeight,
        ...(offsetY ? { transform: `translateY(${offsetY}px)`, zIndex: 5 } : null),
      }}
    >
      {sound ? null : band !== null ? (
        <Filmstrip {...props} height={pictureH} bottom={band} />
      ) : (
        <Filmstrip {...props} height={stripH} bottom={0} />
      )}
      {own}
      {/* Above the track's waveform canvas, on a backing of its own: bright pictures never swallow it. */}
      {width > 24 && (
        <div className="relative z-[1] flex max-w-full items-center gap-1 px-0.5 pt-0.5">
          <span className="inline-flex min-w-0 items-center gap-1 rounded-sm bg-black/65 px-1 text-zinc-100">
            {clip.muted && <VolumeX size={11} aria-label="Muted" className="shrink-0 text-amber-300" />}
            <span className="truncate">{asset?.name ?? "Missing media"}</span>
          </span>
        </div>
      )}
      {clip.muted && <div aria-hidden className="pointer-events-none absolute inset-0 z-[1] bg-zinc-950/45" />}
    </div>
  );
});
