import { beforeEach, describe, expect, test, vi } from "vitest";
import type { Asset, MotionScene } from "@/foundations";

// The sink as the backend answers it: a set of finished names, and every call in order.
const sink = vi.hoisted(() => ({
  calls: [] as string[],
  frames: [] as number[],
  parts: [] as string[],
  cached: new Map<string, string>(),
  refuseFrame: -1,
  onFrame: (() => undefined) as (n: number) => void,
}));
vi.mock("@/foundations/api", () => ({
  api: {
    motionRenderExists: async (name: string) => (sink.calls.push(`exists ${name}`), sink.cached.get(name) ?? null),
    motionRenderStart: async (jobId: string, name: string, w: number, h: number, fps: string) =>
      void sink.calls.push(`start ${name} ${w}x${h} ${fps} ${jobId.startsWith(`${name}_`)}`),
    motionRenderFrame: async (_jobId: string, bytes: Uint8Array, _index: number, part?: Record<string, number>) => {
      const n = sink.frames.length;
      if (n === sink.refuseFrame) throw new Error("A frame has the wrong size");
      sink.frames.push(bytes.length);
      sink.parts.push(JSON.stringify(part));
      sink.onFrame(n);
    },
    motionRenderFinish: async (jobId: string) => (
      sink.calls.push("finish"),
      `/p/generated/${jobId.replace(/_\d+$/, "")}.mov`
    ),
    motionRenderCancel: async () => void sink.calls.push("cancel"),
    // Pictures: none can be read yet.
    motionImage: async () => {
      throw new Error("file error: No such file or directory");
    },
  },
}));

// The renderer draws with WebGL, which jsdom lacks: this one records what it is asked to draw.
const drawn = vi.hoisted(() => ({ times: [] as number[], blur: [] as boolean[], disposed: 0 }));
vi.mock("@/motion/renderer", () => ({
  MotionRenderer: class {
    images = new Map<string, unknown>();
    width: number;
    height: number;
    loadImage: (id: string) => Promise<unknown>;
    scene: MotionScene | null = null;
    loading: Promise<void> = Promise.resolve();
    constructor(o: { width: number; height: number; loadImage: (id: string) => Promise<unknown> }) {
      this.width = o.width;
      this.height = o.height;
      this.loadImage = o.loadImage;
    }
    setScene(scene: MotionScene) {
      this.scene = scene;
      const ids = scene.layers.flatMap((l) => (l.kind === "image" ? [l.assetId] : []));
      this.loading = Promise.all(ids.map(async (id) => this.images.set(id, await this.loadImage(id)))).then(
        () => undefined,
      );
    }
    ready() {
      return this.loading;
    }
    render(t: number, o: { motionBlur?: boolean }) {
      drawn.times.push(t);
      drawn.blur.push(!!o.motionBlur);
    }
    // The frame as the part its layers drew on: a band of 10 × 5 pixels.
    drawnPart() {
      return { rect: { x: 2, y: 3, w: 10, h: 5 }, bytes: new Uint8Array(10 * 5 * 4) };
    }
    dispose() {
      drawn.disposed++;
    }
  },
}));

const { docWith, clip, asset } = await import("./testing");
const { newMotionAsset } = await import("@/motion");
const { fnv1a32Hex, motionAssetsInUse, motionCacheName, prerenderMotion } = await import("./prerender");

const size = { width: 64, height: 36 };
const seqSize = { width: 1920, height: 1080 };
const title = (id: string, seconds: number, text = "Hello") => newMotionAsset(id, "text", { seconds, text }, seqSize);

function run(doc: ReturnType<typeof docWith>, fps = { num: 30, den: 1 }, signal = new AbortController().signal) {
  const reports: { progress: number; label: string }[] = [];
  return { reports, done: prerenderMotion(doc, "s_main", size, fps, (p) => reports.push(p), signal) };
}

beforeEach(() => {
  sink.calls.length = 0;
  sink.frames.length = 0;
  sink.parts.length = 0;
  sink.cached.clear();
  sink.refuseFrame = -1;
  sink.onFrame = () => undefined;
  drawn.times.length = 0;
  drawn.blur.length = 0;
  drawn.disposed = 0;
});

describe("the cache name", () => {
  test.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["€", "a93e2c4b"],
  ])("fnv1a32Hex(%j) is %s", (text, hex) => expect(fnv1a32Hex(text)).toBe(hex));

  test("follows the scene's JSON text, the size and the rate", () => {
    const scene = title("a_1", 2).motion!.scene;
    const name = motionCacheName(scene, size, { num: 30, den: 1 });
    expect(name).toBe(`motion_${fnv1a32Hex(`${JSON.stringify(scene)}|64x36|30/1`)}`);
    const { version, ...rest } = scene;
    // The same scene with its keys in another order is another text, so another name.
    expect(motionCacheName({ ...rest, version } as MotionScene, size, { num: 30, den: 1 })).not.toBe(name);
    expect(motionCacheName(scene, size, { num: 30000, den: 1001 })).not.toBe(name);
    expect(motionCacheName(scene, { width: 64, height: 64 }, { num: 30, den: 1 })).not.toBe(name);
  });
});

test("motionAssetsInUse: visible video tracks in document order, each asset once", () => {
  const doc = docWith([title("a_top", 1), title("a_low", 1), title("a_hid", 1), asset("a_vid", "video", "/m/v.mp4")], {
    t_v2: [clip("c_1", "a_top", 0, 1_000_000), clip("c_2", "a_low", 2_000_000, 1_000_000)],
    t_v1: [
      clip("c_3", "a_low", 0, 1_000_000),
      clip("c_4", "a_vid", 1_000_000, 1_000_000),
      clip("c_5", "a_top", 3_000_000, 1_000_000),
    ],
  });
  doc.sequences.s_main!.tracks.push({
    id: "t_v0",
    kind: "video",
    name: "V0",
    locked: false,
    muted: false,
    hidden: true,
    clips: [clip("c_6", "a_hid", 0, 1_000_000)],
  });
  expect(motionAssetsInUse(doc, "s_main")).toEqual(["a_top", "a_low"]);
  expect(motionAssetsInUse(doc, "s_gone")).toEqual([]);
});

describe("prerenderMotion", () => {
  test("renders each frame with motion blur, reports every fifth, and renders an asset used twice once", async () => {
    // 2.5 s at 30000/1001 needs ceil(2.5 × 29.97) = 75 frames.
    const doc = docWith([title("a_mo", 2.5)], {
      t_v2: [clip("c_1", "a_mo", 0, 2_000_000), clip("c_2", "a_mo", 3_000_000, 1_000_000)],
    });
    const fps = { num: 30000, den: 1001 };
    const { reports, done } = run(doc, fps);
    const name = motionCacheName(doc.assets.a_mo!.motion!.scene, size, fps);
    expect(await done).toEqual({ a_mo: `/p/generated/${name}.mov` });
    expect(sink.calls).toEqual([`exists ${name}`, `start ${name} 64x36 30000/1001 true`, "finish"]);
    // Each frame travels as the part its layers drew on, with its rectangle.
    expect(sink.frames).toEqual(Array(75).fill(10 * 5 * 4));
    expect(new Set(sink.parts)).toEqual(new Set([JSON.stringify({ x: 2, y: 3, w: 10, h: 5 })]));
    expect(drawn.times.slice(0, 3)).toEqual([0, 33367, 66733]);
    expect(drawn.blur.every(Boolean)).toBe(true);
    expect(reports.slice(0, -1).map((r) => Math.round(r.progress * 75))).toEqual([
      1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 56, 61, 66, 71,
    ]);
    expect(reports[0]!.label).toBe("Rendering motion graphic 1 of 1");
    expect(reports.at(-1)).toEqual({ progress: 1, label: "Motion graphics ready" });
    expect(drawn.disposed).toBe(1);
  });

  test("reuses a clip rendered before and counts its frames as done", async () => {
    const doc = docWith([title("a_old", 1), title("a_new", 1, "Other")], {
      t_v2: [clip("c_1", "a_old", 0, 1_000_000), clip("c_2", "a_new", 1_000_000, 1_000_000)],
    });
    const oldName = motionCacheName(doc.assets.a_old!.motion!.scene, size, { num: 30, den: 1 });
    sink.cached.set(oldName, "/p/generated/old.mov");
    const { reports, done } = run(doc);
    expect(await done).toMatchObject({ a_old: "/p/generated/old.mov" });
    expect(sink.calls.filter((c) => c.startsWith("start"))).toHaveLength(1);
    expect(sink.frames).toHaveLength(30);
    expect(reports[0]).toEqual({ progress: 31 / 60, label: "Rendering motion graphic 2 of 2" });
  });

  test("cancelling stops at the next frame, cancels the job and keeps the clips finished before", async () => {
    const doc = docWith([title("a_1", 1), title("a_2", 1, "Second")], {
      t_v2: [clip("c_1", "a_1", 0, 1_000_000), clip("c_2", "a_2", 1_000_000, 1_000_000)],
    });
    const abort = new AbortController();
    sink.onFrame = (n) => n === 40 && abort.abort();
    const { done } = run(doc, undefined, abort.signal);
    await expect(done).rejects.toThrow("Cancelled");
    expect(sink.calls.map((c) => c.split(" ")[0])).toEqual(["exists", "start", "finish", "exists", "start", "cancel"]);
    expect(sink.frames).toHaveLength(41);
    expect(drawn.disposed).toBe(2);
  });

  test("a frame the sink refuses cancels the job and passes the message on", async () => {
    const doc = docWith([title("a_1", 1)], { t_v2: [clip("c_1", "a_1", 0, 1_000_000)] });
    sink.refuseFrame = 3;
    await expect(run(doc).done).rejects.toThrow("A frame has the wrong size");
    expect(sink.calls.map((c) => c.split(" ")[0])).toEqual(["exists", "start", "cancel"]);
    expect(drawn.disposed).toBe(1);
  });

  test("nothing to render reports nothing", async () => {
    const { reports, done } = run(
      docWith([asset("a_vid", "video", "/m/v.mp4")], { t_v1: [clip("c_1", "a_vid", 0, 1_000_000)] }),
    );
    expect(await done).toEqual({});
    expect(reports).toEqual([]);
    expect(sink.calls).toEqual([]);
  });

  test("a render whose picture could not be read is kept under a name no later export reuses", async () => {
    const still: Asset = asset("a_img", "image", "/p/still.png");
    const card = newMotionAsset("a_card", "text", { seconds: 1 }, seqSize);
    // A scene with a picture layer, as the picture templates build them.
    card.motion!.scene.layers.push({
      ...card.motion!.scene.layers[0]!,
      id: "pic",
      kind: "image",
      assetId: "a_img",
      width: 400,
      height: 300,
      radius: 0,
      fit: "cover",
    } as never);
    const doc = docWith([still, card], { t_v2: [clip("c_1", "a_card", 0, 1_000_000)] });
    const name = motionCacheName(card.motion!.scene, size, { num: 30, den: 1 });
    const files = await run(doc).done;
    const start = sink.calls.find((c) => c.startsWith("start"))!.split(" ")[1]!;
    expect(start).toMatch(new RegExp(`^${name}_\\d+$`));
    expect(files.a_card).toBe(`/p/generated/${start}.mov`);
  });
});
