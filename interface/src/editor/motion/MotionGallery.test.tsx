import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { MotionScene } from "@/foundations";

// jsdom has no WebGL: this renderer answers a picture naming what it drew, fails on the layer kind asked,
// or cannot be made at all.
const gl = vi.hoisted(() => ({ missing: false, failKind: "", made: 0, disposed: 0, drawn: [] as string[] }));
vi.mock("@/motion/renderer", () => ({
  MotionRenderer: class {
    scene: MotionScene | null = null;
    size: string;
    constructor(o: { width: number; height: number }) {
      if (gl.missing) throw new Error("Error creating WebGL context.");
      gl.made++;
      this.size = `${o.width}x${o.height}`;
    }
    setScene(s: MotionScene) {
      this.scene = s;
    }
    ready() {
      return Promise.resolve();
    }
    render(t: number) {
      const kind = this.scene!.layers[0]!.kind;
      if (kind === gl.failKind) throw new Error("drawing failed");
      gl.drawn.push(`${kind}@${this.size}:${t}`);
      return { toDataURL: () => `data:image/png;base64,${kind}` };
    }
    dispose() {
      gl.disposed++;
    }
  },
}));

// The gallery's logic over a short list: the first two templates, "text" and "shape".
vi.mock("@/motion/templates", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/motion/templates")>();
  return { ...real, motionTemplates: real.motionTemplates.slice(0, 2) };
});

const { useProjectStore, usePlaybackStore, useUiStore } = await import("@/foundations");
const { fixtureDoc, track } = await import("@/foundations/testing");
const { MotionGalleryDialog, galleryFailures, galleryThumbnails, renderGalleryThumbnails, thumbnailSize } =
  await import("./MotionGallery");
const { motionTemplates } = await import("@/motion");

let logged: unknown[][];
beforeEach(() => {
  Object.assign(gl, { missing: false, failKind: "", made: 0, disposed: 0, drawn: [] });
  galleryThumbnails.clear();
  galleryFailures.clear();
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...a: unknown[]) => void logged.push(a));
  useProjectStore.getState().clear();
  useUiStore.getState().closeDialog();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test.each([
  [{ width: 1920, height: 1080 }, 320, 180],
  [{ width: 1080, height: 1920 }, 180, 320],
  [{ width: 1080, height: 1080 }, 320, 320],
  [{ width: 1080, height: 1350 }, 256, 320],
  [null, 320, 180],
])("thumbnailSize(%j) is %i × %i", (seq, tw, th) => expect(thumbnailSize(seq)).toEqual({ tw, th }));

describe("renderGalleryThumbnails", () => {
  test("draws each template once per size at half its length, with one renderer, and keeps a failure apart", async () => {
    gl.failKind = "shape";
    const progress = vi.fn();
    await renderGalleryThumbnails(180, 320, progress, () => true);
    expect(gl.drawn).toEqual(["text@180x320:1500000"]);
    expect([...galleryThumbnails.keys()]).toEqual(["text@180x320"]);
    expect([...galleryFailures]).toEqual(["shape@180x320"]);
    expect(logged.map((l) => l[0])).toEqual(["Gallery thumbnail for shape failed"]);
    expect(progress).toHaveBeenCalledTimes(motionTemplates.length);
    expect([gl.made, gl.disposed]).toEqual([1, 1]);
    // Never again for that size, also not the failed one; another size is its own work.
    await renderGalleryThumbnails(180, 320, progress, () => true);
    expect(gl.made).toBe(1);
    await renderGalleryThumbnails(320, 180, progress, () => true);
    expect(gl.drawn.at(-1)).toBe("text@320x180:1500000");
  });

  test("stops once it is no longer wanted and goes on later with what is missing", async () => {
    let alive = true;
    await renderGalleryThumbnails(
      320,
      180,
      () => (alive = false),
      () => alive,
    );
    expect(galleryThumbnails.size).toBe(1);
    expect(gl.disposed).toBe(1);
    await renderGalleryThumbnails(
      320,
      180,
      () => undefined,
      () => true,
    );
    expect(gl.drawn.map((d) => d.split("@")[0])).toEqual(["text", "shape"]);
  });

  test("without WebGL every tile is marked failed at once and it is said once", async () => {
    gl.missing = true;
    const progress = vi.fn();
    await renderGalleryThumbnails(320, 180, progress, () => true);
    expect(galleryFailures.size).toBe(motionTemplates.length);
    expect(logged).toHaveLength(1);
    expect(progress).toHaveBeenCalledTimes(1);
  });
});

describe("MotionGalleryDialog", () => {
  const tiles = () => screen.getAllByTestId("motion-tile") as HTMLButtonElement[];

  test("shows the thumbnails as they come; a click inserts the template at the playhead and closes", async () => {
    gl.failKind = "shape";
    const doc = fixtureDoc();
    doc.sequences.s_main = { ...doc.sequences.s_main!, width: 1080, height: 1920 };
    useProjectStore.getState().load({ dir: "/p", name: "P" }, doc, 1);
    usePlaybackStore.getState().seek(6_000_000);
    render(<MotionGalleryDialog />);
    act(() => useUiStore.getState().openDialog("motionGallery"));
    expect(screen.getByRole("heading", { name: "Motion graphics" })).toBeTruthy();
    await waitFor(() =>
      expect(tiles()[0]!.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,text"),
    );
    expect(gl.drawn[0]).toMatch(/^text@180x320:/);
    // The failed one shows its label in the picture box as well as under it.
    await waitFor(() => expect(tiles()[1]!.textContent).toMatch(/^ShapeShape/));
    fireEvent.click(tiles()[0]!);
    expect(useUiStore.getState().dialog).toBeNull();
    const added = track(useProjectStore.getState().doc!, "t_v2").clips[0]!;
    expect(added).toMatchObject({ startUs: 6_000_000 });
  });

  test("without a project the tiles are disabled and the thumbnails are 320 × 180; pending ones spin", async () => {
    render(<MotionGalleryDialog />);
    act(() => useUiStore.getState().openDialog("motionGallery"));
    expect(tiles().every((t) => t.disabled)).toBe(true);
    expect(screen.getAllByRole("status").length).toBeGreaterThan(0);
    await waitFor(() => expect(galleryThumbnails.has("shape@320x180")).toBe(true));
    await waitFor(() => expect(screen.queryAllByRole("status")).toHaveLength(0));
  });
});
