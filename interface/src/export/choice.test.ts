import { afterEach, describe, expect, test } from "vitest";
import { applyPreset, restoreChoice } from "./ExportDialog";
import {
  defaultFileName,
  exportPixelSize,
  formatBytes,
  lastExportKey,
  parseFps,
  readLastExport,
  remainingSeconds,
  remainingText,
  writeLastExport,
} from "./choice";
import { defaultExportOutput, exportPresets } from "./output";

const preset = (id: string) => exportPresets.find((p) => p.id === id)!;
const auto = { exportEncoder: "auto", exportQuality: "high" as const };

afterEach(() => localStorage.clear());

describe("presets applied and the last choice restored", () => {
  test("match takes the first working H.264 encoder and the quality setting, unless the setting names a working one", () => {
    const list = ["h264_nvenc", "libx264", "hevc_nvenc", "libx265"];
    expect(
      applyPreset(preset("match"), list, { exportEncoder: "auto", exportQuality: "small" }).output.video,
    ).toMatchObject({ encoder: "h264_nvenc", rate: { mode: "quality", quality: "small" } });
    expect(
      applyPreset(preset("match"), list, { exportEncoder: "libx264", exportQuality: "high" }).output.video?.encoder,
    ).toBe("libx264");
    expect(
      applyPreset(preset("match"), list, { exportEncoder: "h264_qsv", exportQuality: "high" }).output.video?.encoder,
    ).toBe("h264_nvenc");
    // HEVC presets take the first HEVC encoder and never the H.264 setting; other presets keep their rate.
    const yt = applyPreset(preset("youtube-4k"), list, { exportEncoder: "libx264", exportQuality: "small" });
    expect(yt.output.video).toMatchObject({ encoder: "hevc_nvenc", rate: { mode: "vbr", targetMbps: 45 } });
    expect(yt.size).toEqual({ kind: "fixed", width: 3840, height: 2160 });
    expect(applyPreset(preset("youtube-4k"), ["libx264"], auto).output.video?.encoder).toBe("libx265");
    expect(applyPreset(preset("match-720p"), list, auto).size).toEqual({ kind: "short", px: 720 });
  });

  test("restoring: nothing stored, a custom choice, a preset with its stored size, broken values", () => {
    expect(restoreChoice(["libx264"], auto).presetId).toBe("match");
    const custom = {
      presetId: "custom",
      output: { ...defaultExportOutput, video: { ...defaultExportOutput.video!, encoder: "h264_nvenc" as const } },
      size: { kind: "short" as const, px: 1080 as const },
    };
    writeLastExport(custom);
    expect(restoreChoice(["h264_nvenc", "libx264"], auto)).toEqual(custom);
    expect(restoreChoice(["libx264"], auto).presetId).toBe("match");
    const prores = {
      ...custom,
      output: {
        ...custom.output,
        container: "mov" as const,
        video: { ...custom.output.video, codec: "prores" as const },
      },
    };
    writeLastExport(prores);
    expect(restoreChoice(["libx264"], auto)).toEqual(prores);
    writeLastExport({ presetId: "reels", output: defaultExportOutput, size: { kind: "sequence" } });
    expect(restoreChoice(["libx264"], auto)).toMatchObject({
      presetId: "reels",
      size: { kind: "sequence" },
      output: { video: { rate: { mode: "vbr", targetMbps: 10 } } },
    });
    for (const bad of [
      "{",
      "null",
      JSON.stringify({ presetId: "match", output: { container: "mp4" }, size: { kind: "sequence" } }),
      JSON.stringify({ ...custom, size: { kind: "short", px: 999 } }),
      JSON.stringify({ ...custom, output: { ...custom.output, video: { ...custom.output.video, encoder: "x; rm" } } }),
    ]) {
      localStorage.setItem(lastExportKey, bad);
      expect(readLastExport()).toBeNull();
      expect(restoreChoice(["libx264"], auto).presetId).toBe("match");
    }
  });
});

test("texts and small helpers", () => {
  expect(defaultFileName("My: Film", "Cut/1", "mp4")).toBe("My Film - Cut1.mp4");
  expect([formatBytes(76_440_000), formatBytes(1_500_000_000), formatBytes(10)]).toEqual(["76 MB", "1.5 GB", "1 MB"]);
  expect([remainingText(0.2), remainingText(59.1), remainingText(61)]).toEqual([
    "about 1 s left",
    "about 60 s left",
    "about 2 min left",
  ]);
  expect(remainingSeconds(10, 0.02)).toBeNull();
  expect(remainingSeconds(10, 0.5)).toBe(10);
  expect([parseFps("30000/1001"), parseFps("25/0"), parseFps(null)]).toEqual([
    { num: 30000, den: 1001 },
    { num: 30, den: 1 },
    { num: 30, den: 1 },
  ]);
  expect(exportPixelSize({ width: 1080, height: 1920 }, { kind: "short", px: 720 })).toEqual({
    width: 720,
    height: 1280,
  });
});
