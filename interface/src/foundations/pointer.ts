// The page's pointer presses made whole: a press that reaches the page as a mouse event alone is given its
// pointer-down, so that every control that starts on a pointer-down (the timeline's clips, menus) hears it.

/**
 * WebKit keeps the button that started a drag and drop pressed in its pointer state when the drop ends, so
 * the next press fires mousedown without pointerdown (as a second button held with the first would) and the
 * timeline ignores the first click after a drop. A mousedown with no pointerdown before it, and no other
 * button held, gets one dispatched to its target first; cancelling that one cancels the mousedown, as a
 * cancelled pointerdown suppresses it. Engines that fire both are untouched. Answers the uninstaller.
 */
export function repairPointerDowns(target: Window = window): () => void {
  let heard = false;
  let made: Event | null = null;
  const onPointerDown = (e: PointerEvent) => {
    if (e !== made) heard = true;
  };
  // A cancelled pointerdown has no mousedown after it: the next press starts afresh.
  const onPointerUp = () => {
    heard = false;
  };
  const onMouseDown = (e: MouseEvent) => {
    const missed = !heard;
    heard = false;
    // A second button pressed while another is held is a chord: no pointerdown belongs to it.
    if (!missed || e.buttons !== 1 << buttonBit(e.button)) return;
    const init: PointerEventInit = {
      bubbles: true,
      cancelable: true,
      composed: true,
      view: e.view,
      detail: e.detail,
      screenX: e.screenX,
      screenY: e.screenY,
      clientX: e.clientX,
      clientY: e.clientY,
      ctrlKey: e.ctrlKey,
      shiftKey: e.shiftKey,
      altKey: e.altKey,
      metaKey: e.metaKey,
      button: e.button,
      buttons: e.buttons,
      pointerId: 1,
      pointerType: "mouse",
      isPrimary: true,
      width: 1,
      height: 1,
      pressure: 0.5,
    };
    const down =
      typeof PointerEvent === "function"
        ? new PointerEvent("pointerdown", init)
        : Object.assign(new MouseEvent("pointerdown", init), { pointerId: 1, pointerType: "mouse", isPrimary: true });
    made = down;
    if (!(e.target instanceof Node) || e.target.dispatchEvent(down)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  target.addEventListener("pointerdown", onPointerDown, true);
  target.addEventListener("pointerup", onPointerUp, true);
  target.addEventListener("mousedown", onMouseDown, true);
  return () => {
    target.removeEventListener("pointerup", onPointerUp, true);
    target.removeEventListener("pointerdown", onPointerDown, true);
    target.removeEventListener("mousedown", onMouseDown, true);
  };
}

/** The `buttons` bit of a `button` number: the middle and right buttons swap places between the two. */
function buttonBit(button: number): number {
  return button === 1 ? 2 : button === 2 ? 1 : button;
}
