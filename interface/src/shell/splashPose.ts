// The splash cube's pose, shared by the animated splash and its still first frame (which must not bring the
// animation library into the start screen's chunk).

/** The cube's pose at a turn of `rotateY`; at -225deg it is the boot picture's. */
export function cubePose({ rotateY }: { rotateY?: string | number }): string {
  const turn = typeof rotateY === "number" ? `${rotateY}deg` : (rotateY ?? "-225deg");
  return `rotateX(-47.264deg) rotateY(${turn}) scale(.62)`;
}
