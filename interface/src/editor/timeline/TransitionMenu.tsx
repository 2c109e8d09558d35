// The timeline's context menu: "Add Motion Graphic Here…" anywhere over the tracks (the playhead moves to the
// clicked time and the gallery opens), and over a clip "Transition to Next Clip" with the Director's
// transition kinds, each one undoable edit of the clip and the clip after it.
import { useState, type ReactNode } from "react";
import * as Menu from "@radix-ui/react-context-menu";
import { ChevronRight } from "lucide-react";
import {
  activeSequenceOf,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  toast,
  errorText,
  transitionKinds,
  transitionLabels,
  transitionOps,
  type TransitionKind,
} from "@/foundations";
import { runEdit } from "../run";

/** Puts a transition of `kind` between the clip and the next one; a refusal is shown and changes nothing. */
export function transitionToNextClip(clipId: string, kind: TransitionKind): boolean {
  const seq = activeSequenceOf(useProjectStore.getState().doc);
  if (!seq) return false;
  try {
    return runEdit({ ok: true, edit: { ops: transitionOps(seq, clipId, kind), label: "Transition to next clip" } });
  } catch (e) {
    toast.error(errorText(e));
    return false;
  }
}

export const menuItemClass =
  "flex cursor-default items-center justify-between gap-4 rounded px-2 py-1.5 text-sm outline-none select-none data-[highlighted]:bg-zinc-800";
export const menuPanelClass =
  "z-50 min-w-[12rem] rounded-md border border-zinc-800 bg-zinc-950 p-1 text-zinc-100 shadow-lg";

/**
 * Opens on a right click over the timeline. `timeAt` gives the sequence time under a pointer position, or
 * null where there is none (the page's own menu is then left alone); the transitions are offered only over a
 * clip (an element with `data-clip-id`).
 */
export function TransitionMenu({
  children,
  timeAt,
}: {
  children: ReactNode;
  timeAt: (clientX: number, clientY: number) => number | null;
}) {
  const [clipId, setClipId] = useState<string | null>(null);
  const [atUs, setAtUs] = useState(0);
  const addMotionHere = () => {
    usePlaybackStore.getState().seek(atUs);
    useUiStore.getState().openDialog("motionGallery");
  };
  return (
    <Menu.Root>
      <Menu.Trigger
        asChild
        onContextMenu={(e) => {
          const us = timeAt(e.clientX, e.clientY);
          if (us === null) return void e.preventDefault();
          setAtUs(us);
          const clicked = (e.target as HTMLElement).closest("[data-clip-id]")?.getAttribute("data-clip-id") ?? null;
          setClipId(clicked);
          // The clip under the pointer becomes the selection, unless it is already part of it.
          const ui = useUiStore.getState();
          if (clicked && !ui.selection.includes(clicked)) ui.select([clicked]);
        }}
      >
        {children}
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className={menuPanelClass}>
          <Menu.Item className={menuItemClass} onSelect={addMotionHere}>
            Add Motion Graphic Here…
          </Menu.Item>
          {clipId && (
            <Menu.Sub>
              <Menu.SubTrigger className={menuItemClass}>
                Transition to Next Clip <ChevronRight className="h-3.5 w-3.5" />
              </Menu.SubTrigger>
              <Menu.Portal>
                <Menu.SubContent className={menuPanelClass}>
                  {transitionKinds.map((kind) => (
                    <Menu.Item
                      key={kind}
                      className={menuItemClass}
                      onSelect={() => clipId && transitionToNextClip(clipId, kind)}
                    >
                      {transitionLabels[kind]}
                    </Menu.Item>
                  ))}
                </Menu.SubContent>
              </Menu.Portal>
            </Menu.Sub>
          )}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
