// A value that may change many times between two frames and is used once a frame: the latest one.

export type FrameLatest<T> = {
  /** The value waiting for the next frame, or null. */
  pending: () => T | null;
  /** Replaces the waiting value; the first one since the last frame asks for a frame. */
  set: (value: T) => void;
  /** Drops the waiting value and its frame. */
  cancel: () => void;
};

export function frameLatest<T>(
  apply: (value: T) => void,
  schedule: (run: () => void) => number = requestAnimationFrame,
  unschedule: (id: number) => void = cancelAnimationFrame,
): FrameLatest<T> {
  let waiting: { value: T; frame: number } | null = null;
  return {
    pending: () => (waiting ? waiting.value : null),
    set(value) {
      if (waiting) {
        waiting.value = value;
        return;
      }
      waiting = {
        value,
        frame: schedule(() => {
          const w = waiting;
          waiting = null;
          if (w) apply(w.value);
        }),
      };
    },
    cancel() {
      if (waiting) unschedule(waiting.frame);
      waiting = null;
    },
  };
}
