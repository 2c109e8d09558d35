// The new-project form: a name, a parent folder and the frame format.
import { useState } from "react";
import {
  sequenceFormats,
  type SequenceFormat,
  openDialog,
  errorText,
  toast,
  Button,
  cn,
  Field,
  FieldLabel,
  Input,
} from "@/foundations";
import { createProject } from "./lifecycle";

/** Where the project folder will be, or why the typed location can't be used. */
export function locationNote(parentDir: string, name: string): { ok: boolean; text: string } | null {
  const dir = parentDir.trim();
  if (!dir) return null;
  if (!(dir.startsWith("/") || dir === "~" || dir.startsWith("~/")))
    return {
      ok: false,
      text: "Type a full folder path, starting with / or ~ (~ is your home folder), or choose a folder.",
    };
  const folder = `${dir.replace(/\/+$/, "")}/${name.trim()}`;
  return { ok: true, text: `The project folder will be ${folder}` };
}

function LocationNote({ parentDir, name }: { parentDir: string; name: string }) {
  const note = locationNote(parentDir, name);
  if (!note) return null;
  return (
    <p
      data-testid="np-location-note"
      className={cn("text-xs break-all", note.ok ? "text-zinc-500" : "text-amber-300")}
      role={note.ok ? undefined : "alert"}
    >
      {note.text}
    </p>
  );
}

/** A project folder's name and the folder to make it in, typed or chosen in the folder dialog (`chooseTitle`);
 * `note` stands under the location. The inputs' ids are `${id}-name` and `${id}-dir`. */
export function ProjectPlaceFields(props: {
  id: string;
  name: string;
  onName: (name: string) => void;
  parentDir: string;
  onParentDir: (dir: string) => void;
  chooseTitle: string;
  note?: React.ReactNode;
}) {
  const { id, name, onName, parentDir, onParentDir } = props;
  const choose = async () => {
    try {
      const paths = await openDialog({ directory: true, title: props.chooseTitle });
      const dir = paths?.[0];
      if (dir !== undefined) onParentDir(dir);
    } catch (e) {
      toast.error(`Couldn't show the folder dialog: ${errorText(e)}`);
    }
  };
  return (
    <>
      <Field>
        <FieldLabel htmlFor={`${id}-name`}>Name</FieldLabel>
        <Input id={`${id}-name`} value={name} maxLength={80} onChange={(e) => onName(e.target.value)} />
      </Field>
      <Field>
        <FieldLabel htmlFor={`${id}-dir`}>Location</FieldLabel>
        <div className="flex gap-2">
          <Input
            id={`${id}-dir`}
            value={parentDir}
            placeholder="Choose a folder"
            onChange={(e) => onParentDir(e.target.value)}
          />
          <Button variant="outline" onClick={() => void choose()}>
            Choose…
          </Button>
        </div>
        {props.note}
      </Field>
    </>
  );
}

export function NewProjectForm({ onCreated }: { onCreated?: () => void }) {
  const [name, setName] = useState("Untitled project");
  const [parentDir, setParentDir] = useState("");
  const [format, setFormat] = useState<SequenceFormat["id"]>("16:9");
  const [busy, setBusy] = useState(false);

  const create = async () => {
    setBusy(true);
    const ok = await createProject(parentDir, name.trim(), format);
    setBusy(false);
    if (ok) onCreated?.();
  };

  return (
    <form className="flex flex-col gap-4" onSubmit={(e) => (e.preventDefault(), void create())}>
      <ProjectPlaceFields
        id="np"
        name={name}
        onName={setName}
        parentDir={parentDir}
        onParentDir={setParentDir}
        chooseTitle="Choose where to keep the project"
        note={<LocationNote parentDir={parentDir} name={name} />}
      />
      <Field>
        <FieldLabel>Format</FieldLabel>
        <div role="radiogroup" aria-label="Format" className="grid grid-cols-4 gap-2">
          {sequenceFormats.map((f) => (
            <button
              key={f.id}
              type="button"
              role="radio"
              aria-checked={format === f.id}
              onClick={() => setFormat(f.id)}
              className={cn(
                "flex flex-col items-center gap-2 rounded-md border p-3 text-xs",
                format === f.id
                  ? "border-violet-500 bg-violet-500/10 text-zinc-100"
                  : "border-zinc-800 text-zinc-400 hover:border-zinc-600",
              )}
            >
              {/* Every shape sits in the same square, so the labels line up whatever the shape. */}
              <span className="flex h-9 w-9 items-center justify-center" aria-hidden>
                <span
                  className="block border border-current"
                  style={{
                    width: (f.width / Math.max(f.width, f.height)) * 36,
                    height: (f.height / Math.max(f.width, f.height)) * 36,
                  }}
                />
              </span>
              <span className="font-medium">{f.label}</span>
              <span>{f.id}</span>
            </button>
          ))}
        </div>
      </Field>
      <Button
        type="submit"
        disabled={busy || !name.trim() || !parentDir.trim() || locationNote(parentDir, name)?.ok === false}
      >
        {busy ? "Creating…" : "Create project"}
      </Button>
    </form>
  );
}
