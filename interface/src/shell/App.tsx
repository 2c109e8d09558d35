// The root of the interface: start-up steps behind the splash, then the start screen or the open project,
// with the title bar, dialogs, toasts and keyboard shortcuts around them.
import { lazy, Suspense, useEffect, useState } from "react";
import { Toaster } from "sonner";
import { isDesktop, startAutosave, useSettingsStore, useProjectStore, useUiStore, BusyIndicator } from "@/foundations";
import { loadMotionGallery } from "@/editor";
import { loadExportDialog } from "@/export";
import { useShortcuts } from "./actions";
import { ConnectionLost, useConnectionWatch } from "./ConnectionLost";
import { projectToResume, resumeOpenProject } from "./lifecycle";
import { ShellDialogs } from "./dialogs";
import { CubeFaces, cubePose } from "./splashCube";
import { StartScreen } from "./StartScreen";
import { TitleBar } from "./TitleBar";
import { useUpdaterStore } from "./updater";

// The editor comes in a chunk of its own, fetched once the start screen has painted, so the first paint waits
// only for the shell; the export dialog's chunk (with the motion renderer) is fetched when it first opens.
const loadWorkspace = () => import("./Workspace");
const Workspace = lazy(() => loadWorkspace().then((m) => ({ default: m.Workspace })));
const ExportDialog = lazy(() => loadExportDialog().then((m) => ({ default: m.ExportDialog })));
// The gallery draws with the motion renderer: its chunk is fetched when the gallery is first opened.
const MotionGalleryDialog = lazy(() => loadMotionGallery().then((m) => ({ default: m.MotionGalleryDialog })));
// The splash and its animation library come in a chunk of their own, fetched only by a page that starts
// behind the splash (a reload that reopens its project).
const SplashLayer = lazy(() => import("./Splash").then((m) => ({ default: m.SplashLayer })));
// How long after the first screen's frame the editor's chunk is fetched: evaluating it (the editor and the
// motion renderer) takes the main thread for a while, which the frames and the first input right after that
// paint should not wait for; no one opens a project sooner.
const EDITOR_PRELOAD_DELAY_MS = 300;

// The splash's first frame until its chunk has come: the cube at rest in the boot picture's pose.
function SplashStill() {
  return (
    <div className="splash" data-testid="splash">
      <div className="splash-wrap">
        <div className="splash-cube" style={{ transform: cubePose({}) }}>
          <CubeFaces />
        </div>
      </div>
      <BusyIndicator label="Starting Zuv" className="absolute bottom-16" />
    </div>
  );
}

function useStartup(): boolean {
  // In a plain browser there is no backend to start with: the page is ready at once. So is a fresh start in
  // the app: the start screen needs none of the calls below, and shows while they run.
  const [ready, setReady] = useState(() => !isDesktop || !projectToResume());
  useEffect(() => {
    if (!isDesktop) return;
    const stop = startAutosave();
    // Quiet: a failed automatic check shows nothing.
    void useUpdaterStore.getState().check(false);
    // Settings first: they carry the interface size and the parallel-job limit the backend is told about; a
    // reloaded page reopens its project after them, behind the splash.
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
  const [splashUsed] = useState(() => !ready);
  // Fetched a moment after the first screen has painted, so it never holds that paint back.
  useEffect(() => {
    if (!ready) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => void loadWorkspace(), EDITOR_PRELOAD_DELAY_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [ready]);
  const projectOpen = useProjectStore((s) => s.doc !== null);
  const exportOpen = useUiStore((s) => s.dialog === "export");
  const galleryOpen = useUiStore((s) => s.dialog === "motionGallery");
  useShortcuts();
  useConnectionWatch();
  return (
    <div className="flex h-full flex-col font-sans">
      <TitleBar />
      <Suspense>{ready && (projectOpen ? <Workspace /> : <StartScreen />)}</Suspense>
      {splashUsed && (
        <Suspense fallback={!ready && <SplashStill />}>
          <SplashLayer shown={!ready} />
        </Suspense>
      )}
      <ConnectionLost />
      <ShellDialogs />
      <Suspense>{exportOpen && <ExportDialog />}</Suspense>
      <Suspense>{galleryOpen && <MotionGalleryDialog />}</Suspense>
      <Toaster theme="dark" position="bottom-right" richColors closeButton />
    </div>
  );
}
