// The open project's area: the editor with the Director's tab, under a line naming the project and its
// sequence's format.
import { useActiveSequence, useProjectStore, fpsLabel } from "@/foundations";
import { Editor, type SidePanels } from "@/editor";
import { DirectorPanel } from "@/director";
import { SignInPrompt } from "./Account";

// The Director's cards that ask for a sign-in carry the shell's own Sign in.
const directorPanels: SidePanels = { director: () => <DirectorPanel signIn={<SignInPrompt />} /> };

export function Workspace() {
  const info = useProjectStore((s) => s.info);
  const sequence = useActiveSequence();
  if (!info || !sequence) return null;
  return (
    <div data-testid="workspace" className="flex min-h-0 flex-1 flex-col">
      <p className="truncate border-b border-zinc-800 px-3 py-1 text-xs text-zinc-400" title={info.dir}>
        {info.name} · {sequence.name}: {sequence.width}×{sequence.height}, {fpsLabel(sequence.fps)} fps
      </p>
      <Editor sidePanels={directorPanels} />
    </div>
  );
}
