// A timeline of 1,000 clips on four tracks, laid out as in a long project, for the frame-time benchmark.
// The assets are prepared as the pipeline leaves them: the video has its poster, sprite sheet and peaks,
// the music its peaks, the still is a full-size picture. timeline_bench.mjs generates those files with
// FFmpeg and serves them under these paths (the sheets and stills through the asset protocol, the peaks
// through `read_project_file`), so filmstrips, stills and waveforms are drawn and timed as users see them.
import { createRoot } from "react-dom/client";
import "./bench.css";
import { newDocument } from "@/foundations/document";
import type { Asset, Clip } from "@/foundations/schema";
import { useProjectStore } from "@/foundations/stores";
import { Timeline } from "@/editor/timeline/Timeline";

const doc = newDocument("16:9");
// 600 s at 1920×1080: the layout sprite_layout gives, one cell every 2 s.
const video: Asset = {
  id: "a_bench",
  kind: "video",
  name: "Long take.mp4",
  path: "/bench/long.mp4",
  probe: { durationUs: 600_000_000, width: 1920, height: 1080, fps: { num: 30, den: 1 }, hasAudio: true },
  posterPath: "/bench/thumbs/a_bench_poster.jpg",
  sprite: { path: "/bench/thumbs/a_bench_sprite.jpg", intervalSec: 2, count: 300, cols: 10, cellW: 128, cellH: 72 },
  peaks: "/bench/peaks/a_bench.peaks",
};
const music: Asset = {
  id: "a_music",
  kind: "audio",
  name: "Score.flac",
  path: "/bench/score.flac",
  probe: { durationUs: 600_000_000, hasAudio: true, audioCodec: "flac" },
  peaks: "/bench/peaks/a_music.peaks",
};
const still: Asset = {
  id: "a_still",
  kind: "image",
  name: "Title card.png",
  path: "/bench/title.png",
  probe: { durationUs: 0, width: 1920, height: 1080 },
};
doc.assets = { a_bench: video, a_music: music, a_still: still };

// V2: the video and the still in turn; V1: the video; A1: the video's sound; A2: the music.
const assetOn: Record<string, (i: number) => string> = {
  t_v2: (i) => (i % 2 ? "a_still" : "a_bench"),
  t_v1: () => "a_bench",
  t_a1: () => "a_bench",
  t_a2: () => "a_music",
};
const perTrack = 250;
for (const track of doc.sequences.s_main.tracks) {
  const clips: Clip[] = [];
  for (let i = 0; i < perTrack; i++) {
    const assetId = assetOn[track.id](i);
    clips.push({
      id: `c_${track.id}_${i}`,
      assetId,
      startUs: i * 4_000_000,
      durationUs: 3_000_000 + (i % 3) * 300_000,
      sourceInUs: assetId === "a_still" ? 0 : (i % 50) * 10_000_000,
      gainDb: 0,
      muted: false,
      fadeInUs: 0,
      fadeOutUs: 0,
      fit: "fit",
      origin: "user",
    });
  }
  track.clips = clips;
}
useProjectStore.getState().load({ dir: "/bench", name: "Bench" }, doc, 1);

createRoot(document.getElementById("root")!).render(
  <div style={{ height: "100vh", display: "flex", flexDirection: "column" }}>
    <Timeline />
  </div>,
);
