import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { workFolder, zuvSession } from "./harness";
import { serveMotionPage } from "./motion-page/serve.mjs";

const dir = workFolder("motion");
let motionPage: Awaited<ReturnType<typeof serveMotionPage>>;
const app = zuvSession({
  work: dir,
  beside: async () => (motionPage = await serveMotionPage()),
  after: () => motionPage?.close(),
});

// One call over the page's own /ipc socket: JSON arguments, or a raw body (the given bytes, `size` bytes
// of `fill`, or a 64×36 alpha ramp of the given colour) with its headers. Answers the reply: {ok}, {err}
// or {raw: bytes}.
type Step = {
  cmd: string;
  args?: unknown;
  body?: { bytes?: number[]; size?: number; fill?: number; ramp?: number[] };
  headers?: Record<string, string>;
};

async function calls(steps: Step[]): Promise<any[]> {
  return app.page.evaluate(async (steps) => {
    const ws = new WebSocket(`ws://${location.host}/ipc`);
    ws.binaryType = "arraybuffer";
    await new Promise<void>((r) => (ws.onopen = () => r()));
    const out: any[] = [];
    for (let i = 0; i < steps.length; i++) {
      const s = steps[i];
      const reply = await new Promise<any>((resolve) => {
        ws.onmessage = (m) => {
          if (typeof m.data === "string") {
            const msg = JSON.parse(m.data);
            if (msg.id === i + 1) resolve(msg);
          } else {
            const buf = m.data as ArrayBuffer;
            const n = new DataView(buf).getUint32(0, true);
            resolve({ raw: Array.from(new Uint8Array(buf, 4 + n)) });
          }
        };
        if (!s.body) {
          ws.send(JSON.stringify({ id: i + 1, cmd: s.cmd, args: s.args ?? {} }));
          return;
        }
        let body: Uint8Array;
        if (s.body.bytes) body = Uint8Array.from(s.body.bytes);
        else if (s.body.ramp) {
          body = new Uint8Array(64 * 36 * 4);
          for (let p = 0; p < 64 * 36; p++) {
            body.set(s.body.ramp, p * 4);
            body[p * 4 + 3] = Math.floor(((p % 64) * 255) / 63);
          }
        } else {
          body = new Uint8Array(s.body.size ?? 0).fill(s.body.fill ?? 0);
        }
        const h = new TextEncoder().encode(JSON.stringify({ id: i + 1, cmd: s.cmd, headers: s.headers ?? {} }));
        const framed = new Uint8Array(4 + h.length + body.length);
        new DataView(framed.buffer).setUint32(0, h.length, true);
        framed.set(h, 4);
        framed.set(body, 4 + h.length);
        ws.send(framed);
      });
      out.push(reply);
    }
    ws.close();
    return out;
  }, steps);
}

test("a motion graphic rendered through the bridge: raw frames in, a ProRes 4444 clip with alpha out", async () => {
  writeFileSync(join(dir, "pic.png"), "picture bytes");
  const job = { "x-job": "motion_e2e" };
  const replies = await calls([
    { cmd: "project_create", args: { parentDir: dir, name: "Titles" } },
    { cmd: "motion_render_exists", args: { name: "motion_0000e2e0" } },
    {
      cmd: "motion_render_start",
      args: { jobId: "motion_e2e", name: "motion_0000e2e0", width: 64, height: 36, fps: "25" },
    },
    { cmd: "motion_render_frame", body: { ramp: [255, 0, 0] }, headers: job },
    { cmd: "motion_render_frame", body: { size: 8 << 20, fill: 7 }, headers: job }, // far past the frame size
    { cmd: "motion_render_frame", args: { "x-job": "motion_e2e" } },
    { cmd: "motion_render_frame", body: { ramp: [0, 255, 0] } },
    { cmd: "motion_render_frame", body: { ramp: [0, 255, 0] }, headers: job },
    { cmd: "motion_render_frame", body: { ramp: [0, 0, 255] }, headers: job },
    { cmd: "motion_render_finish", args: { jobId: "motion_e2e" } },
    { cmd: "motion_render_exists", args: { name: "motion_0000e2e0" } },
    { cmd: "motion_image", args: { path: join(dir, "pic.png") } },
  ]);
  const clip = join(dir, "Titles", "generated", "motion_0000e2e0.mov");
  expect(replies[1].ok).toBeNull();
  expect(replies.slice(2, 4).map((r) => r.ok)).toEqual([null, null]);
  expect(replies[4].err).toBe("A frame has the wrong size");
  expect(replies[5].err).toBe("A frame must be sent as raw bytes");
  expect(replies[6].err).toBe("Missing job id");
  expect(replies.slice(7, 9).map((r) => r.ok)).toEqual([null, null]);
  expect(replies[9].ok).toBe(clip);
  expect(replies[10].ok).toBe(clip);
  expect(replies[11].err).toBe("That file isn't part of this project");

  const probe = JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-of", "json", clip]).toString(),
  );
  expect(probe.streams).toHaveLength(1);
  expect(probe.streams[0].codec_name).toBe("prores");
  expect(probe.streams[0].profile).toBe("4444");
  expect(probe.streams[0].pix_fmt).toMatch(/^yuva444p/); // 4:4:4 with alpha, as the decoder gives it
  expect(probe.streams[0].nb_read_frames).toBe("3");
  expect(existsSync(clip)).toBe(true);
  expect(readdirSync(join(dir, "Titles", "generated")).filter((f) => f.includes(".part."))).toEqual([]);

  // A picture inside the project comes back as its bytes.
  writeFileSync(join(dir, "Titles", "pic.png"), "picture bytes");
  const [image] = await calls([{ cmd: "motion_image", args: { path: join(dir, "Titles", "pic.png") } }]);
  expect(Buffer.from(image.raw).toString()).toBe("picture bytes");
});

test("frames drawn by the motion renderer, sent as the part they draw on, become a clip whose pixels are theirs", async () => {
  // A red bar over no background moving right, above the middle: at 160×90 (0.09 pixels a unit) it
  // covers pixels 26..62 across and 18..36 down at 0 s, 62..98 across at 0.5 s and 98..134 at 1 s.
  const width = 160;
  const height = 90;
  const renderer = await app.browser.context.newPage();
  const frames = await (async () => {
    try {
      await renderer.goto(motionPage.url);
      await renderer.waitForSelector("body[data-ready]", { state: "attached" });
      return await renderer.evaluate(
        async ({ width, height }) => {
          const m = (window as any).motion;
          const r = new m.MotionRenderer({ width, height, fps: 2, loadImage: async () => null });
          try {
            r.setScene(
              m.motionSceneSchema.parse({
                version: 1,
                durationUs: 2_000_000,
                background: { kind: "none" },
                layers: [
                  {
                    id: "bar",
                    kind: "shape",
                    startUs: 0,
                    endUs: 2_000_000,
                    width: 400,
                    height: 200,
                    fill: "#ff0000",
                    transform: {
                      y: -200,
                      x: [
                        { t: 0, v: -400, ease: "linear" },
                        { t: 1_000_000, v: 400 },
                      ],
                    },
                  },
                ],
              }),
            );
            await r.ready();
            // Each frame whole, and the part of it the bar drew on, as the pre-render sends it.
            return [0, 500_000, 1_000_000].map((t) => {
              r.render(t);
              const { rect, bytes } = r.drawnPart();
              return { whole: Array.from(r.pixels() as Uint8Array), rect, part: Array.from(bytes as Uint8Array) };
            });
          } finally {
            r.dispose();
          }
        },
        { width, height },
      );
    } finally {
      await renderer.close();
    }
  })();
  expect(frames.map((f) => f.whole.length)).toEqual([0, 1, 2].map(() => width * height * 4));
  // The part is the bar's band, 36 × 18 pixels and its smoothed edges, not the frame.
  for (const { rect, part } of frames) {
    expect(rect.w * rect.h).toBeLessThan((width * height) / 8);
    expect(part).toHaveLength(rect.w * rect.h * 4);
  }

  const job = { "x-job": "motion_frames" };
  const replies = await calls([
    { cmd: "project_create", args: { parentDir: dir, name: "Rendered" } },
    { cmd: "motion_render_start", args: { jobId: "motion_frames", name: "motion_00f4a3e5", width, height, fps: "2" } },
    ...frames.map(({ rect, part }) => ({
      cmd: "motion_render_frame",
      body: { bytes: part },
      headers: { ...job, "x-rect": `${rect.x},${rect.y},${rect.w},${rect.h}` },
    })),
    { cmd: "motion_render_finish", args: { jobId: "motion_frames" } },
  ]);
  const clip = join(dir, "Rendered", "generated", "motion_00f4a3e5.mov");
  expect(replies.map((r) => r.err)).toEqual(replies.map(() => undefined));
  expect(replies.at(-1).ok).toBe(clip);

  const probe = JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-of", "json", clip]).toString(),
  );
  expect(probe.streams[0]).toMatchObject({
    codec_name: "prores",
    profile: "4444",
    width,
    height,
    r_frame_rate: "2/1",
    nb_read_frames: "3",
  });
  const decoded = execFileSync("ffmpeg", ["-v", "error", "-i", clip, "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"], {
    maxBuffer: 1 << 24,
  });
  expect(decoded.length).toBe(3 * width * height * 4);
  const at = (bytes: ArrayLike<number>, frame: number, x: number, y: number) =>
    Array.from({ length: 4 }, (_, c) => bytes[frame * width * height * 4 + (y * width + x) * 4 + c]!);
  // At the bar and beside it, the renderer's own pixels and then the clip's: the same within the steps
  // that 10-bit 4:4:4 YUV takes from 8-bit RGB (where nothing is drawn only the alpha counts).
  const places: [frame: number, x: number, y: number, bar: boolean][] = [
    [0, 44, 27, true],
    [0, 44, 63, false],
    [0, 116, 27, false],
    [1, 80, 27, true],
    [2, 116, 27, true],
    [2, 44, 27, false],
    [2, 116, 63, false],
  ];
  for (const [frame, x, y, bar] of places) {
    const made = at(frames[frame]!.whole, 0, x, y);
    const got = at(decoded, frame, x, y);
    const where = `frame ${frame} at (${x}, ${y}): made ${made}, clip ${got}`;
    if (bar) {
      expect(made, where).toEqual([255, 0, 0, 255]);
      got.forEach((v, c) => expect(Math.abs(v - made[c]!), where).toBeLessThanOrEqual(3));
    } else {
      expect(made[3], where).toBe(0);
      expect(got[3], where).toBeLessThanOrEqual(3);
    }
  }
});

test("frames posted over HTTP reach the sink with its checks: the session, the page's origin, the job and the size", async () => {
  // One raw call posted as the interface posts frames: the body raw, the job in "x-job", the reply as JSON.
  const post = (headers: Record<string, string>, size: number, fill = 9) =>
    app.page.evaluate(
      async ({ headers, size, fill }) => {
        const res = await fetch("/ipc/motion_render_frame", {
          method: "POST",
          body: new Uint8Array(size).fill(fill),
          headers,
        });
        return { status: res.status, reply: res.status === 200 ? await res.json() : await res.text() };
      },
      { headers, size, fill },
    );
  const frame = 64 * 36 * 4;
  const [created, started] = await calls([
    { cmd: "project_create", args: { parentDir: dir, name: "Posted" } },
    {
      cmd: "motion_render_start",
      args: { jobId: "posted", name: "motion_0000beef", width: 64, height: 36, fps: "30" },
    },
  ]);
  expect([created.err, started.err]).toEqual([undefined, undefined]);
  expect(await post({ "x-job": "posted" }, frame)).toEqual({ status: 200, reply: { id: 0, ok: null } });
  expect(await post({ "x-job": "posted" }, frame - 1)).toEqual({
    status: 200,
    reply: { id: 0, err: "A frame has the wrong size" },
  });
  // Far past the frame size: never read, refused by its size.
  expect(await post({ "x-job": "posted" }, 8 << 20)).toEqual({
    status: 200,
    reply: { id: 0, err: "A frame has the wrong size" },
  });
  expect(await post({}, frame)).toEqual({ status: 200, reply: { id: 0, err: "Missing job id" } });
  expect(await post({ "x-job": "nobody" }, frame)).toEqual({
    status: 200,
    reply: { id: 0, err: "That render isn't running" },
  });
  expect(await post({ "x-job": "posted" }, frame, 200)).toEqual({ status: 200, reply: { id: 0, ok: null } });

  // Without the session cookie, or from another page's origin, nothing is called.
  const url = `${app.zuv.origin}/ipc/motion_render_frame`;
  const body = new Uint8Array(frame);
  expect((await fetch(url, { method: "POST", body, headers: { "x-job": "posted" } })).status).toBe(403);
  const cookie = (await app.browser.context.cookies(app.zuv.origin)).map((c) => `${c.name}=${c.value}`).join("; ");
  expect(
    (await fetch(url, { method: "POST", body, headers: { "x-job": "posted", cookie, origin: "http://127.0.0.1:1" } }))
      .status,
  ).toBe(403);
  expect((await fetch(url, { method: "POST", body, headers: { "x-job": "posted", cookie } })).status).toBe(403);
  const same = await fetch(url, {
    method: "POST",
    body,
    headers: { "x-job": "posted", cookie, origin: app.zuv.origin },
  });
  expect([same.status, await same.json()]).toEqual([200, { id: 0, ok: null }]);

  const [finished] = await calls([{ cmd: "motion_render_finish", args: { jobId: "posted" } }]);
  const clip = join(dir, "Posted", "generated", "motion_0000beef.mov");
  expect(finished.ok).toBe(clip);
  const probe = JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-of", "json", clip]).toString(),
  );
  expect(probe.streams[0].nb_read_frames).toBe("3");
});

test("a whole 1080p frame posted by the page as the pre-render posts it reaches the clip intact, in order", async () => {
  // Two 1920×1080 frames of smooth ramps (red across, green down, blue along the diagonal, alpha across),
  // the second mirrored: a byte lost, a piece moved or the frames swapped puts colours far from their
  // places, while ProRes 4444 keeps every value within 3 steps.
  const [width, height] = [1920, 1080];
  // Written with its numbers, not its neighbours' names: the page runs it from its text.
  const value = (frame: number, x: number, y: number, c: number) => {
    const u = frame === 0 ? x : 1919 - x;
    return c === 0
      ? Math.floor((u * 255) / 1919)
      : c === 1
        ? Math.floor((y * 255) / 1079)
        : c === 2
          ? Math.floor(((u + y) * 255) / 2998)
          : 255 - Math.floor((u * 191) / 1919);
  };
  const [created, started] = await calls([
    { cmd: "project_create", args: { parentDir: dir, name: "Full" } },
    { cmd: "motion_render_start", args: { jobId: "full", name: "motion_00001080", width, height, fps: "30" } },
  ]);
  expect([created.err, started.err]).toEqual([undefined, undefined]);
  const replies = await app.page.evaluate(
    async ({ width, height, value }) => {
      const at = new Function(`return ${value}`)() as (f: number, x: number, y: number, c: number) => number;
      const out: unknown[] = [];
      for (const frame of [0, 1]) {
        const bytes = new Uint8Array(width * height * 4);
        for (let y = 0, i = 0; y < height; y++)
          for (let x = 0; x < width; x++) for (let c = 0; c < 4; c++) bytes[i++] = at(frame, x, y, c);
        // As the interface's postRaw sends it: a blob of the bytes, the job in "x-job".
        const res = await fetch("/ipc/motion_render_frame", {
          method: "POST",
          body: new Blob([bytes]),
          headers: { "content-type": "application/octet-stream", "x-job": "full" },
        });
        out.push([res.status, await res.json()]);
      }
      return out;
    },
    { width, height, value: value.toString() },
  );
  expect(replies).toEqual([
    [200, { id: 0, ok: null }],
    [200, { id: 0, ok: null }],
  ]);
  const [finished] = await calls([{ cmd: "motion_render_finish", args: { jobId: "full" } }]);
  const clip = join(dir, "Full", "generated", "motion_00001080.mov");
  expect(finished.ok).toBe(clip);
  const decoded = execFileSync("ffmpeg", ["-v", "error", "-i", clip, "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"], {
    maxBuffer: 1 << 26,
  });
  expect(decoded.length).toBe(2 * width * height * 4);
  let worst = 0;
  let where = "";
  for (const frame of [0, 1])
    for (let y = 0, i = frame * width * height * 4; y < height; y++)
      for (let x = 0; x < width; x++)
        for (let c = 0; c < 4; c++, i++) {
          const d = Math.abs(decoded[i]! - value(frame, x, y, c));
          if (d > worst) [worst, where] = [d, `frame ${frame} at (${x}, ${y}) channel ${c}`];
        }
  expect(worst, where).toBeLessThanOrEqual(3);
});

test("frames posted at once with their index, whatever order they arrive in, reach the clip in their order", async () => {
  // Four 64×36 frames of one colour each, posted together from the last to the first, as the pre-render's
  // uploads in flight may arrive; the sink writes each in its turn.
  const colours = [
    [250, 20, 20],
    [20, 250, 20],
    [20, 20, 250],
    [250, 250, 20],
  ];
  const [created, started] = await calls([
    { cmd: "project_create", args: { parentDir: dir, name: "Order" } },
    { cmd: "motion_render_start", args: { jobId: "order", name: "motion_order", width: 64, height: 36, fps: "30" } },
  ]);
  expect([created.err, started.err]).toEqual([undefined, undefined]);
  const replies = await app.page.evaluate(async (colours) => {
    const post = (index: string, rgb: number[]) => {
      const bytes = new Uint8Array(64 * 36 * 4);
      for (let i = 0; i < bytes.length; i += 4) bytes.set([...rgb, 255], i);
      return fetch("/ipc/motion_render_frame", {
        method: "POST",
        body: new Blob([bytes]),
        headers: { "content-type": "application/octet-stream", "x-job": "order", "x-frame": index },
      }).then((r) => r.json());
    };
    const all = await Promise.all([3, 2, 1, 0].map((i) => post(String(i), colours[i]!)));
    // After the frames, as a frame of no readable index fails the frames still waiting.
    const bad = await post("one", colours[0]!);
    return { bad, all, again: await post("2", colours[2]!) };
  }, colours);
  expect(replies).toEqual({
    bad: { id: 0, err: "Bad frame index" },
    all: Array(4).fill({ id: 0, ok: null }),
    again: { id: 0, err: "A frame came out of order" },
  });
  const [finished] = await calls([{ cmd: "motion_render_finish", args: { jobId: "order" } }]);
  expect(finished.err).toBeUndefined();
  const decoded = execFileSync("ffmpeg", [
    "-v",
    "error",
    "-i",
    finished.ok as string,
    "-f",
    "rawvideo",
    "-pix_fmt",
    "rgba",
    "pipe:1",
  ]);
  expect(decoded.length).toBe(4 * 64 * 36 * 4);
  for (const [k, rgb] of colours.entries()) {
    const at = k * 64 * 36 * 4 + (18 * 64 + 32) * 4;
    expect(
      [...decoded.subarray(at, at + 3)].map((v, c) => Math.abs(v - rgb[c]!) <= 6),
      `frame ${k}`,
    ).toEqual([true, true, true]);
  }
});

test("a numbered frame refused while the frames after it wait their turn fails them too; the cancel leaves nothing", async () => {
  // As the pre-render's uploads in flight: frames 1 and 2 arrive first and wait for frame 0, which is one
  // byte short, or whose rectangle header is malformed (refused before the sink reads the frame). Frame 0
  // is never written, so they would wait for good; each answers its refusal instead, and the pre-render's
  // cancel that follows removes everything.
  const [created] = await calls([{ cmd: "project_create", args: { parentDir: dir, name: "Refused" } }]);
  expect(created.err).toBeUndefined();
  const refusals: Array<{ size: number; headers: Record<string, string>; err: string }> = [
    { size: 64 * 36 * 4 - 1, headers: {}, err: "A frame has the wrong size" },
    { size: 8 * 8 * 4, headers: { "x-rect": "0,0,8" }, err: "Bad frame rectangle" },
  ];
  for (const bad of refusals) {
    const [started] = await calls([
      {
        cmd: "motion_render_start",
        args: { jobId: "refused", name: "motion_refused", width: 64, height: 36, fps: "30" },
      },
    ]);
    expect(started.err).toBeUndefined();
    const replies = await app.page.evaluate(async (bad) => {
      const post = (index: number, size: number, more: Record<string, string>) =>
        fetch("/ipc/motion_render_frame", {
          method: "POST",
          body: new Blob([new Uint8Array(size).fill(128)]),
          headers: {
            "content-type": "application/octet-stream",
            "x-job": "refused",
            "x-frame": String(index),
            ...more,
          },
        }).then((r) => r.json());
      const waiting = [post(1, 64 * 36 * 4, {}), post(2, 64 * 36 * 4, {})];
      await new Promise((r) => setTimeout(r, 200));
      const first = await post(0, bad.size, bad.headers);
      return [first, ...(await Promise.all(waiting))];
    }, bad);
    expect(replies, bad.err).toEqual(Array(3).fill({ id: 0, err: bad.err }));
    const [cancelled] = await calls([{ cmd: "motion_render_cancel", args: { jobId: "refused" } }]);
    expect(cancelled.err).toBeUndefined();
    expect(readdirSync(join(dir, "Refused", "generated"))).toEqual([]);
  }
});
