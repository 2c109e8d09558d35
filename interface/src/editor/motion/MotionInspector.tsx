// The form of a motion graphic's template fields in the clip inspector. Every control shows the asset's
// parameter, and every change is an edit that rebuilds the graphic (typing in one field is one undo step). A
// text the template refuses (an emptied headline) stays in its field while it is edited, the graphic keeping
// its last valid scene, until the text is valid again or the field is left.
import { useState } from "react";
import { type Asset, useProjectStore, Input, Label, Textarea, cn } from "@/foundations";
import { editMotion } from "./edits";
import { idListParam, type TemplateField, findTemplate } from "@/motion";

/** A number field's typed text as the value to store: null when it is not a number, else within the field's bounds. */
export function numberFieldValue(text: string, field: Pick<TemplateField, "min" | "max">): number | null {
  const v = Number(text);
  if (!Number.isFinite(v)) return null;
  return Math.min(field.max ?? Infinity, Math.max(field.min ?? -Infinity, v));
}

/** The picture list after a click on `id`: taken out when it is in, else added at the end. */
export function toggledPicture(list: readonly string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

const selectClass = "h-8 w-full rounded border border-zinc-700 bg-zinc-900 px-1 text-xs text-zinc-100";

type ControlProps = {
  field: TemplateField;
  id: string;
  value: unknown;
  pictures: Asset[];
  set: (value: unknown, coalesce: boolean) => boolean;
};

/** A text field that shows what is typed even when the edit is refused, until it is accepted or left. */
function TextControl({
  id,
  value,
  set,
  area,
}: {
  id: string;
  value: unknown;
  set: ControlProps["set"];
  area: boolean;
}) {
  const stored = typeof value === "string" ? value : "";
  // The refused text, with the value it was typed over: another change of the parameter (an undo, the
  // Director) shows through.
  const [draft, setDraft] = useState<{ text: string; over: string } | null>(null);
  // A right-to-left text is typed and read from the right, whatever the interface's own direction.
  const props = {
    id,
    dir: "auto" as const,
    value: draft && draft.over === stored ? draft.text : stored,
    onChange: (e: { target: { value: string } }) => {
      const text = e.target.value;
      setDraft(set(text, true) ? null : { text, over: stored });
    },
    onBlur: () => setDraft(null),
  };
  return area ? <Textarea rows={2} className="text-xs" {...props} /> : <Input className="h-8 text-xs" {...props} />;
}

function Control({ field, id, value, pictures, set }: ControlProps) {
  switch (field.type) {
    case "text":
    case "textarea":
      return <TextControl id={id} value={value} set={set} area={field.type === "textarea"} />;
    case "number":
      return (
        <Input
          id={id}
          type="number"
          className="h-8 text-xs"
          min={field.min}
          max={field.max}
          step={field.step}
          value={typeof value === "number" && Number.isFinite(value) ? value : 0}
          onChange={(e) => {
            const v = numberFieldValue(e.target.value, field);
            if (v !== null) set(v, true);
          }}
        />
      );
    case "color": {
      const colour = typeof value === "string" && /^#[0-9a-f]{6}$/iu.test(value) ? value : "#ffffff";
      return (
        <div className="flex items-center gap-2">
          <input
            id={id}
            type="color"
            className="h-8 w-10 cursor-pointer rounded border border-zinc-700 bg-zinc-900"
            value={colour}
            onChange={(e) => set(e.target.value, true)}
          />
          <span className="font-mono text-xs text-zinc-400">{colour}</span>
        </div>
      );
    }
    case "select":
      return (
        <select
          id={id}
          className={selectClass}
          value={String(value ?? "")}
          onChange={(e) => set(e.target.value, false)}
        >
          {(field.options ?? []).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      );
    case "image": {
      const chosen = typeof value === "string" && value !== "" ? value : "none";
      return (
        <select
          id={id}
          className={selectClass}
          value={chosen}
          onChange={(e) => set(e.target.value === "none" ? "" : e.target.value, false)}
        >
          <option value="none">{pictures.length ? "Choose a picture…" : "Import an image or video first"}</option>
          {pictures.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </select>
      );
    }
    case "images": {
      if (pictures.length === 0) return <p className="text-xs text-zinc-500">Import images or videos first.</p>;
      const list = idListParam({ v: value }, "v");
      return (
        <div id={id} role="group" className="flex flex-wrap gap-1">
          {pictures.map((a) => {
            const at = list.indexOf(a.id);
            return (
              <button
                key={a.id}
                type="button"
                aria-pressed={at >= 0}
                title={a.name}
                className={cn(
                  "flex max-w-[10rem] items-center gap-1 rounded border px-1.5 py-0.5 text-xs",
                  at >= 0 ? "border-blue-500 bg-blue-500/20 text-zinc-100" : "border-zinc-700 text-zinc-400",
                )}
                onClick={() => set(toggledPicture(list, a.id), false)}
              >
                <span className="w-3 shrink-0 text-center font-mono">{at >= 0 ? at + 1 : ""}</span>
                <span className="truncate">{a.name}</span>
              </button>
            );
          })}
        </div>
      );
    }
  }
}

export function MotionInspector({ asset }: { asset: Asset }) {
  const assets = useProjectStore((s) => s.doc?.assets);
  const template = asset.motion ? findTemplate(asset.motion.template) : undefined;
  if (!asset.motion || !template) return null;
  const params = asset.motion.params;
  const pictures = Object.values(assets ?? {}).filter((a) => a.kind === "image" || a.kind === "video");
  return (
    <div data-testid="motion-inspector" className="flex flex-col gap-3">
      <p className="text-xs text-zinc-500">{template.description}</p>
      {template.fields.map((field) => {
        const id = `mf-${asset.id}-${field.key}`;
        const set = (value: unknown, coalesce: boolean) =>
          editMotion(asset.id, { [field.key]: value }, coalesce ? `motion:${asset.id}:${field.key}` : undefined);
        return (
          <div key={field.key} className="flex flex-col gap-1">
            <Label htmlFor={id} className="text-xs text-zinc-400">
              {field.label}
            </Label>
            <Control field={field} id={id} value={params[field.key]} pictures={pictures} set={set} />
            {field.hint && <p className="text-[10px] text-zinc-500">{field.hint}</p>}
          </div>
        );
      })}
    </div>
  );
}
