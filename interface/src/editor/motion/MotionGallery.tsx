// The "Motion graphics" dialog: every template as a live thumbnail, drawn once per template and size for as
// long as the interface runs (one turn of the event loop each, so the dialog stays responsive); a click puts
// the template at the playhead.
import { useEffect, useState } from "react";
import {
  sceneUnits,
  type Sequence,
  useActiveSequence,
  useUiStore,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
  ScrollArea,
  BusyIndicator,
} from "@/foundations";
import { insertMotionAtPlayhead } from "./edits";
import { type TemplateParams, MotionRenderer, buildMotionScene, motionTemplates } from "@/motion";

/** Thumbnails as PNG data addresses, by template id and size ("text@320x180"). */
export const galleryThumbnails = new Map<string, string>();
/** The keys whose thumbnail could not be drawn; they are not tried again. */
export const galleryFailures = new Set<string>();

/** What a template's thumbnail shows in place of its defaults. */
export const galleryParams: Readonly<Record<string, TemplateParams>> = {
  "kinetic-title": { text: "Launching today", emphasis: "today", background: "dark" },
  "word-flash": { words: "Create\nEdit\nShare", background: "dark" },
  "floating-card": { title: "Your app", background: "light" },
  "card-carousel": { title: "Features", background: "light" },
  phone: { title: "On your phone", background: "light" },
  "zoom-stack": { background: "light" },
  "cursor-click": { label: "Click here", background: "light" },
  "logo-end": { tagline: "yourapp.example", background: "light" },
};

export const galleryKey = (id: string, tw: number, th: number) => `${id}@${tw}x${th}`;

/** The thumbnail size for a sequence: its shape within 320 pixels on the long side; 320 × 180 without one. */
export function thumbnailSize(seq: Pick<Sequence, "width" | "height"> | null): { tw: number; th: number } {
  if (!seq) return { tw: 320, th: 180 };
  const tw = Math.round(Math.min(320, (320 * seq.width) / Math.max(seq.width, seq.height)));
  return { tw, th: Math.round((tw * seq.height) / seq.width) };
}

const nextTurn = () => new Promise<void>((r) => setTimeout(r, 0));

/**
 * Draws the thumbnails of one size that are neither drawn nor failed yet, one template per turn of the event
 * loop, stopping before the next template once `isAlive` answers false. Pictures show the placeholder. Where
 * no renderer can be made (no WebGL), every thumbnail still missing is marked failed, so the tiles show
 * their labels instead of waiting for ever.
 */
export async function renderGalleryThumbnails(
  tw: number,
  th: number,
  onProgress: () => void,
  isAlive: () => boolean,
): Promise<void> {
  const missing = motionTemplates
    .map((t) => galleryKey(t.id, tw, th))
    .filter((k) => !galleryThumbnails.has(k) && !galleryFailures.has(k));
  if (missing.length === 0) return;
  let renderer: MotionRenderer;
  try {
    renderer = new MotionRenderer({ width: tw, height: th, fps: 30, loadImage: async () => null });
  } catch (e) {
    for (const k of missing) galleryFailures.add(k);
    console.error("Gallery thumbnails can't be drawn here:", e);
    onProgress();
    return;
  }
  try {
    for (const t of motionTemplates) {
      if (!isAlive()) break;
      const key = galleryKey(t.id, tw, th);
      if (galleryThumbnails.has(key) || galleryFailures.has(key)) continue;
      try {
        const scene = buildMotionScene(t.id, galleryParams[t.id] ?? {}, sceneUnits(tw, th));
        renderer.setScene(scene);
        await renderer.ready();
        galleryThumbnails.set(
          key,
          renderer.render(Math.round(scene.durationUs / 2), { motionBlur: false }).toDataURL("image/png"),
        );
      } catch (e) {
        galleryFailures.add(key);
        console.error(`Gallery thumbnail for ${t.id} failed`, e);
      }
      onProgress();
      await nextTurn();
    }
  } finally {
    renderer.dispose();
  }
}

// Transparent parts of a graphic show as a dark checkerboard of 16-pixel squares.
const checkerboard = { background: "repeating-conic-gradient(#2a2a2e 0% 25%, #222226 0% 50%) 0 0 / 32px 32px" };

export function MotionGalleryDialog() {
  const open = useUiStore((s) => s.dialog === "motionGallery");
  const close = useUiStore((s) => s.closeDialog);
  const seq = useActiveSequence();
  const { tw, th } = thumbnailSize(seq);
  const [, setDrawn] = useState(0);

  useEffect(() => {
    if (!open) return;
    let alive = true;
    void renderGalleryThumbnails(
      tw,
      th,
      () => alive && setDrawn((n) => n + 1),
      () => alive,
    );
    return () => {
      alive = false;
    };
  }, [open, tw, th]);

  const insert = (id: string) => {
    insertMotionAtPlayhead(id);
    close();
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !o && close()}>
      <DialogContent className="flex h-[min(620px,88vh)] max-w-[760px] flex-col">
        <DialogHeader>
          <DialogTitle>Motion graphics</DialogTitle>
          <DialogDescription>
            Titles, cards and mockups that animate by themselves. Pick one; change its text and pictures in the
            Inspector.
          </DialogDescription>
        </DialogHeader>
        <ScrollArea className="min-h-0 flex-1">
          <div className="grid grid-cols-2 gap-3 pr-3 md:grid-cols-3">
            {motionTemplates.map((t) => {
              const key = galleryKey(t.id, tw, th);
              const thumb = galleryThumbnails.get(key);
              const failed = galleryFailures.has(key);
              return (
                <button
                  key={t.id}
                  type="button"
                  data-testid="motion-tile"
                  data-template={t.id}
                  disabled={!seq}
                  onClick={() => insert(t.id)}
                  className="flex flex-col gap-1 rounded-md border border-zinc-800 p-2 text-left hover:border-zinc-600 disabled:opacity-50"
                >
                  <span
                    className="flex aspect-video items-center justify-center overflow-hidden rounded"
                    style={checkerboard}
                  >
                    {thumb ? (
                      <img src={thumb} alt="" className="h-full w-full object-contain" />
                    ) : failed ? (
                      <span className="text-sm text-zinc-300">{t.label}</span>
                    ) : (
                      <BusyIndicator size={14} />
                    )}
                  </span>
                  <span className="text-sm text-zinc-100">{t.label}</span>
                  <span className="line-clamp-2 text-xs text-zinc-400">{t.description}</span>
                </button>
              );
            })}
          </div>
        </ScrollArea>
      </DialogContent>
    </Dialog>
  );
}
