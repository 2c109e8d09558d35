// A bare page that hands the motion renderer and the template library to the browser tests and the
// rendering benchmark, with the interface's bundled fonts.
import "@/foundations/fonts";
import { motionSceneSchema, sceneUnits } from "@/foundations/schema";
import { revealStates } from "@/motion/evaluate";
import { layerFont, MotionRenderer } from "@/motion/renderer";
import { buildMotionScene, motionTemplates } from "@/motion/templates";
import { FrameUpload } from "@/motion/upload";

Object.assign(window, {
  motion: {
    FrameUpload,
    MotionRenderer,
    buildMotionScene,
    layerFont,
    motionSceneSchema,
    motionTemplates,
    revealStates,
    sceneUnits,
  },
});
document.body.dataset.ready = "1";
