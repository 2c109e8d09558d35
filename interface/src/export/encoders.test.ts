import { afterEach, expect, test, vi } from "vitest";

const detect = vi.fn<() => Promise<string[]>>();
vi.mock("@/foundations/api", () => ({ api: { detectEncoders: () => detect() } }));

const { availableEncoders, forgetEncoders } = await import("./encoders");

afterEach(() => {
  forgetEncoders();
  detect.mockReset();
});

test("the backend is asked once and its answer kept", async () => {
  detect.mockResolvedValue(["libx264", "libx265"]);
  const [a, b] = await Promise.all([availableEncoders(), availableEncoders()]);
  expect(a).toEqual(["libx264", "libx265"]);
  expect(b).toBe(a);
  expect(await availableEncoders()).toBe(a);
  expect(detect).toHaveBeenCalledTimes(1);
});

test("a failure is passed on and the next caller asks again", async () => {
  detect.mockRejectedValueOnce(new Error("This FFmpeg has no working H.264 encoder")).mockResolvedValue(["libx264"]);
  await expect(availableEncoders()).rejects.toThrow("This FFmpeg has no working H.264 encoder");
  expect(await availableEncoders()).toEqual(["libx264"]);
  expect(detect).toHaveBeenCalledTimes(2);
});
