// A motion graphic's frames on their way to the backend's render sink: a few uploads at once, each frame
// numbered so the sink writes them in order whatever order they arrive in.
//
// One upload at a time left the sink idle while a frame crossed from the page (an 8 MB body took Chromium
// longer to hand over than FFmpeg took to encode one), and a page can only stream on several connections
// at once; so up to `depth` frames are in flight, the oldest waited for before another is sent.

/** The part of a frame that is sent when all else is transparent (pixels from the top left). */
export type FramePart = { x: number; y: number; w: number; h: number };

/**
 * Sends one frame's bytes with its index, and the part of the frame they are when they are not all of it;
 * copies them before it first waits (a blob is made at once).
 */
export type PostFrame = (bytes: Uint8Array, index: number, part?: FramePart) => Promise<unknown>;

/** At most this many frames are in flight: the sink lets a frame wait only a few places ahead of its turn. */
export const uploadDepth = 3;

export class FrameUpload {
  private readonly flying: Promise<unknown>[] = [];
  private next = 0;

  constructor(
    private readonly post: PostFrame,
    private readonly depth = uploadDepth,
  ) {}

  /**
   * Sends the next frame (or the part of it given); the caller may draw over `bytes` once this returns.
   * Waits while `depth` frames are in flight, and throws the error of the oldest frame once it fails.
   */
  async send(bytes: Uint8Array, part?: FramePart): Promise<void> {
    const sent = this.post(bytes, this.next++, part);
    // A frame that fails while an older one is still awaited is reported when its turn comes.
    sent.catch(() => undefined);
    this.flying.push(sent);
    while (this.flying.length >= this.depth) await this.flying.shift();
  }

  /** Waits for every frame sent; throws the first failure in frame order. */
  async finish(): Promise<void> {
    while (this.flying.length > 0) await this.flying.shift();
  }

  /** Waits for the frames still in flight, whatever they answer (before the render is cancelled). */
  async settle(): Promise<void> {
    await Promise.allSettled(this.flying.splice(0));
  }
}
