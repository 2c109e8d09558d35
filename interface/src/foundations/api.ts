// The command client: one method per backend command. Each resolves with the command's result or rejects
// with the backend's failure text (an InvokeError whose message is that text).
import { Channel, invoke, invokeRaw, isDesktop } from "./ipc";

export { Channel, isDesktop };

export const api = {
  toolsInfo: () => invoke<unknown>("tools_info"),
  cancelJob: (jobId: string) => invoke<null>("cancel_job", { jobId }),
  readProjectFile: (path: string) => invoke<ArrayBuffer>("read_project_file", { path }),
  motionImage: (path: string) => invoke<ArrayBuffer>("motion_image", { path }),
  motionRenderFrame: (jobId: string, bytes: Uint8Array) =>
    invokeRaw<null>("motion_render_frame", bytes, { "x-job": jobId }),
};
