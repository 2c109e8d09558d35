import { describe, expect, test, vi } from "vitest";

const calls: Array<[string, unknown]> = [];
vi.mock("./ipc", () => ({
  isDesktop: true,
  InvokeError: class extends Error {},
  Channel: class {},
  invokeRaw: vi.fn(),
  listen: () => () => {},
  invoke: vi.fn(async (cmd: string, args: unknown) => (calls.push([cmd, args]), null)),
}));
vi.mock("./toast", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const { defaultSettings, parseSettings, settingsSaveDelayMs, useSettingsStore } = await import("./settings");

describe("stored settings", () => {
  test("the defaults", () => {
    expect(defaultSettings).toEqual({
      aiEnabled: true,
      directorModel: "fast",
      animationPresets: [],
      exportQuality: "high",
      exportEncoder: "auto",
      exportFolder: "",
      revealAfterExport: false,
      uiScale: 100,
      parallelJobs: 2,
    });
  });

  test.each<[string, string | null]>([
    ["no file", null],
    ["not JSON", "{oops"],
    ["an array", "[1,2]"],
    ["null", "null"],
    ["an empty text", ""],
  ])("%s gives the defaults", (_n, text) => expect(parseSettings(text)).toEqual(defaultSettings));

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
    const s = parseSettings(
      JSON.stringify({
        [key]: bad,
        exportQuality: key === "exportQuality" ? bad : "small",
        uiScale: key === "uiScale" ? bad : 125,
      }),
    );
    expect((s as Record<string, unknown>)[key]).toEqual(fallback);
    if (key !== "exportQuality") expect(s.exportQuality).toBe("small");
    if (key !== "uiScale") expect(s.uiScale).toBe(125);
  });

  test("good values are kept", () => {
    const preset = {
      id: "pop",
      name: "Pop",
      kind: "emphasis",
      description: "",
      keys: [
        { atUs: 0, scale: 1 },
        { atUs: 200_000, scale: 1.2, ease: "back" },
      ],
    };
    const s = parseSettings(
      JSON.stringify({
        directorModel: "best",
        parallelJobs: 4,
        animationPresets: [preset],
        exportEncoder: "h264_nvenc",
      }),
    );
    expect(s).toMatchObject({
      directorModel: "best",
      parallelJobs: 4,
      animationPresets: [preset],
      exportEncoder: "h264_nvenc",
    });
  });
});

describe("changing a setting", () => {
  test.each<[string, string, unknown]>([
    ["uiScale above 200", "uiScale", 9999],
    ["uiScale not whole", "uiScale", 12.5],
    ["parallelJobs of 0", "parallelJobs", 0],
    ["an unknown directorModel", "directorModel", "huge"],
    ["an empty exportEncoder", "exportEncoder", ""],
    [
      "101 animationPresets",
      "animationPresets",
      Array.from({ length: 101 }, (_, i) => ({ id: `p${i}`, name: "P", kind: "in", keys: [] })),
    ],
  ])("%s is refused: the current value stays and nothing is saved or sent", async (_name, key, bad) => {
    vi.useFakeTimers();
    calls.length = 0;
    const before = useSettingsStore.getState().settings;
    expect(useSettingsStore.getState().set(key as "uiScale", bad as number)).toBe(false);
    await vi.advanceTimersByTimeAsync(settingsSaveDelayMs + 50);
    expect(useSettingsStore.getState().settings).toBe(before);
    expect(calls).toEqual([]);
    vi.useRealTimers();
  });

  test("a good value is stored as checked, sets the zoom and is saved", async () => {
    vi.useFakeTimers();
    calls.length = 0;
    expect(useSettingsStore.getState().set("uiScale", 150)).toBe(true);
    const preset = {
      id: "pop",
      name: "Pop",
      kind: "emphasis" as const,
      description: "",
      keys: [{ atUs: 0, scale: 1 }],
      extra: 1,
    };
    expect(useSettingsStore.getState().set("animationPresets", [preset])).toBe(true);
    await vi.advanceTimersByTimeAsync(settingsSaveDelayMs + 50);
    expect(useSettingsStore.getState().settings.uiScale).toBe(150);
    // What the check keeps: members it does not know are dropped.
    expect(useSettingsStore.getState().settings.animationPresets).toEqual([
      { id: "pop", name: "Pop", kind: "emphasis", description: "", keys: [{ atUs: 0, scale: 1 }] },
    ]);
    expect(calls.filter(([c]) => c !== "settings_save")).toEqual([["plugin:webview|set_webview_zoom", { value: 1.5 }]]);
    const saved = calls.filter(([c]) => c === "settings_save");
    expect(saved).toHaveLength(1);
    expect(JSON.parse((saved[0]![1] as { json: string }).json)).toMatchObject({
      uiScale: 150,
      animationPresets: [{ id: "pop" }],
    });
    vi.useRealTimers();
  });
});
