// The transcript panel: the language and model asked of the speech engine, a search over every transcript
// of the project, and the sentences of the clip selected on the timeline (of the media panel's file when no
// clip is). A sentence or a search hit moves the playhead to where the timeline plays it.
import { useEffect, useRef, useState } from "react";
import {
  api,
  type SearchHit,
  type Transcript,
  type TranscribeLanguage,
  type TranscribeModel,
  activeSequenceOf,
  findClip,
  useActiveSequence,
  usePlaybackStore,
  useProjectStore,
  useUiStore,
  errorText,
  formatDuration,
  Button,
  Input,
  cn,
} from "@/foundations";
import { useAnalysisStore, useMediaStore } from "../media/store";
import { openMoment, sourceTimeAt } from "./placement";
import { transcribeAsset } from "./queue";
import { TranscriptionLine } from "./TranscriptionLine";

const languageLabels: Record<TranscribeLanguage, string> = { auto: "Detect language", en: "English", hi: "Hindi" };
const modelLabels: Record<TranscribeModel, string> = { small: "Small model", "large-v3-turbo": "Large turbo model" };

export const searchDelayMs = 250;

/** Splits a search snippet into plain and matched pieces; matched words are marked ⟦like this⟧. */
export function snippetParts(snippet: string): Array<{ text: string; match: boolean }> {
  const out: Array<{ text: string; match: boolean }> = [];
  for (const piece of snippet.split(/(⟦[^⟦⟧]*⟧)/u)) {
    if (!piece) continue;
    const match = piece.startsWith("⟦") && piece.endsWith("⟧");
    out.push({ text: match ? piece.slice(1, -1) : piece, match });
  }
  return out;
}

function ChoiceSelect<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: Record<T, string>;
  onChange: (v: T) => void;
}) {
  return (
    <select
      aria-label={label}
      className="h-7 rounded border border-zinc-700 bg-zinc-900 px-1 text-xs text-zinc-200"
      value={value}
      onChange={(e) => onChange(e.target.value as T)}
    >
      {(Object.entries(options) as Array<[T, string]>).map(([v, l]) => (
        <option key={v} value={v}>
          {l}
        </option>
      ))}
    </select>
  );
}

function Choices() {
  const language = useAnalysisStore((s) => s.language);
  const model = useAnalysisStore((s) => s.model);
  const setLanguage = useAnalysisStore((s) => s.setLanguage);
  const setModel = useAnalysisStore((s) => s.setModel);
  return (
    <div className="flex flex-wrap items-center gap-1 border-b border-zinc-800 p-2">
      <ChoiceSelect label="Spoken language" value={language} options={languageLabels} onChange={setLanguage} />
      <ChoiceSelect label="Speech model" value={model} options={modelLabels} onChange={setModel} />
    </div>
  );
}

function Search() {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef(0);
  const assets = useProjectStore((s) => s.doc?.assets);

  useEffect(() => {
    const n = ++asked.current;
    // An empty query was cleared where it was typed; bumping the counter above drops answers still on the way.
    if (!query.trim()) return;
    const timer = setTimeout(() => {
      api.searchMoments(query).then(
        (h) => n === asked.current && (setHits(h), setError(null)),
        (e) => n === asked.current && (setHits([]), setError(errorText(e))),
      );
    }, searchDelayMs);
    return () => clearTimeout(timer);
  }, [query]);

  const changeQuery = (value: string) => {
    setQuery(value);
    if (!value.trim()) {
      setHits([]);
      setError(null);
    }
  };

  return (
    <div className="flex flex-col gap-1 border-b border-zinc-800 p-2">
      <Input
        type="search"
        aria-label="Search transcripts"
        placeholder="Search what was said"
        value={query}
        onChange={(e) => changeQuery(e.target.value)}
      />
      {error && (
        <p role="alert" className="break-words text-xs text-red-400">
          {error}
        </p>
      )}
      {query.trim() !== "" && !error && hits.length === 0 && <p className="text-xs text-zinc-500">Nothing found</p>}
      {hits.length > 0 && (
        <ul data-testid="search-hits" className="flex max-h-48 flex-col gap-0.5 overflow-y-auto">
          {hits.map((h) => (
            <li key={`${h.assetId}:${h.sentence}`}>
              <button
                type="button"
                data-testid="search-hit"
                className="w-full rounded px-1 py-0.5 text-left text-xs text-zinc-300 hover:bg-zinc-800"
                onClick={() => openMoment(h.assetId, h.startUs, h.endUs)}
              >
                <span className="mr-1 text-zinc-500">
                  {assets?.[h.assetId]?.name ?? h.assetId} · {formatDuration(h.startUs)}
                </span>
                {snippetParts(h.snippet).map((p, i) =>
                  p.match ? (
                    <mark key={i} className="rounded bg-violet-800 px-0.5 text-violet-100">
                      {p.text}
                    </mark>
                  ) : (
                    <span key={i}>{p.text}</span>
                  ),
                )}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

type Loaded =
  { state: "loading" } | { state: "ready"; transcript: Transcript | null } | { state: "failed"; error: string };

function Sentences({ assetId }: { assetId: string }) {
  const name = useProjectStore((s) => s.doc?.assets[assetId]?.name);
  // Stills and motion graphics have no sound, and a video may have none: nothing to transcribe there.
  const hasSound = useProjectStore((s) => {
    const a = s.doc?.assets[assetId];
    return a?.kind === "audio" || (a?.kind === "video" && a.probe?.hasAudio === true);
  });
  // A finished transcription changes the status: read the transcript again then.
  const stamp = useAnalysisStore(
    (s) =>
      `${s.status[assetId]?.language ?? ""}:${s.status[assetId]?.sentences ?? ""}:${s.transcription[assetId]?.state ?? ""}`,
  );
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const sentences = loaded.state === "ready" ? (loaded.transcript?.sentences ?? null) : null;
  // The sentence the playhead is in, where the timeline plays this asset.
  const active = usePlaybackStore((p) => {
    const seq = activeSequenceOf(useProjectStore.getState().doc);
    const t = seq && sentences ? sourceTimeAt(seq, assetId, p.playheadUs) : null;
    return t === null ? null : (sentences?.find((s) => t >= s.startUs && t < s.endUs)?.i ?? null);
  });

  useEffect(() => {
    // The panel is made afresh for each asset; a new reading of the same asset keeps the list meanwhile.
    let live = true;
    api.transcriptGet(assetId).then(
      (transcript) => live && setLoaded({ state: "ready", transcript }),
      (e) => live && setLoaded({ state: "failed", error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [assetId, stamp]);

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-2 px-2 pt-2 text-xs">
        <span className="truncate font-medium text-zinc-200">{name ?? assetId}</span>
        {loaded.state === "ready" && loaded.transcript && (
          <span className="text-zinc-500">{loaded.transcript.language}</span>
        )}
        <div className="flex-1" />
        {hasSound && (
          <Button size="sm" variant="ghost" onClick={() => transcribeAsset(assetId)}>
            Transcribe
          </Button>
        )}
      </div>
      <div className="px-2 text-xs">
        <TranscriptionLine assetId={assetId} />
      </div>
      {loaded.state === "loading" && <p className="p-2 text-xs text-zinc-500">Loading…</p>}
      {loaded.state === "failed" && (
        <p role="alert" className="break-words p-2 text-xs text-red-400">
          {loaded.error}
        </p>
      )}
      {loaded.state === "ready" && !loaded.transcript && (
        <p className="p-2 text-xs text-zinc-500">
          {hasSound ? "Not transcribed yet." : "This file has no sound to transcribe."}
        </p>
      )}
      {loaded.state === "ready" && loaded.transcript && loaded.transcript.sentences.length === 0 && (
        <p className="p-2 text-xs text-zinc-500">No speech was recognised.</p>
      )}
      {loaded.state === "ready" && loaded.transcript && loaded.transcript.sentences.length > 0 && (
        <ol data-testid="transcript-sentences" className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-2">
          {loaded.transcript.sentences.map((s) => (
            <li key={s.i}>
              <button
                type="button"
                data-testid="transcript-sentence"
                aria-current={active === s.i}
                className={cn(
                  "flex w-full gap-2 rounded px-1 py-0.5 text-left text-xs hover:bg-zinc-800",
                  active === s.i ? "bg-zinc-800 text-zinc-50" : "text-zinc-300",
                )}
                onClick={() => openMoment(assetId, s.startUs, s.endUs)}
              >
                <span className="shrink-0 font-mono text-zinc-500">{formatDuration(s.startUs)}</span>
                <span className="min-w-0 flex-1">{s.text}</span>
              </button>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

/** The file whose transcript the panel shows: the first selected clip's, else the media panel's choice. */
export function useTranscriptAsset(): string | null {
  const seq = useActiveSequence();
  const first = useUiStore((s) => s.selection[0]);
  const card = useMediaStore((s) => s.selectedAssetId);
  const clip = seq && first !== undefined ? findClip(seq, first) : null;
  return clip?.clip.assetId ?? card;
}

export function TranscriptPanel() {
  const assetId = useTranscriptAsset();
  const exists = useProjectStore((s) => (assetId ? !!s.doc?.assets[assetId] : false));
  return (
    <section data-testid="transcript-panel" className="flex h-full min-h-0 flex-col">
      <Choices />
      <Search />
      {assetId && exists ? (
        <Sentences key={assetId} assetId={assetId} />
      ) : (
        <p className="p-4 text-xs text-zinc-500">Select a clip or a media file to see what was said in it.</p>
      )}
    </section>
  );
}
