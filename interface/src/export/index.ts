// The export composer: presets and codec tables, the FFmpeg argument builder and the export dialog.
export { ExportDialog } from "./ExportDialog";
export { availableEncoders } from "./encoders";
export { buildExportArgs } from "./builder";
