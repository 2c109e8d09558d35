// The splash: the logo cube of the entry page's boot picture, turning from the same pose while Zuv starts.
// It comes in a chunk of its own with the animation library: only a reloaded page that reopens its project
// shows it, and a fresh start's first paint need not wait for that library.
import { AnimatePresence, motion } from "motion/react";
import { BusyIndicator } from "@/foundations";
import { CubeFaces, cubePose } from "./splashCube";

/** The splash while `shown`, fading out when that ends. */
export function SplashLayer({ shown }: { shown: boolean }) {
  return <AnimatePresence>{shown && <Splash key="splash" />}</AnimatePresence>;
}

export function Splash() {
  return (
    <motion.div
      className="splash"
      initial={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.25 }}
      data-testid="splash"
    >
      <div className="splash-wrap">
        <motion.div
          className="splash-cube"
          data-testid="splash-cube"
          initial={{ rotateY: -225 }}
          animate={{ rotateY: 135 }}
          // The boot picture's order of transforms: the animation library's own order would put the scale first.
          transformTemplate={cubePose}
          transition={{ duration: 2.4, ease: "linear", repeat: Infinity }}
        >
          <CubeFaces />
        </motion.div>
      </div>
      <BusyIndicator label="Starting Zuv" className="absolute bottom-16" />
    </motion.div>
  );
}
