// What the project lifecycle and the actions ask of the Director's store.
import type { ChatSummary } from "@/foundations/api";
import { useDirectorStore } from "@/director/store";
import type { DirectorNotes } from "@/director/notes";

const store = () => useDirectorStore.getState();

export const directorStore = {
  setNotes: (notes: DirectorNotes | null) => store().setNotes(notes),
  setChats: (chats: ChatSummary[]) => store().setChats(chats),
  newChat: () => store().newChat(),
  loadNotes: () => store().loadNotes(),
  loadChats: () => store().loadChats(),
  focusInput: () => store().focusInput(),
  /** Before the open project changes or closes: stops a working run and saves the chat into the project it belongs to. */
  leaveProject: () => store().leaveProject(),
};
