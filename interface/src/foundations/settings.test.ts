import { describe, expect, test } from "vitest";
import { defaultSettings, parseSettings } from "./settings";

describe("stored settings", () => {
  test("the defaults", () => {
    expect(defaultSettings).toEqual({
      aiEnabled: true, directorModel: "fast", animationPresets: [], exportQuality: "high", exportEncoder: "auto",
      exportFolder: "", revealAfterExport: false, uiScale: 100, parallelJobs: 2,
    });
  });

  test.each<[string, string | null]>([["no file", null], ["not JSON", "{oops"], ["an array", "[1,2]"], ["null", "null"], ["an empty text", ""]])(
    "%s gives the defaults", (_n, text) => expect(parseSettings(text)).toEqual(defaultSettings));

  test.each<[string, unknown, unknown]>([
    ["directorModel", "huge", "fast"],
    ["aiEnabled", "yes", true],
    ["exportQuality", "ultra", "high"],
    ["exportEncoder", "", "auto"],
    ["exportFolder", 7, ""],
    ["revealAfterExport", 1, false],
    ["uiScale", 1000, 100],
    ["parallelJobs", 0, 2],
    ["parallelJobs", 2.5, 2],
    ["animationPresets", [{ id: "x" }], []],
    ["animationPresets", Array.from({ length: 101 }, (_, i) => ({ id: `p${i}`, name: "P", kind: "in", keys: [] })), []],
  ])("a bad %s (%o) falls back to its own default, the others are kept", (key, bad, fallback) => {
    const s = parseSettings(JSON.stringify({ [key]: bad, exportQuality: key === "exportQuality" ? bad : "small", uiScale: key === "uiScale" ? bad : 125 }));
    expect((s as Record<string, unknown>)[key]).toEqual(fallback);
    if (key !== "exportQuality") expect(s.exportQuality).toBe("small");
    if (key !== "uiScale") expect(s.uiScale).toBe(125);
  });

  test("good values are kept", () => {
    const preset = { id: "pop", name: "Pop", kind: "emphasis", description: "", keys: [{ atUs: 0, scale: 1 }, { atUs: 200_000, scale: 1.2, ease: "back" }] };
    const s = parseSettings(JSON.stringify({ directorModel: "best", parallelJobs: 4, animationPresets: [preset], exportEncoder: "h264_nvenc" }));
    expect(s).toMatchObject({ directorModel: "best", parallelJobs: 4, animationPresets: [preset], exportEncoder: "h264_nvenc" });
  });
});
