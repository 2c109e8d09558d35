// The rating prompt in the export dialog's done view: five stars, a "why" step for low ratings, thanks.
import { useEffect, useRef, useState } from "react";
import { Star } from "lucide-react";
import { api, Button, cn } from "@/foundations";
import { reviewCommentMax, updateReviewState, type ReviewContext, type ReviewRequest } from "./review";

type Step = { kind: "ask" } | { kind: "why"; rating: number } | { kind: "thanks"; rating: number } | { kind: "hidden" };

function send(rating: number, comment: string, context: ReviewContext): void {
  updateReviewState((s) => ({ ...s, rated: true }));
  const body: ReviewRequest = { rating, context };
  const text = comment.trim();
  if (text) body.comment = text;
  api.reviewSend(body).catch(() => undefined);
}

function Stars({ value, onChoose, disabled }: { value: number; onChoose?: (n: number) => void; disabled?: boolean }) {
  const [lit, setLit] = useState(0);
  const shown = disabled ? value : lit || value;
  return (
    <div role="radiogroup" aria-label="Rating" className="flex gap-1" onMouseLeave={() => setLit(0)}>
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          role="radio"
          aria-checked={value === n}
          aria-label={n === 1 ? "1 star" : `${n} stars`}
          disabled={disabled}
          className="rounded p-0.5 outline-none focus-visible:ring-2 focus-visible:ring-zinc-400 disabled:cursor-default"
          onMouseEnter={() => setLit(n)}
          onFocus={() => setLit(n)}
          onBlur={() => setLit(0)}
          onClick={() => onChoose?.(n)}
        >
          <Star className={cn("h-6 w-6", n <= shown ? "fill-amber-400 text-amber-400" : "text-zinc-600")} />
        </button>
      ))}
    </div>
  );
}

export function RatingPrompt({ context }: { context: ReviewContext }) {
  const [step, setStep] = useState<Step>({ kind: "ask" });
  const [comment, setComment] = useState("");
  const [visible, setVisible] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const t = setTimeout(() => setVisible(true), 250);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    if (step.kind === "why") area.current?.focus();
  }, [step.kind]);

  if (step.kind === "hidden") return null;
  const finish = (rating: number, text: string) => {
    send(rating, text, context);
    setStep({ kind: "thanks", rating });
  };
  return (
    <section
      data-testid="rating-prompt"
      className={cn(
        "flex flex-col items-center gap-2 transition-opacity duration-300",
        visible ? "opacity-100" : "opacity-0",
      )}
    >
      {step.kind === "ask" && (
        <>
          <p className="text-sm">How was editing with Zuv?</p>
          <Stars value={0} onChoose={(n) => (n >= 4 ? finish(n, "") : setStep({ kind: "why", rating: n }))} />
          <button
            type="button"
            className="text-xs text-zinc-400 underline-offset-2 hover:underline"
            onClick={() => {
              updateReviewState((s) => ({ ...s, dismissals: s.dismissals + 1 }));
              setStep({ kind: "hidden" });
            }}
          >
            Not now
          </button>
        </>
      )}
      {step.kind === "why" && (
        <>
          <p className="text-sm">What should we fix?</p>
          <Stars value={step.rating} disabled />
          <textarea
            ref={area}
            rows={3}
            maxLength={reviewCommentMax}
            value={comment}
            onChange={(e) => setComment(e.target.value)}
            placeholder="What was slow, confusing or missing? (optional)"
            className="w-full rounded-md border border-zinc-700 bg-zinc-900 p-2 text-sm outline-none focus:border-zinc-500"
          />
          <div className="flex gap-2">
            <Button variant="ghost" size="sm" onClick={() => finish(step.rating, "")}>
              Skip
            </Button>
            <Button size="sm" onClick={() => finish(step.rating, comment)}>
              Send
            </Button>
          </div>
        </>
      )}
      {step.kind === "thanks" && (
        <p className="text-sm text-zinc-300">
          {step.rating >= 4
            ? "Thanks for rating Zuv."
            : "Thanks. We read every one of these and use them to decide what to fix next."}
        </p>
      )}
    </section>
  );
}
