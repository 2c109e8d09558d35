// What of this folder comes in a chunk of its own, fetched when first needed.
export const loadMotionGallery = () => import("./motion/MotionGallery");
