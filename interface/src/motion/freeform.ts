// The two free-form templates: a text and a shape placed anywhere on the picture.
import type { LayerTransform } from "@/foundations";
import { revealStyles } from "./evaluate";
import {
  alignOptions,
  backgroundOptions,
  clamp,
  colorParam,
  commonDefaults,
  commonFields,
  makeKey,
  ms,
  numberParam,
  options,
  positionFields,
  templateDuration,
  textLayer,
  textParam,
  wordListParam,
  wrapScene,
  type MotionTemplate,
  type SceneKey,
} from "./library";

type RevealStyle = keyof typeof revealStyles;
const isRevealStyle = (s: string): s is RevealStyle => Object.hasOwn(revealStyles, s);

export const textTemplate: MotionTemplate = {
  id: "text",
  label: "Text",
  description: "Your own text anywhere on the picture: font, size, colour, position, a label box, and how it comes in.",
  fields: [
    { key: "text", label: "Text", type: "textarea" },
    { key: "emphasis", label: "Accent words", type: "text", hint: "Comma-separated; drawn in the accent colour" },
    { key: "size", label: "Size", type: "number", min: 16, max: 400, step: 2 },
    { key: "align", label: "Align", type: "select", options: alignOptions },
    ...positionFields,
    {
      key: "box",
      label: "Box behind",
      type: "select",
      options: options(["none", "None"], ["pill", "Label (rounded)"]),
    },
    { key: "boxColor", label: "Box colour", type: "color" },
    {
      key: "exit",
      label: "Leaves",
      type: "select",
      options: options(["reverse", "The way it came in"], ["fade", "Fades out"], ["none", "Stays until the end"]),
    },
    ...commonFields,
  ],
  defaults: {
    ...commonDefaults,
    text: "Your text",
    emphasis: "",
    size: 90,
    align: "center",
    x: 0,
    y: 0,
    box: "none",
    boxColor: "#111114",
    exit: "reverse",
    textStyle: "blur-up",
    seconds: 3,
  },
  build: (p, units) => {
    const d = templateDuration(p, 3);
    const size = clamp(numberParam(p, "size", 90), 16, 400);
    const a = textParam(p, "align");
    const align = a === "left" || a === "right" ? a : "center";
    const x = (numberParam(p, "x", 0) / 100) * units.w;
    const y = (numberParam(p, "y", 0) / 100) * units.h;
    const exit = textParam(p, "exit", "reverse");
    const style = textParam(p, "textStyle", "blur-up");
    const typewriter = style === "typewriter";
    const transform: LayerTransform = {
      x: align === "left" ? x - 0.6 * size : align === "right" ? x + 0.6 * size : x,
      y,
    };
    if (exit === "fade") transform.opacity = [makeKey(0, 1), makeKey(Math.max(0, d - ms(400)), 1, "in"), makeKey(d, 0)];
    const layer = textLayer(p, "text", textParam(p, "text", "Your text") || " ", {
      startUs: 0,
      endUs: d,
      size,
      align,
      ...(align !== "center" ? { origin: align } : {}),
      emphasis: wordListParam(p, "emphasis"),
      accentColor: colorParam(p, "accent", "#3b82f6"),
      maxWidth: 0.9 * units.w,
      ...(p.box === "pill" ? { pill: { color: colorParam(p, "boxColor", "#111114"), padding: 0.32 * size } } : {}),
      reveal: {
        by: typewriter ? "letters" : "words",
        style: isRevealStyle(style) ? style : "blur-up",
        durationUs: typewriter ? ms(40) : ms(600),
        staggerUs: typewriter ? ms(45) : ms(80),
        exit: exit === "reverse",
      },
      transform,
    });
    return wrapScene(p, [layer], d);
  },
};

export const shapeTemplate: MotionTemplate = {
  id: "shape",
  label: "Shape",
  description: "A rectangle, rounded box, circle, pill or line in any colour or gradient, anywhere, with an animation.",
  fields: [
    {
      key: "shape",
      label: "Shape",
      type: "select",
      options: options(
        ["rectangle", "Rectangle"],
        ["rounded", "Rounded box"],
        ["circle", "Circle"],
        ["pill", "Pill"],
        ["line", "Line"],
      ),
    },
    { key: "width", label: "Width (% of frame)", type: "number", min: 1, max: 100, step: 1 },
    { key: "height", label: "Height (% of frame)", type: "number", min: 1, max: 100, step: 1 },
    ...positionFields,
    { key: "accent", label: "Colour", type: "color" },
    { key: "color2", label: "Gradient to", type: "color", hint: "Same as the colour = no gradient" },
    { key: "opacity", label: "Opacity (%)", type: "number", min: 5, max: 100, step: 5 },
    {
      key: "animation",
      label: "Comes in",
      type: "select",
      options: options(
        ["grow-left", "Grows from the left"],
        ["grow-up", "Grows up"],
        ["pop", "Pops in"],
        ["slide-up", "Slides up"],
        ["spin", "Spins in"],
        ["fade", "Fades in"],
        ["none", "Just appears"],
      ),
    },
    { key: "seconds", label: "Length (s)", type: "number", min: 0.5, max: 30, step: 0.5 },
    { key: "background", label: "Background", type: "select", options: backgroundOptions },
  ],
  defaults: {
    ...commonDefaults,
    shape: "rounded",
    width: 40,
    height: 12,
    x: 0,
    y: 30,
    accent: "#3b82f6",
    color2: "#3b82f6",
    opacity: 100,
    animation: "grow-left",
    seconds: 3,
  },
  build: (p, units) => {
    const d = templateDuration(p, 3);
    const kind = textParam(p, "shape", "rounded");
    let w = (clamp(numberParam(p, "width", 40), 1, 100) / 100) * units.w;
    let h = kind === "line" ? 8 : (clamp(numberParam(p, "height", 12), 1, 100) / 100) * units.h;
    if (kind === "circle") w = h = Math.min(w, h);
    const short = Math.min(w, h);
    const radius =
      kind === "rectangle" ? 0 : kind === "circle" || kind === "pill" || kind === "line" ? short / 2 : 0.12 * short;
    const x = (numberParam(p, "x", 0) / 100) * units.w;
    const y = (numberParam(p, "y", 0) / 100) * units.h;
    const fill = colorParam(p, "accent", "#3b82f6");
    const fill2 = colorParam(p, "color2", fill);
    const o = clamp(numberParam(p, "opacity", 100) / 100, 0.05, 1);
    const animation = textParam(p, "animation", "grow-left");
    const leave: SceneKey[] = [makeKey(Math.max(0, d - ms(350)), o, "in"), makeKey(d, 0)];
    const still = animation === "none";
    const transform: LayerTransform = {
      x,
      y,
      opacity: [makeKey(0, still ? o : 0, "out"), makeKey(still ? 0 : ms(300), o), ...leave],
    };
    let origin: "left" | "bottom" | undefined;
    const grow = [makeKey(0, 0, "expo"), makeKey(ms(700), 1)];
    if (animation === "grow-left") {
      origin = "left";
      Object.assign(transform, { x: x - w / 2, sx: grow, opacity: [makeKey(0, o), ...leave] });
    } else if (animation === "grow-up") {
      origin = "bottom";
      Object.assign(transform, { y: y + h / 2, sy: grow, opacity: [makeKey(0, o), ...leave] });
    } else if (animation === "pop") {
      transform.scale = [makeKey(0, 0.5, "back"), makeKey(ms(550), 1)];
    } else if (animation === "slide-up") {
      transform.y = [makeKey(0, y + 160, "expo"), makeKey(ms(700), y)];
    } else if (animation === "spin") {
      transform.rz = [makeKey(0, -120, "expo"), makeKey(ms(900), 0)];
      transform.scale = [makeKey(0, 0.4, "expo"), makeKey(ms(900), 1)];
    }
    const layer = {
      id: "shape",
      kind: "shape",
      startUs: 0,
      endUs: d,
      width: w,
      height: h,
      radius,
      fill,
      ...(fill2.toLowerCase() !== fill.toLowerCase() ? { fill2, gradientAngle: 0 } : {}),
      ...(origin ? { origin } : {}),
      transform,
    };
    return wrapScene(p, [layer], d);
  },
};
