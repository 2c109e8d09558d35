// The action registry: what menus, buttons and keyboard shortcuts run.
import { useEffect } from "react";
import {
  useProjectStore,
  useUiStore,
  useSettingsStore,
  isTextField,
  matchesShortcut,
  shortcutTexts,
  shortcuts,
  type ShortcutAction,
  openDialog,
  windowControls,
  errorText,
  toast,
} from "@/foundations";
import { markQuitting } from "./ConnectionLost";
import { closeProject, openProject } from "./lifecycle";
import { directorStore } from "@/director";
import { useUpdaterStore } from "./updater";

const hasProject = () => useProjectStore.getState().doc !== null;

export async function chooseAndOpenProject(): Promise<void> {
  try {
    const paths = await openDialog({ directory: true, multiple: false, title: "Open a Zuv project" });
    const dir = paths?.[0];
    if (dir !== undefined) await openProject(dir);
  } catch (e) {
    toast.error(`Couldn't show the folder dialog: ${errorText(e)}`);
  }
}

export const actions = {
  newProject: () => useUiStore.getState().openDialog("newProject"),
  openProject: () => void chooseAndOpenProject(),
  saveAs: () => hasProject() && useUiStore.getState().openDialog("saveAs"),
  rename: () => hasProject() && useUiStore.getState().openDialog("rename"),
  closeProject: () => void closeProject(),
  preferences: () => useUiStore.getState().openDialog("preferences"),
  checkForUpdates: () => void useUpdaterStore.getState().check(true),
  // Asks as the window's close does: the page saves, then the window goes and the backend with it.
  quit: () => {
    markQuitting();
    void windowControls.close().catch((e) => toast.error(errorText(e)));
  },
  undo: () => useProjectStore.getState().undo(),
  redo: () => useProjectStore.getState().redo(),
  exportVideo: () => hasProject() && useUiStore.getState().openDialog("export"),
  motionGallery: () => useUiStore.getState().openDialog("motionGallery"),
  showTab: (id: string) => {
    const tab = id === "director" && !useSettingsStore.getState().settings.aiEnabled ? "inspector" : id;
    useUiStore.getState().setSideTab(tab);
  },
  askDirector: () => {
    if (!hasProject() || !useSettingsStore.getState().settings.aiEnabled) return;
    actions.showTab("director");
    directorStore.focusInput();
  },
};

/** Handles the keyboard shortcuts of the `shortcuts` map while mounted. */
export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Ctrl+A selects text only inside a text field; the timeline gives it its own meaning.
      if (matchesShortcut(e, "Ctrl+A") && !isTextField(e.target)) e.preventDefault();
      for (const action of Object.keys(shortcuts) as ShortcutAction[]) {
        if (!shortcutTexts(action).some((text) => matchesShortcut(e, text))) continue;
        // Text fields keep their own undo and redo.
        if ((action === "undo" || action === "redo") && isTextField(e.target)) return;
        e.preventDefault();
        actions[action]();
        return;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
