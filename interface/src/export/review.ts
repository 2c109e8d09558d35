// When to ask for a rating after a finished export, kept in local storage under "zuv.review".
import { z } from "zod";
import { isDesktop } from "@/foundations";

export const reviewKey = "zuv.review";

const reviewStateSchema = z.object({
  exports: z.number().int().nonnegative().catch(0).default(0),
  askedAt: z.number().int().nonnegative().catch(0).default(0),
  dismissals: z.number().int().nonnegative().catch(0).default(0),
  rated: z.boolean().catch(false).default(false),
});
export type ReviewState = z.infer<typeof reviewStateSchema>;

/** The rating's export context. */
export type ReviewContext = { container: string; codec: string; height: number; seconds: number };
export type ReviewRequest = { rating: number; comment?: string; context: ReviewContext };

export const reviewCommentMax = 2000;

/** The stored state; null when local storage or its JSON cannot be read. */
export function readReviewState(): ReviewState | null {
  try {
    const raw = localStorage.getItem(reviewKey);
    if (raw === null) return reviewStateSchema.parse({});
    const value: unknown = JSON.parse(raw);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
    return reviewStateSchema.parse(value);
  } catch {
    return null;
  }
}

function writeReviewState(s: ReviewState): void {
  try {
    localStorage.setItem(reviewKey, JSON.stringify(s));
  } catch {
    // the prompt never reports an error
  }
}

export function updateReviewState(change: (s: ReviewState) => ReviewState): void {
  const s = readReviewState();
  if (s) writeReviewState(change(s));
}

/** Counts one finished export; true when the prompt is due now. */
export function countExportForReview(): boolean {
  if (!isDesktop) return false;
  const s = readReviewState();
  if (!s) return false;
  const next = { ...s, exports: s.exports + 1 };
  const due = !next.rated && next.dismissals < 3 && (next.askedAt === 0 || next.exports - next.askedAt >= 5);
  if (due) next.askedAt = next.exports;
  writeReviewState(next);
  return due;
}
