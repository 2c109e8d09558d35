// The editor views and the services other parts of the interface use. The motion gallery comes in a chunk of
// its own, with the motion renderer: loadMotionGallery fetches it.
export { Editor, type SidePanels } from "./Editor";
export { revealInFolder, importPaths, prepareAsset } from "./media/actions";
export { useAnalysisStore, type IndexStatus } from "./media/store";
export { ensureSpeechEngine } from "./speech/engine";
export { transcribeAsset, transcribePending } from "./speech/queue";
export {
  cancelInstall,
  downloadFraction,
  downloadSpeed,
  installComponent,
  progressText,
  removeComponent,
  sizeText,
  speedText,
  useSpeechDownloads,
} from "./speech/downloads";
export { loadMotionGallery } from "./lazy";
