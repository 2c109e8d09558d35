// The pictures of image and device layers: a project image (or a video's poster) read through the backend
// and decoded once for as long as the interface runs.
import { api, type ProjectDocument } from "@/foundations";
import type { LoadImage, Picture } from "./renderer";

/** Reads a project file's bytes; the backend's `motion_image` command in the program. */
export type ReadImageFile = (path: string) => Promise<ArrayBuffer | Uint8Array>;

// One cache per way of reading, so every renderer of the program shares the backend's, and a failure (kept
// as null) is not asked again.
const caches = new WeakMap<ReadImageFile, Map<string, Promise<Picture | null>>>();
const readFromBackend: ReadImageFile = (path) => api.motionImage(path);

async function decode(read: ReadImageFile, path: string): Promise<Picture | null> {
  try {
    const bytes = await read(path);
    return await createImageBitmap(new Blob([bytes as BlobPart]));
  } catch {
    return null;
  }
}

export type LoaderOptions = {
  /**
   * Ask again for a picture that failed before, and keep no failure: an export must not draw a placeholder
   * for a picture that could be read now (the preview, which asks many times a second, keeps failures).
   */
  retryFailures?: boolean;
};

/** A picture source for renderers: an asset id gives its picture, or null when it has none. */
export function motionImageLoader(
  getDocument: () => ProjectDocument | null,
  read: ReadImageFile = readFromBackend,
  options: LoaderOptions = {},
): LoadImage {
  let cache = caches.get(read);
  if (!cache) caches.set(read, (cache = new Map()));
  const pictures = cache;
  const forget = (path: string, p: Promise<Picture | null>) => {
    if (pictures.get(path) === p) pictures.delete(path);
  };
  return async (assetId) => {
    const asset = getDocument()?.assets[assetId];
    if (!asset) return null;
    const path = asset.kind === "image" ? asset.path : asset.kind === "video" ? asset.posterPath : null;
    if (!path) return null;
    let p = pictures.get(path);
    if (p && options.retryFailures && (await p) === null) {
      forget(path, p);
      p = pictures.get(path);
    }
    if (!p) {
      const made = decode(read, path);
      pictures.set(path, (p = made));
      if (options.retryFailures) void made.then((v) => v === null && forget(path, made));
    }
    return p;
  };
}
