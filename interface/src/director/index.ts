// The Director: the assistant that turns a plain-language request into edits of the open project. Its store
// comes with the panel, in the editor's chunk; directorStore reaches it from the start screen's.
export { directorStore } from "./bridge";
export { useDirectorStore, flushChatSave } from "./store";
export { DirectorPanel } from "./DirectorPanel";
export { deleteRangeOps } from "./editTools";
