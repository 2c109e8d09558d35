// The encoders that work on this computer, asked of the backend once per run of the page.
import { api } from "@/foundations";

let kept: Promise<string[]> | null = null;

/** The working encoder names in the backend's test order. A failure is passed on and asked again next time. */
export function availableEncoders(): Promise<string[]> {
  if (!kept) {
    const asked = api.detectEncoders();
    kept = asked;
    asked.catch(() => {
      if (kept === asked) kept = null;
    });
  }
  return kept;
}

/** Forgets the kept answer (tests). */
export function forgetEncoders(): void {
  kept = null;
}
