// The open project's area. The editor's panels take this place; until then it shows what is open.
import { useActiveSequence, useProjectStore } from "@/foundations/stores";
import { fpsLabel } from "@/foundations/time";

export function Workspace() {
  const info = useProjectStore((s) => s.info);
  const sequence = useActiveSequence();
  if (!info || !sequence) return null;
  return (
    <main data-testid="workspace" className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2">
      <h1 className="text-xl font-semibold">{info.name}</h1>
      <p className="text-sm text-zinc-500">{info.dir}</p>
      <p className="text-sm text-zinc-400">
        {sequence.name}: {sequence.width}×{sequence.height}, {fpsLabel(sequence.fps)} fps, {sequence.tracks.length} tracks
      </p>
    </main>
  );
}
