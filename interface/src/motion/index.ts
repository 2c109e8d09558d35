// Motion graphics: the template library, the scenes it builds, their assets and images, and the renderer that
// draws a scene's frames.
export { motionEditOps, newMotionAsset } from "./assets";
export { motionImageLoader } from "./images";
export { idListParam, type TemplateField, type TemplateParams } from "./library";
export { MotionRenderer } from "./renderer";
export { buildMotionScene, findTemplate, motionTemplates } from "./templates";
export { FrameUpload } from "./upload";
