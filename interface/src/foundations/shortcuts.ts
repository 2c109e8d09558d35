// The keyboard shortcut of each action, as shown in menus and matched by the key handler.
export const shortcuts = {
  undo: "Ctrl+Z",
  redo: "Ctrl+Shift+Z",
  askDirector: "Ctrl+K",
  exportVideo: "Ctrl+E",
} as const;
export type ShortcutAction = keyof typeof shortcuts;

/** Whether a key event is the shortcut text ("Ctrl+Shift+Z"). */
export function matchesShortcut(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">, shortcut: string): boolean {
  const parts = shortcut.split("+");
  const key = (parts.at(-1) ?? "").toLowerCase();
  const want = new Set(parts.slice(0, -1).map((p) => p.toLowerCase()));
  return (
    e.key.toLowerCase() === key &&
    (e.ctrlKey || e.metaKey) === want.has("ctrl") &&
    e.shiftKey === want.has("shift") &&
    e.altKey === want.has("alt")
  );
}
