// The lifecycle's door to the Director's store, which comes in the editor's chunk: calls made before the store
// has come are made once it has, in their order; after that they act at once.
import { expect, test, vi } from "vitest";
import type { ChatSummary } from "@/foundations";
import { directorStore } from "./bridge";

const chat = (id: string): ChatSummary => ({ id, title: id, updatedAt: 1 });

test("calls before the store has come are made in their order once it has, and at once after that", async () => {
  directorStore.setChats([chat("first")]);
  directorStore.focusInput();
  directorStore.setChats([chat("second")]);
  const { useDirectorStore } = await import("./store");
  await vi.waitFor(() => expect(useDirectorStore.getState().chats).toEqual([chat("second")]));
  expect(useDirectorStore.getState().focusTick).toBe(1);

  directorStore.setChats([chat("third")]);
  directorStore.focusInput();
  expect(useDirectorStore.getState().chats).toEqual([chat("third")]);
  expect(useDirectorStore.getState().focusTick).toBe(2);
});
