// What the project lifecycle asks of the Director's store. The Director is not part of the interface yet,
// so these do nothing; they are the calls it will answer.
export const directorStore = {
  setNotes: (_notes: unknown) => {},
  setChats: (_chats: unknown[]) => {},
  newChat: () => {},
  loadNotes: async () => {},
  loadChats: async () => {},
  focusInput: () => {},
};
