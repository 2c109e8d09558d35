// The shell's actions that reach into the Director's panel.
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { backend, fakeIpc } from "@/editor/testing";

vi.mock("@/foundations/ipc", () => fakeIpc());
vi.mock("@/foundations/toast", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const { useProjectStore, useUiStore, useSettingsStore } = await import("@/foundations");
const { talkDoc } = await import("@/director/testing");
const { DirectorPanel } = await import("@/director");
const { actions } = await import("./actions");

beforeEach(() => {
  backend.reset();
  backend.handlers.director_chats_list = () => [];
  backend.handlers.transcript_get = () => null;
  useProjectStore.getState().load({ dir: "/p/Talk", name: "Talk" }, talkDoc(), 1);
});
afterEach(cleanup);

test("Ctrl+K shows the Director tab and puts the cursor in the request box", () => {
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, aiEnabled: true } }));
  render(<DirectorPanel />);
  act(() => actions.askDirector());
  expect(useUiStore.getState().sideTab).toBe("director");
  expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Request for the Director" }));
});
