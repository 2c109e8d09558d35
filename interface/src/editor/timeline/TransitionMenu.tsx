// The clip's context menu on the timeline: "Transition to Next Clip" with the Director's transition kinds,
// each one undoable edit of the clip and the clip after it.
import { useState, type ReactNode } from "react";
import * as Menu from "@radix-ui/react-context-menu";
import { ChevronRight } from "lucide-react";
import { activeSequenceOf, useProjectStore } from "@/foundations/stores";
import { toast } from "@/foundations/toast";
import { errorText } from "@/foundations/time";
import { transitionKinds, transitionLabels, transitionOps, type TransitionKind } from "@/director/transitions";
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

const item = "flex cursor-default items-center justify-between gap-4 rounded px-2 py-1.5 text-sm outline-none select-none data-[highlighted]:bg-zinc-800";
const panel = "z-50 min-w-[12rem] rounded-md border border-zinc-800 bg-zinc-950 p-1 text-zinc-100 shadow-lg";

/** Opens on a right click over a clip (an element with `data-clip-id`); elsewhere the page's own menu is left alone. */
export function TransitionMenu({ children }: { children: ReactNode }) {
  const [clipId, setClipId] = useState<string | null>(null);
  return (
    <Menu.Root>
      <Menu.Trigger
        asChild
        onContextMenu={(e) => {
          const id = (e.target as HTMLElement).closest("[data-clip-id]")?.getAttribute("data-clip-id");
          if (id) setClipId(id);
          else e.preventDefault();
        }}
      >
        {children}
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className={panel}>
          <Menu.Sub>
            <Menu.SubTrigger className={item}>
              Transition to Next Clip <ChevronRight className="h-3.5 w-3.5" />
            </Menu.SubTrigger>
            <Menu.Portal>
              <Menu.SubContent className={panel}>
                {transitionKinds.map((kind) => (
                  <Menu.Item key={kind} className={item} onSelect={() => clipId && transitionToNextClip(clipId, kind)}>
                    {transitionLabels[kind]}
                  </Menu.Item>
                ))}
              </Menu.SubContent>
            </Menu.Portal>
          </Menu.Sub>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
