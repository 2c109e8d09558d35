// Which files the editor offers to import, and which of them the window's web view cannot play as they are.

/**
 * The file types the import dialog lists: the common video, audio and image files FFmpeg reads. Dropping
 * files on the window takes any file and lets the probe decide, so this list only narrows the dialog.
 */
export const mediaExtensions: readonly string[] = [
  // video
  "mp4",
  "m4v",
  "mov",
  "mkv",
  "webm",
  "avi",
  "wmv",
  "asf",
  "mpg",
  "mpeg",
  "m2v",
  "vob",
  "ts",
  "mts",
  "m2ts",
  "mxf",
  "3gp",
  "3g2",
  "flv",
  "f4v",
  "ogv",
  "dv",
  // audio
  "mp3",
  "wav",
  "m4a",
  "m4b",
  "aac",
  "flac",
  "ogg",
  "oga",
  "opus",
  "wma",
  "aif",
  "aiff",
  "aifc",
  "caf",
  "ac3",
  "eac3",
  "dts",
  "mp2",
  "mka",
  "wv",
  "tta",
  "spx",
  // images
  "png",
  "jpg",
  "jpeg",
  "webp",
  "gif",
  "bmp",
  "tif",
  "tiff",
];

/**
 * Audio codecs, by ffprobe's codec name, that the web view cannot play (measured in WebKitGTK with the
 * GStreamer plugins Zuv installs; see ARCHITECTURE.md). Audio in one of them gets an AAC proxy.
 */
export const audioCodecsNeedingProxy: ReadonlySet<string> = new Set([
  "wmav1",
  "wmav2",
  "wmapro",
  "wmalossless",
  "wmavoice",
  "gsm",
  "truehd",
]);

/** Containers, by file extension, that the web view cannot play whatever codec they hold. */
export const containersNeedingProxy: ReadonlySet<string> = new Set(["caf"]);

/** The lower-case extension of a path's last component, or "" when it has none. */
export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/** Whether an audio file needs the AAC proxy to be heard in the preview: by its codec, or by its container. */
export function audioNeedsProxy(path: string, audioCodec: string | null | undefined): boolean {
  return (!!audioCodec && audioCodecsNeedingProxy.has(audioCodec)) || containersNeedingProxy.has(extensionOf(path));
}
