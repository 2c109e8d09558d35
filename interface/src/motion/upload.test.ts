import { describe, expect, test } from "vitest";
import { FrameUpload } from "./upload";

/** A sink whose answers the test gives by hand, frame by frame. */
function handSink() {
  const pending: { index: number; first: number; answer: (err?: Error) => void }[] = [];
  const post = (bytes: Uint8Array, index: number) =>
    new Promise<unknown>((resolve, reject) => {
      pending.push({ index, first: bytes[0]!, answer: (err) => (err ? reject(err) : resolve(null)) });
    });
  return { pending, post };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("FrameUpload", () => {
  test("keeps up to its depth of frames in flight, numbered in order, each copied when sent", async () => {
    const sink = handSink();
    const up = new FrameUpload(sink.post, 3);
    const frame = new Uint8Array(4);
    let sent = 0;
    const drawAndSend = async () => {
      for (let i = 0; i < 5; i++) {
        frame[0] = i; // the renderer's own buffer, drawn over for every frame
        await up.send(frame);
        sent++;
      }
      await up.finish();
    };
    const done = drawAndSend();
    await tick();
    // Two sent and answered at once; the third waits for the first answer.
    expect(sink.pending.map((p) => p.index)).toEqual([0, 1, 2]);
    expect(sent).toBe(2);
    sink.pending[1]!.answer(); // an answer out of order frees no place: the oldest is waited for
    await tick();
    expect(sent).toBe(2);
    sink.pending[0]!.answer();
    await tick();
    expect(sink.pending.map((p) => p.index)).toEqual([0, 1, 2, 3, 4]);
    for (const p of sink.pending.slice(2)) p.answer();
    await done;
    expect(sent).toBe(5);
    expect(sink.pending.map((p) => p.first)).toEqual([0, 1, 2, 3, 4]);
  });

  test("the first failure in frame order is thrown, and settle waits for the rest whatever they answer", async () => {
    const sink = handSink();
    const up = new FrameUpload(sink.post, 2);
    await up.send(new Uint8Array(1));
    const second = up.send(new Uint8Array(1));
    sink.pending[0]!.answer(new Error("A frame has the wrong size"));
    await expect(second).rejects.toThrow("A frame has the wrong size");
    let settled = false;
    const settling = up.settle().then(() => (settled = true));
    await tick();
    expect(settled).toBe(false);
    sink.pending[1]!.answer(new Error("That render isn't running"));
    await settling;
    expect(settled).toBe(true);
  });
});
