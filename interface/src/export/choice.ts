// The export dialog's plain parts: the size choice, the remembered last choice, and the texts it shows.
import { z } from "zod";
import type { Fps, Sequence } from "@/foundations";
import { exportHeights, exportOutputSchema, scaledSize, type ExportOutput, type PresetSize } from "./output";

const side = z
  .number()
  .int()
  .min(16)
  .max(8192)
  .refine((n) => n % 2 === 0);

export const exportSizeSchema = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("sequence") }),
  z.object({
    kind: z.literal("short"),
    px: z.union([z.literal(4320), z.literal(2160), z.literal(1440), z.literal(1080), z.literal(720)]),
  }),
  z.object({ kind: z.literal("fixed"), width: side, height: side }),
]);
export type ExportSize = z.infer<typeof exportSizeSchema>;

/** The pixel size of an export. */
export function exportPixelSize(
  sequence: Pick<Sequence, "width" | "height">,
  size: ExportSize,
): { width: number; height: number } {
  if (size.kind === "fixed") return { width: size.width, height: size.height };
  return scaledSize(sequence, size.kind === "short" ? size.px : null);
}

export function sizeKey(size: ExportSize): string {
  return size.kind === "short" ? String(size.px) : size.kind;
}

export function presetSize(size: PresetSize): ExportSize {
  if (size === "sequence") return { kind: "sequence" };
  if (size === "720p") return { kind: "short", px: 720 };
  return { kind: "fixed", width: size.width, height: size.height };
}

/** The short sides offered for a sequence, as size choices. */
export function shortSizes(sequence: Pick<Sequence, "width" | "height">): ExportSize[] {
  return exportHeights(sequence).map((px) => ({ kind: "short", px }) as ExportSize);
}

export const lastExportKey = "zuv.lastExport";

export const exportChoiceSchema = z.object({
  presetId: z.string().min(1).max(40),
  output: exportOutputSchema,
  size: exportSizeSchema,
});
export type ExportChoice = { presetId: string; output: ExportOutput; size: ExportSize };

/** The remembered choice, checked whole: anything that fails counts as none. */
export function readLastExport(): ExportChoice | null {
  try {
    const text = localStorage.getItem(lastExportKey);
    if (text === null) return null;
    const r = exportChoiceSchema.safeParse(JSON.parse(text));
    return r.success ? r.data : null;
  } catch {
    return null;
  }
}

export function writeLastExport(choice: ExportChoice): void {
  try {
    localStorage.setItem(lastExportKey, JSON.stringify(choice));
  } catch {
    // A full or refused storage only loses the memory of this choice.
  }
}

/** "num/den" as a frame rate; 30/1 when a part is missing or zero. */
export function parseFps(text: string | null | undefined): Fps {
  const [n, d] = (text ?? "").split("/").map((p) => Number.parseInt(p, 10));
  const num = n !== undefined && Number.isFinite(n) && n > 0 ? n : 0;
  const den = d !== undefined && Number.isFinite(d) && d > 0 ? d : 0;
  return num && den ? { num, den } : { num: 30, den: 1 };
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1_000_000))} MB`;
}

export function remainingText(seconds: number): string {
  if (seconds < 60) return `about ${Math.max(1, Math.ceil(seconds))} s left`;
  return `about ${Math.ceil(seconds / 60)} min left`;
}

/** The time left of a run from its elapsed time and progress, or null while it is too early to say. */
export function remainingSeconds(elapsedSeconds: number, progress: number): number | null {
  if (!(progress > 0.02)) return null;
  return (elapsedSeconds / progress) * (1 - progress);
}

/** "My Film - Cut1.mp4": the project's and the sequence's names without characters file names cannot hold. */
export function defaultFileName(projectName: string, sequenceName: string, container: string): string {
  return `${projectName} - ${sequenceName}`.replace(/[<>:"/\\|?*]/g, "") + `.${container}`;
}

/** The folder part and the file name of a path, split at its last separator. */
export function splitPath(path: string): { folder: string; name: string } {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return { folder: path.slice(0, i + 1), name: path.slice(i + 1) };
}
