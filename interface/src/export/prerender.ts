// Motion graphics become clips before an export: each scene on the sequence is drawn frame by frame at the
// export size and rate and streamed to the backend's render sink, which writes a ProRes 4444 file into the
// project's generated folder. A clip is named after its scene, size and rate, so one rendered before for the
// same settings is found and reused.
import { api, type Fps, type MotionScene, type ProjectDocument } from "@/foundations";
import { FrameUpload, motionImageLoader, MotionRenderer } from "@/motion";

export type PrerenderProgress = { progress: number; label: string };

/** 32-bit FNV-1a over the text's UTF-16 code units, as 8 lower-case hexadecimal digits. */
export function fnv1a32Hex(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

/** The name a scene's clip is kept under for one export size and frame rate. */
export function motionCacheName(scene: MotionScene, size: { width: number; height: number }, fps: Fps): string {
  return `motion_${fnv1a32Hex(`${JSON.stringify(scene)}|${size.width}x${size.height}|${fps.num}/${fps.den}`)}`;
}

/** The frames a scene needs at a rate: at least one. */
export function motionFrameCount(scene: MotionScene, fps: Fps): number {
  return Math.max(1, Math.ceil(((scene.durationUs / 1_000_000) * fps.num) / fps.den));
}

/** The motion assets shown on the sequence's visible video tracks, each once, in the order they are first used. */
export function motionAssetsInUse(doc: ProjectDocument, sequenceId: string): string[] {
  const seq = doc.sequences[sequenceId];
  const ids: string[] = [];
  for (const track of seq?.tracks ?? []) {
    if (track.kind !== "video" || track.hidden) continue;
    for (const clip of track.clips) {
      const asset = doc.assets[clip.assetId];
      if (asset?.kind === "motion" && asset.motion && !ids.includes(asset.id)) ids.push(asset.id);
    }
  }
  return ids;
}

/**
 * Whether the renderer drew a placeholder for a picture that exists but could not be had this time (a read
 * that failed or timed out, a video whose poster is not made yet). Such a render must not be kept under the
 * scene's name, or every later export would reuse the placeholder.
 */
function missedPictures(renderer: MotionRenderer, doc: ProjectDocument, scene: MotionScene): boolean {
  return scene.layers.some((l) => {
    const id = l.kind === "image" ? l.assetId : l.kind === "device" ? l.screen : null;
    if (!id) return false;
    const kind = doc.assets[id]?.kind;
    return (kind === "image" || kind === "video") && renderer.images.get(id) == null;
  });
}

const cancelled = () => new Error("Cancelled");

/**
 * Renders every motion graphic of the sequence that has no clip yet and answers the clip of each, by asset
 * id. Aborting the signal stops at the next frame with "Cancelled"; the job under way is cancelled and clips
 * finished before stay for later exports.
 */
export async function prerenderMotion(
  doc: ProjectDocument,
  sequenceId: string,
  size: { width: number; height: number },
  fps: Fps,
  onProgress: (p: PrerenderProgress) => void,
  signal: AbortSignal,
): Promise<Record<string, string>> {
  const ids = motionAssetsInUse(doc, sequenceId);
  const files: Record<string, string> = {};
  if (ids.length === 0) return files;
  const jobs = ids.map((id) => {
    const scene = doc.assets[id]!.motion!.scene;
    return { id, scene, frames: motionFrameCount(scene, fps), name: motionCacheName(scene, size, fps) };
  });
  const total = jobs.reduce((n, j) => n + j.frames, 0);
  const rate = `${fps.num}/${fps.den}`;
  // Pictures that failed are asked for again by every export.
  const loadImage = motionImageLoader(() => doc, undefined, { retryFailures: true });
  let done = 0;
  for (const [i, job] of jobs.entries()) {
    if (signal.aborted) throw cancelled();
    const label = `Rendering motion graphic ${i + 1} of ${jobs.length}`;
    const cached = await api.motionRenderExists(job.name);
    if (cached) {
      files[job.id] = cached;
      done += job.frames;
      continue;
    }
    const renderer = new MotionRenderer({ width: size.width, height: size.height, fps: fps.num / fps.den, loadImage });
    try {
      renderer.setScene(job.scene);
      await renderer.ready();
      // A render with a missing picture goes under a name of its own that no later export asks for.
      const name = missedPictures(renderer, doc, job.scene) ? `${job.name}_${Date.now()}` : job.name;
      const jobId = `${name}_${Date.now()}`;
      await api.motionRenderStart(jobId, name, size.width, size.height, rate);
      // The next frame is drawn while the last ones travel and are encoded: a few are uploaded at once,
      // numbered, and the sink writes them in order. Each frame's bytes are copied when it is sent, so the
      // renderer may draw over them at once.
      const upload = new FrameUpload((bytes, index, part) => api.motionRenderFrame(jobId, bytes, index, part));
      try {
        for (let e = 0; e < job.frames; e++) {
          if (signal.aborted) throw cancelled();
          renderer.render(Math.round((e * fps.den * 1_000_000) / fps.num), { motionBlur: true });
          // Only the part of the frame its layers drew on travels; the sink makes the rest transparent.
          const { rect, bytes } = renderer.drawnPart();
          await upload.send(bytes, rect);
          done++;
          if (e % 5 === 0) onProgress({ progress: done / total, label });
        }
        await upload.finish();
        files[job.id] = await api.motionRenderFinish(jobId);
      } catch (e) {
        await upload.settle();
        await api.motionRenderCancel(jobId).catch(() => undefined);
        throw e;
      }
    } finally {
      renderer.dispose();
    }
  }
  onProgress({ progress: 1, label: "Motion graphics ready" });
  return files;
}
