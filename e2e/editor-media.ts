// Media files the end-to-end tests import, made with FFmpeg: the editor tests' video with sound, song and still,
// and the short test clip the bridge's media and export tests start from.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname } from "node:path";

/** A test picture with a tone under it, `seconds` long, in H.264 and AAC: `size` as "160x90", `rate` in frames a second. */
export function makeClip(path: string, size: string, rate: number, seconds: number): void {
  execFileSync("ffmpeg", [
    ...["-nostdin", "-v", "error", "-y"],
    ...["-f", "lavfi", "-i", `testsrc2=s=${size}:r=${rate}:d=${seconds}`],
    ...["-f", "lavfi", "-i", `sine=d=${seconds}`],
    ...["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
  ]);
}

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
