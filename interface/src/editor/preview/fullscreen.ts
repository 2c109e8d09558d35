// The preview's full screen: the window goes full screen for it and, on leaving, back to how it was, so a
// window the user had already made full screen stays so.
export type WindowFullScreen = {
  isFullscreen: () => Promise<boolean>;
  setFullscreen: (value: boolean) => Promise<unknown>;
};

export function fullScreenToggle(win: WindowFullScreen) {
  let restore = false;
  return {
    async enter(): Promise<void> {
      const was = await win.isFullscreen();
      if (!was) await win.setFullscreen(true);
      restore = !was;
    },
    async leave(): Promise<void> {
      const undo = restore;
      restore = false;
      if (undo) await win.setFullscreen(false);
    },
  };
}

/** "hh:mm:ss:ff" of a sequence time at a frame rate. */
export function timecode(us: number, fps: { num: number; den: number }): string {
  const frame = (fps.den * 1_000_000) / fps.num;
  const frames = Math.floor(Math.max(0, us) / frame + 1e-6);
  const perSec = Math.round(fps.num / fps.den);
  const secs = Math.floor((frames * frame) / 1_000_000 + 1e-9);
  const ff = frames - Math.round((secs * 1_000_000) / frame);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(Math.floor(secs / 3600))}:${p(Math.floor(secs / 60) % 60)}:${p(secs % 60)}:${p(Math.min(Math.max(ff, 0), perSec - 1))}`;
}
