// The templates that present the project's pictures: a floating card, a carousel, a bento grid, a phone, a
// scrolling browser window, a zoom-through stack, a cursor clicking a screenshot and a logo end card. A picture
// is an image or video asset id; a missing one draws the renderer's placeholder, so every template works
// before pictures are chosen.
import type { SceneEase } from "./evaluate";
import {
  accentParam,
  cardBorder,
  clamp,
  commonDefaults,
  commonFields,
  fadeKeys,
  fitIn,
  hasText,
  idListParam,
  keys,
  lineHeight,
  makeKey,
  ms,
  numberParam,
  pictureLayer,
  pictureParam,
  plain,
  reveal,
  shapeLayer,
  templateDuration,
  templateWeight,
  textLayer,
  textParam,
  wordListParam,
  wrapScene,
  type MotionTemplate,
  type SceneKey,
  type SceneUnitBox,
  type TemplateParams,
} from "./library";

/** A key as [time µs, value, ease?]. */
type Key = [number, number, SceneEase?];
const deg = Math.PI / 180;

/** The title over the pictures, its words blurring up one after another. */
function titleLayer(
  p: TemplateParams,
  units: SceneUnitBox,
  title: string,
  startUs: number,
  endUs: number,
  o: { size: number; maxWidth?: number; staggerUs: number; y: number },
) {
  // At most two lines, growing upwards from where one line ends, so a long title never reaches the pictures.
  const width = Math.min(o.maxWidth ?? 1600, 0.86 * units.w);
  const fit = fitIn(p, title, { width, maxLines: 2, size: o.size, minSize: 0.6 * o.size }, templateWeight(p, 700));
  return textLayer(p, "title", fit.text, {
    startUs,
    endUs,
    size: fit.size,
    ...(o.maxWidth !== undefined || width < 1600 ? { maxWidth: width } : {}),
    reveal: reveal("words", "blur-up", ms(600), o.staggerUs, true),
    transform: { y: o.y - (fit.height - lineHeight * o.size) / 2 },
  });
}

/**
 * The chosen pictures of a list field, at most `max`; before any is chosen, `stand` placeholder cards (an id
 * no asset has), so the graphic shows its motion from the start and its gallery tile is not blank.
 */
function pictures(p: TemplateParams, key: string, max: number, stand: number): string[] {
  const chosen = idListParam(p, key).slice(0, max);
  return chosen.length > 0 ? chosen : Array.from({ length: stand }, () => "missing");
}

export const floatingCardTemplate: MotionTemplate = {
  id: "floating-card",
  label: "Floating card",
  description: "A screenshot or photo as a floating card that tilts in and drifts, with a title.",
  fields: [
    { key: "image", label: "Image", type: "image" },
    { key: "title", label: "Title", type: "text" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, background: "light", title: "" },
  build: (p, units) => {
    const d = templateDuration(p, 4);
    const w = Math.min(0.74 * units.w, 1.05 * units.h);
    const h = 0.62 * w;
    const title = textParam(p, "title");
    const withTitle = hasText(title);
    const o = withTitle ? 60 : 0;
    // The card rises from below while tilting back to almost flat, then drifts and turns slowly.
    const layers: unknown[] = [
      pictureLayer(
        "card",
        pictureParam(p, "image"),
        0,
        d,
        { width: w, height: h, radius: 28 },
        {
          ...cardBorder(p),
          shadow: { blur: 70, opacity: 0.28, y: 40 },
          transform: {
            y: keys([0, o + 420, "expo"], [ms(1000), o, "inOut"], [d, o - 20]),
            rx: keys([0, 38, "expo"], [ms(1000), 12, "inOut"], [d, 4]),
            ry: keys([0, -10, "inOut"], [d, 8]),
            scale: keys([0, 0.92, "expo"], [ms(1000), 1, "linear"], [d, 1.03]),
            opacity: fadeKeys(d, ms(400), ms(400)),
          },
        },
      ),
    ];
    if (withTitle) {
      layers.push(
        titleLayer(p, units, title, ms(300), d, {
          size: 64,
          maxWidth: 0.8 * units.w,
          staggerUs: ms(90),
          y: o - h / 2 - 90,
        }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

export const cardCarouselTemplate: MotionTemplate = {
  id: "card-carousel",
  label: "Card carousel",
  description: "Several cards in a row; the focus slides from one to the next.",
  fields: [
    { key: "images", label: "Images", type: "images", hint: "2 to 6" },
    { key: "title", label: "Title", type: "text" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, background: "light", images: [], title: "", seconds: 5 },
  build: (p, units) => {
    const pics = pictures(p, "images", 6, 3);
    const d = templateDuration(p, 5);
    const m = Math.max(1, pics.length);
    const w = Math.min(0.42 * units.w, 0.62 * units.h);
    const h = 0.62 * w;
    const spacing = 1.12 * w;
    const focus = Array.from({ length: m }, (_, k) => Math.round(((k + 0.5) / m) * d));
    const half = Math.min(ms(450), d / m / 3);
    // The card in focus stands in the centre, larger and opaque; its neighbours stand a spacing to either
    // side, turned 14 degrees a step and half transparent; at every focus change the row slides one card left.
    const layers: unknown[] = pics.map((assetId, j) => {
      const track = (value: (o: number) => number): SceneKey[] =>
        focus
          .flatMap((f, k) => [f - half, f + half].map((t) => ({ t, v: plain(value(j - k)) })))
          .filter((key) => key.t >= 0 && key.t <= d)
          .map((key) => makeKey(key.t, key.v, "inOut"))
          .sort((a, b) => a.t - b.t);
      return pictureLayer(
        `card${j}`,
        assetId,
        0,
        d,
        { width: w, height: h, radius: 24 },
        {
          shadow: { blur: 50, opacity: 0.22, y: 28 },
          transform: {
            x: track((o) => o * spacing),
            ry: track((o) => -14 * o),
            scale: track((o) => (o === 0 ? 1.06 : 0.86)),
            opacity: track((o) => (Math.abs(o) > 2 ? 0 : o === 0 ? 1 : 0.55)),
            z: plain(-j),
          },
        },
      );
    });
    const title = textParam(p, "title");
    if (hasText(title)) {
      layers.push(
        titleLayer(p, units, title, 0, d, { size: 58, maxWidth: 0.8 * units.w, staggerUs: ms(90), y: -h / 2 - 110 }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

export const bentoGridTemplate: MotionTemplate = {
  id: "bento-grid",
  label: "Bento grid",
  description: "Up to 6 screenshots in a grid, popping in one by one with a tilt, under a slow camera push.",
  fields: [
    { key: "images", label: "Images", type: "images", hint: "2 to 6" },
    { key: "title", label: "Title", type: "text" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, background: "light", images: [], title: "", seconds: 4.5, camera: "push" },
  build: (p, units) => {
    const d = templateDuration(p, 4.5);
    const pics = pictures(p, "images", 6, 4);
    const m = Math.max(1, pics.length);
    const columns = Math.min(units.w >= units.h ? 3 : 2, m);
    const rows = Math.ceil(m / columns);
    const title = textParam(p, "title");
    const withTitle = hasText(title);
    const gap = 26;
    const areaW = 0.86 * units.w;
    const areaH = units.h * (withTitle ? 0.66 : 0.78);
    const cellW = (areaW - gap * (columns - 1)) / columns;
    const cellH = Math.min((areaH - gap * (rows - 1)) / rows, 0.75 * cellW);
    const firstY = -(rows * cellH + gap * (rows - 1)) / 2 + cellH / 2 + (withTitle ? 70 : 0);
    const layers: unknown[] = pics.map((assetId, r) => {
      const start = ms(150) + r * ms(140);
      return pictureLayer(
        `cell${r}`,
        assetId,
        start,
        d,
        { width: cellW, height: cellH, radius: 20 },
        {
          ...cardBorder(p),
          shadow: { blur: 40, opacity: 0.18, y: 18 },
          transform: {
            x: -areaW / 2 + cellW / 2 + (r % columns) * (cellW + gap),
            y: firstY + Math.floor(r / columns) * (cellH + gap),
            scale: keys([0, 0.82, "back"], [ms(600), 1]),
            rx: keys([0, 25, "expo"], [ms(700), 0]),
            opacity: keys([0, 0, "out"], [ms(300), 1], [d - start - ms(350), 1, "in"], [d - start, 0]),
          },
        },
      );
    });
    if (withTitle) {
      layers.push(titleLayer(p, units, title, 0, d, { size: 64, staggerUs: ms(80), y: firstY - cellH / 2 - 90 }));
    }
    return wrapScene(p, layers, d);
  },
};

export const phoneTemplate: MotionTemplate = {
  id: "phone",
  label: "Phone mockup",
  description: "Your app screen in a phone that turns in and floats, with a headline.",
  fields: [
    { key: "screen", label: "Screen image", type: "image" },
    { key: "title", label: "Headline", type: "text" },
    { key: "emphasis", label: "Accent words", type: "text" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, background: "light", title: "", emphasis: "", seconds: 4 },
  build: (p, units) => {
    const d = templateDuration(p, 4);
    const landscape = units.w > 1.1 * units.h;
    const width = landscape ? 0.36 * units.h : 0.46 * units.w;
    const title = textParam(p, "title");
    const withTitle = hasText(title);
    // Side by side in landscape (the phone right, the headline left); stacked otherwise.
    const ox = landscape && withTitle ? 0.2 * units.w : 0;
    const oy = !landscape && withTitle ? 120 : 0;
    const layers: unknown[] = [
      {
        id: "phone",
        kind: "device",
        startUs: 0,
        endUs: d,
        device: "phone",
        screen: pictureParam(p, "screen"),
        width,
        frameColor: "#111114",
        shadow: { blur: 80, opacity: 0.3, y: 50 },
        transform: {
          x: ox,
          y: keys([0, oy + 500, "expo"], [ms(1100), oy, "inOut"], [d, oy - 18]),
          ry: keys([0, 40, "expo"], [ms(1100), -14, "inOut"], [d, -6]),
          rz: keys([0, 6, "expo"], [ms(1100), 0]),
          opacity: fadeKeys(d, ms(300), ms(350)),
        },
      },
    ];
    if (withTitle) {
      // Beside the phone (landscape) up to four lines; above it two, growing upwards.
      const headline = fitIn(
        p,
        title,
        {
          width: (landscape ? 0.4 : 0.85) * units.w,
          maxLines: landscape ? 4 : 2,
          size: landscape ? 80 : 70,
          minSize: 40,
        },
        templateWeight(p, 700),
      );
      layers.push(
        textLayer(p, "title", headline.text, {
          startUs: ms(450),
          endUs: d,
          size: headline.size,
          emphasis: wordListParam(p, "emphasis"),
          accentColor: accentParam(p),
          align: landscape ? "left" : "center",
          maxWidth: (landscape ? 0.4 : 0.85) * units.w,
          reveal: reveal("words", "blur-up", ms(650), ms(100), true),
          transform: landscape
            ? { x: -0.2 * units.w }
            : { y: oy - 1.05 * width - 60 - (headline.height - lineHeight * 70) / 2 },
        }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

export const browserScrollTemplate: MotionTemplate = {
  id: "browser-scroll",
  label: "Browser scroll",
  description: "Your website in a browser window that rises in and scrolls down the page.",
  fields: [
    { key: "image", label: "Page screenshot (tall)", type: "image" },
    { key: "url", label: "Address", type: "text" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, background: "light", url: "example.com", seconds: 5 },
  build: (p, units) => {
    const d = templateDuration(p, 5);
    const w = Math.min(0.8 * units.w, 1.3 * units.h);
    const page = 0.62 * w;
    const bar = -(page + 44) / 2 + 22;
    // Every piece moves alike, so the window rises in as one. Each layer turns about its own centre, so a
    // piece `off` units below the window's centre also takes the place the window's turn gives that
    // point (off × cos rx down, off × sin rx towards the viewer): else, seen in perspective, the bar's
    // dots and address would drift off the bar as the window tilts back (by the width of the bar at 30°).
    const tilt: Key[] = [
      [0, 30, "expo"],
      [ms(900), 6, "inOut"],
      [d, 2],
    ];
    const rise = [380, 0, -15];
    const turned = (f: (rx: number, i: number) => number) =>
      keys(...tilt.map(([t, a, e], i): Key => [t, f(a * deg, i), e]));
    const motion = (off: number) => ({
      y: turned((rx, i) => rise[i]! + off * Math.cos(rx)),
      ...(off !== 0 ? { z: turned((rx) => off * Math.sin(rx)) } : {}),
      rx: keys(...tilt),
      opacity: keys([0, 0, "out"], [ms(350), 1], [d - ms(350), 1, "in"], [d, 0]),
    });
    // The address on one line between the dots and the bar's right end.
    const url = fitIn(p, textParam(p, "url") || " ", { width: w - 160, maxLines: 1, size: 20, minSize: 14 }, 500, 0);
    const dots = ["#ff5f57", "#febc2e", "#28c840"].map((fill, k) =>
      shapeLayer(
        `dot${k}`,
        0,
        d,
        { width: 13, height: 13, radius: 7, fill },
        { transform: { ...motion(bar), x: -w / 2 + 26 + 22 * k } },
      ),
    );
    return wrapScene(
      p,
      [
        shapeLayer(
          "window",
          0,
          d,
          { width: w, height: page + 44, radius: 16, fill: "#f1f2f4" },
          { shadow: { blur: 70, opacity: 0.25, y: 36 }, transform: motion(0) },
        ),
        ...dots,
        textLayer(p, "url", url.text, {
          startUs: 0,
          endUs: d,
          size: url.size,
          maxWidth: 4000,
          weight: 500,
          font: "body",
          tracking: 0,
          color: "#6b7080",
          transform: motion(bar),
        }),
        // The page's top edge lies right under the bar; it rests at the top for 1.3 s, then scrolls to
        // its bottom by 0.7 s before the end.
        pictureLayer(
          "page",
          pictureParam(p, "image"),
          0,
          d,
          { width: w, height: page, radius: 0 },
          {
            fit: "width",
            scroll: keys([0, 0], [ms(1300), 0, "inOut"], [d - ms(700), 1]),
            transform: motion(22),
          },
        ),
      ],
      d,
    );
  },
};

export const zoomStackTemplate: MotionTemplate = {
  id: "zoom-stack",
  label: "Zoom-through stack",
  description: "Cards stacked in depth; the camera flies through them one by one.",
  fields: [{ key: "images", label: "Images", type: "images", hint: "2 to 5" }, ...commonFields],
  defaults: { ...commonDefaults, background: "light", images: [], seconds: 4 },
  build: (p, units) => {
    const pics = pictures(p, "images", 5, 3);
    const d = templateDuration(p, 4);
    const m = Math.max(1, pics.length);
    const w = Math.min(0.62 * units.w, units.h);
    const stage = d / m;
    const times = Array.from({ length: m + 1 }, (_, e) => Math.round(Math.min(d, e * stage + 0.25 * stage)));
    // At stage e card e is in focus at z 0; the later ones wait 700 units apart behind it (hidden beyond
    // 1750) and each passed card flies towards the viewer and fades out.
    const layers = pics.map((assetId, j) => {
      const depth = times.map((t, e) => ({ t, z: plain((e - j) * 700) }));
      return pictureLayer(
        `card${j}`,
        assetId,
        0,
        d,
        { width: w, height: 0.62 * w, radius: 26 },
        {
          shadow: { blur: 60, opacity: 0.25, y: 30 },
          transform: {
            z: depth.map(({ t, z }) => makeKey(t, z, "inOut")),
            opacity: depth.map(({ t, z }) => makeKey(t, z > 420 || z < -1750 ? 0 : 1, "inOut")),
            rx: 6,
            y: plain(-30 * j),
          },
        },
      );
    });
    // Drawn from the last card to the first, so the first card covers the others.
    return wrapScene(p, layers.reverse(), d);
  },
};

export const cursorClickTemplate: MotionTemplate = {
  id: "cursor-click",
  label: "Cursor click",
  description: "A screenshot with a cursor that moves to a button and clicks it; an optional label pops up.",
  fields: [
    { key: "image", label: "Screenshot", type: "image" },
    {
      key: "targetX",
      label: "Button across (%)",
      type: "number",
      min: 0,
      max: 100,
      step: 1,
      hint: "Where the button is, from the left",
    },
    { key: "targetY", label: "Button down (%)", type: "number", min: 0, max: 100, step: 1, hint: "From the top" },
    { key: "label", label: "Label", type: "text", hint: "e.g. Distribute to YouTube" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, background: "light", targetX: 70, targetY: 60, label: "", seconds: 3.5 },
  build: (p, units) => {
    const d = templateDuration(p, 3.5);
    const w = Math.min(0.72 * units.w, 1.1 * units.h);
    const h = 0.62 * w;
    const tx = (numberParam(p, "targetX", 70) / 100 - 0.5) * w;
    const ty = (numberParam(p, "targetY", 60) / 100 - 0.5) * h;
    const click = Math.round(0.55 * d);
    const cursorStart = ms(200);
    const label = textParam(p, "label");
    const layers: unknown[] = [
      // The card settles in, then bumps at the click.
      pictureLayer(
        "card",
        pictureParam(p, "image"),
        0,
        d,
        { width: w, height: h, radius: 22 },
        {
          ...cardBorder(p),
          shadow: { blur: 60, opacity: 0.22, y: 30 },
          transform: {
            scale: keys(
              [0, 0.97, "out"],
              [ms(600), 1, "linear"],
              [click - ms(100), 1, "out"],
              [click, 1.025, "inOut"],
              [click + ms(400), 1.01],
            ),
            opacity: fadeKeys(d, ms(300), ms(300)),
            rx: 6,
          },
        },
      ),
      // In from beyond the card's lower right corner, on the target 50 ms before the click (layer time).
      {
        id: "cursor",
        kind: "cursor",
        startUs: cursorStart,
        endUs: d,
        clicks: [click - cursorStart],
        size: 60,
        color: "#ffffff",
        transform: {
          x: keys([0, 0.55 * w, "inOut"], [click - cursorStart - ms(50), tx]),
          y: keys([0, 0.7 * h, "inOut"], [click - cursorStart - ms(50), ty]),
          opacity: keys([0, 0], [ms(200), 1]),
          z: 40,
        },
      },
    ];
    if (hasText(label)) {
      // Two lines at most inside its pill, the pill within the frame.
      const room = Math.min(900, 0.9 * units.w - 2 * (0.6 * 34 + 22));
      const fit = fitIn(p, label, { width: room, maxLines: 2, size: 34, minSize: 24 }, 600, 0);
      const reach = Math.max(0, units.w / 2 - 20 - fit.widest / 2 - (0.6 * fit.size + 22));
      layers.push(
        textLayer(p, "label", fit.text, {
          startUs: click,
          endUs: d,
          font: "body",
          tracking: 0,
          size: fit.size,
          weight: 600,
          color: "#ffffff",
          maxWidth: room,
          pill: { color: "#111114", padding: 22 },
          reveal: reveal("line", "pop", ms(350), 0, false),
          // Over the button, moved in as far as the pill needs to stay 20 units inside the frame.
          transform: { x: clamp(tx, -reach, reach), y: ty - 90, z: 50 },
        }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

export const logoEndTemplate: MotionTemplate = {
  id: "logo-end",
  label: "Logo end card",
  description: "The logo resolves in from a blur, with a tagline or link underneath.",
  fields: [
    { key: "logo", label: "Logo", type: "image" },
    { key: "tagline", label: "Tagline or link", type: "text" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, background: "light", tagline: "", seconds: 3 },
  build: (p, units) => {
    const d = templateDuration(p, 3);
    const tagline = textParam(p, "tagline");
    const withTagline = hasText(tagline);
    // The logo comes out of a blur and grows slowly; it does not leave, the graphic ends on it.
    const layers: unknown[] = [
      pictureLayer(
        "logo",
        pictureParam(p, "logo"),
        0,
        d,
        { width: 520, height: 220, radius: 0 },
        {
          fit: "contain",
          transform: {
            y: withTagline ? -40 : 0,
            scale: keys([0, 0.82, "expo"], [ms(900), 1, "linear"], [d, 1.03]),
            blur: keys([0, 18, "out"], [ms(700), 0]),
            opacity: keys([0, 0, "out"], [ms(500), 1]),
          },
        },
      ),
    ];
    if (withTagline) {
      const fitted = fitIn(
        p,
        tagline,
        { width: Math.min(1400, 0.9 * units.w), maxLines: 1, size: 40, minSize: 26 },
        500,
        0,
      );
      layers.push(
        textLayer(p, "tagline", fitted.text, {
          startUs: ms(650),
          endUs: d,
          size: fitted.size,
          weight: 500,
          font: "body",
          tracking: 0,
          maxWidth: Math.min(1400, 0.9 * units.w),
          reveal: reveal("line", "slide-up", ms(700), 0, false),
          transform: { y: 120, opacity: 0.8 },
        }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

/** The picture templates in menu order. */
export const pictureTemplates = [
  floatingCardTemplate,
  cardCarouselTemplate,
  bentoGridTemplate,
  phoneTemplate,
  browserScrollTemplate,
  zoomStackTemplate,
  cursorClickTemplate,
];
export const closingPictureTemplates = [logoEndTemplate];
