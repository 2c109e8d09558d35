// The root of the interface: start-up steps behind the splash, then the start screen or the open project,
// with the title bar, dialogs, toasts and keyboard shortcuts around them.
import { lazy, Suspense, useEffect, useState } from "react";
import { AnimatePresence } from "motion/react";
import { Toaster } from "sonner";
import "@/foundations/fonts";
import { isDesktop } from "@/foundations/api";
import { startAutosave } from "@/foundations/autosave";
import { useSettingsStore } from "@/foundations/settings";
import { useProjectStore, useUiStore } from "@/foundations/stores";
import { useShortcuts } from "./actions";
import { ConnectionLost, useConnectionWatch } from "./ConnectionLost";
import { resumeOpenProject } from "./lifecycle";
import { ShellDialogs } from "./dialogs";
import { Splash } from "./Splash";
import { StartScreen } from "./StartScreen";
import { TitleBar } from "./TitleBar";
import { useUpdaterStore } from "./updater";

// The editor and the export dialog come in a chunk of their own, fetched once the start screen is up, so the
// first paint waits only for the shell.
const loadWorkspace = () => import("./Workspace");
const Workspace = lazy(() => loadWorkspace().then((m) => ({ default: m.Workspace })));
const ExportDialog = lazy(() => import("@/export").then((m) => ({ default: m.ExportDialog })));
// The gallery draws with the motion renderer: its chunk is fetched when the gallery is first opened.
const MotionGalleryDialog = lazy(() => import("@/motion/MotionGallery").then((m) => ({ default: m.MotionGalleryDialog })));

function useStartup(): boolean {
  // In a plain browser there is no backend to start with: the page is ready at once.
  const [ready, setReady] = useState(!isDesktop);
  useEffect(() => {
    if (!isDesktop) return;
    const stop = startAutosave();
    // Quiet: a failed automatic check shows nothing.
    void useUpdaterStore.getState().check(false);
    // Settings first: they carry the interface size and the parallel-job limit the backend is told about.
    void useSettingsStore
      .getState()
      .load()
      .then(resumeOpenProject, resumeOpenProject)
      .finally(() => setReady(true));
    return stop;
  }, []);
  return ready;
}

export function App() {
  const ready = useStartup();
  useEffect(() => {
    if (ready) void loadWorkspace();
  }, [ready]);
  const projectOpen = useProjectStore((s) => s.doc !== null);
  const galleryOpen = useUiStore((s) => s.dialog === "motionGallery");
  useShortcuts();
  useConnectionWatch();
  return (
    <div className="flex h-full flex-col font-sans">
      <TitleBar />
      <Suspense>{ready && (projectOpen ? <Workspace /> : <StartScreen />)}</Suspense>
      <AnimatePresence>{!ready && <Splash key="splash" />}</AnimatePresence>
      <ConnectionLost />
      <ShellDialogs />
      <Suspense>
        <ExportDialog />
      </Suspense>
      <Suspense>{galleryOpen && <MotionGalleryDialog />}</Suspense>
      <Toaster theme="dark" position="bottom-right" richColors closeButton />
    </div>
  );
}
