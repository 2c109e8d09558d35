// The export composer: presets and codec tables, the FFmpeg argument builder and the export dialog. The dialog
// comes in a chunk of its own, with the motion renderer: loadExportDialog fetches it.
export { availableEncoders } from "./encoders";
export { buildExportArgs } from "./builder";
export { h264Encoders } from "./output";
export { loadExportDialog } from "./lazy";
