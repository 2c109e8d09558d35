import { useEffect, useState } from "react";
import { api, isDesktop } from "@/foundations/api";

type Answer = { state: "waiting" } | { state: "ok"; value: unknown } | { state: "failed"; message: string };

// The first screen: asks the backend for its tool report and shows the answer.
export function App() {
  const [answer, setAnswer] = useState<Answer>({ state: "waiting" });

  useEffect(() => {
    if (!isDesktop) return;
    api.toolsInfo().then(
      (value) => setAnswer({ state: "ok", value }),
      (e: unknown) => setAnswer({ state: "failed", message: e instanceof Error ? e.message : String(e) }),
    );
  }, []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-4 font-sans">
      <h1 className="text-2xl font-semibold tracking-tight">Zuv</h1>
      <section data-testid="backend-answer" data-state={answer.state} className="max-w-xl text-sm text-zinc-400">
        {answer.state === "waiting" && "Connecting to the backend…"}
        {answer.state === "ok" && <pre className="whitespace-pre-wrap">{JSON.stringify(answer.value, null, 2)}</pre>}
        {answer.state === "failed" && answer.message}
      </section>
    </main>
  );
}
