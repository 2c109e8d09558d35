// The splash cube's pose and faces, shared by the animated splash and its still first frame (which must not
// bring the animation library into the start screen's chunk).

/** The cube's pose at a turn of `rotateY`; at -225deg it is the boot picture's. */
export function cubePose({ rotateY }: { rotateY?: string | number }): string {
  const turn = typeof rotateY === "number" ? `${rotateY}deg` : (rotateY ?? "-225deg");
  return `rotateX(-47.264deg) rotateY(${turn}) scale(.62)`;
}

/** The six faces, in the boot picture's order. */
export function CubeFaces() {
  return (
    <>
      <i className="f1 top" />
      <i className="f2 top" />
      <i className="f3 top" />
      <i className="f4 film" />
      <i className="f5 line" />
      <i className="f6 top" />
    </>
  );
}
