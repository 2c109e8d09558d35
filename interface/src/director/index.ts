// The Director: the assistant that turns a plain-language request into edits of the open project.
export { useDirectorStore, flushChatSave } from "./store";
export { DirectorPanel } from "./DirectorPanel";
export { deleteRangeOps } from "./editTools";
export { transitionKinds, transitionLabels, transitionOps, type TransitionKind } from "./transitions";
