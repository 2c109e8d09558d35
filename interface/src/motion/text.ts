// The templates built around words: headlines, flashed words, a counter, a feature list, a quote, a lower
// third, a notification, a chat and a countdown. Sizes and places are in scene units, times in microseconds.
import {
  accentParam,
  backgroundOptions,
  clamp,
  commonDefaults,
  commonFields,
  fitIn,
  fontField,
  hasText,
  isLight,
  keys,
  lineHeight,
  lineListParam,
  ms,
  numberParam,
  options,
  pictureLayer,
  reveal,
  shapeLayer,
  templateDuration,
  templateTextColor,
  templateWeight,
  textLayer,
  textParam,
  textStyleField,
  weightField,
  wordListParam,
  wrapScene,
  type MotionTemplate,
  type Reveal,
  type TemplateParams,
} from "./library";

/** Seconds of a number field, clamped, as whole microseconds. */
const secondsParam = (p: TemplateParams, key: string, fallback: number, lo: number, hi: number) =>
  Math.round(clamp(numberParam(p, key, fallback), lo, hi) * 1_000_000);

const headlineSizes: Readonly<Record<string, number>> = { m: 70, l: 100, xl: 140 };
const kineticStyles: readonly Reveal["style"][] = ["blur-up", "slide-up", "pop", "typewriter"];

export const kineticTitleTemplate: MotionTemplate = {
  id: "kinetic-title",
  label: "Kinetic title",
  description: "A headline that reveals word by word, with accent words in colour and an optional subtitle.",
  fields: [
    { key: "text", label: "Headline", type: "textarea" },
    { key: "emphasis", label: "Accent words", type: "text", hint: "Comma-separated, e.g. Books, audio" },
    { key: "subtitle", label: "Subtitle", type: "text" },
    {
      key: "style",
      label: "Reveal",
      type: "select",
      options: options(["blur-up", "Blur up"], ["slide-up", "Slide up"], ["pop", "Pop"], ["typewriter", "Typewriter"]),
    },
    {
      key: "size",
      label: "Size",
      type: "select",
      options: options(["m", "Medium"], ["l", "Large"], ["xl", "Extra large"]),
    },
    ...commonFields,
  ],
  defaults: {
    ...commonDefaults,
    text: "Turn books into audio",
    emphasis: "audio",
    subtitle: "",
    style: "blur-up",
    size: "l",
  },
  build: (p, units) => {
    const d = templateDuration(p, 4);
    const sizeKey = textParam(p, "size");
    const size = Object.hasOwn(headlineSizes, sizeKey) ? headlineSizes[sizeKey]! : 100;
    const asked = textParam(p, "style");
    const style = kineticStyles.find((s) => s === asked) ?? "blur-up";
    const typewriter = style === "typewriter";
    const subtitle = textParam(p, "subtitle");
    const withSubtitle = hasText(subtitle);
    const head = fitIn(
      p,
      textParam(p, "text", "Your headline"),
      { width: 0.84 * units.w, maxLines: 3, size, minSize: 0.5 * size },
      templateWeight(p, 700),
    );
    // With a subtitle, the headline grows upwards from where one line of it ends and the subtitle downwards
    // from where one line of it begins, so more lines push them apart instead of into each other.
    const layers = [
      textLayer(p, "headline", head.text, {
        startUs: 0,
        endUs: d,
        size: head.size,
        emphasis: wordListParam(p, "emphasis"),
        accentColor: accentParam(p),
        maxWidth: 0.84 * units.w,
        reveal: reveal(
          typewriter ? "letters" : "words",
          style,
          ms(typewriter ? 40 : 650),
          ms(typewriter ? 45 : 110),
          true,
        ),
        transform: {
          y: withSubtitle ? -0.45 * size - (head.height - lineHeight * size) / 2 : 0,
          scale: keys([0, 0.98, "linear"], [d, 1.04]),
        },
      }),
    ];
    if (withSubtitle) {
      const sub = fitIn(
        p,
        subtitle,
        { width: 0.7 * units.w, maxLines: 2, size: 0.42 * size, minSize: 0.25 * size },
        500,
        0,
      );
      layers.push(
        textLayer(p, "subtitle", sub.text, {
          startUs: ms(500),
          endUs: d,
          font: "body",
          tracking: 0,
          size: sub.size,
          weight: 500,
          maxWidth: 0.7 * units.w,
          reveal: reveal("line", "slide-up", ms(700), 0, true),
          transform: { y: 0.55 * size + (sub.height - lineHeight * 0.42 * size) / 2, opacity: 0.85 },
        }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

export const highlightTitleTemplate: MotionTemplate = {
  id: "highlight-title",
  label: "Highlight title",
  description: "A headline that rises in, then a thick marker sweeps under it.",
  fields: [
    { key: "text", label: "Headline", type: "textarea" },
    { key: "emphasis", label: "Accent words", type: "text" },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, text: "Edit at the speed of thought", emphasis: "thought", seconds: 3.5 },
  build: (p, units) => {
    const d = templateDuration(p, 3.5);
    const head = fitIn(
      p,
      textParam(p, "text", "Your headline"),
      { width: 0.84 * units.w, maxLines: 3, size: 96, minSize: 48 },
      templateWeight(p, 700),
    );
    const start = ms(500);
    const k = head.size / 96;
    // A marker under each line's lower half, as wide as the line's measured text: grown from the left, gone
    // exactly at the end.
    const markers = head.lines.map(({ width }, i) => {
      const g = Math.min(width, 0.84 * units.w);
      const centre = (i - (head.lines.length - 1) / 2) * lineHeight * head.size;
      return shapeLayer(
        i === 0 ? "marker" : `marker${i}`,
        start,
        d,
        { width: g + 28.8 * k, height: 40.32 * k, radius: 8 * k, fill: accentParam(p) },
        {
          origin: "left",
          transform: {
            x: -(g + 28.8 * k) / 2,
            y: centre + 17.28 * k,
            sx: keys([0, 0, "expo"], [ms(650), 1], [d - ms(800), 1, "in"], [d - ms(500), 0]),
            opacity: 0.32,
          },
        },
      );
    });
    const headline = textLayer(p, "headline", head.text, {
      startUs: 0,
      endUs: d,
      size: head.size,
      emphasis: wordListParam(p, "emphasis"),
      accentColor: accentParam(p),
      maxWidth: 0.84 * units.w,
      reveal: reveal("words", "slide-up", ms(650), ms(90), true),
    });
    return wrapScene(p, [...markers, headline], d);
  },
};

export const wordFlashTemplate: MotionTemplate = {
  id: "word-flash",
  label: "Word flash",
  description: "Big single words, one after another (great on the beat): Translate. Dub. Distribute.",
  fields: [
    { key: "words", label: "Words", type: "textarea", hint: "One per line" },
    fontField,
    weightField,
    textStyleField,
    {
      key: "interval",
      label: "Each word (s)",
      type: "number",
      min: 0.2,
      max: 3,
      step: 0.05,
      hint: "Set it to the beat, e.g. 0.5 at 120 BPM",
    },
    { key: "textColor", label: "Text colour", type: "color" },
    { key: "accent", label: "Accent colour", type: "color", hint: "Every other word" },
    { key: "background", label: "Background", type: "select", options: backgroundOptions },
  ],
  defaults: { ...commonDefaults, words: "Translate\nDub\nDistribute", interval: 0.6 },
  build: (p, units) => {
    const words = wordListParam(p, "words", "One\nTwo\nThree").slice(0, 20);
    const n = secondsParam(p, "interval", 0.6, 0.2, 3);
    const weight = templateWeight(p, 900);
    const layers = words.map((word, i) => {
      // Within the frame even as it grows by 8 %: a long word or phrase shrinks, then wraps.
      const fit = fitIn(p, word, { width: 0.86 * units.w, maxLines: 2, size: 180, minSize: 60 }, weight);
      return textLayer(p, `w${i}`, fit.text, {
        startUs: i * n,
        endUs: (i + 1) * n,
        font: "display",
        size: fit.size,
        weight,
        color: i % 2 === 1 ? accentParam(p) : templateTextColor(p),
        maxWidth: fit.lines.length > 1 ? 0.86 * units.w : 4000,
        reveal: reveal("line", "pop", Math.min(ms(260), Math.round(n / 2)), 0, false),
        // Gone before the hand-over, so no frame (or blur sub-frame) shows the last word over the next.
        transform: {
          scale: keys([0, 1, "linear"], [n, 1.08]),
          opacity: keys([0, 1], [n - ms(100), 1, "in"], [n - ms(40), 0]),
        },
      });
    });
    return wrapScene(p, layers, n * words.length);
  },
};

export const statCounterTemplate: MotionTemplate = {
  id: "stat-counter",
  label: "Stat counter",
  description: "A big number that counts up, with a label and an underline: 10,000+ creators.",
  fields: [
    { key: "value", label: "Number", type: "number", min: 0, max: 1_000_000_000, step: 1 },
    { key: "prefix", label: "Before (e.g. ₹, $)", type: "text" },
    { key: "suffix", label: "After (e.g. +, %, K)", type: "text" },
    { key: "label", label: "Label", type: "text" },
    ...commonFields,
  ],
  defaults: {
    ...commonDefaults,
    value: 10000,
    prefix: "",
    suffix: "+",
    label: "creators use it every day",
    seconds: 3.5,
  },
  build: (p, units) => {
    const d = templateDuration(p, 3.5);
    const value = numberParam(p, "value", 100);
    const label = textParam(p, "label");
    const withLabel = hasText(label);
    const weight = templateWeight(p, 800);
    // The number at its widest (its last value) within the frame: a long one is drawn smaller, never cut.
    const widest = `${textParam(p, "prefix")}${value.toLocaleString("en-US", { maximumFractionDigits: 0 })}${textParam(p, "suffix")}`;
    const number = fitIn(p, widest, { width: 0.88 * units.w, maxLines: 1, size: 210, minSize: 1 }, weight);
    const layers = [
      textLayer(p, "number", String(value), {
        startUs: 0,
        endUs: d,
        size: number.size,
        weight,
        font: "display",
        count: {
          from: 0,
          to: value,
          decimals: 0,
          prefix: textParam(p, "prefix"),
          suffix: textParam(p, "suffix"),
          delayUs: ms(150),
          durationUs: Math.min(ms(1800), d - ms(600)),
        },
        reveal: reveal("line", "scale-down", ms(700), 0, true),
        transform: { y: withLabel ? -60 : 0 },
      }),
      shapeLayer(
        "underline",
        ms(300),
        d,
        { width: 260, height: 12, radius: 6, fill: accentParam(p) },
        {
          transform: {
            y: withLabel ? 80 : 140,
            sx: keys([0, 0, "expo"], [ms(700), 1], [d - ms(600), 1, "in"], [d - ms(300), 0]),
          },
        },
      ),
    ];
    if (withLabel) {
      const fit = fitIn(p, label, { width: 0.8 * units.w, maxLines: 2, size: 46, minSize: 30 }, 500, 0);
      layers.push(
        textLayer(p, "label", fit.text, {
          startUs: ms(500),
          endUs: d,
          size: fit.size,
          weight: 500,
          font: "body",
          tracking: 0,
          maxWidth: 0.8 * units.w,
          reveal: reveal("words", "blur-up", ms(600), ms(60), true),
          transform: { y: 160 + (fit.height - lineHeight * 46) / 2 },
        }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

export const featureListTemplate: MotionTemplate = {
  id: "feature-list",
  label: "Feature list",
  description: "Up to 5 features, each ticking in one after another.",
  fields: [
    { key: "items", label: "Features", type: "textarea", hint: "One per line" },
    { key: "title", label: "Title", type: "text" },
    ...commonFields,
  ],
  defaults: {
    ...commonDefaults,
    items: "Cuts on the beat\nCaptions in Hinglish\nExports in 4K",
    title: "",
    seconds: 4.5,
  },
  build: (p, units) => {
    const d = templateDuration(p, 4.5);
    const items = lineListParam(p, "items", "One\nTwo\nThree").slice(0, 5);
    const title = textParam(p, "title");
    const withTitle = hasText(title);
    const first = (-(items.length - 1) * 120) / 2 + (withTitle ? 60 : 0);
    const weight = templateWeight(p, 600);
    // Every item on one line within the list's width (85 units of it are the tick), all at one size.
    const room = { width: 0.85 * units.w - 110, maxLines: 1 };
    const size = Math.min(58, ...items.map((item) => fitIn(p, item, { ...room, size: 58, minSize: 34 }, weight).size));
    const fitted = items.map((item) => fitIn(p, item, { ...room, size, minSize: size }, weight));
    const listWidth = Math.max(0, ...fitted.map((f) => f.widest)) + 110;
    const left = -Math.min(listWidth, 0.85 * units.w) / 2;
    const layers: unknown[] = [];
    if (withTitle) {
      const head = fitIn(
        p,
        title,
        { width: 0.85 * units.w, maxLines: 2, size: 70, minSize: 44 },
        templateWeight(p, 700),
      );
      layers.push(
        textLayer(p, "title", head.text, {
          startUs: 0,
          endUs: d,
          size: head.size,
          maxWidth: 0.85 * units.w,
          reveal: reveal("words", "blur-up", ms(600), ms(80), true),
          transform: { y: first - 150 - (head.height - lineHeight * 70) / 2 },
        }),
      );
    }
    items.forEach((_, r) => {
      const y = first + 120 * r;
      const start = ms(300) + r * ms(330);
      layers.push(
        shapeLayer(
          `dot${r}`,
          start,
          d,
          { width: 54, height: 54, radius: 27, fill: accentParam(p) },
          {
            transform: {
              x: left + 27,
              y,
              scale: keys([0, 0, "back"], [ms(450), 1]),
              opacity: keys([d - start - ms(300), 1], [d - start, 0]),
            },
          },
        ),
        textLayer(p, `tick${r}`, "✓", {
          startUs: start + ms(150),
          endUs: d,
          size: 34,
          weight: 800,
          font: "body",
          tracking: 0,
          color: "#ffffff",
          reveal: reveal("line", "pop", ms(300), 0, true),
          transform: { x: left + 27, y },
        }),
        // Less the text plane's margin (0.6 × size): the words begin 85 units right of the list's edge.
        textLayer(p, `item${r}`, fitted[r]!.text, {
          startUs: start + ms(100),
          endUs: d,
          size,
          weight,
          align: "left",
          origin: "left",
          maxWidth: 4000,
          reveal: reveal("words", "glide", ms(600), ms(60), true),
          transform: { x: left + 85 - 0.6 * size, y },
        }),
      );
    });
    return wrapScene(p, layers, d);
  },
};

export const quoteTemplate: MotionTemplate = {
  id: "quote",
  label: "Quote",
  description: "A testimonial: big quote marks, the words revealing, and who said it.",
  fields: [
    { key: "text", label: "Quote", type: "textarea" },
    { key: "author", label: "Who said it", type: "text" },
    ...commonFields,
  ],
  defaults: {
    ...commonDefaults,
    font: "playfair",
    text: "It cut my editing time in half.",
    author: "— A happy creator",
    seconds: 5,
  },
  build: (p, units) => {
    const d = templateDuration(p, 5);
    // The quote between the mark and the author, at most four lines; the author on one.
    const quote = fitIn(
      p,
      textParam(p, "text", "Your quote"),
      { width: 0.78 * units.w, maxLines: 4, size: 74, minSize: 40 },
      templateWeight(p, 600),
    );
    const author = fitIn(
      p,
      textParam(p, "author") || " ",
      { width: 0.78 * units.w, maxLines: 1, size: 38, minSize: 24 },
      500,
      0.04,
    );
    return wrapScene(
      p,
      [
        textLayer(p, "mark", "“", {
          startUs: 0,
          endUs: d,
          size: 320,
          weight: 700,
          color: accentParam(p),
          reveal: reveal("line", "pop", ms(500), 0, true),
          transform: { y: -230, opacity: 0.9 },
        }),
        textLayer(p, "quote", quote.text, {
          startUs: ms(300),
          endUs: d,
          size: quote.size,
          weight: templateWeight(p, 600),
          maxWidth: 0.78 * units.w,
          reveal: reveal("words", "blur-up", ms(700), ms(70), true),
          transform: { y: 0 },
        }),
        textLayer(p, "author", author.text, {
          startUs: ms(1200),
          endUs: d,
          size: author.size,
          maxWidth: 4000,
          weight: 500,
          font: "body",
          tracking: 0.04,
          reveal: reveal("line", "slide-up", ms(600), 0, true),
          transform: { y: 200, opacity: 0.75 },
        }),
      ],
      d,
    );
  },
};

export const lowerThirdTemplate: MotionTemplate = {
  id: "lower-third",
  label: "Lower third",
  description: "A name and role bar that slides in at the bottom left (interviews, speakers, credits).",
  fields: [{ key: "name", label: "Name", type: "text" }, { key: "role", label: "Role", type: "text" }, ...commonFields],
  defaults: { ...commonDefaults, name: "Your Name", role: "Founder, Talvor", seconds: 4 },
  build: (p, units) => {
    const d = templateDuration(p, 4);
    const x = -units.w / 2 + 90;
    const y = units.h / 2 - 200;
    const name = textParam(p, "name", "Name");
    const role = textParam(p, "role");
    const light = isLight(p);
    // The card grows with its texts up to 90 units short of the frame's right edge; each text on one line.
    const room = units.w - 180 - 120;
    const nameFit = fitIn(p, name, { width: room, maxLines: 1, size: 58, minSize: 32 }, templateWeight(p, 700));
    const roleFit = fitIn(p, role || " ", { width: room, maxLines: 1, size: 34, minSize: 22 }, 500, 0);
    const card = Math.max(nameFit.widest, roleFit.widest) + 120;
    // The texts are gone before the card starts to shrink, so none pokes out of it.
    const textEnd = d - ms(450);
    // The name and role colours follow the card (and so the background), not the text colour.
    return wrapScene(
      p,
      [
        shapeLayer(
          "card",
          0,
          d,
          { width: card, height: 150, radius: 12, fill: light ? "#ffffff" : "#111114" },
          {
            origin: "left",
            shadow: { blur: 40, opacity: 0.25, y: 16 },
            transform: { x, y, sx: keys([0, 0, "expo"], [ms(550), 1], [d - ms(450), 1, "in"], [d, 0]) },
          },
        ),
        shapeLayer(
          "bar",
          0,
          d,
          { width: 10, height: 150, radius: 3, fill: accentParam(p) },
          {
            origin: "left",
            transform: { x, y, sy: keys([0, 0, "expo"], [ms(400), 1], [d - ms(300), 1, "in"], [d, 0]) },
          },
        ),
        // Both texts begin 40 units right of the card's edge, less their planes' margins (0.6 × size).
        textLayer(p, "name", nameFit.text, {
          startUs: ms(250),
          endUs: Math.max(ms(250) + ms(100), textEnd),
          size: nameFit.size,
          align: "left",
          origin: "left",
          maxWidth: 4000,
          color: light ? "#111114" : "#ffffff",
          reveal: reveal("words", "glide", ms(600), ms(70), true),
          transform: { x: x + 40 - 0.6 * nameFit.size, y: y - 26 },
        }),
        textLayer(p, "role", roleFit.text, {
          startUs: ms(420),
          endUs: Math.max(ms(420) + ms(100), textEnd),
          size: roleFit.size,
          maxWidth: 4000,
          weight: 500,
          font: "body",
          tracking: 0,
          align: "left",
          origin: "left",
          color: light ? "#5b6170" : "#b8bcc6",
          reveal: reveal("line", "slide-up", ms(600), 0, true),
          transform: { x: x + 40 - 0.6 * roleFit.size, y: y + 34 },
        }),
      ],
      d,
    );
  },
};

export const notificationTemplate: MotionTemplate = {
  id: "notification",
  label: "Notification",
  description: "A phone-style notification that drops in from the top, then slides away.",
  fields: [
    { key: "app", label: "App name", type: "text" },
    { key: "title", label: "Title", type: "text" },
    { key: "message", label: "Message", type: "text" },
    { key: "icon", label: "App icon", type: "image" },
    ...commonFields,
  ],
  defaults: {
    ...commonDefaults,
    app: "Zuv",
    title: "Your reel is ready",
    message: "Exported in 4K · 0:24",
    seconds: 3.5,
  },
  build: (p, units) => {
    const d = templateDuration(p, 3.5);
    const card = Math.min(0.86 * units.w, 820);
    const rest = -units.h / 2 + 150;
    const above = -units.h / 2 - 200;
    const left = -card / 2;
    // Every piece drops in from above the frame with an overshoot, rests, and goes back up with the card.
    const motion = (dy: number, x: number) => ({
      x,
      y: keys([0, above + dy, "back"], [ms(650), rest + dy], [d - ms(500), rest + dy, "in"], [d, above + dy]),
    });
    const span = { startUs: 0, endUs: d };
    const icon = textParam(p, "icon");
    const iconBox = { width: 84, height: 84, radius: 20 };
    const iconLayer = icon
      ? pictureLayer("icon", icon, 0, d, iconBox, { transform: motion(0, left + 70) })
      : shapeLayer(
          "icon",
          0,
          d,
          { ...iconBox, fill: accentParam(p) },
          { fill2: "#111114", gradientAngle: 135, transform: motion(0, left + 70) },
        );
    // The texts begin 130 units right of the card's edge, less their planes' margins (0.6 × size).
    // Each on one line within the card (40 units short of its right edge), smaller or cut when long.
    const line = (
      id: string,
      text: string,
      size: number,
      dy: number,
      style: { weight: number; tracking?: number } & Record<string, unknown>,
    ) => {
      const fit = fitIn(
        p,
        text || " ",
        { width: card - 170, maxLines: 1, size, minSize: 0.7 * size },
        style.weight,
        style.tracking ?? -0.02,
      );
      return textLayer(p, id, fit.text, {
        ...span,
        size: fit.size,
        align: "left",
        origin: "left",
        maxWidth: 4000,
        ...style,
        transform: motion(dy, left + 130 - 0.6 * fit.size),
      });
    };
    return wrapScene(
      p,
      [
        shapeLayer(
          "card",
          0,
          d,
          { width: card, height: 170, radius: 36, fill: "#ffffff" },
          { shadow: { blur: 50, opacity: 0.22, y: 20 }, transform: motion(0, 0) },
        ),
        iconLayer,
        line("app", textParam(p, "app"), 24, -44, { weight: 600, font: "body", tracking: 0.04, color: "#8a8f9c" }),
        line("title", textParam(p, "title"), 36, -4, { weight: 700, color: "#111114" }),
        line("message", textParam(p, "message"), 30, 40, { weight: 400, font: "body", tracking: 0, color: "#3c4150" }),
      ],
      d,
    );
  },
};

export const chatBubblesTemplate: MotionTemplate = {
  id: "chat-bubbles",
  label: "Chat bubbles",
  description: "A chat that types itself: messages pop in one after another, left and right.",
  fields: [
    {
      key: "messages",
      label: "Messages",
      type: "textarea",
      hint: "One per line; start a line with > for the reply side",
    },
    ...commonFields,
  ],
  defaults: {
    ...commonDefaults,
    background: "light",
    messages: "Can you cut this into a reel?\n> Done. 24 s, on the beat.\nAdd captions too?\n> Added, in Hinglish.",
    seconds: 5,
  },
  build: (p, units) => {
    const d = templateDuration(p, 5);
    const lines = lineListParam(p, "messages", "Hi").slice(0, 6);
    const step = Math.min(ms(900), (d - ms(800)) / Math.max(1, lines.length));
    const light = isLight(p);
    const messages = lines.map((line) => {
      const replySide = line.startsWith(">");
      return { replySide, text: replySide ? line.slice(1).trim() : line };
    });
    // Each message wrapped inside its bubble (at most three lines, fewer when the chat would not fit the
    // frame's height); the bubbles stack 28 units apart, the whole chat centred.
    const gap = 28;
    let fitted: ReturnType<typeof fitIn>[] = [];
    let heights: number[] = [];
    for (const maxLines of [3, 2, 1]) {
      fitted = messages.map((m) =>
        fitIn(p, m.text, { width: 0.72 * units.w - 70, maxLines, size: 40, minSize: 28 }, 500, 0),
      );
      heights = fitted.map((f) => f.height + 84 - lineHeight * 40);
      if (heights.reduce((a, h) => a + h + gap, -gap) <= 0.9 * units.h) break;
    }
    const total = heights.reduce((a, h) => a + h + gap, -gap);
    const layers = messages.flatMap(({ replySide }, s) => {
      const fit = fitted[s]!;
      const width = Math.min(fit.widest + 70, 0.72 * units.w);
      const height = heights[s]!;
      const start = ms(200) + Math.round(s * step);
      const centre = (replySide ? 1 : -1) * (0.42 * units.w - width / 2);
      const y = -total / 2 + heights.slice(0, s).reduce((a, h) => a + h + gap, 0) + height / 2;
      // Each bubble grows out from its outer edge: replies at the right, the other side at the left.
      return [
        shapeLayer(
          `bubble${s}`,
          start,
          d,
          { width, height, radius: 42, fill: replySide ? accentParam(p) : light ? "#e9ebef" : "#26262b" },
          {
            origin: replySide ? "right" : "left",
            transform: {
              x: replySide ? centre + width / 2 : centre - width / 2,
              y,
              scale: keys([0, 0.7, "back"], [ms(450), 1]),
              opacity: keys([0, 0, "out"], [ms(200), 1], [d - start - ms(300), 1, "in"], [d - start, 0]),
            },
          },
        ),
        textLayer(p, `msg${s}`, fit.text, {
          startUs: start + ms(100),
          endUs: d,
          size: fit.size,
          weight: 500,
          font: "body",
          tracking: 0,
          color: replySide ? "#ffffff" : templateTextColor(p),
          maxWidth: fit.lines.length > 1 ? width - 70 : 4000,
          transform: {
            x: centre,
            y,
            opacity: keys([0, 0], [ms(200), 1], [d - start - ms(400), 1, "in"], [d - start - ms(100), 0]),
          },
        }),
      ];
    });
    return wrapScene(p, layers, d);
  },
};

export const countdownTemplate: MotionTemplate = {
  id: "countdown",
  label: "Countdown",
  description: "3 · 2 · 1, each number slamming in, then a final word (launches, reveals).",
  fields: [
    { key: "from", label: "Count from", type: "number", min: 1, max: 10, step: 1 },
    { key: "word", label: "Final word", type: "text" },
    { key: "interval", label: "Each number (s)", type: "number", min: 0.3, max: 2, step: 0.05 },
    ...commonFields,
  ],
  defaults: { ...commonDefaults, from: 3, word: "Launch", interval: 0.7 },
  build: (p, units) => {
    const count = Math.round(clamp(numberParam(p, "from", 3), 1, 10));
    const n = secondsParam(p, "interval", 0.7, 0.3, 2);
    const word = textParam(p, "word");
    const withWord = hasText(word);
    const d = n * count + (withWord ? 2 * n : 0);
    const layers: unknown[] = [];
    for (let r = 0; r < count; r++) {
      const span = { startUs: r * n, endUs: (r + 1) * n };
      layers.push(
        shapeLayer(
          `ring${r}`,
          span.startUs,
          span.endUs,
          { width: 420, height: 420, radius: 210, fill: accentParam(p) },
          {
            transform: { scale: keys([0, 0.4, "expo"], [n, 1.25]), opacity: keys([0, 0.35], [n, 0]) },
          },
        ),
        textLayer(p, `n${r}`, String(count - r), {
          ...span,
          size: 320,
          weight: templateWeight(p, 900),
          font: "display",
          reveal: reveal("line", "scale-down", Math.round(0.45 * n), 0, false),
          transform: { opacity: keys([n - ms(80), 1], [n, 0]) },
        }),
      );
    }
    if (withWord) {
      const fit = fitIn(
        p,
        word,
        { width: 0.88 * units.w, maxLines: 1, size: 170, minSize: 60 },
        templateWeight(p, 900),
      );
      layers.push(
        // Its first letters already falling as the last number goes, so no frame between them is empty.
        textLayer(p, "word", fit.text, {
          startUs: count * n - ms(60),
          endUs: d,
          size: fit.size,
          maxWidth: 4000,
          weight: templateWeight(p, 900),
          font: "display",
          color: accentParam(p),
          reveal: reveal("letters", "drop", ms(500), ms(50), true),
        }),
      );
    }
    return wrapScene(p, layers, d);
  },
};

/** The text templates in menu order (the notification, chat and countdown come after the picture templates). */
export const leadingTextTemplates = [
  kineticTitleTemplate,
  highlightTitleTemplate,
  wordFlashTemplate,
  statCounterTemplate,
  featureListTemplate,
  quoteTemplate,
  lowerThirdTemplate,
];
export const trailingTextTemplates = [notificationTemplate, chatBubblesTemplate, countdownTemplate];
