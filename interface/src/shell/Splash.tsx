// The splash: the logo cube of the entry page's boot picture, turning from the same pose while Zuv starts.
import { motion } from "motion/react";
import { BusyIndicator } from "./BusyIndicator";

export function Splash() {
  return (
    <motion.div className="splash" initial={{ opacity: 1 }} exit={{ opacity: 0 }} transition={{ duration: 0.25 }} data-testid="splash">
      <div className="splash-wrap">
        <motion.div
          className="splash-cube"
          initial={{ rotateX: -47.264, rotateY: -225, scale: 0.62 }}
          animate={{ rotateX: -47.264, rotateY: 135, scale: 0.62 }}
          transition={{ duration: 2.4, ease: "linear", repeat: Infinity }}
        >
          <i className="f1 top" /><i className="f2 top" /><i className="f3 top" /><i className="f4 film" /><i className="f5 line" /><i className="f6 top" />
        </motion.div>
      </div>
      <BusyIndicator label="Starting Zuv" className="absolute bottom-16" />
    </motion.div>
  );
}
