// The editor views and the services other parts of the interface use.
export { Editor, type SidePanels } from "./Editor";
export { lookFilter, looks } from "./looks";
export { revealInFolder, importPaths, prepareAsset } from "./media/actions";
export { useAnalysisStore, type IndexStatus } from "./media/store";
export { ensureSpeechEngine } from "./speech/engine";
export { transcribeAsset, transcribePending } from "./speech/queue";
export { isTransitionKind, touchingClipIds, transitionDurations, transitionKinds, transitionLabels, transitionOps, type TransitionKind } from "./timeline/transitions";
