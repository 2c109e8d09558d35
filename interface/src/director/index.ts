// The Director: the assistant that turns a plain-language request into edits of the open project.
export { directorStore } from "./bridge";
export { useDirectorStore, flushChatSave } from "./store";
export { DirectorPanel } from "./DirectorPanel";
export { deleteRangeOps } from "./editTools";
