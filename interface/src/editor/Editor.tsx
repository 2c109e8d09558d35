// The editor of an open project: media panel, preview and inspector above, the timeline below, in
// resizable panels; the editor's keys; file drops import; every asset is (re)prepared once per opening.
import { useEffect, type ReactNode } from "react";
import { Group, Panel, Separator } from "react-resizable-panels";
import {
  isTextField,
  overlayShown,
  activeSequenceOf,
  sideTabs,
  useProjectStore,
  useUiStore,
  onFileDrop,
  useSettingsStore,
} from "@/foundations";
import { Inspector } from "./inspector/Inspector";
import { importPaths, prepareAll } from "./media/actions";
import { MediaPanel } from "./media/MediaPanel";
import { useAnalysisStore, useMediaStore } from "./media/store";
import { jumpTo, Preview, stepFrames, togglePlayback } from "./preview/Preview";
import { TranscriptPanel } from "./speech/TranscriptPanel";
import { deleteSelection, splitSelectionAtPlayhead, Timeline } from "./timeline/Timeline";
import { keyboardZoom } from "./timeline/viewHooks";

/** The editor's own keys; undo and redo belong to the shell's shortcuts. */
export function editorKey(
  e: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "metaKey" | "altKey">,
): (() => void) | null {
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "a") return selectAllClips;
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
      return () => keyboardZoom.zoom?.(1.25);
    case "-":
      return () => keyboardZoom.zoom?.(0.8);
    default:
      return null;
  }
}

/** Selects every clip of the active sequence. */
function selectAllClips(): void {
  const seq = activeSequenceOf(useProjectStore.getState().doc);
  if (seq) useUiStore.getState().select(seq.tracks.flatMap((t) => t.clips.map((c) => c.id)));
}

/** Controls whose own keys (Space toggles a switch, arrows move a slider) win over the editor's. */
function ownsKeys(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.(
    '[role="switch"], [role="checkbox"], [role="radio"], [role="slider"], [role="tab"], [role="option"]',
  );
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
    // Ahead of what has the focus (capture): Space plays even when a button was the last thing clicked, rather
    // than pressing it again. Text fields and controls that take these keys themselves keep them.
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(e.target) || ownsKeys(e.target) || overlayShown()) return;
      const run = editorKey(e);
      if (!run) return;
      e.preventDefault();
      e.stopPropagation();
      run();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, []);
}

const handle = "bg-zinc-800 hover:bg-violet-600 data-[separator=active]:bg-violet-500";

/** The bodies of right-hand tabs, by tab id. */
export type SidePanels = Record<string, () => ReactNode>;

// The right-hand tabs the editor has built; those who compose it bring others (the Director's), and a tab no
// one has built (yet) shows the inspector.
const ownPanels: SidePanels = { inspector: Inspector, transcript: TranscriptPanel };

function SidePanel({ extra }: { extra: SidePanels }) {
  const sidePanels = { ...ownPanels, ...extra };
  const current = useUiStore((s) => s.sideTab);
  const setTab = useUiStore((s) => s.setSideTab);
  const aiEnabled = useSettingsStore((s) => s.settings.aiEnabled);
  const tabs = sideTabs.filter((t) => t.id in sidePanels && (aiEnabled || t.id !== "director"));
  const active = tabs.some((t) => t.id === current) ? current : "inspector";
  const Body = sidePanels[active] ?? Inspector;
  return (
    <aside className="flex h-full min-h-0 flex-col bg-zinc-950">
      <div role="tablist" className="flex flex-wrap border-b border-zinc-800 px-2">
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === active}
            className={`border-b-2 px-2 py-1.5 text-xs ${t.id === active ? "border-violet-500 text-zinc-100" : "border-transparent text-zinc-400 hover:text-zinc-200"}`}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto">
        <Body />
      </div>
    </aside>
  );
}

export function Editor({ sidePanels = {} }: { sidePanels?: SidePanels }) {
  useEditorSession();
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
              <SidePanel extra={sidePanels} />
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
