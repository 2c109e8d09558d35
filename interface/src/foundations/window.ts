// The window and the native dialogs: the shell's built-in commands and window events, in one place.
import { z } from "zod";
import { invoke, listen } from "./ipc";

export type DialogFilter = { name: string; extensions: string[] };
export type OpenDialogOptions = {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
};
export type SaveDialogOptions = { filters?: DialogFilter[]; title?: string; defaultPath?: string };

const pathsSchema = z.union([z.string(), z.array(z.string()), z.null()]);

export const windowControls = {
  minimise: () => invoke<null>("plugin:window|minimize"),
  toggleMaximise: () => invoke<null>("plugin:window|toggle_maximize"),
  /** The title bar's double click: the window system's own maximise toggle. */
  internalToggleMaximise: () => invoke<null>("plugin:window|internal_toggle_maximize"),
  close: () => invoke<null>("plugin:window|close"),
  destroy: () => invoke<null>("plugin:window|destroy"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  isMaximised: async () => (await invoke<unknown>("plugin:window|is_maximized")) === true,
  isFullscreen: async () => (await invoke<unknown>("plugin:window|is_fullscreen")) === true,
  setFullscreen: (value: boolean) => invoke<null>("plugin:window|set_fullscreen", { value }),
  setZoom: (value: number) => invoke<null>("plugin:webview|set_webview_zoom", { value }),
  restart: () => invoke<null>("plugin:process|restart"),
};

/** The chosen paths, or null when the user cancelled. */
export async function openDialog(options: OpenDialogOptions): Promise<string[] | null> {
  const r = pathsSchema.safeParse(await invoke<unknown>("plugin:dialog|open", { options }));
  if (!r.success || r.data === null) return null;
  const paths = typeof r.data === "string" ? [r.data] : r.data;
  return paths.length ? paths : null;
}

/** The chosen path, or null when the user cancelled. */
export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  const v = await invoke<unknown>("plugin:dialog|save", { options });
  return typeof v === "string" && v ? v : null;
}

export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
export const revealInFolder = (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path });

export const onCloseRequested = (handler: () => void) => listen("zuv://close-requested", () => handler());
export const onFocus = (handler: (focused: boolean) => void) =>
  listen("zuv://focus", (p) => {
    const r = z.object({ focused: z.boolean() }).safeParse(p);
    if (r.success) handler(r.data.focused);
  });
export const onResize = (handler: () => void) => listen("zuv://resize", () => handler());
export const onFileDrop = (handler: (paths: string[]) => void) =>
  listen("zuv://drag-drop", (p) => {
    const r = z.object({ paths: z.array(z.string()) }).safeParse(p);
    if (r.success && r.data.paths.length) handler(r.data.paths);
  });
