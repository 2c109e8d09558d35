// The keyboard shortcut of each action, as shown in menus and matched by the key handler.
export const shortcuts = {
  undo: "Ctrl+Z",
  redo: "Ctrl+Shift+Z",
  askDirector: "Ctrl+K",
  exportVideo: "Ctrl+E",
} as const;
export type ShortcutAction = keyof typeof shortcuts;

/** Further keys for an action, matched like its own but not shown in menus. */
export const alternateShortcuts: Partial<Record<ShortcutAction, readonly string[]>> = {
  redo: ["Ctrl+Y"],
};

/** Every key text that runs an action: its own first, then its alternates. */
export function shortcutTexts(action: ShortcutAction): readonly string[] {
  return [shortcuts[action], ...(alternateShortcuts[action] ?? [])];
}

/** Whether a key event is the shortcut text ("Ctrl+Shift+Z"). */
export function matchesShortcut(
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">,
  shortcut: string,
): boolean {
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

/** Whether a key event's target keeps its own keys: a text field, a list box or editable text. */
export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.tagName && (el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName));
}

/** Whether a dialog or an open menu is on screen: then the keys are theirs, not the editor's. */
export function overlayShown(): boolean {
  return (
    typeof document !== "undefined" &&
    document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]') !== null
  );
}
