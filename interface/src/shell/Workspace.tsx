// The open project's area: the editor.
import { useActiveSequence, useProjectStore } from "@/foundations/stores";
import { Editor } from "@/editor";

export function Workspace() {
  const info = useProjectStore((s) => s.info);
  const sequence = useActiveSequence();
  if (!info || !sequence) return null;
  return (
    <div data-testid="workspace" className="flex min-h-0 flex-1 flex-col">
      <Editor />
    </div>
  );
}
