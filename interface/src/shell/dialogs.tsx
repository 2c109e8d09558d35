// The shell's dialogs: new project, rename, save as and preferences.
import { useEffect, useState } from "react";
import {
  isDesktop,
  exportQualities,
  useSettingsStore,
  useProjectStore,
  useUiStore,
  openDialog,
  errorText,
  toast,
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Field,
  FieldGroup,
  FieldLabel,
  Input,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  BusyIndicator,
} from "@/foundations";
import { availableEncoders, h264Encoders } from "@/export";
import { AccountPreferences } from "./Account";
import { AiPreferences } from "./AiPreferences";
import { NewProjectForm, ProjectPlaceFields } from "./NewProjectForm";
import { renameProject, saveProjectAs } from "./lifecycle";

function useDialog(name: string) {
  const open = useUiStore((s) => s.dialog === name);
  const close = useUiStore((s) => s.closeDialog);
  return { open, onOpenChange: (o: boolean) => !o && close(), close };
}

function NewProjectDialog() {
  const d = useDialog("newProject");
  return (
    <Dialog open={d.open} onOpenChange={d.onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>New project</DialogTitle>
          <DialogDescription>The open project is saved first.</DialogDescription>
        </DialogHeader>
        <NewProjectForm onCreated={d.close} />
      </DialogContent>
    </Dialog>
  );
}

/** A field's text that goes back to `initial` whenever `initial` changes or the dialog opens or closes. */
function useTextResetOn(initial: string, open: boolean) {
  const [text, setText] = useState(initial);
  const [shownFor, setShownFor] = useState({ initial, open });
  if (shownFor.initial !== initial || shownFor.open !== open) {
    setShownFor({ initial, open });
    setText(initial);
  }
  return [text, setText] as const;
}

function RenameDialog() {
  const d = useDialog("rename");
  const current = useProjectStore((s) => s.info?.name ?? "");
  const [name, setName] = useTextResetOn(current, d.open);
  return (
    <Dialog open={d.open} onOpenChange={d.onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Rename project</DialogTitle>
          <DialogDescription>The project folder keeps its name.</DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-4"
          onSubmit={(e) => (e.preventDefault(), void renameProject(name.trim()).then((ok) => ok && d.close()))}
        >
          <Input
            aria-label="Project name"
            value={name}
            maxLength={80}
            onChange={(e) => setName(e.target.value)}
            autoFocus
          />
          <DialogFooter>
            <Button variant="ghost" onClick={d.close}>
              Cancel
            </Button>
            <Button type="submit" disabled={!name.trim()}>
              Rename
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function SaveAsDialog() {
  const d = useDialog("saveAs");
  const current = useProjectStore((s) => s.info?.name ?? "");
  const [name, setName] = useTextResetOn(current ? `${current} copy` : "", d.open);
  const [parentDir, setParentDir] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    setBusy(true);
    const ok = await saveProjectAs(parentDir, name.trim());
    setBusy(false);
    if (ok) d.close();
  };
  return (
    <Dialog open={d.open} onOpenChange={d.onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Save as</DialogTitle>
          <DialogDescription>Copies the whole project folder under a new name and opens the copy.</DialogDescription>
        </DialogHeader>
        <form className="flex flex-col gap-4" onSubmit={(e) => (e.preventDefault(), void submit())}>
          <ProjectPlaceFields
            id="sa"
            name={name}
            onName={setName}
            parentDir={parentDir}
            onParentDir={setParentDir}
            chooseTitle="Choose where to put the copy"
          />
          <DialogFooter>
            <Button variant="ghost" onClick={d.close}>
              Cancel
            </Button>
            <Button type="submit" disabled={busy || !name.trim() || !parentDir.trim()}>
              {busy ? "Copying…" : "Save copy"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

const qualityLabels: Record<(typeof exportQualities)[number], string> = {
  max: "Maximum",
  high: "High",
  medium: "Medium",
  small: "Small file",
};

/** The working H.264 encoders, asked for at most 2.5 s. */
function useH264Encoders(open: boolean) {
  const [state, setState] = useState<{ busy: boolean; list: string[] }>({ busy: false, list: [] });
  // Each opening asks again, from an empty list.
  const [askedOpen, setAskedOpen] = useState(false);
  if (askedOpen !== open) {
    setAskedOpen(open);
    if (open && isDesktop) setState({ busy: true, list: [] });
  }
  useEffect(() => {
    if (!open || !isDesktop) return;
    let live = true;
    const limit = new Promise<string[]>((resolve) => setTimeout(() => resolve([]), 2500));
    Promise.race([availableEncoders().catch(() => [] as string[]), limit]).then((list) => {
      if (live) setState({ busy: false, list: h264Encoders(list) });
    });
    return () => {
      live = false;
    };
  }, [open]);
  return state;
}

function PreferencesDialog() {
  const d = useDialog("preferences");
  const settings = useSettingsStore((s) => s.settings);
  const set = useSettingsStore((s) => s.set);
  const encoders = useH264Encoders(d.open);
  const encoderOptions = Array.from(
    new Set([...encoders.list, ...(settings.exportEncoder !== "auto" ? [settings.exportEncoder] : [])]),
  );
  const chooseFolder = async () => {
    try {
      const p = await openDialog({
        directory: true,
        title: "Choose the export folder",
        defaultPath: settings.exportFolder || undefined,
      });
      const dir = p?.[0];
      if (dir !== undefined) set("exportFolder", dir);
    } catch (e) {
      toast.error(`Couldn't show the folder dialog: ${errorText(e)}`);
    }
  };
  return (
    <Dialog open={d.open} onOpenChange={d.onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Preferences</DialogTitle>
          <DialogDescription>Changes are saved as you make them.</DialogDescription>
        </DialogHeader>
        <Tabs defaultValue="general">
          <TabsList>
            <TabsTrigger value="general">General</TabsTrigger>
            <TabsTrigger value="ai">AI</TabsTrigger>
          </TabsList>
          <TabsContent value="general">
            <FieldGroup>
              <AccountPreferences />
              <Field orientation="horizontal">
                <FieldLabel htmlFor="pref-ai">AI features</FieldLabel>
                <Switch id="pref-ai" checked={settings.aiEnabled} onCheckedChange={(v) => set("aiEnabled", v)} />
              </Field>
              <Field orientation="horizontal">
                <FieldLabel>Director model</FieldLabel>
                <Select
                  value={settings.directorModel}
                  onValueChange={(v) => set("directorModel", v as "fast" | "best")}
                >
                  <SelectTrigger className="w-60" aria-label="Director model">
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    <SelectItem value="fast">Fast</SelectItem>
                    <SelectItem value="best">Best</SelectItem>
                  </SelectContent>
                </Select>
              </Field>
              <Field orientation="horizontal">
                <FieldLabel>Export quality</FieldLabel>
                <Select
                  value={settings.exportQuality}
                  onValueChange={(v) => set("exportQuality", v as (typeof exportQualities)[number])}
                >
                  <SelectTrigger className="w-60" aria-label="Export quality">
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    {exportQualities.map((q) => (
                      <SelectItem key={q} value={q}>
                        {qualityLabels[q]}
                      </SelectItem>
                    ))}
                  </SelectContent>
                </Select>
              </Field>
              <Field orientation="horizontal">
                <FieldLabel>Video encoder</FieldLabel>
                {encoders.busy ? (
                  <BusyIndicator label="Checking your graphics card…" />
                ) : (
                  <Select value={settings.exportEncoder} onValueChange={(v) => set("exportEncoder", v)}>
                    <SelectTrigger className="w-60" aria-label="Video encoder">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      <SelectItem value="auto">Auto (fastest available)</SelectItem>
                      {encoderOptions.map((n) => (
                        <SelectItem key={n} value={n} disabled={!encoders.list.includes(n)}>
                          {n}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                )}
              </Field>
              <Field>
                <FieldLabel>Export folder</FieldLabel>
                <div className="flex items-center gap-2">
                  <span className="min-w-0 flex-1 truncate text-sm text-zinc-400">
                    {settings.exportFolder || "The project's exports folder"}
                  </span>
                  <Button variant="outline" size="sm" onClick={() => void chooseFolder()}>
                    Choose…
                  </Button>
                  {settings.exportFolder && (
                    <Button variant="ghost" size="sm" onClick={() => set("exportFolder", "")}>
                      Reset
                    </Button>
                  )}
                </div>
              </Field>
              <Field orientation="horizontal">
                <FieldLabel htmlFor="pref-reveal">Show the file after exporting</FieldLabel>
                <Switch
                  id="pref-reveal"
                  checked={settings.revealAfterExport}
                  onCheckedChange={(v) => set("revealAfterExport", v)}
                />
              </Field>
              <Field orientation="horizontal">
                <FieldLabel>Interface size</FieldLabel>
                <Select value={String(settings.uiScale)} onValueChange={(v) => set("uiScale", Number(v))}>
                  <SelectTrigger className="w-60" aria-label="Interface size">
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    {[80, 90, 100, 110, 125, 150].map((n) => (
                      <SelectItem key={n} value={String(n)}>
                        {n}%
                      </SelectItem>
                    ))}
                  </SelectContent>
                </Select>
              </Field>
              <Field orientation="horizontal">
                <FieldLabel>Background jobs at once</FieldLabel>
                <Select value={String(settings.parallelJobs)} onValueChange={(v) => set("parallelJobs", Number(v))}>
                  <SelectTrigger className="w-60" aria-label="Background jobs at once">
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    {[1, 2, 3, 4].map((n) => (
                      <SelectItem key={n} value={String(n)}>
                        {n}
                      </SelectItem>
                    ))}
                  </SelectContent>
                </Select>
              </Field>
            </FieldGroup>
          </TabsContent>
          <TabsContent value="ai">
            <AiPreferences />
          </TabsContent>
        </Tabs>
      </DialogContent>
    </Dialog>
  );
}

export function ShellDialogs() {
  return (
    <>
      <NewProjectDialog />
      <RenameDialog />
      <SaveAsDialog />
      <PreferencesDialog />
    </>
  );
}
