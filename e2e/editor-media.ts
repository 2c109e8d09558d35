// The three files an editor test imports, made with FFmpeg: a video with sound, a song and a still.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname } from "node:path";

export type EditorMedia = { video: string; song: string; still: string };

/** Makes the files at the given paths: the video lasts 3 s, the song `songSeconds` (longer, so that it ends the timeline). */
export function makeEditorMedia(files: EditorMedia, songSeconds: number): void {
  for (const f of Object.values(files)) mkdirSync(dirname(f), { recursive: true });
  const ff = (...args: string[]) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
  ff(
    ...["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3"],
    ...["-f", "lavfi", "-i", "sine=frequency=440:duration=3"],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", files.video],
  );
  ff("-f", "lavfi", "-i", `sine=frequency=220:duration=${songSeconds}`, files.song);
  ff("-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1", files.still);
}
