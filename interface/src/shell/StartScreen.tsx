// The start screen: a new project, opening a project folder, and the recent projects.
import { useCallback, useEffect, useState } from "react";
import { FolderOpen } from "lucide-react";
import {
  api,
  isDesktop,
  type RecentProject,
  errorText,
  toast,
  Badge,
  Button,
  ScrollArea,
  BusyIndicator,
} from "@/foundations";
import { useAccountId } from "./account";
import { chooseAndOpenProject } from "./actions";
import { openProject } from "./lifecycle";
import { NewProjectForm } from "./NewProjectForm";

type Recent = { state: "waiting" } | { state: "ok"; list: RecentProject[] } | { state: "failed"; message: string };

function RecentList() {
  const [recent, setRecent] = useState<Recent>(
    isDesktop ? { state: "waiting" } : { state: "failed", message: "Recent projects are shown in the Zuv app." },
  );
  const load = useCallback(() => {
    if (!isDesktop) return;
    api.recentProjects().then(
      (list) => setRecent({ state: "ok", list }),
      (e) => setRecent({ state: "failed", message: errorText(e) }),
    );
  }, []);
  // The list belongs to the signed-in account.
  const accountId = useAccountId();
  useEffect(load, [load, accountId]);

  const clear = async () => {
    try {
      await api.recentClear();
      load();
    } catch (e) {
      toast.error(`Couldn't clear the recent projects: ${errorText(e)}`);
    }
  };

  return (
    <section data-testid="recent-projects" data-state={recent.state} className="flex min-h-0 flex-1 flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-semibold text-zinc-300">Recent projects</h2>
        {recent.state === "ok" && recent.list.length > 0 && (
          <Button variant="link" size="sm" onClick={() => void clear()}>
            Clear
          </Button>
        )}
      </div>
      {recent.state === "waiting" && <BusyIndicator label="Loading recent projects" />}
      {recent.state === "failed" && (
        <p className="text-sm text-red-300">Couldn't load the recent projects: {recent.message}</p>
      )}
      {recent.state === "ok" && recent.list.length === 0 && (
        <p className="text-sm text-zinc-500">No recent projects yet.</p>
      )}
      {recent.state === "ok" && recent.list.length > 0 && (
        <ScrollArea className="min-h-0 flex-1">
          <ul className="flex flex-col gap-1">
            {recent.list.map((p) => (
              <li key={p.dir}>
                <button
                  type="button"
                  disabled={!p.exists}
                  title={p.exists ? p.dir : `${p.dir} (not found)`}
                  onClick={() => void openProject(p.dir)}
                  className="flex w-full items-center justify-between gap-3 rounded-md px-3 py-2 text-left hover:bg-zinc-900 disabled:cursor-not-allowed disabled:opacity-50"
                >
                  <span className="min-w-0">
                    <span className="block truncate text-sm text-zinc-100">{p.name}</span>
                    <span className="block truncate text-xs text-zinc-500">{p.dir}</span>
                  </span>
                  {p.exists ? (
                    <span className="shrink-0 text-xs text-zinc-500">
                      {new Date(p.openedAt).toLocaleDateString("en-GB")}
                    </span>
                  ) : (
                    <Badge variant="muted">Missing</Badge>
                  )}
                </button>
              </li>
            ))}
          </ul>
        </ScrollArea>
      )}
    </section>
  );
}

export function StartScreen() {
  return (
    <main className="flex min-h-0 flex-1 items-center justify-center p-8">
      <div className="grid w-full max-w-4xl grid-cols-2 gap-10">
        <section className="flex flex-col gap-4">
          <h1 className="text-2xl font-semibold tracking-tight">New project</h1>
          <NewProjectForm />
        </section>
        <section className="flex min-h-0 flex-col gap-4">
          <Button variant="outline" className="self-start" onClick={() => void chooseAndOpenProject()}>
            <FolderOpen className="h-4 w-4" /> Open project folder…
          </Button>
          <RecentList />
        </section>
      </div>
    </main>
  );
}
