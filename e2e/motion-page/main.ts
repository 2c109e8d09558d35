// A bare page that hands the motion renderer and the template library to the browser tests and the
// rendering benchmark, with the interface's bundled fonts.
import "@/foundations/fonts";
import { motionSceneSchema, sceneUnits } from "@/foundations/schema";
import { MotionRenderer } from "@/motion/renderer";
import { buildMotionScene, motionTemplates } from "@/motion/templates";

Object.assign(window, { motion: { MotionRenderer, buildMotionScene, motionSceneSchema, motionTemplates, sceneUnits } });
document.body.dataset.ready = "1";
