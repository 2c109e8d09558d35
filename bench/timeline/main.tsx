// A timeline of 1,000 clips on four tracks, laid out as in a long project, for the frame-time benchmark.
import { createRoot } from "react-dom/client";
import "./bench.css";
import { newDocument } from "@/foundations/document";
import type { Asset, Clip } from "@/foundations/schema";
import { useProjectStore } from "@/foundations/stores";
import { Timeline } from "@/editor/timeline/Timeline";

const doc = newDocument("16:9");
const video: Asset = {
  id: "a_bench",
  kind: "video",
  name: "Long take.mp4",
  path: "/bench/long.mp4",
  probe: { durationUs: 600_000_000, width: 1920, height: 1080, fps: { num: 30, den: 1 }, hasAudio: true },
};
doc.assets = { a_bench: video };
const perTrack = 250;
for (const track of doc.sequences.s_main.tracks) {
  const clips: Clip[] = [];
  for (let i = 0; i < perTrack; i++) {
    clips.push({
      id: `c_${track.id}_${i}`, assetId: "a_bench", startUs: i * 4_000_000, durationUs: 3_000_000 + (i % 3) * 300_000,
      sourceInUs: (i % 50) * 1_000_000, gainDb: 0, muted: false, fadeInUs: 0, fadeOutUs: 0, fit: "fit", origin: "user",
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
