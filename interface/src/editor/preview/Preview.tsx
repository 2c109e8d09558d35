// The preview: plays the active sequence from the playhead. The picture comes from the topmost visible
// video track (a still for its span), the sound from every audible clip with its gain and fades. Media
// elements follow the playhead clock; a frozen element is recreated by the watchdog.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ChevronFirst, ChevronLast, Maximize, Minimize, Pause, Play, StepBack, StepForward } from "lucide-react";
import {
  type Fps,
  type ProjectDocument,
  type Sequence,
  useActiveSequence,
  usePlaybackStore,
  useProjectStore,
  clipSpeed,
  clipTransform,
  frameUs,
  sequenceEnd,
  snapToFrame,
  errorText,
  toast,
  IconButton,
  cn,
  windowControls,
  lookCss,
} from "@/foundations";
import { motionImageLoader, MotionRenderer } from "@/motion";
import { resumeAudio, routeGain, type GainRoute } from "./audio";
import { useEditorStore } from "../store";
import { fullScreenToggle, timecode } from "./fullscreen";
import {
  assetUrl,
  frameBox,
  frameSeekSeconds,
  motionLayersAt,
  pictureAt,
  playablePath,
  soundsAt,
  type Picture as Shown,
} from "./sources";

/** How far a playing element may drift from the clock before it is put back, in seconds. */
const maxDrift = 0.25;
/** How long a playing element may stand still after a seek before it is recreated, in milliseconds. */
const watchdogMs = 1500;

const fullScreen = fullScreenToggle({
  isFullscreen: windowControls.isFullscreen,
  setFullscreen: windowControls.setFullscreen,
});

export async function setPreviewFullScreen(on: boolean): Promise<void> {
  try {
    if (on) await fullScreen.enter();
    else await fullScreen.leave();
    useEditorStore.getState().setFullScreen(on);
  } catch (e) {
    toast.error(`Couldn't ${on ? "enter" : "leave"} full screen: ${errorText(e)}`);
    if (!on) useEditorStore.getState().setFullScreen(false);
  }
}

export function togglePlayback(): void {
  const p = usePlaybackStore.getState();
  if (p.playing) p.pause();
  else {
    const doc = useProjectStore.getState().doc;
    const seq = doc?.sequences[doc.activeSequenceId];
    if (seq && p.playheadUs >= sequenceEnd(seq)) p.seek(0);
    resumeAudio();
    p.play();
  }
}

export function stepFrames(n: number): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!seq) return;
  const p = usePlaybackStore.getState();
  p.pause();
  p.seek(Math.max(0, snapToFrame(p.playheadUs + n * frameUs(seq.fps), seq.fps)));
}

export function jumpTo(where: "start" | "end"): void {
  const doc = useProjectStore.getState().doc;
  const seq = doc?.sequences[doc.activeSequenceId];
  if (!seq) return;
  const p = usePlaybackStore.getState();
  p.pause();
  p.seek(where === "start" ? 0 : snapToFrame(sequenceEnd(seq), seq.fps));
}

/** Advances the playhead with the clock while playing, stopping at the end of the sequence. */
function usePlaybackClock(seq: Sequence): void {
  const playing = usePlaybackStore((s) => s.playing);
  const endUs = sequenceEnd(seq);
  useEffect(() => {
    if (!playing) return;
    let startUs = usePlaybackStore.getState().playheadUs;
    let t0 = performance.now();
    let last = startUs;
    let raf = 0;
    const tick = () => {
      // A seek by the user while playing moves the clock's anchor.
      const now = performance.now();
      const cur = usePlaybackStore.getState().playheadUs;
      if (Math.abs(cur - last) > 1) {
        startUs = cur;
        t0 = now;
      }
      const us = Math.round(startUs + (now - t0) * 1000);
      last = us;
      if (us >= endUs) {
        usePlaybackStore.getState().seek(endUs);
        usePlaybackStore.getState().pause();
        return;
      }
      usePlaybackStore.getState().seek(us);
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [playing, endUs]);
}

type SyncProps = { url: string; mediaUs: number; rate: number; fps: Fps | null | undefined; gain?: number };

/** Keeps a media element on the clock: frame-exact seeks while paused, drift correction while playing. */
function useMediaSync(
  el: HTMLMediaElement | null,
  { mediaUs, rate, fps, gain }: SyncProps,
  onStuck: () => void,
  route?: { current: GainRoute | null },
): void {
  const playing = usePlaybackStore((s) => s.playing);
  const stuckTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pausedTarget = useRef(0);
  // The element is the page's own media element, which this effect drives: setting its properties is the
  // point, not a change of a value React renders from.
  // eslint-disable-next-line react-hooks/immutability -- see above
  useEffect(() => {
    if (!el) return;
    // eslint-disable-next-line react-hooks/immutability -- see above
    el.playbackRate = rate;
    if (gain !== undefined) route?.current?.set(gain);
    const target = frameSeekSeconds(mediaUs, fps);
    pausedTarget.current = target;
    if (!playing) {
      if (!el.paused) el.pause();
      const half = fps ? frameUs(fps) / 2_000_000 : 0.02;
      if (Math.abs(el.currentTime - target) > half) el.currentTime = target;
      return;
    }
    if (Math.abs(el.currentTime - mediaUs / 1_000_000) > maxDrift) el.currentTime = mediaUs / 1_000_000;
    if (el.paused) el.play().catch(() => {});
  });
  // Until its first seek a video shows its poster, a frame from elsewhere in the file: once the element knows
  // its media, a paused one seeks to the playhead's frame even when that is where it already is.
  useEffect(() => {
    if (!el) return;
    const onMetadata = () => {
      if (!usePlaybackStore.getState().playing) el.currentTime = pausedTarget.current;
    };
    el.addEventListener("loadedmetadata", onMetadata);
    return () => el.removeEventListener("loadedmetadata", onMetadata);
  }, [el]);
  // Watchdog: after a seek during playback the element must move on, or it is replaced.
  useEffect(() => {
    if (!el) return;
    const onSeeked = () => {
      if (!usePlaybackStore.getState().playing) return;
      const at = el.currentTime;
      if (stuckTimer.current) clearTimeout(stuckTimer.current);
      stuckTimer.current = setTimeout(() => {
        if (usePlaybackStore.getState().playing && !el.ended && el.currentTime === at) onStuck();
      }, watchdogMs);
    };
    el.addEventListener("seeked", onSeeked);
    return () => {
      el.removeEventListener("seeked", onSeeked);
      if (stuckTimer.current) clearTimeout(stuckTimer.current);
    };
  }, [el, onStuck]);
}

function SyncedVideo(props: SyncProps & { poster?: string; className?: string; style?: React.CSSProperties }) {
  const [el, setEl] = useState<HTMLVideoElement | null>(null);
  const [generation, setGeneration] = useState(0);
  useMediaSync(
    el,
    props,
    useMemo(() => () => setGeneration((g) => g + 1), []),
  );
  return (
    <video
      key={generation}
      ref={setEl}
      data-testid="preview-video"
      src={props.url}
      poster={props.poster}
      preload="metadata"
      muted
      playsInline
      className={props.className}
      style={props.style}
    />
  );
}

/** The gain node an element sounds through, made when the element is and let go with it. */
function useGainRoute(el: HTMLMediaElement | null): { current: GainRoute | null } {
  const route = useRef<GainRoute | null>(null);
  useEffect(() => {
    if (!el) return;
    const r = routeGain(el);
    route.current = r;
    return () => {
      r.dispose();
      if (route.current === r) route.current = null;
    };
  }, [el]);
  return route;
}

function SyncedAudio(props: SyncProps) {
  const [el, setEl] = useState<HTMLAudioElement | null>(null);
  const [generation, setGeneration] = useState(0);
  const route = useGainRoute(el);
  useMediaSync(
    el,
    props,
    useMemo(() => () => setGeneration((g) => g + 1), []),
    route,
  );
  return <audio key={generation} ref={setEl} src={props.url} preload="metadata" />;
}

function Picture({ doc, seq, us }: { doc: ProjectDocument; seq: Sequence; us: number }) {
  const pic = pictureAt(doc, seq, us);
  if (!pic) return null;
  const t = clipTransform(pic.clip);
  const style: React.CSSProperties = {
    objectFit: pic.clip.fit === "fill" ? "cover" : "contain",
    transform: `translate(${t.x * 100}%, ${t.y * 100}%) scale(${t.scale})`,
    filter: lookCss(pic.clip.look),
  };
  const cls = "absolute inset-0 h-full w-full";
  if (pic.asset.kind === "image")
    return <img data-testid="preview-image" src={assetUrl(pic.asset.path)} alt="" className={cls} style={style} />;
  return (
    <SyncedVideo
      key={pic.clip.id}
      url={assetUrl(playablePath(pic.asset))}
      poster={pic.asset.posterPath ? assetUrl(pic.asset.posterPath) : undefined}
      mediaUs={pic.mediaUs}
      rate={clipSpeed(pic.clip)}
      fps={pic.asset.probe?.fps}
      className={cls}
      style={style}
    />
  );
}

// The preview's pictures come from the open document as it is now.
const previewImages = motionImageLoader(() => useProjectStore.getState().doc);
let saidNoRenderer = false;

/**
 * One track's motion graphic, drawn live by a renderer of its own at the preview's size, at the clip's
 * source time, without motion blur. It draws again only when the time, the scene or the size changes.
 */
function MotionLayer({ layer, width, height, fps }: { layer: Shown; width: number; height: number; fps: Fps }) {
  const holder = useRef<HTMLDivElement>(null);
  const made = useRef<MotionRenderer | null>(null);
  const rate = fps.num / fps.den;
  useEffect(() => {
    let r: MotionRenderer;
    try {
      r = new MotionRenderer({ width: 2, height: 2, fps: rate, loadImage: previewImages });
    } catch (e) {
      // Without WebGL the rest of the preview still works; saying so once is enough.
      if (!saidNoRenderer) console.error("The preview can't draw motion graphics here:", e);
      saidNoRenderer = true;
      return;
    }
    r.canvas.className = "absolute inset-0 h-full w-full";
    r.canvas.dataset.testid = "preview-motion";
    holder.current?.appendChild(r.canvas);
    made.current = r;
    return () => {
      made.current = null;
      r.canvas.remove();
      r.dispose();
    };
  }, [rate]);
  const scene = layer.asset.motion?.scene;
  const at = layer.mediaUs;
  // Runs after the effect above in the same commit, so a renderer made for a new rate draws at once.
  useEffect(() => {
    const renderer = made.current;
    if (!renderer || !scene) return;
    if (renderer.width !== Math.max(2, Math.round(width)) || renderer.height !== Math.max(2, Math.round(height)))
      renderer.resize(width, height);
    if (renderer.scene !== scene) renderer.setScene(scene);
    let live = true;
    renderer.ready().then(
      () => {
        if (!live || renderer.scene !== scene) return;
        try {
          renderer.render(at, { motionBlur: false });
        } catch {
          // A lost context draws nothing until the layer is made again.
        }
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [rate, scene, width, height, at]);
  const t = clipTransform(layer.clip);
  return (
    <div
      ref={holder}
      className="absolute inset-0"
      style={{ transform: `translate(${t.x * 100}%, ${t.y * 100}%) scale(${t.scale})` }}
    />
  );
}

function MotionLayers({
  doc,
  seq,
  us,
  width,
  height,
}: {
  doc: ProjectDocument;
  seq: Sequence;
  us: number;
  width: number;
  height: number;
}) {
  return (
    <>
      {motionLayersAt(doc, seq, us).map((l) => (
        <MotionLayer key={l.track.id} layer={l} width={width} height={height} fps={seq.fps} />
      ))}
    </>
  );
}

function Sounds({ doc, seq, us }: { doc: ProjectDocument; seq: Sequence; us: number }) {
  return (
    <>
      {soundsAt(doc, seq, us).map((s) => (
        <SyncedAudio
          key={s.clip.id}
          url={assetUrl(playablePath(s.asset))}
          mediaUs={s.mediaUs}
          rate={clipSpeed(s.clip)}
          fps={s.asset.probe?.fps}
          gain={s.gain}
        />
      ))}
    </>
  );
}

export function Preview() {
  const seq = useActiveSequence();
  if (!seq) return null;
  return <PreviewBody seq={seq} />;
}

function PreviewBody({ seq }: { seq: Sequence }) {
  const doc = useProjectStore((s) => s.doc)!;
  const playheadUs = usePlaybackStore((s) => s.playheadUs);
  const playing = usePlaybackStore((s) => s.playing);
  const mode = useEditorStore((s) => s.previewMode);
  const setMode = useEditorStore((s) => s.setPreviewMode);
  const full = useEditorStore((s) => s.fullScreen);
  const area = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  usePlaybackClock(seq);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setSize({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    setSize({ w: el.clientWidth, h: el.clientHeight });
    return () => ro.disconnect();
  }, [full]);

  useEffect(() => {
    if (!full) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && void setPreviewFullScreen(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [full]);

  const box = frameBox(size.w, size.h, seq.width, seq.height, mode);
  return (
    <section
      data-testid="preview"
      className={cn("flex h-full min-h-0 flex-col bg-black", full && "fixed inset-0 z-50")}
    >
      <div ref={area} className="relative min-h-0 flex-1 overflow-hidden">
        <div className="absolute overflow-hidden" style={{ ...box, background: seq.background }}>
          <Picture doc={doc} seq={seq} us={playheadUs} />
          <MotionLayers doc={doc} seq={seq} us={playheadUs} width={box.width} height={box.height} />
        </div>
        <Sounds doc={doc} seq={seq} us={playheadUs} />
        {seq.tracks.every((t) => t.clips.length === 0) && (
          <p
            data-testid="preview-empty"
            className="absolute inset-0 flex items-center justify-center p-6 text-center text-sm text-zinc-500"
          >
            Import media in the Media panel and put it on the timeline to see it here.
          </p>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-1 border-t border-zinc-800 bg-zinc-950 px-2 py-1">
        <IconButton label="Jump to start" onClick={() => jumpTo("start")}>
          <ChevronFirst size={16} />
        </IconButton>
        <IconButton label="Previous frame" onClick={() => stepFrames(-1)}>
          <StepBack size={16} />
        </IconButton>
        <IconButton label={playing ? "Pause" : "Play"} onClick={togglePlayback} data-testid="preview-play">
          {playing ? <Pause size={16} /> : <Play size={16} />}
        </IconButton>
        <IconButton label="Next frame" onClick={() => stepFrames(1)}>
          <StepForward size={16} />
        </IconButton>
        <IconButton label="Jump to end" onClick={() => jumpTo("end")}>
          <ChevronLast size={16} />
        </IconButton>
        <span
          data-testid="preview-time"
          data-us={Math.round(playheadUs)}
          className="px-2 font-mono text-xs text-zinc-300"
        >
          {timecode(playheadUs, seq.fps)}
        </span>
        <div className="flex-1" />
        <div role="group" aria-label="Framing" className="flex overflow-hidden rounded border border-zinc-700 text-xs">
          {(["fit", "fill"] as const).map((m) => (
            <button
              key={m}
              type="button"
              aria-pressed={mode === m}
              title={m === "fit" ? "Show the whole frame" : "Fill the preview, cropping the frame"}
              className={cn("px-2 py-0.5", mode === m ? "bg-zinc-700 text-white" : "text-zinc-400")}
              onClick={() => setMode(m)}
            >
              {m === "fit" ? "Fit" : "Fill"}
            </button>
          ))}
        </div>
        <IconButton label={full ? "Leave full screen" : "Full screen"} onClick={() => void setPreviewFullScreen(!full)}>
          {full ? <Minimize size={16} /> : <Maximize size={16} />}
        </IconButton>
      </div>
    </section>
  );
}
