// The busy spinner of every part of the interface.
import { Loader2 } from "lucide-react";
import { cn } from "./cn";

/** A small spinner with the role "status"; the label is also read out ("Loading" when none is given). */
export function BusyIndicator({ size = 16, label, className }: { size?: number; label?: string; className?: string }) {
  return (
    <span
      role="status"
      aria-label={label ?? "Loading"}
      className={cn("inline-flex items-center gap-2 text-sm text-zinc-400", className)}
    >
      <Loader2 className="animate-spin" style={{ width: size, height: size }} aria-hidden />
      {label && <span>{label}</span>}
    </span>
  );
}
