// The layers' planes: each kind of layer painted on its canvas (a text glyph by glyph where it can be) and
// made into meshes, and a text's canvas or quads drawn again for its reveal at a time.
import * as THREE from "three";
import type { SceneLayer, sceneUnits } from "@/foundations";
import type { GlyphPictures } from "./blur";
import {
  angledGradient,
  context,
  drawFitted,
  makeCanvas,
  maxSide,
  pictureSize,
  placeholder,
  roundRect,
  type Ctx,
  type Picture,
} from "./canvas2d";
import {
  countTextAt,
  neutralGlyph,
  revealStates,
  revealStyles,
  type GlyphState,
  type LayerState,
  type TextLayer,
} from "./evaluate";
import { blurPlace, GlyphMesh, glyphRegions, packShelves, type Box, type Ink } from "./glyphs";
import { layoutText } from "./textLayout";
import { changedBox, RegionUpload } from "./textUpload";
import {
  glyphPlace,
  leastBlur,
  measureGlyph,
  ownPicture,
  paintText,
  regionPad,
  type Painted,
  sameState,
  tabularWidth,
  textStyle,
  type Glyph,
} from "./textPaint";

type Layer<K extends SceneLayer["kind"]> = Extract<SceneLayer, { kind: K }>;
type Shadow = NonNullable<Layer<"shape">["shadow"]>;

/**
 * A text layer drawn glyph by glyph: each glyph's quad shows its part of the text at rest (`region` of the
 * node's canvas, drawn and uploaded once) or, while it is blurred, turned or moved sideways, its own
 * picture of the frame in its `slot` of the `pictures` texture.
 */
export type GlyphParts = {
  quads: GlyphMesh;
  /** Per glyph: its ink around its drawing point, its advance in units, its part of the rest picture. */
  ink: Ink[];
  advance: number[];
  regions: Box[];
  slots: ({ x: number; y: number; w: number; h: number } | null)[];
  pictures: THREE.DataTexture | null;
};

export type LayerNode = {
  layer: SceneLayer;
  group: THREE.Group;
  /** The layer's plane, or the quads of a text drawn glyph by glyph. */
  mesh: THREE.Mesh<THREE.BufferGeometry, THREE.MeshBasicMaterial | THREE.ShaderMaterial>;
  canvas: HTMLCanvasElement;
  texture: THREE.CanvasTexture;
  /** The plane's size in units, before any origin shift. */
  w: number;
  h: number;
  shadow?: THREE.Mesh<THREE.BufferGeometry, THREE.MeshBasicMaterial>;
  /**
   * The shadow's plane whole, and the same plane with a hole where the layer's picture is opaque: while the
   * layer is shown opaque and sharp the hole is covered anyway, so the shadow is drawn as the ring.
   */
  shadowShapes?: { whole: THREE.BufferGeometry; ring: THREE.BufferGeometry };
  ring?: THREE.Mesh<THREE.RingGeometry, THREE.MeshBasicMaterial>;
  base?: HTMLCanvasElement;
  blurDrawn?: number;
  scrollRatio?: number;
  glyphs?: Glyph[];
  units?: string[];
  lineCount?: number;
  lineHeight?: number;
  margin?: number;
  textScale?: number;
  countWidth?: number;
  /** What the text texture shows now, so an unchanged reveal is neither drawn nor uploaded again. */
  drawnKey?: string;
  /** What the text canvas was last painted with, so a new paint sends only the boxes that changed. */
  painted?: Painted[];
  parts?: GlyphParts;
};

/** What the layers are built and drawn with: the renderer's units, pictures, measuring context and WebGL. */
export type LayerKit = {
  units: ReturnType<typeof sceneUnits>;
  images: ReadonlyMap<string, Picture | null>;
  measure: Ctx;
  glyphPictures: GlyphPictures;
  gl: THREE.WebGLRenderer;
  /** Stands for the last scratch canvas as the source of a glyph picture's upload; never drawn itself. */
  scratchSource: THREE.Texture;
  /** Sends a changed box of a text canvas to its texture, with its mipmaps there. */
  regions: RegionUpload;
};

export function disposeMesh(
  m: THREE.Mesh<THREE.BufferGeometry, THREE.MeshBasicMaterial | THREE.ShaderMaterial> | undefined,
): void {
  if (!m) return;
  m.geometry.dispose();
  if (m.material instanceof THREE.MeshBasicMaterial) m.material.map?.dispose();
  m.material.dispose();
}

/** Texture pixels per unit: 1.4 times the frame's density, at most 4096 pixels a side. */
function texScale(kit: LayerKit, w: number, h: number): number {
  const s = kit.units.pxPerUnit * 1.4;
  return Math.max(w, h) * s > maxSide ? maxSide / Math.max(w, h) : s;
}

/** A layer's texture from its canvas: sRGB, mipmapped, filtered anisotropically for planes seen at a slant. */
function canvasTexture(canvas: HTMLCanvasElement): THREE.CanvasTexture {
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.anisotropy = 4;
  texture.generateMipmaps = true;
  texture.minFilter = THREE.LinearMipmapLinearFilter;
  return texture;
}

function plane(
  canvas: HTMLCanvasElement,
  w: number,
  h: number,
): { mesh: THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial>; texture: THREE.CanvasTexture } {
  const texture = canvasTexture(canvas);
  const material = new THREE.MeshBasicMaterial({
    map: texture,
    transparent: true,
    depthTest: false,
    depthWrite: false,
    toneMapped: false,
  });
  return { mesh: new THREE.Mesh(new THREE.PlaneGeometry(w, h), material), texture };
}

function shadowPlane(
  kit: LayerKit,
  w: number,
  h: number,
  radius: number,
  shadow: Shadow,
): THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial> {
  const a = 2.2 * shadow.blur;
  const canvas = makeCanvas((w + 2 * a) * kit.units.pxPerUnit, (h + 2 * a) * kit.units.pxPerUnit);
  const c = canvas.width / (w + 2 * a);
  const ctx = context(canvas);
  ctx.filter = `blur(${shadow.blur * c * 0.6}px)`;
  ctx.fillStyle = "#000000";
  roundRect(ctx, a * c, a * c, w * c, h * c, radius * c);
  ctx.fill();
  // Black at every alpha: decoding sRGB would change nothing but costs SwiftShader a table read per texel,
  // and the picture is a wide blur, which mipmaps would only blur again; without both the shadow is drawn
  // for about half what it cost.
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.NoColorSpace;
  texture.generateMipmaps = false;
  texture.minFilter = THREE.LinearFilter;
  const material = new THREE.MeshBasicMaterial({
    map: texture,
    transparent: true,
    depthTest: false,
    depthWrite: false,
    toneMapped: false,
    opacity: shadow.opacity,
  });
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(w + 2 * a, h + 2 * a), material);
  mesh.position.set(0, -shadow.y, -1);
  return mesh;
}

function layerNode(
  layer: SceneLayer,
  canvas: HTMLCanvasElement,
  w: number,
  h: number,
  extra: Partial<LayerNode> = {},
  made: Pick<LayerNode, "mesh" | "texture"> = plane(canvas, w, h),
): LayerNode {
  const { mesh, texture } = made;
  const group = new THREE.Group();
  const node: LayerNode = { layer, group, mesh, canvas, texture, w, h, ...extra };
  if (node.shadow) group.add(node.shadow);
  group.add(mesh);
  if (node.ring) group.add(node.ring);
  return node;
}

/**
 * The layer's shadow, if it has one, drawn from its canvas (the w × h plane; a scrolling picture's canvas is
 * the whole picture, every row of which may be shown).
 */
function withShadow(
  kit: LayerKit,
  w: number,
  h: number,
  radius: number,
  shadow: Shadow | undefined,
  canvas: HTMLCanvasElement,
): Partial<LayerNode> {
  if (!shadow) return {};
  const mesh = shadowPlane(kit, w, h, radius, shadow);
  const ring = shadowRing(mesh.geometry, w, h, radius, -mesh.position.y, canvas);
  return { shadow: mesh, ...(ring ? { shadowShapes: { whole: mesh.geometry, ring } } : {}) };
}

/**
 * The shadow's plane (centred `dy` units below the layer's centre) without the part under the layer's
 * opaque inside, or null when the layer's picture has no such part. The shadow there is always covered
 * while the layer is opaque, yet SwiftShader shades every one of its pixels: under a card that is most of
 * the shadow's surface and as much again as the card. The hole keeps away from the picture's edges, its
 * rounded corners and any pixel not fully opaque by a tenth of the layer's shorter side, so that the
 * texture's filtering there (mipmaps and anisotropy reach a few texels, more for a small or slanted plane)
 * reads opaque texels only and the layer's pixels over the hole stay opaque.
 */
function shadowRing(
  whole: THREE.PlaneGeometry,
  w: number,
  h: number,
  radius: number,
  dy: number,
  canvas: HTMLCanvasElement,
): THREE.BufferGeometry | null {
  const margin = 0.1 * Math.min(w, h);
  const inset = 0.3 * Math.min(Math.max(0, radius), Math.min(w, h) / 2) + margin;
  const kx = canvas.width / w;
  // A small layer saves little and its margin would hold only a few texels, within the filtering's reach.
  if (margin * kx < 16) return null;
  // The part of the canvas that must be opaque: the hole grown by half the margin, every row for a picture
  // that scrolls (its canvas is taller than the plane).
  const tall = canvas.height > Math.round(h * kx) + 1;
  const near = inset - margin / 2;
  const [cx0, cx1] = [Math.floor(near * kx), Math.ceil((w - near) * kx)];
  const [cy0, cy1] = tall ? [0, canvas.height] : [Math.floor(near * kx), Math.ceil((h - near) * kx)];
  if (cx1 - cx0 < 1 || cy1 - cy0 < 1 || !opaque(canvas, cx0, cy0, cx1 - cx0, cy1 - cy0)) return null;
  const { width: sw, height: sh } = whole.parameters;
  // In the shadow's own place: x across, y up; the layer's inside lies dy units higher.
  const [x0, x1] = [Math.max(-sw / 2, -w / 2 + inset), Math.min(sw / 2, w / 2 - inset)];
  const [y0, y1] = [Math.max(-sh / 2, -h / 2 + inset + dy), Math.min(sh / 2, h / 2 - inset + dy)];
  if (x1 <= x0 || y1 <= y0) return null;
  const [X0, X1, Y0, Y1] = [-sw / 2, sw / 2, -sh / 2, sh / 2];
  // The outer corners and the hole's, each side of the ring two triangles between them: every edge is
  // shared whole by the triangles on both sides of it, so no pixel along it is drawn twice or missed.
  const outer = [
    [X0, Y1],
    [X1, Y1],
    [X1, Y0],
    [X0, Y0],
  ];
  const inner = [
    [x0, y1],
    [x1, y1],
    [x1, y0],
    [x0, y0],
  ];
  const position: number[] = [];
  const uv: number[] = [];
  for (const [x, y] of [...outer, ...inner]) {
    position.push(x!, y!, 0);
    uv.push((x! - X0) / sw, (y! - Y0) / sh);
  }
  // Corners 0-3 outer and 4-7 inner, clockwise from the top left; the triangles wind as the plane's do.
  const index: number[] = [];
  for (let i = 0; i < 4; i++) {
    const j = (i + 1) % 4;
    index.push(i, 4 + i, j, j, 4 + i, 4 + j);
  }
  const ring = new THREE.BufferGeometry();
  ring.setIndex(index);
  ring.setAttribute("position", new THREE.Float32BufferAttribute(position, 3));
  ring.setAttribute("uv", new THREE.Float32BufferAttribute(uv, 2));
  return ring;
}

/** Whether every pixel of the canvas's rectangle is fully opaque. */
function opaque(canvas: HTMLCanvasElement, x: number, y: number, w: number, h: number): boolean {
  const data = context(canvas).getImageData(x, y, w, h).data;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return false;
  return true;
}

/**
 * Draws the shadow under an opaque, sharp layer as the ring around its inside (`shadowRing`), otherwise
 * whole: a layer that fades or is blurred lets the shadow through, and one shrunk below a tenth of its size
 * is filtered from mipmaps coarse enough to reach past the hole's margin (and saves nothing).
 */
export function fitShadow(node: LayerNode, s: Pick<LayerState, "opacity" | "scale" | "sx" | "sy">): void {
  const shapes = node.shadowShapes;
  if (!node.shadow || !shapes) return;
  const shown = Math.abs(s.scale) * Math.min(Math.abs(s.sx), Math.abs(s.sy));
  node.shadow.geometry = s.opacity >= 1 && !node.blurDrawn && shown >= 0.1 ? shapes.ring : shapes.whole;
}

export function buildNode(kit: LayerKit, layer: SceneLayer): LayerNode {
  switch (layer.kind) {
    case "text":
      return buildText(kit, layer);
    case "image":
      return layer.fit === "width" ? buildScrollingImage(kit, layer) : buildImage(kit, layer);
    case "shape":
      return buildShape(kit, layer);
    case "device":
      return buildDevice(kit, layer);
    case "cursor":
      return buildCursor(kit, layer);
  }
}

function buildCursor(kit: LayerKit, layer: Layer<"cursor">): LayerNode {
  const n = layer.size;
  const canvas = makeCanvas(n * texScale(kit, n, n), n * texScale(kit, n, n));
  const ctx = context(canvas);
  const cell = canvas.width / 24;
  const arrow = [
    [4, 2],
    [4, 19],
    [8.5, 15],
    [11.5, 21.5],
    [14.5, 20],
    [11.5, 13.8],
    [17.5, 13.8],
  ] as const;
  ctx.beginPath();
  arrow.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x * cell, y * cell) : ctx.lineTo(x * cell, y * cell)));
  ctx.closePath();
  ctx.save();
  ctx.shadowColor = "rgba(0,0,0,0.35)";
  ctx.shadowBlur = 2 * cell;
  ctx.shadowOffsetY = cell;
  ctx.strokeStyle = "rgba(0,0,0,0.85)";
  ctx.lineWidth = 1.4 * cell;
  ctx.lineJoin = "round";
  ctx.stroke();
  ctx.restore();
  ctx.fillStyle = layer.color;
  ctx.fill();
  const ring = new THREE.Mesh(
    new THREE.RingGeometry(0.42 * n, 0.5 * n, 48),
    new THREE.MeshBasicMaterial({
      color: 0xffffff,
      transparent: true,
      opacity: 0,
      depthTest: false,
      depthWrite: false,
      toneMapped: false,
    }),
  );
  const node = layerNode(layer, canvas, n, n, { ring });
  node.mesh.position.set(0.33 * n, -0.42 * n, 0);
  return node;
}

function buildImage(kit: LayerKit, layer: Layer<"image">): LayerNode {
  const s = texScale(kit, layer.width, layer.height);
  const base = makeCanvas(layer.width * s, layer.height * s);
  const ctx = context(base);
  const { width: bw, height: bh } = base;
  const k = bw / layer.width;
  ctx.save();
  roundRect(ctx, 0, 0, bw, bh, layer.radius * k);
  ctx.clip();
  const picture = kit.images.get(layer.assetId);
  if (picture) drawFitted(ctx, picture, 0, 0, bw, bh, layer.fit === "contain" ? "contain" : "cover");
  else placeholder(ctx, 0, 0, bw, bh);
  ctx.restore();
  if (layer.border) {
    const lw = Math.max(1, 2 * k);
    ctx.strokeStyle = layer.border;
    ctx.lineWidth = lw;
    roundRect(ctx, lw / 2, lw / 2, bw - lw, bh - lw, layer.radius * k - lw / 2);
    ctx.stroke();
  }
  const canvas = makeCanvas(bw, bh);
  context(canvas).drawImage(base, 0, 0);
  return layerNode(layer, canvas, layer.width, layer.height, {
    base,
    blurDrawn: 0,
    ...withShadow(kit, layer.width, layer.height, layer.radius, layer.shadow, canvas),
  });
}

function buildScrollingImage(kit: LayerKit, layer: Layer<"image">): LayerNode {
  const picture = kit.images.get(layer.assetId) ?? null;
  const { w: pw, h: ph } = picture ? pictureSize(picture) : { w: 1, h: 1 };
  const a = Math.max(layer.height, (layer.width * ph) / Math.max(1, pw));
  const s = texScale(kit, layer.width, a);
  const canvas = makeCanvas(layer.width * s, a * s);
  const ctx = context(canvas);
  if (picture) ctx.drawImage(picture, 0, 0, canvas.width, canvas.height);
  else placeholder(ctx, 0, 0, canvas.width, canvas.height);
  const d = a / layer.height;
  const node = layerNode(layer, canvas, layer.width, layer.height, {
    scrollRatio: d,
    ...withShadow(kit, layer.width, layer.height, layer.radius, layer.shadow, canvas),
  });
  node.texture.wrapT = THREE.RepeatWrapping;
  node.texture.repeat.set(1, 1 / d);
  node.texture.offset.set(0, 1 - 1 / d);
  return node;
}

function buildShape(kit: LayerKit, layer: Layer<"shape">): LayerNode {
  const s = texScale(kit, layer.width, layer.height);
  const canvas = makeCanvas(layer.width * s, layer.height * s);
  const ctx = context(canvas);
  const { width: cw, height: ch } = canvas;
  ctx.fillStyle = layer.fill2 ? angledGradient(ctx, cw, ch, layer.gradientAngle, layer.fill, layer.fill2) : layer.fill;
  roundRect(ctx, 0, 0, cw, ch, layer.radius * (cw / layer.width));
  ctx.fill();
  return layerNode(
    layer,
    canvas,
    layer.width,
    layer.height,
    withShadow(kit, layer.width, layer.height, layer.radius, layer.shadow, canvas),
  );
}

function buildDevice(kit: LayerKit, layer: Layer<"device">): LayerNode {
  const n = layer.width;
  const dh = n * { phone: 2.05, browser: 0.66, laptop: 0.68 }[layer.device];
  const s = texScale(kit, n, dh);
  const canvas = makeCanvas(n * s, dh * s);
  const ctx = context(canvas);
  const k = canvas.width / n;
  const u = (v: number) => v * k;
  let screen: { x: number; y: number; w: number; h: number; r: number };
  if (layer.device === "phone") {
    ctx.fillStyle = layer.frameColor;
    roundRect(ctx, 0, 0, u(n), u(dh), u(0.16 * n));
    ctx.fill();
    ctx.strokeStyle = "rgba(255,255,255,0.12)";
    ctx.lineWidth = Math.max(1, u(0.006 * n));
    ctx.stroke();
    const b = 0.04 * n;
    screen = { x: b, y: b, w: n - 2 * b, h: dh - 2 * b, r: 0.125 * n };
  } else if (layer.device === "browser") {
    ctx.fillStyle = "#f1f2f4";
    roundRect(ctx, 0, 0, u(n), u(dh), u(0.02 * n));
    ctx.fill();
    const e = 0.05 * n;
    ["#ff5f57", "#febc2e", "#28c840"].forEach((color, i) => {
      ctx.fillStyle = color;
      ctx.beginPath();
      ctx.arc(u([0.6, 1.05, 1.5][i]! * e), u(e / 2), u(0.14 * e), 0, 2 * Math.PI);
      ctx.fill();
    });
    screen = { x: 0, y: e, w: n, h: dh - e, r: 0 };
  } else {
    const t = 0.06 * dh;
    ctx.fillStyle = layer.frameColor;
    roundRect(ctx, u(0.06 * n), 0, u(0.88 * n), u(dh - t), u(0.02 * n));
    ctx.fill();
    ctx.fillStyle = "#c9ccd2";
    ctx.beginPath();
    ctx.moveTo(0, u(dh - t));
    ctx.lineTo(u(n), u(dh - t));
    ctx.lineTo(u(0.96 * n), u(dh));
    ctx.lineTo(u(0.04 * n), u(dh));
    ctx.closePath();
    ctx.fill();
    const inset = 0.018 * n;
    screen = { x: 0.06 * n + inset, y: inset, w: 0.88 * n - 2 * inset, h: dh - t - 2 * inset, r: 0.008 * n };
  }
  ctx.save();
  roundRect(ctx, u(screen.x), u(screen.y), u(screen.w), u(screen.h), u(screen.r));
  ctx.clip();
  const picture = kit.images.get(layer.screen);
  if (picture) drawFitted(ctx, picture, u(screen.x), u(screen.y), u(screen.w), u(screen.h), "cover");
  else placeholder(ctx, u(screen.x), u(screen.y), u(screen.w), u(screen.h));
  ctx.restore();
  if (layer.device === "phone") {
    ctx.fillStyle = layer.frameColor;
    roundRect(ctx, u((n - 0.28 * n) / 2), u(screen.y + 0.03 * n), u(0.28 * n), u(0.075 * n), u(0.04 * n));
    ctx.fill();
  }
  const radius = layer.device === "phone" ? 0.16 * n : 0.02 * n;
  return layerNode(layer, canvas, n, dh, withShadow(kit, n, dh, radius, layer.shadow, canvas));
}

function buildText(kit: LayerKit, layer: TextLayer): LayerNode {
  const m = kit.measure;
  textStyle(m, layer, 1);
  // A counter is laid out as it is painted, with tabular digits.
  const measure = layer.count ? (t: string) => tabularWidth(m, t) : (t: string) => m.measureText(t).width;
  const lineHeight = 1.12 * layer.size;
  const margin = 0.6 * layer.size + (layer.pill?.padding ?? 0);
  const { units, glyphs, lineCount, widest } = layoutText(layer, measure, margin);
  const w = widest + 2 * margin;
  const h = Math.max(1, lineCount) * lineHeight + 2 * margin;
  const s = texScale(kit, w, h);
  const canvas = makeCanvas(w * s, h * s);
  const extra: Partial<LayerNode> = {
    glyphs,
    units,
    lineCount,
    lineHeight,
    margin,
    textScale: canvas.width / w,
    ...(layer.count ? { countWidth: widest } : {}),
  };
  // A counter's text changes as it counts, and a pill lies under every glyph at the strongest glyph's
  // opacity: such text is drawn whole on its canvas whenever it changes. Any other is drawn glyph by glyph.
  if (!layer.count && !layer.pill) {
    const node = glyphNode(kit, layer, canvas, w, h, extra);
    if (node) return node;
  }
  return layerNode(layer, canvas, w, h, extra);
}

/**
 * A text drawn glyph by glyph. Its canvas holds the text at rest, drawn, uploaded and given its mipmaps
 * once, and split into one part per glyph (`glyphRegions`), so a glyph that fades or moves is its part
 * drawn at its opacity and place: at rest the parts give the very pixels the whole canvas would. A glyph
 * the reveal ever blurs gets a slot, as big as its largest blurred picture, in a texture of blurred
 * glyphs without mipmaps; while it is blurred, its picture of the frame is drawn into the slot alone.
 * Null when the slots do not fit one texture: the text is then drawn whole.
 */
function glyphNode(
  kit: LayerKit,
  layer: TextLayer,
  canvas: HTMLCanvasElement,
  w: number,
  h: number,
  extra: Partial<LayerNode>,
): LayerNode | null {
  const { width: cw, height: ch } = canvas;
  const k = extra.textScale ?? 1;
  const glyphs = extra.glyphs ?? [];
  const ctx = context(canvas);
  textStyle(ctx, layer, k);
  const ink: Ink[] = [];
  const advance: number[] = [];
  for (const g of glyphs) {
    const { width, ...box } = measureGlyph(ctx, g);
    ink.push(box);
    advance.push(width / k);
  }
  const shape = { layer, margin: extra.margin ?? 0, lineHeight: extra.lineHeight ?? layer.size, k };
  const boxes = glyphs.map((g, i) => {
    const at = glyphPlace(shape, g, neutralGlyph, advance[i]!);
    const y = Math.round(at.y);
    return {
      line: g.line,
      x0: at.x - ink[i]!.left,
      y0: y - ink[i]!.ascent,
      x1: at.x + ink[i]!.right,
      y1: y + ink[i]!.descent,
    };
  });
  const regions = glyphRegions(boxes, regionPad, cw, ch);
  // The largest picture each glyph's own states give, over the reveal's progress (the exit runs the same
  // states backwards), with a ring of one pixel and a little room.
  const style = layer.reveal ? revealStyles[layer.reveal.style] : null;
  const own = style
    ? Array.from({ length: 257 }, (_, j): GlyphState => ({ ...neutralGlyph, ...style(j / 256) })).filter(ownPicture)
    : [];
  const sizes = glyphs.map((g, i) => {
    let size = { w: 0, h: 0 };
    for (const st of own) {
      const at = glyphPlace(shape, g, st, advance[i]!);
      const place = blurPlace(ink[i]!, at.x, at.y, at.turn, st.blur > leastBlur ? at.radius : 0, cw, ch);
      if (place) size = { w: Math.max(size.w, place.sw + 4), h: Math.max(size.h, place.sh + 4) };
    }
    return size;
  });
  const packed = packShelves(sizes, maxSide);
  if (!packed) return null;
  let pictures: THREE.DataTexture | null = null;
  if (sizes.some((s) => s.w > 0)) {
    pictures = new THREE.DataTexture(new Uint8Array(packed.width * packed.height * 4), packed.width, packed.height);
    pictures.colorSpace = THREE.SRGBColorSpace;
    pictures.minFilter = THREE.LinearFilter;
    pictures.magFilter = THREE.LinearFilter;
    pictures.generateMipmaps = false;
    pictures.needsUpdate = true;
  }
  const slots = packed.places.map((p, i) => (p ? { ...p, ...sizes[i]! } : null));
  const states = (extra.units ?? [""]).map(() => ({ ...neutralGlyph }));
  paintText(
    ctx,
    { ...shape, w, glyphs, lineCount: extra.lineCount ?? 1, countWidth: undefined },
    states,
    null,
    kit.glyphPictures,
  );
  const texture = canvasTexture(canvas);
  const quads = new GlyphMesh(glyphs.length, { w, h, k, kv: ch / h }, texture, pictures);
  return layerNode(
    layer,
    canvas,
    w,
    h,
    { ...extra, parts: { quads, ink, advance, regions, slots, pictures } },
    { mesh: quads.mesh, texture },
  );
}

export function drawText(kit: LayerKit, node: LayerNode, t: number): void {
  const layer = node.layer as TextLayer;
  const states = revealStates(layer, t, node.units);
  const count = countTextAt(layer, t);
  const key = JSON.stringify([states, count]);
  if (key === node.drawnKey) return;
  node.drawnKey = key;
  const ctx = context(node.canvas);
  ctx.clearRect(0, 0, node.canvas.width, node.canvas.height);
  const painted = paintText(
    ctx,
    {
      layer,
      margin: node.margin ?? 0,
      lineHeight: node.lineHeight ?? layer.size,
      k: node.textScale ?? 1,
      w: node.w,
      glyphs: node.glyphs ?? [],
      lineCount: node.lineCount ?? 1,
      countWidth: node.countWidth,
    },
    states,
    count,
    kit.glyphPictures,
  );
  const before = node.painted;
  node.painted = painted;
  // Only what was drawn differently differs from the texture: send that box, unless it is most of the canvas.
  if (before) {
    const box = changedBox(before, painted);
    const { width: cw, height: ch } = node.canvas;
    if (!box) return;
    if ((box.x1 - box.x0) * (box.y1 - box.y0) < 0.5 * cw * ch && kit.regions.send(node.texture, node.canvas, box))
      return;
  }
  node.texture.needsUpdate = true;
}

/**
 * Sets the quads of a text drawn glyph by glyph for its states at `t`: a sharp glyph in place, or only
 * moved up or down, shows its part of the rest picture at its opacity; a blurred, turned or sideways
 * moved one is drawn alone on the scratch canvases and uploaded into its slot, and its quad shows the slot.
 */
export function drawGlyphs(kit: LayerKit, node: LayerNode, parts: GlyphParts, t: number): void {
  const layer = node.layer as TextLayer;
  const states = revealStates(layer, t, node.units);
  const key = JSON.stringify(states);
  if (key === node.drawnKey) return;
  node.drawnKey = key;
  const { width: cw, height: ch } = node.canvas;
  const shape = { layer, margin: node.margin ?? 0, lineHeight: node.lineHeight ?? layer.size, k: node.textScale ?? 1 };
  const glyphs = node.glyphs ?? [];
  // How a picture is cut into triangles changes SwiftShader's filtering by a few levels at sharp edges, so
  // while every glyph is sharp and in place, in one state, the rest picture is drawn whole by one quad:
  // the same pixels the whole canvas gave before any glyph moved.
  const first = states[glyphs[0]?.unit ?? 0] ?? states[0]!;
  if (
    first.blur <= leastBlur &&
    first.dx === 0 &&
    first.dy === 0 &&
    first.scale === 1 &&
    first.rot === 0 &&
    glyphs.every((g) => sameState(states[g.unit] ?? states[0]!, first))
  ) {
    const corners: [number, number][] = [
      [0, 0],
      [cw, 0],
      [0, ch],
      [cw, ch],
    ];
    glyphs.forEach((_, i) =>
      parts.quads.set(
        i,
        i > 0 || first.opacity <= 0.001
          ? null
          : { corners, uv: corners.map(([x, y]) => [x / cw, 1 - y / ch]), alpha: first.opacity, own: false },
      ),
    );
    parts.quads.update();
    return;
  }
  const style = kit.measure;
  textStyle(style, layer, shape.k);
  glyphs.forEach((g, i) => {
    const st: GlyphState = states[g.unit] ?? states[0]!;
    if (st.opacity <= 0.001) return parts.quads.set(i, null);
    const at = glyphPlace(shape, g, st, parts.advance[i]!);
    const slot = parts.slots[i];
    if (ownPicture(st) && slot && parts.pictures) {
      const fill = g.accent && layer.accentColor ? layer.accentColor : layer.color;
      const pic = kit.glyphPictures.picture(
        style,
        g.text,
        parts.ink[i]!,
        st.blur > leastBlur ? at : { ...at, radius: 0 },
        fill,
        cw,
        ch,
      );
      if (!pic) return parts.quads.set(i, null);
      const sw = Math.min(pic.sw, slot.w - 2);
      const sh = Math.min(pic.sh, slot.h - 2);
      kit.scratchSource.image = pic.canvas;
      kit.gl.copyTextureToTexture(
        kit.scratchSource,
        parts.pictures,
        new THREE.Box2(new THREE.Vector2(0, 0), new THREE.Vector2(sw + 2, sh + 2)),
        new THREE.Vector2(slot.x, slot.y),
      );
      const { width: bw, height: bh } = parts.pictures.image;
      const [x1, y1] = [pic.x0 + sw * pic.f, pic.y0 + sh * pic.f];
      const [u0, v0, u1, v1] = [(slot.x + 1) / bw, (slot.y + 1) / bh, (slot.x + 1 + sw) / bw, (slot.y + 1 + sh) / bh];
      return parts.quads.set(i, {
        corners: [
          [pic.x0, pic.y0],
          [x1, pic.y0],
          [pic.x0, y1],
          [x1, y1],
        ],
        uv: [
          [u0, v0],
          [u1, v0],
          [u0, v1],
          [u1, v1],
        ],
        alpha: st.opacity,
        own: true,
      });
    }
    // The canvas puts a sharp glyph's baseline on a whole pixel, so one that only moves up or down is its
    // rest picture moved by whole pixels (a turned glyph, or one moved sideways, has a picture of its own),
    // cut where it leaves the text's canvas.
    const dy = Math.round(at.y) - Math.round(glyphPlace(shape, g, neutralGlyph, parts.advance[i]!).y);
    const r = parts.regions[i]!;
    const y0 = Math.max(0, r.y0 + dy);
    const y1 = Math.min(ch, r.y1 + dy);
    if (y1 <= y0) return parts.quads.set(i, null);
    const [u0, u1, v0, v1] = [r.x0 / cw, r.x1 / cw, 1 - (y0 - dy) / ch, 1 - (y1 - dy) / ch];
    parts.quads.set(i, {
      corners: [
        [r.x0, y0],
        [r.x1, y0],
        [r.x0, y1],
        [r.x1, y1],
      ],
      uv: [
        [u0, v0],
        [u1, v0],
        [u0, v1],
        [u1, v1],
      ],
      alpha: st.opacity,
      own: false,
    });
  });
  parts.quads.update();
}
