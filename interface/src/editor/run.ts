// Hands a built edit to the project store as one undoable dispatch; a refusal is shown, never swallowed.
import { useProjectStore, toast } from "@/foundations";
import type { Built } from "./commands";

/** True when the edit was applied (or had nothing to change). */
export function runEdit(built: Built, quiet = false): boolean {
  if (!built.ok) {
    if (!quiet) toast.error(built.error);
    return false;
  }
  const { ops, label, coalesce } = built.edit;
  if (ops.length === 0) return true;
  const r = useProjectStore.getState().dispatch(ops, { label, source: "user", coalesce });
  if (!r.ok) toast.error(r.error);
  return r.ok;
}
