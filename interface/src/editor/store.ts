// The editor's own view state: the timeline's zoom and scroll, the preview's framing and full screen.
import { create } from "zustand";
import type { TimelineView } from "./timeline/geometry";

type EditorState = {
  view: TimelineView;
  setView: (view: TimelineView) => void;
  previewMode: "fit" | "fill";
  setPreviewMode: (mode: "fit" | "fill") => void;
  fullScreen: boolean;
  setFullScreen: (v: boolean) => void;
};

export const useEditorStore = create<EditorState>()((set) => ({
  view: { pxPerSec: 50, scrollX: 0 },
  setView: (view) => set({ view }),
  previewMode: "fit",
  setPreviewMode: (previewMode) => set({ previewMode }),
  fullScreen: false,
  setFullScreen: (fullScreen) => set({ fullScreen }),
}));
