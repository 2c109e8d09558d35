// The editor of an open project: media panel, preview and inspector above, the timeline below, in
// resizable panels; the editor's keys; file drops import; every asset is (re)prepared once per opening.
import { useEffect } from "react";
import { Group, Panel, Separator } from "react-resizable-panels";
import { sideTabs, useProjectStore, useUiStore } from "@/foundations/stores";
import { onFileDrop } from "@/foundations/window";
import { Inspector } from "./inspector/Inspector";
import { importPaths, prepareAll } from "./media/actions";
import { MediaPanel } from "./media/MediaPanel";
import { useAnalysisStore, useMediaStore } from "./media/store";
import { jumpTo, Preview, stepFrames, togglePlayback } from "./preview/Preview";
import { useEditorStore } from "./store";
import { deleteSelection, scrollPosition, splitSelectionAtPlayhead, Timeline } from "./timeline/Timeline";
import { zoomAbout } from "./timeline/geometry";

function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.tagName && (el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName));
}

/** The editor's own keys; undo and redo belong to the shell's shortcuts. */
export function editorKey(e: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "metaKey" | "altKey">): (() => void) | null {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  switch (e.key) {
    case " ":
      return togglePlayback;
    case "Delete":
    case "Backspace":
      return () => deleteSelection(e.shiftKey);
    case "s":
    case "S":
      return splitSelectionAtPlayhead;
    case "ArrowLeft":
      return () => stepFrames(e.shiftKey ? -10 : -1);
    case "ArrowRight":
      return () => stepFrames(e.shiftKey ? 10 : 1);
    case "Home":
      return () => jumpTo("start");
    case "End":
      return () => jumpTo("end");
    case "+":
    case "=":
      return () => zoomBy(1.25);
    case "-":
      return () => zoomBy(0.8);
    default:
      return null;
  }
}

function zoomBy(factor: number): void {
  const s = useEditorStore.getState();
  s.setView(zoomAbout({ pxPerSec: s.view.pxPerSec, scrollX: scrollPosition.left }, factor, 0));
}

function useEditorSession(): void {
  const dir = useProjectStore((s) => s.info?.dir);
  useEffect(() => {
    if (!dir) return;
    useMediaStore.getState().reset();
    useAnalysisStore.getState().reset();
    void useAnalysisStore.getState().refresh();
    prepareAll();
    const stop = onFileDrop((paths) => void importPaths(paths));
    return stop;
  }, [dir]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(e.target) || useUiStore.getState().dialog) return;
      const run = editorKey(e);
      if (!run) return;
      e.preventDefault();
      run();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

const handle = "bg-zinc-800 hover:bg-violet-600 data-[separator=active]:bg-violet-500";

export function Editor() {
  useEditorSession();
  const tab = sideTabs.find((t) => t.id === "inspector")!;
  return (
    <main data-testid="editor" className="flex min-h-0 flex-1 flex-col">
      <Group orientation="vertical" className="min-h-0 flex-1">
        <Panel defaultSize="60" minSize="20">
          <Group orientation="horizontal">
            <Panel defaultSize="24" minSize="12">
              <MediaPanel />
            </Panel>
            <Separator className={`w-1 ${handle}`} />
            <Panel defaultSize="52" minSize="20">
              <Preview />
            </Panel>
            <Separator className={`w-1 ${handle}`} />
            <Panel defaultSize="24" minSize="12">
              <aside className="flex h-full min-h-0 flex-col bg-zinc-950">
                <div role="tablist" className="flex border-b border-zinc-800 px-2">
                  <span role="tab" aria-selected className="border-b-2 border-violet-500 px-2 py-1.5 text-xs text-zinc-100">
                    {tab.label}
                  </span>
                </div>
                <div className="min-h-0 flex-1 overflow-y-auto">
                  <Inspector />
                </div>
              </aside>
            </Panel>
          </Group>
        </Panel>
        <Separator className={`h-1 ${handle}`} />
        <Panel defaultSize="40" minSize="15">
          <Timeline />
        </Panel>
      </Group>
    </main>
  );
}
