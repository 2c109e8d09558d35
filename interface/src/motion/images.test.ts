import { afterEach, describe, expect, test, vi } from "vitest";
import type { ProjectDocument } from "@/foundations";
import { motionImageLoader, type ReadImageFile } from "./images";

const doc = {
  schemaVersion: 1,
  activeSequenceId: "s_main",
  sequences: {},
  assets: {
    a_img: { id: "a_img", kind: "image", name: "Still", path: "/p/still.png" },
    a_img2: { id: "a_img2", kind: "image", name: "Same file", path: "/p/still.png" },
    a_vid: { id: "a_vid", kind: "video", name: "Clip", path: "/p/clip.mp4", posterPath: "/p/thumbs/clip.jpg" },
    a_vid_bare: { id: "a_vid_bare", kind: "video", name: "Clip", path: "/p/clip2.mp4", posterPath: null },
    a_snd: { id: "a_snd", kind: "audio", name: "Sound", path: "/p/s.wav" },
    a_bad: { id: "a_bad", kind: "image", name: "Broken", path: "/p/broken.png" },
  },
} as unknown as ProjectDocument;

afterEach(() => vi.unstubAllGlobals());

describe("motionImageLoader", () => {
  test("reads an image's file or a video's poster once per path, shares the answer and keeps failures", async () => {
    const decoded: Blob[] = [];
    vi.stubGlobal("createImageBitmap", async (b: Blob) => {
      decoded.push(b);
      if ((await b.text()) === "junk") throw new Error("undecodable");
      return { width: 4, height: 2, source: await b.text() };
    });
    const read = vi.fn<ReadImageFile>(async (path) =>
      new TextEncoder().encode(path.includes("broken") ? "junk" : `bytes of ${path}`),
    );
    const load = motionImageLoader(() => doc, read);
    const again = motionImageLoader(() => doc, read);
    const [a, b, c] = await Promise.all([load("a_img"), again("a_img2"), load("a_vid")]);
    expect(a).toEqual({ width: 4, height: 2, source: "bytes of /p/still.png" });
    expect(b).toBe(a);
    expect(c).toMatchObject({ source: "bytes of /p/thumbs/clip.jpg" });
    expect(await load("a_bad")).toBeNull();
    expect(await load("a_bad")).toBeNull();
    expect(read.mock.calls.map(([p]) => p)).toEqual(["/p/still.png", "/p/thumbs/clip.jpg", "/p/broken.png"]);
    expect(decoded).toHaveLength(3);
  });

  test.each(["a_missing", "a_vid_bare", "a_snd"])("%s has no picture and reads nothing", async (id) => {
    const read = vi.fn<ReadImageFile>(async () => new Uint8Array());
    expect(await motionImageLoader(() => doc, read)(id)).toBeNull();
    expect(await motionImageLoader(() => null, read)(id)).toBeNull();
    expect(read).not.toHaveBeenCalled();
  });

  test("a failed read gives null", async () => {
    const read = vi.fn<ReadImageFile>(async () => {
      throw new Error("That file isn't part of the project");
    });
    expect(await motionImageLoader(() => doc, read)("a_img")).toBeNull();
  });
});

describe("motionImageLoader for exports", () => {
  test("asks again for a picture that failed, also one the preview's loader kept as failed, and keeps the success", async () => {
    let ready = false;
    vi.stubGlobal("createImageBitmap", async (b: Blob) => ({ width: 1, height: 1, source: await b.text() }));
    const read = vi.fn<ReadImageFile>(async (path) => {
      if (!ready) throw new Error("file error: No such file or directory");
      return new TextEncoder().encode(path);
    });
    const preview = motionImageLoader(() => doc, read);
    const exporting = motionImageLoader(() => doc, read, { retryFailures: true });
    expect(await preview("a_vid")).toBeNull();
    expect(await exporting("a_vid")).toBeNull();
    ready = true;
    const picture = await exporting("a_vid");
    expect(picture).toMatchObject({ source: "/p/thumbs/clip.jpg" });
    // Once read, everyone shares it and nothing is read again.
    expect(await preview("a_vid")).toBe(picture);
    expect(await exporting("a_vid")).toBe(picture);
    expect(read).toHaveBeenCalledTimes(3);
  });
});
