// The Director panel: the chat of the open project, its notes, the hint to transcribe first, the run cards
// with their plans and steps, and the request box.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { motion } from "motion/react";
import { Check, ChevronDown, ChevronRight, Clapperboard, FileAudio, History, SquarePen, Trash2, X } from "lucide-react";
import { api, type ProjectDocument } from "@/foundations";
import {
  activeSequenceOf,
  useProjectStore,
  useUiStore,
  shortcuts,
  formatDuration,
  Alert,
  Badge,
  Button,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  IconButton,
  ScrollArea,
  Textarea,
  cn,
  BusyIndicator,
} from "@/foundations";
import { useAnalysisStore, transcribeAsset } from "@/editor";
import { directorStarters, useDirectorStore, type DirectorRun, type DirectorStep } from "./store";
import type { DirectorNotes } from "./notes";

export const stepLabels: Record<string, string> = {
  write_notes: "Writing the Director's notes",
  analyze_music: "Listening to the music",
  list_shots: "Reviewing the footage",
  make_music_edit: "Cutting to the beat",
  animate_clip: "Animating",
  web_search: "Searching the web",
  read_webpage: "Reading the page",
  find_images: "Finding images",
  import_image: "Importing an image",
  edit_timeline: "Editing the timeline",
  set_look: "Grading the colour",
  set_speed: "Changing the speed",
  add_transition: "Adding transitions",
  punch_on_beats: "Punching in on the beat",
  add_motion: "Designing a motion graphic",
  change_motion: "Updating a motion graphic",
  get_transcript: "Reading the transcript",
  search_footage: "Searching the footage",
  remove_pauses: "Removing pauses",
  keep_segments: "Building the cut",
  delete_range: "Removing a section",
  fit_to_duration: "Fitting the length",
  set_format: "Changing the format",
  add_captions: "Adding captions",
  check: "Checking the result",
};

export const recentChatsShown = 5;
const easeOutCurve = [0.16, 1, 0.3, 1] as const;
export const undoBlockedText = "Other edits came after this one. Use Edit → Undo.";

/** "just now", "5 min ago", "3 h ago", else the day and short month. */
export function relativeTime(ms: number, now = Date.now()): string {
  const s = (now - ms) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(ms).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

const hintKey = (dir: string) => `zuv.directorHintHidden.${dir}`;

function hiddenCount(dir: string): number {
  try {
    const n = Number(localStorage.getItem(hintKey(dir)) ?? 0);
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
}

function ChatHistoryMenu() {
  const busy = useDirectorStore((s) => s.busy);
  const chats = useDirectorStore((s) => s.chats);
  const chatId = useDirectorStore((s) => s.chatId);
  const hasRuns = useDirectorStore((s) => s.runs.length > 0);
  const store = useDirectorStore.getState;
  return (
    <DropdownMenu onOpenChange={(open) => open && void store().loadChats()}>
      <DropdownMenuTrigger asChild disabled={busy}>
        <IconButton label="Chat history" disabled={busy}>
          <History className="h-4 w-4" />
        </IconButton>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-72">
        <DropdownMenuLabel>Chats in this project</DropdownMenuLabel>
        {chats.length === 0 ? (
          <p className="px-2 py-2 text-xs text-zinc-400">
            No saved chats yet. Ask the Director something and it's kept here.
          </p>
        ) : (
          <div className="max-h-72 overflow-y-auto">
            {chats.map((c) => (
              <DropdownMenuItem key={c.id} className="group" onSelect={() => void store().openChat(c.id)}>
                <span className="min-w-0 flex-1">
                  <span className="block truncate">{c.title || "Untitled chat"}</span>
                  <span className="block text-xs text-zinc-500">
                    {c.id === chatId ? "Open now · " : ""}
                    {relativeTime(c.updatedAt)}
                  </span>
                </span>
                <button
                  type="button"
                  aria-label="Delete chat"
                  title="Delete chat"
                  className="rounded p-1 text-zinc-500 opacity-0 group-hover:opacity-100 group-focus:opacity-100 hover:text-red-400 focus:opacity-100"
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={(e) => {
                    e.stopPropagation();
                    e.preventDefault();
                    void store().deleteChat(c.id);
                  }}
                >
                  <Trash2 className="h-3.5 w-3.5" />
                </button>
              </DropdownMenuItem>
            ))}
          </div>
        )}
        <DropdownMenuSeparator />
        <DropdownMenuItem disabled={!hasRuns} onSelect={() => void store().newChat()}>
          <span className="flex items-center gap-2">
            <SquarePen className="h-3.5 w-3.5" /> New chat
          </span>
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function NotesLine({ label, value }: { label: string; value?: string }) {
  if (!value) return null;
  return (
    <p>
      <span className="text-zinc-500">{label}</span>
      {value}
    </p>
  );
}

export function DirectorNotesCard({ notes }: { notes: DirectorNotes }) {
  const [open, setOpen] = useState(false);
  return (
    <section
      className="mx-3 mb-2 rounded-md border border-zinc-800 bg-zinc-900/60 text-xs"
      aria-label="Director's notes"
    >
      <button
        type="button"
        className="flex w-full items-center gap-2 px-2 py-1.5 text-left"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {open ? <ChevronDown className="h-3.5 w-3.5 shrink-0" /> : <ChevronRight className="h-3.5 w-3.5 shrink-0" />}
        <span className="shrink-0 font-medium text-zinc-200">Director's notes</span>
        <Badge className="shrink-0 capitalize">{notes.genre}</Badge>
        <span className="min-w-0 truncate text-zinc-400">{notes.logline}</span>
      </button>
      {open && (
        <div className="space-y-1.5 px-3 pb-3 text-zinc-300">
          <p className="text-zinc-100">{notes.logline}</p>
          {notes.tone.length > 0 && (
            <div className="flex flex-wrap gap-1">
              {notes.tone.map((t) => (
                <Badge key={t} variant="muted">
                  {t}
                </Badge>
              ))}
            </div>
          )}
          <NotesLine label="Audience: " value={notes.audience} />
          <NotesLine label="Arc: " value={notes.arc} />
          <NotesLine label="Look: " value={notes.look} />
          <NotesLine label="Rhythm: " value={notes.rhythm} />
          <NotesLine label="Sound: " value={notes.sound} />
          <NotesLine label="Feels like: " value={notes.references} />
          {notes.structure.length > 0 && (
            <ol className="list-decimal space-y-0.5 pl-5">
              {notes.structure.map((p, i) => (
                <li key={i}>
                  {p.part}
                  {p.seconds !== undefined ? ` ${p.seconds} s` : ""}
                  {` · ${p.purpose}`}
                </li>
              ))}
            </ol>
          )}
          <NotesLine label="Never: " value={notes.mustNot.join("; ")} />
          <NotesLine label="Your calls: " value={notes.overrides.join("; ")} />
          <Button variant="outline" size="sm" onClick={() => useDirectorStore.getState().clearNotes()}>
            Start a new vision
          </Button>
        </div>
      )}
    </section>
  );
}

/**
 * The distinct files of the active sequence's clips that could be transcribed and are not yet: videos and
 * sound files with a sound track, not songs (`music`), stills or motion graphics.
 */
export function untranscribedFiles(
  assetIds: readonly string[],
  assets: ProjectDocument["assets"],
  status: Record<string, { language?: string }>,
  music: ReadonlySet<string> = new Set(),
): string[] {
  return [...new Set(assetIds)].filter((id) => {
    const a = assets[id];
    return (
      a &&
      (a.kind === "video" || a.kind === "audio") &&
      a.probe?.hasAudio !== false &&
      !music.has(id) &&
      !status[id]?.language
    );
  });
}

/** The sound files among `ids` whose beat analysis found a song (8 beats or more): music, not speech. */
function useSongs(ids: readonly string[]): ReadonlySet<string> {
  const key = ids.join(" ");
  const [songs, setSongs] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    let live = true;
    const wanted = key ? key.split(" ") : [];
    void Promise.all(
      wanted.map((id) =>
        api.rhythmGet(id).then(
          (r) => ((r?.beats.length ?? 0) >= 8 ? [id] : []),
          () => [],
        ),
      ),
    ).then((found) => {
      if (live) setSongs(new Set(found.flat()));
    });
    return () => {
      live = false;
    };
  }, [key]);
  return songs;
}

function TranscriptionHint() {
  const dir = useProjectStore((s) => s.info?.dir ?? "");
  const doc = useProjectStore((s) => s.doc);
  const seq = activeSequenceOf(doc);
  const status = useAnalysisStore((s) => s.status);
  const used = useMemo(() => seq?.tracks.flatMap((t) => t.clips.map((c) => c.assetId)) ?? [], [seq]);
  const sounds = useMemo(
    () => [...new Set(used)].filter((id) => doc?.assets[id]?.kind === "audio").sort(),
    [used, doc],
  );
  const songs = useSongs(sounds);
  const files = untranscribedFiles(used, doc?.assets ?? {}, status, songs);
  const n = files.length;
  // The count hidden for this project; a Hide press is remembered beside it so the hint goes at once.
  const [hidden, setHidden] = useState<{ dir: string; n: number } | null>(null);
  const hiddenN = hidden?.dir === dir ? hidden.n : hiddenCount(dir);
  if (n <= 0 || n <= hiddenN) return null;
  // The files it counts, queued as their own Transcribe buttons queue them: a missing engine or model is
  // installed when a transcription asks for it.
  const transcribe = () => {
    useUiStore.getState().setSideTab("transcript");
    for (const id of files) transcribeAsset(id);
  };
  const hide = () => {
    try {
      localStorage.setItem(hintKey(dir), String(n));
    } catch {
      // Without local storage the hint hides for this session only.
    }
    setHidden({ dir, n });
  };
  return (
    <div className="mx-3 mb-2 flex items-center gap-2 rounded-md border border-amber-900/60 bg-amber-950/30 px-2 py-1.5 text-xs text-amber-200">
      <FileAudio className="h-3.5 w-3.5 shrink-0" aria-hidden />
      <span className="min-w-0 flex-1" title="The Director cuts by what's said, so transcribe first.">
        {n === 1 ? "1 file isn't transcribed" : `${n} files aren't transcribed`}
      </span>
      <Button variant="outline" size="sm" className="h-6 px-2" onClick={transcribe}>
        Transcribe
      </Button>
      <IconButton label="Hide" className="h-6 w-6" onClick={hide}>
        <X className="h-3.5 w-3.5" />
      </IconButton>
    </div>
  );
}

function DirectorEmptyState() {
  const chats = useDirectorStore((s) => s.chats);
  const store = useDirectorStore.getState;
  const recent = chats.slice(0, recentChatsShown);
  return (
    <div className="space-y-4 p-3 text-sm">
      {recent.length > 0 && (
        <section>
          <div className="mb-1 flex items-baseline justify-between">
            <h3 className="text-xs font-medium text-zinc-400">Recent chats</h3>
            {chats.length > recentChatsShown && (
              <span className="text-xs text-zinc-500">{chats.length} in History</span>
            )}
          </div>
          <ul className="space-y-0.5">
            {recent.map((c) => (
              <li key={c.id} className="group flex items-center gap-2 rounded px-1 hover:bg-zinc-900">
                <button
                  type="button"
                  className="flex min-w-0 flex-1 items-center gap-2 py-1 text-left"
                  onClick={() => void store().openChat(c.id)}
                >
                  <History className="h-3.5 w-3.5 shrink-0 text-zinc-500" aria-hidden />
                  <span className="min-w-0 flex-1 truncate text-zinc-200">{c.title || "Untitled chat"}</span>
                  <span className="shrink-0 text-xs text-zinc-500">{relativeTime(c.updatedAt)}</span>
                </button>
                <IconButton
                  label="Delete chat"
                  className="h-6 w-6 opacity-0 group-hover:opacity-100 focus:opacity-100"
                  onClick={() => void store().deleteChat(c.id)}
                >
                  <Trash2 className="h-3.5 w-3.5" />
                </IconButton>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section>
        <h3 className="mb-1 text-xs font-medium text-zinc-400">
          {recent.length > 0 ? "Or start something new" : "Start with"}
        </h3>
        <div className="flex flex-col items-start gap-1">
          {directorStarters.map((s) => (
            <Button key={s} variant="outline" size="sm" onClick={() => void store().ask(s)}>
              {s}
            </Button>
          ))}
        </div>
      </section>
      <p className="text-xs text-zinc-500">
        Every change is one edit you can keep or undo. {shortcuts.askDirector} opens this from anywhere.
      </p>
    </div>
  );
}

export function DirectorStepRow({ step }: { step: DirectorStep }) {
  const [open, setOpen] = useState(false);
  const label = stepLabels[step.tool] ?? step.tool;
  return (
    <li className="text-xs" data-testid="director-step">
      <div className="flex items-center gap-2">
        {step.status === "running" ? (
          <BusyIndicator size={12} label="" className="text-xs" />
        ) : step.status === "ok" ? (
          <Check className="h-3.5 w-3.5 text-emerald-400" aria-label="Done" />
        ) : (
          <X className="h-3.5 w-3.5 text-amber-400" aria-label="Failed" />
        )}
        <span className="flex-1 text-zinc-300">{label}</span>
        {step.text && (
          <IconButton label={open ? "Hide details" : "Show details"} className="h-5 w-5" onClick={() => setOpen(!open)}>
            {open ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
          </IconButton>
        )}
      </div>
      {open && step.text && <p className="mt-0.5 ml-5 text-[11px] whitespace-pre-wrap text-zinc-500">{step.text}</p>}
    </li>
  );
}

/** Whether a run's failure asks the user to sign in (the platform's words for a missing or ended session). */
export const asksForSignIn = (error: string | undefined) => !!error && /\bSign in\b/.test(error);

/** `signIn`: what a card that asks for a sign-in offers under its failure (the shell's Sign in button). */
export function DirectorRunCard({ run, signIn }: { run: DirectorRun; signIn?: ReactNode }) {
  const store = useDirectorStore.getState;
  // Undo is offered while the run's own edit is the newest: a change of the history re-renders this card.
  const newest = useProjectStore((s) => s.past.at(-1));
  const canUndo = newest !== undefined && store().canUndoRun(run);
  const working = run.status === "working";
  return (
    <motion.article
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3, ease: easeOutCurve }}
      className="mx-3 mb-3 space-y-2 rounded-md border border-zinc-800 bg-zinc-900/50 p-3 text-sm"
      data-testid="director-run"
    >
      <p className="font-medium text-zinc-100">{run.request}</p>
      {run.plan.length > 0 && (
        <ol className="list-decimal space-y-0.5 pl-5 text-xs text-zinc-400">
          {run.plan.map((p, i) => (
            <li key={i}>{p}</li>
          ))}
        </ol>
      )}
      {run.steps.length > 0 && (
        <ul className="space-y-1">
          {run.steps.map((s, i) => (
            <DirectorStepRow key={i} step={s} />
          ))}
        </ul>
      )}
      {working ? (
        <BusyIndicator size={14} label={run.plan.length ? "Working…" : "Thinking…"} />
      ) : (
        <>
          {run.summary && <p className="text-zinc-200">{run.summary}</p>}
          {run.beforeUs !== undefined && run.afterUs !== undefined && run.beforeUs !== run.afterUs && (
            <p className="text-xs text-zinc-400">
              {formatDuration(run.beforeUs)} → {formatDuration(run.afterUs)}
            </p>
          )}
        </>
      )}
      {run.status === "review" && (
        <div className="flex gap-2">
          <Button size="sm" onClick={() => store().keep(run.id)}>
            <Check className="h-3.5 w-3.5" /> Keep
          </Button>
          <span title={canUndo ? undefined : undoBlockedText}>
            <Button size="sm" variant="outline" disabled={!canUndo} onClick={() => store().undo(run.id)}>
              Undo
            </Button>
          </span>
        </div>
      )}
      {run.status === "kept" && <p className="text-xs text-emerald-400">Kept.</p>}
      {run.status === "undone" && <p className="text-xs text-zinc-400">Undone: the timeline is back as it was.</p>}
      {run.status === "cancelled" && <p className="text-xs text-zinc-400">Cancelled. Nothing was changed.</p>}
      {run.status === "error" && <Alert variant="destructive">{run.error}</Alert>}
      {run.status === "error" && asksForSignIn(run.error) && signIn}
    </motion.article>
  );
}

export function DirectorInput() {
  const busy = useDirectorStore((s) => s.busy);
  const focusTick = useDirectorStore((s) => s.focusTick);
  const [text, setText] = useState("");
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (focusTick > 0) box.current?.focus();
  }, [focusTick]);
  const send = () => {
    if (!text.trim() || busy) return;
    void useDirectorStore.getState().ask(text);
    setText("");
  };
  return (
    <div className="border-t border-zinc-800 p-3">
      <Textarea
        ref={box}
        rows={2}
        aria-label="Request for the Director"
        placeholder="Tell Zuv what to do, e.g. “cut this to 45 seconds”"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
      />
      <div className="mt-2 flex items-center justify-between">
        <Badge variant="muted">{shortcuts.askDirector}</Badge>
        {busy ? (
          <Button size="sm" variant="outline" onClick={() => useDirectorStore.getState().cancel()}>
            Stop
          </Button>
        ) : (
          <Button size="sm" disabled={!text.trim()} onClick={send}>
            Send
          </Button>
        )}
      </div>
    </div>
  );
}

export function DirectorPanel({ signIn }: { signIn?: ReactNode } = {}) {
  const runs = useDirectorStore((s) => s.runs);
  const busy = useDirectorStore((s) => s.busy);
  const notes = useDirectorStore((s) => s.notes);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void useDirectorStore.getState().loadChats();
  }, []);
  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [runs]);
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="director-panel">
      <header className="flex items-center gap-2 p-3">
        <Clapperboard className="h-4 w-4 shrink-0 text-violet-400" aria-hidden />
        <div className="min-w-0 flex-1">
          <h2 className="text-sm font-semibold text-zinc-100">Director</h2>
          <p className="truncate text-xs text-zinc-400">Say what you want; Zuv edits the timeline.</p>
        </div>
        <ChatHistoryMenu />
        <IconButton
          label="New chat (this one stays in History)"
          disabled={busy || runs.length === 0}
          onClick={() => void useDirectorStore.getState().newChat()}
        >
          <SquarePen className="h-4 w-4" />
        </IconButton>
      </header>
      {notes && <DirectorNotesCard notes={notes} />}
      <TranscriptionHint />
      <ScrollArea className={cn("min-h-0 flex-1")}>
        {runs.length === 0 ? (
          <DirectorEmptyState />
        ) : (
          runs.map((r) => <DirectorRunCard key={r.id} run={r} signIn={signIn} />)
        )}
        <div ref={end} />
      </ScrollArea>
      <DirectorInput />
    </div>
  );
}
