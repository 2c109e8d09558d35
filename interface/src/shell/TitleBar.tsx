// The frameless window's own title bar: menus, the drag area and the window buttons.
import { useEffect, useState, type MouseEvent } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import {
  isDesktop,
  shortcuts,
  useProjectStore,
  onResize,
  windowControls,
  errorText,
  toast,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  IconButton,
} from "@/foundations";
import { AccountButton } from "./Account";
import { actions } from "./actions";
import { useUpdaterStore } from "./updater";

function windowCall(p: Promise<unknown>): void {
  p.catch((e) => toast.error(`The window didn't respond: ${errorText(e)}`));
}

function Menu({
  label,
  items,
}: {
  label: string;
  items: Array<{ label: string; run: () => unknown; shortcut?: string; disabled?: boolean } | "-">;
}) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger className="rounded px-2 py-1 text-xs text-zinc-300 outline-none hover:bg-zinc-800 data-[state=open]:bg-zinc-800">
        {label}
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start">
        {items.map((item, i) =>
          item === "-" ? (
            <DropdownMenuSeparator key={i} />
          ) : (
            <DropdownMenuItem key={item.label} disabled={item.disabled} onSelect={() => void item.run()}>
              <span>{item.label}</span>
              {item.shortcut && <span className="text-xs text-zinc-500">{item.shortcut}</span>}
            </DropdownMenuItem>
          ),
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** The update on offer, or the download's progress, beside the window buttons. */
function UpdateOffer() {
  const status = useUpdaterStore((s) => s.status);
  const version = useUpdaterStore((s) => s.update?.version);
  const progress = useUpdaterStore((s) => s.progress);
  if (status === "downloading")
    return (
      <span role="status" className="px-3 text-xs text-zinc-400">
        Updating Zuv… {Math.round(progress * 100)}%
      </span>
    );
  if (status !== "available" || !version) return null;
  const { install, dismiss } = useUpdaterStore.getState();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger className="mr-2 rounded px-2 py-1 text-xs text-emerald-300 outline-none hover:bg-zinc-800 data-[state=open]:bg-zinc-800">
        Update available
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <DropdownMenuItem onSelect={() => void install()}>Install Zuv {version}</DropdownMenuItem>
        <DropdownMenuItem onSelect={dismiss}>Skip this version</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function TitleBar() {
  const info = useProjectStore((s) => s.info);
  const undoLabel = useProjectStore((s) => s.past.at(-1)?.label);
  const redoLabel = useProjectStore((s) => s.future.at(-1)?.label);
  const updateBusy = useUpdaterStore((s) => s.status === "checking" || s.status === "downloading");
  const [maximised, setMaximised] = useState(false);
  const refreshMaximised = () => void windowControls.isMaximised().then(setMaximised, () => {});

  useEffect(() => {
    if (!isDesktop) return;
    refreshMaximised();
    return onResize(refreshMaximised);
  }, []);

  const onDragArea = (e: MouseEvent) => {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    if (e.detail >= 2) windowCall(windowControls.internalToggleMaximise().then(refreshMaximised));
    else windowCall(windowControls.startDragging());
  };

  const open = info !== null;
  return (
    <header className="flex h-9 shrink-0 items-center border-b border-zinc-900 bg-[#0b0b0c] select-none">
      <div className="flex items-center gap-1 pl-2">
        <span className="mr-1 h-4 w-4 rounded-sm bg-gradient-to-br from-fuchsia-500 to-blue-600" aria-hidden />
        <Menu
          label="File"
          items={[
            { label: "New project…", run: actions.newProject },
            { label: "Open project…", run: actions.openProject },
            "-",
            { label: "Rename…", run: actions.rename, disabled: !open },
            { label: "Save as…", run: actions.saveAs, disabled: !open },
            { label: "Export video…", run: actions.exportVideo, shortcut: shortcuts.exportVideo, disabled: !open },
            { label: "Close project", run: actions.closeProject, disabled: !open },
            "-",
            { label: "Preferences…", run: actions.preferences },
            "-",
            { label: "Quit", run: actions.quit },
          ]}
        />
        <Menu
          label="Edit"
          items={[
            {
              label: undoLabel ? `Undo ${undoLabel}` : "Undo",
              run: actions.undo,
              shortcut: shortcuts.undo,
              disabled: !undoLabel,
            },
            {
              label: redoLabel ? `Redo ${redoLabel}` : "Redo",
              run: actions.redo,
              shortcut: shortcuts.redo,
              disabled: !redoLabel,
            },
            "-",
            { label: "Insert Motion Graphic…", run: actions.motionGallery },
          ]}
        />
        <Menu
          label="Help"
          items={[{ label: "Check for updates…", run: actions.checkForUpdates, disabled: updateBusy }]}
        />
      </div>
      <div
        data-testid="title-drag"
        className="flex h-full flex-1 items-center justify-center text-xs text-zinc-400"
        onMouseDown={onDragArea}
      >
        {info ? `${info.name} — Zuv` : "Zuv"}
      </div>
      <AccountButton />
      <UpdateOffer />
      <div className="flex items-center">
        <IconButton
          label="Minimise"
          className="h-9 w-11 rounded-none"
          onClick={() => windowCall(windowControls.minimise())}
        >
          <Minus className="h-4 w-4" />
        </IconButton>
        {/* Keyed by its state: the button under the pointer is a new one, so its old tooltip goes. */}
        <IconButton
          key={maximised ? "restore" : "maximise"}
          label={maximised ? "Restore" : "Maximise"}
          className="h-9 w-11 rounded-none"
          onClick={() => windowCall(windowControls.toggleMaximise().then(refreshMaximised))}
        >
          {maximised ? <Copy className="h-3.5 w-3.5" /> : <Square className="h-3.5 w-3.5" />}
        </IconButton>
        <IconButton
          label="Close"
          className="h-9 w-11 rounded-none hover:bg-red-600"
          onClick={() => windowCall(windowControls.close())}
        >
          <X className="h-4 w-4" />
        </IconButton>
      </div>
    </header>
  );
}
