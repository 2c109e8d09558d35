// The splash: the logo cube of the entry page's boot picture, turning from the same pose while Zuv starts.
import { motion } from "motion/react";
import { BusyIndicator } from "@/foundations";

/** The cube's pose at a turn of `rotateY`; at -225deg it is the boot picture's. */
export function cubePose({ rotateY }: { rotateY?: string | number }): string {
  const turn = typeof rotateY === "number" ? `${rotateY}deg` : (rotateY ?? "-225deg");
  return `rotateX(-47.264deg) rotateY(${turn}) scale(.62)`;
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
          <i className="f1 top" />
          <i className="f2 top" />
          <i className="f3 top" />
          <i className="f4 film" />
          <i className="f5 line" />
          <i className="f6 top" />
        </motion.div>
      </div>
      <BusyIndicator label="Starting Zuv" className="absolute bottom-16" />
    </motion.div>
  );
}
