// Draws a motion scene: every layer is a flat plane in 3-D space, textured with a picture drawn by the 2-D
// canvas API, seen by a perspective camera, over the scene's background (painted by the 2-D canvas once per
// scene and size, still whatever the camera does). WebGL draws the layers alone over nothing; each frame is
// read back once, turned the right way up, laid over the background's pixels (or, without one, turned into
// straight alpha) and put on the 2-D output canvas; those pixels are the frames the export sends to the
// backend.
//
// A renderer holds a WebGL context until `dispose`; browsers keep only a few, dropping the oldest (perhaps
// the preview's) when more are made, so every caller disposes in a `finally`.
import * as THREE from "three";
import {
  type FontId,
  clampFontWeight,
  fontStack,
  sceneUnits,
  type MotionScene,
  type SceneBackground,
  type SceneLayer,
} from "@/foundations";
import {
  cameraAt,
  countTextAt,
  cursorAt,
  isEmphasised,
  layerStateAt,
  layoutWords,
  neutralGlyph,
  revealStates,
  revealStyles,
  revealUnits,
  scrollAt,
  type GlyphState,
  type TextLayer,
} from "./evaluate";
import { blurPlace, GlyphMesh, glyphRegions, packShelves, type Box, type GlyphTurn, type Ink } from "./glyphs";

export type Picture = ImageBitmap | HTMLImageElement | HTMLCanvasElement | OffscreenCanvas;
export type LoadImage = (assetId: string) => Promise<Picture | null>;
export type RendererOptions = { width: number; height: number; fps: number; loadImage: LoadImage };
export type RenderOptions = { motionBlur?: boolean };

type Layer<K extends SceneLayer["kind"]> = Extract<SceneLayer, { kind: K }>;
type Shadow = NonNullable<Layer<"shape">["shadow"]>;
type Ctx = CanvasRenderingContext2D;

export type Glyph = { text: string; unit: number; x: number; line: number; accent: boolean };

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
  shadow?: THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial>;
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
  parts?: GlyphParts;
};

const maxSide = 4096;
const loadLimitMs = 6000;
const deg = Math.PI / 180;
/** How far past its ink a glyph's part of the rest picture reaches: the mipmaps' reach when text is drawn small. */
const regionPad = 16;
/** The least blur, in units of the text's size, that a glyph is blurred by; below it the glyph is sharp. */
const leastBlur = 0.005;

function makeCanvas(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = Math.min(maxSide, Math.max(1, Math.round(w)));
  c.height = Math.min(maxSide, Math.max(1, Math.round(h)));
  return c;
}

function context(c: HTMLCanvasElement): Ctx {
  const ctx = c.getContext("2d");
  if (!ctx) throw new Error("This window can't draw on a canvas");
  return ctx;
}

function turnGlyph(ctx: Ctx, t: GlyphTurn): void {
  ctx.translate(t.x, t.y);
  ctx.rotate(t.rot);
  ctx.scale(t.scale, t.scale);
  ctx.translate(-t.x, -t.y);
}

/**
 * Draws a glyph on a canvas whose pixel (0, 0) is the text canvas's (ox, oy), in the font of `style` (a
 * context the text's style is set on), turned as its place says.
 */
function fillGlyph(ctx: Ctx, ox: number, oy: number, style: Ctx, text: string, fill: string, at: { x: number; y: number; turn: GlyphTurn | null }): void {
  ctx.translate(-ox, -oy);
  if (at.turn) turnGlyph(ctx, at.turn);
  ctx.font = style.font;
  ctx.letterSpacing = style.letterSpacing;
  ctx.textBaseline = "alphabetic";
  ctx.fillStyle = fill;
  ctx.fillText(text, at.x, at.y);
}

/** What places a text's glyphs on its canvas: the layer, its margin and line height in units, its pixels a unit. */
type TextShape = { layer: TextLayer; margin: number; lineHeight: number; k: number };

/**
 * Where a glyph in a state is drawn on its text's canvas (its baseline's start, in pixels), how it is
 * turned and how far it is blurred; `width` is its advance in units.
 */
function glyphPlace(text: TextShape, g: Glyph, st: GlyphState, width: number): { x: number; y: number; turn: GlyphTurn | null; radius: number } {
  const { layer, k } = text;
  const x = g.x + st.dx * layer.size;
  const y = text.margin + g.line * text.lineHeight + 0.9 * layer.size + st.dy * layer.size;
  const turn = st.scale !== 1 || st.rot !== 0 ? { x: (x + width / 2) * k, y: (y - 0.35 * layer.size) * k, rot: st.rot * deg, scale: st.scale } : null;
  return { x: x * k, y: y * k, turn, radius: st.blur * layer.size * k };
}

/**
 * Whether a glyph drawn glyph by glyph is drawn on its own this frame rather than from the rest picture: when
 * blurred, turned or moved sideways (the canvas places a sharp glyph sideways at a quarter of a pixel).
 */
function ownPicture(st: GlyphState): boolean {
  return st.blur > leastBlur || st.scale !== 1 || st.rot !== 0 || st.dx !== 0;
}

function sameState(a: GlyphState, b: GlyphState): boolean {
  return a.opacity === b.opacity && a.dx === b.dx && a.dy === b.dy && a.blur === b.blur && a.scale === b.scale && a.rot === b.rot;
}

function roundRect(ctx: Ctx, x: number, y: number, w: number, h: number, radius: number): void {
  const r = Math.min(Math.max(0, radius), Math.min(w, h) / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function pictureSize(p: Picture): { w: number; h: number } {
  if ("naturalWidth" in p) return { w: p.naturalWidth || p.width, h: p.naturalHeight || p.height };
  return { w: p.width, h: p.height };
}

/** Draws a picture scaled to cover or fit the box, centred in it. */
function drawFitted(ctx: Ctx, p: Picture, x: number, y: number, w: number, h: number, fit: "cover" | "contain"): void {
  const { w: pw, h: ph } = pictureSize(p);
  if (pw <= 0 || ph <= 0) return;
  const s = fit === "cover" ? Math.max(w / pw, h / ph) : Math.min(w / pw, h / ph);
  ctx.drawImage(p, x + (w - pw * s) / 2, y + (h - ph * s) / 2, pw * s, ph * s);
}

function placeholder(ctx: Ctx, x: number, y: number, w: number, h: number): void {
  const g = ctx.createLinearGradient(x, y, x + w, y + h);
  g.addColorStop(0, "#d9dce3");
  g.addColorStop(1, "#c4c8d1");
  ctx.fillStyle = g;
  ctx.fillRect(x, y, w, h);
}

/** A linear gradient along `angle` degrees (0 left to right, 90 top to bottom) through the box's centre, spanning its diagonal. */
function angledGradient(ctx: Ctx, w: number, h: number, angle: number, from: string, to: string): CanvasGradient {
  const half = Math.hypot(w, h) / 2;
  const dx = Math.cos(angle * deg) * half;
  const dy = Math.sin(angle * deg) * half;
  const g = ctx.createLinearGradient(w / 2 - dx, h / 2 - dy, w / 2 + dx, h / 2 + dy);
  g.addColorStop(0, from);
  g.addColorStop(1, to);
  return g;
}

function layerFamily(layer: TextLayer): FontId {
  return layer.family ?? (layer.font === "body" ? "plex" : "archivo");
}

/** The CSS font of a text layer at a pixel size. */
export function layerFont(layer: TextLayer, px: number): string {
  const family = layerFamily(layer);
  return `${clampFontWeight(family, layer.weight)} ${px}px ${fontStack(family)}`;
}

function withLimit<T>(p: Promise<T>, fallback: T): Promise<T> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), loadLimitMs);
    p.then(
      (v) => resolve(v),
      () => resolve(fallback),
    ).finally(() => clearTimeout(timer));
  });
}

function disposeMesh(m: THREE.Mesh<THREE.BufferGeometry, THREE.MeshBasicMaterial | THREE.ShaderMaterial> | undefined): void {
  if (!m) return;
  m.geometry.dispose();
  if (m.material instanceof THREE.MeshBasicMaterial) m.material.map?.dispose();
  m.material.dispose();
}

/** Copies RGBA rows from bottom-to-top order into top-to-bottom order. */
function flipRows(src: Uint8Array, dst: Uint8ClampedArray, w: number, h: number): void {
  const to = new Uint8Array(dst.buffer, dst.byteOffset, dst.byteLength);
  const row = w * 4;
  for (let y = 0; y < h; y++) to.set(src.subarray((h - 1 - y) * row, (h - y) * row), y * row);
}

/**
 * Lays premultiplied RGBA over an opaque background of the same size in place (both rows from the top):
 * where nothing was drawn the background shows, where an opaque layer was drawn it stays, and between them
 * the layers' colour gets the background's share left over, so every pixel ends up opaque.
 */
function overBackground(px: Uint8ClampedArray, bg: Uint8ClampedArray): void {
  const px32 = new Uint32Array(px.buffer, px.byteOffset, px.byteLength >> 2);
  const bg32 = new Uint32Array(bg.buffer, bg.byteOffset, bg.byteLength >> 2);
  for (let i = 0, p = 3; i < px32.length; i++, p += 4) {
    const a = px[p]!;
    if (a === 255) continue;
    if (a === 0) {
      px32[i] = bg32[i]!;
      continue;
    }
    const rest = (255 - a) / 255;
    px[p - 3] = px[p - 3]! + bg[p - 3]! * rest;
    px[p - 2] = px[p - 2]! + bg[p - 2]! * rest;
    px[p - 1] = px[p - 1]! + bg[p - 1]! * rest;
    px[p] = 255;
  }
}

/** Turns premultiplied RGBA into straight RGBA in place; opaque and empty pixels stay as they are. */
function unpremultiply(px: Uint8ClampedArray): void {
  for (let i = 3; i < px.length; i += 4) {
    const a = px[i]!;
    if (a === 255 || a === 0) continue;
    const k = 255 / a;
    px[i - 3] = px[i - 3]! * k;
    px[i - 2] = px[i - 2]! * k;
    px[i - 1] = px[i - 1]! * k;
  }
}

export class MotionRenderer {
  width = 2;
  height = 2;
  readonly fps: number;
  readonly loadImage: LoadImage;
  readonly glCanvas: HTMLCanvasElement;
  readonly gl: THREE.WebGLRenderer;
  readonly canvas: HTMLCanvasElement;
  readonly acc: HTMLCanvasElement;
  readonly camera: THREE.PerspectiveCamera;
  readonly three = new THREE.Scene();
  nodes: LayerNode[] = [];
  scene: MotionScene | null = null;
  readonly images = new Map<string, Picture | null>();
  loading: Promise<void> = Promise.resolve();
  cameraZ = 1000;
  private out: Ctx;
  /** The frame `pixels()` answers: the renderer's own, written again by every render. */
  private image: ImageData | null = null;
  /** The scene's background at the output size, rows from the top (null without one). */
  private background: Uint8ClampedArray | null = null;
  private readBuffer: Uint8Array | null = null;
  private sumBuffer: Uint16Array | null = null;
  private measureCtx: Ctx;
  private scratches: Ctx[] = [];
  /** Stands for the last scratch canvas as the source of a glyph picture's upload; never drawn itself. */
  private readonly scratchSource = new THREE.Texture();
  private disposed = false;
  private lost = false;
  private onLost = (e: Event) => {
    e.preventDefault();
    this.lost = true;
  };

  constructor({ width, height, fps, loadImage }: RendererOptions) {
    this.fps = fps;
    this.loadImage = loadImage;
    this.glCanvas = document.createElement("canvas");
    this.glCanvas.addEventListener("webglcontextlost", this.onLost);
    // Nothing tests depth (later layers cover earlier ones), so the context has no depth buffer to clear.
    this.gl = new THREE.WebGLRenderer({ canvas: this.glCanvas, alpha: true, antialias: true, depth: false, preserveDrawingBuffer: true, premultipliedAlpha: true });
    try {
      this.gl.setPixelRatio(1);
      this.gl.setClearColor(0x000000, 0);
      this.gl.outputColorSpace = THREE.SRGBColorSpace;
      this.canvas = document.createElement("canvas");
      const out = this.canvas.getContext("2d", { willReadFrequently: true });
      if (!out) throw new Error("This window can't draw on a canvas");
      this.out = out;
      this.acc = document.createElement("canvas");
      this.measureCtx = context(makeCanvas(1, 1));
      this.camera = new THREE.PerspectiveCamera(30, 1, 1, 100_000);
      this.resize(width, height);
    } catch (e) {
      this.releaseContext();
      throw e;
    }
  }

  get units() {
    return sceneUnits(this.width, this.height);
  }

  resize(width: number, height: number): void {
    this.width = Math.max(2, Math.round(width));
    this.height = Math.max(2, Math.round(height));
    this.gl.setSize(this.width, this.height, false);
    for (const c of [this.canvas, this.acc]) {
      c.width = this.width;
      c.height = this.height;
    }
    this.camera.aspect = this.width / this.height;
    this.cameraZ = this.units.h / 2 / Math.tan(15 * deg);
    this.camera.position.set(0, 0, this.cameraZ);
    this.camera.rotation.set(0, 0, 0);
    this.camera.updateProjectionMatrix();
    if (this.scene) this.build();
  }

  setScene(scene: MotionScene): void {
    this.scene = scene;
    this.loading = this.loadAssets(scene).then(() => {
      if (!this.disposed) this.build();
    });
  }

  ready(): Promise<void> {
    return this.loading;
  }

  async loadAssets(scene: MotionScene): Promise<void> {
    const ids = new Set<string>();
    for (const l of scene.layers) {
      const id = l.kind === "image" ? l.assetId : l.kind === "device" ? l.screen : null;
      if (id !== null && !this.images.has(id)) ids.add(id);
    }
    const fontsToLoad = new Set(scene.layers.filter((l): l is TextLayer => l.kind === "text").map((l) => layerFont(l, 40)));
    await Promise.all([
      ...[...ids].map(async (id) => {
        const p = await withLimit(
          Promise.resolve().then(() => this.loadImage(id)),
          null,
        );
        this.images.set(id, p);
      }),
      ...[...fontsToLoad].map((f) => withLimit(document.fonts.load(f).then(() => undefined), undefined)),
    ]);
  }

  clear(): void {
    for (const n of this.nodes) {
      disposeMesh(n.mesh);
      if (n.parts) {
        n.texture.dispose();
        n.parts.pictures?.dispose();
      }
      disposeMesh(n.shadow);
      disposeMesh(n.ring);
      this.three.remove(n.group);
    }
    this.nodes = [];
  }

  build(): void {
    this.clear();
    this.buildBackground();
    const scene = this.scene;
    if (!scene) return;
    scene.layers.forEach((layer, i) => {
      const node = this.buildNode(layer);
      const { w, h } = node;
      const shift = { left: [w / 2, 0], right: [-w / 2, 0], top: [0, -h / 2], bottom: [0, h / 2], center: [0, 0] }[layer.origin ?? "center"];
      for (const child of node.group.children) {
        child.position.x += shift[0]!;
        child.position.y += shift[1]!;
      }
      node.group.renderOrder = 3 * i;
      if (node.shadow) node.shadow.renderOrder = 3 * i;
      node.mesh.renderOrder = 3 * i + 1;
      if (node.ring) node.ring.renderOrder = 3 * i + 2;
      this.three.add(node.group);
      this.nodes.push(node);
    });
  }

  /** Texture pixels per unit: 1.4 times the frame's density, at most 4096 pixels a side. */
  texScale(w: number, h: number): number {
    const s = this.units.pxPerUnit * 1.4;
    return Math.max(w, h) * s > maxSide ? maxSide / Math.max(w, h) : s;
  }

  /** A layer's texture from its canvas: sRGB, mipmapped, filtered anisotropically for planes seen at a slant. */
  canvasTexture(canvas: HTMLCanvasElement): THREE.CanvasTexture {
    const texture = new THREE.CanvasTexture(canvas);
    texture.colorSpace = THREE.SRGBColorSpace;
    texture.anisotropy = 4;
    texture.generateMipmaps = true;
    texture.minFilter = THREE.LinearMipmapLinearFilter;
    return texture;
  }

  plane(canvas: HTMLCanvasElement, w: number, h: number): { mesh: THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial>; texture: THREE.CanvasTexture } {
    const texture = this.canvasTexture(canvas);
    const material = new THREE.MeshBasicMaterial({ map: texture, transparent: true, depthTest: false, depthWrite: false, toneMapped: false });
    return { mesh: new THREE.Mesh(new THREE.PlaneGeometry(w, h), material), texture };
  }

  shadowPlane(w: number, h: number, radius: number, shadow: Shadow): THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial> {
    const a = 2.2 * shadow.blur;
    const canvas = makeCanvas((w + 2 * a) * this.units.pxPerUnit, (h + 2 * a) * this.units.pxPerUnit);
    const c = canvas.width / (w + 2 * a);
    const ctx = context(canvas);
    ctx.filter = `blur(${shadow.blur * c * 0.6}px)`;
    ctx.fillStyle = "#000000";
    roundRect(ctx, a * c, a * c, w * c, h * c, radius * c);
    ctx.fill();
    const texture = new THREE.CanvasTexture(canvas);
    texture.colorSpace = THREE.SRGBColorSpace;
    const material = new THREE.MeshBasicMaterial({ map: texture, transparent: true, depthTest: false, depthWrite: false, toneMapped: false, opacity: shadow.opacity });
    const mesh = new THREE.Mesh(new THREE.PlaneGeometry(w + 2 * a, h + 2 * a), material);
    mesh.position.set(0, -shadow.y, -1);
    return mesh;
  }

  private node(
    layer: SceneLayer,
    canvas: HTMLCanvasElement,
    w: number,
    h: number,
    extra: Partial<LayerNode> = {},
    made: Pick<LayerNode, "mesh" | "texture"> = this.plane(canvas, w, h),
  ): LayerNode {
    const { mesh, texture } = made;
    const group = new THREE.Group();
    const node: LayerNode = { layer, group, mesh, canvas, texture, w, h, ...extra };
    if (node.shadow) group.add(node.shadow);
    group.add(mesh);
    if (node.ring) group.add(node.ring);
    return node;
  }

  private withShadow(w: number, h: number, radius: number, shadow: Shadow | undefined): Partial<LayerNode> {
    return shadow ? { shadow: this.shadowPlane(w, h, radius, shadow) } : {};
  }

  buildNode(layer: SceneLayer): LayerNode {
    switch (layer.kind) {
      case "text":
        return this.buildText(layer);
      case "image":
        return layer.fit === "width" ? this.buildScrollingImage(layer) : this.buildImage(layer);
      case "shape":
        return this.buildShape(layer);
      case "device":
        return this.buildDevice(layer);
      case "cursor":
        return this.buildCursor(layer);
    }
  }

  private buildCursor(layer: Layer<"cursor">): LayerNode {
    const n = layer.size;
    const canvas = makeCanvas(n * this.texScale(n, n), n * this.texScale(n, n));
    const ctx = context(canvas);
    const cell = canvas.width / 24;
    const arrow = [[4, 2], [4, 19], [8.5, 15], [11.5, 21.5], [14.5, 20], [11.5, 13.8], [17.5, 13.8]] as const;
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
      new THREE.MeshBasicMaterial({ color: 0xffffff, transparent: true, opacity: 0, depthTest: false, depthWrite: false, toneMapped: false }),
    );
    const node = this.node(layer, canvas, n, n, { ring });
    node.mesh.position.set(0.33 * n, -0.42 * n, 0);
    return node;
  }

  buildImage(layer: Layer<"image">): LayerNode {
    const s = this.texScale(layer.width, layer.height);
    const base = makeCanvas(layer.width * s, layer.height * s);
    const ctx = context(base);
    const { width: bw, height: bh } = base;
    const k = bw / layer.width;
    ctx.save();
    roundRect(ctx, 0, 0, bw, bh, layer.radius * k);
    ctx.clip();
    const picture = this.images.get(layer.assetId);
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
    return this.node(layer, canvas, layer.width, layer.height, { base, blurDrawn: 0, ...this.withShadow(layer.width, layer.height, layer.radius, layer.shadow) });
  }

  buildScrollingImage(layer: Layer<"image">): LayerNode {
    const picture = this.images.get(layer.assetId) ?? null;
    const { w: pw, h: ph } = picture ? pictureSize(picture) : { w: 1, h: 1 };
    const a = Math.max(layer.height, (layer.width * ph) / Math.max(1, pw));
    const s = this.texScale(layer.width, a);
    const canvas = makeCanvas(layer.width * s, a * s);
    const ctx = context(canvas);
    if (picture) ctx.drawImage(picture, 0, 0, canvas.width, canvas.height);
    else placeholder(ctx, 0, 0, canvas.width, canvas.height);
    const d = a / layer.height;
    const node = this.node(layer, canvas, layer.width, layer.height, { scrollRatio: d, ...this.withShadow(layer.width, layer.height, layer.radius, layer.shadow) });
    node.texture.wrapT = THREE.RepeatWrapping;
    node.texture.repeat.set(1, 1 / d);
    node.texture.offset.set(0, 1 - 1 / d);
    return node;
  }

  buildShape(layer: Layer<"shape">): LayerNode {
    const s = this.texScale(layer.width, layer.height);
    const canvas = makeCanvas(layer.width * s, layer.height * s);
    const ctx = context(canvas);
    const { width: cw, height: ch } = canvas;
    ctx.fillStyle = layer.fill2 ? angledGradient(ctx, cw, ch, layer.gradientAngle, layer.fill, layer.fill2) : layer.fill;
    roundRect(ctx, 0, 0, cw, ch, layer.radius * (cw / layer.width));
    ctx.fill();
    return this.node(layer, canvas, layer.width, layer.height, this.withShadow(layer.width, layer.height, layer.radius, layer.shadow));
  }

  buildDevice(layer: Layer<"device">): LayerNode {
    const n = layer.width;
    const dh = n * { phone: 2.05, browser: 0.66, laptop: 0.68 }[layer.device];
    const s = this.texScale(n, dh);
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
    const picture = this.images.get(layer.screen);
    if (picture) drawFitted(ctx, picture, u(screen.x), u(screen.y), u(screen.w), u(screen.h), "cover");
    else placeholder(ctx, u(screen.x), u(screen.y), u(screen.w), u(screen.h));
    ctx.restore();
    if (layer.device === "phone") {
      ctx.fillStyle = layer.frameColor;
      roundRect(ctx, u((n - 0.28 * n) / 2), u(screen.y + 0.03 * n), u(0.28 * n), u(0.075 * n), u(0.04 * n));
      ctx.fill();
    }
    const radius = layer.device === "phone" ? 0.16 * n : 0.02 * n;
    return this.node(layer, canvas, n, dh, this.withShadow(n, dh, radius, layer.shadow));
  }

  private textStyle(ctx: Ctx, layer: TextLayer, scale: number): void {
    ctx.font = layerFont(layer, layer.size * scale);
    ctx.letterSpacing = `${(layer.tracking ?? 0) * layer.size * scale}px`;
  }

  buildText(layer: TextLayer): LayerNode {
    const m = this.measureCtx;
    this.textStyle(m, layer, 1);
    const measure = (t: string) => m.measureText(t).width;
    const lineHeight = 1.12 * layer.size;
    const by = layer.reveal?.by ?? "line";
    const words = layoutWords(layer, measure);
    const space = measure(" ");
    const lines: { words: number[]; width: number }[] = [];
    const widths = words.map(measure);
    words.forEach((_, i) => {
      const line = lines[lines.length - 1];
      const w = widths[i]!;
      if (!line || (line.words.length > 0 && line.width + space + w > layer.maxWidth)) lines.push({ words: [i], width: w });
      else {
        line.words.push(i);
        line.width += space + w;
      }
    });
    const widest = Math.max(0, ...lines.map((l) => l.width));
    const margin = 0.6 * layer.size + (layer.pill?.padding ?? 0);
    const w = widest + 2 * margin;
    const h = Math.max(1, lines.length) * lineHeight + 2 * margin;
    const glyphs: Glyph[] = [];
    let letter = 0;
    lines.forEach((line, li) => {
      let x = margin + (layer.align === "left" ? 0 : layer.align === "right" ? widest - line.width : (widest - line.width) / 2);
      for (const i of line.words) {
        const word = words[i]!;
        const accent = isEmphasised(word, layer.emphasis);
        if (by === "letters") {
          let lx = x;
          for (const ch of word) {
            glyphs.push({ text: ch, unit: letter++, x: lx, line: li, accent });
            lx += measure(ch);
          }
        } else glyphs.push({ text: word, unit: by === "words" ? i : 0, x, line: li, accent });
        x += widths[i]! + space;
      }
    });
    const s = this.texScale(w, h);
    const canvas = makeCanvas(w * s, h * s);
    const extra: Partial<LayerNode> = {
      glyphs,
      units: revealUnits(layer, words),
      lineCount: lines.length,
      lineHeight,
      margin,
      textScale: canvas.width / w,
      ...(layer.count ? { countWidth: widest } : {}),
    };
    // A counter's text changes as it counts, and a pill lies under every glyph at the strongest glyph's
    // opacity: such text is drawn whole on its canvas whenever it changes. Any other is drawn glyph by glyph.
    if (!layer.count && !layer.pill) {
      const node = this.glyphNode(layer, canvas, w, h, extra);
      if (node) return node;
    }
    return this.node(layer, canvas, w, h, extra);
  }

  /**
   * A text drawn glyph by glyph. Its canvas holds the text at rest, drawn, uploaded and given its mipmaps
   * once, and split into one part per glyph (`glyphRegions`), so a glyph that fades or moves is its part
   * drawn at its opacity and place: at rest the parts give the very pixels the whole canvas would. A glyph
   * the reveal ever blurs gets a slot, as big as its largest blurred picture, in a texture of blurred
   * glyphs without mipmaps; while it is blurred, its picture of the frame is drawn into the slot alone.
   * Null when the slots do not fit one texture: the text is then drawn whole.
   */
  private glyphNode(layer: TextLayer, canvas: HTMLCanvasElement, w: number, h: number, extra: Partial<LayerNode>): LayerNode | null {
    const { width: cw, height: ch } = canvas;
    const k = extra.textScale ?? 1;
    const glyphs = extra.glyphs ?? [];
    const ctx = context(canvas);
    this.textStyle(ctx, layer, k);
    const ink: Ink[] = [];
    const advance: number[] = [];
    for (const g of glyphs) {
      const m = ctx.measureText(g.text);
      ink.push({ left: m.actualBoundingBoxLeft, right: m.actualBoundingBoxRight, ascent: m.actualBoundingBoxAscent, descent: m.actualBoundingBoxDescent });
      advance.push(m.width / k);
    }
    const shape = { layer, margin: extra.margin ?? 0, lineHeight: extra.lineHeight ?? layer.size, k };
    const boxes = glyphs.map((g, i) => {
      const at = glyphPlace(shape, g, neutralGlyph, advance[i]!);
      const y = Math.round(at.y);
      return { line: g.line, x0: at.x - ink[i]!.left, y0: y - ink[i]!.ascent, x1: at.x + ink[i]!.right, y1: y + ink[i]!.descent };
    });
    const regions = glyphRegions(boxes, regionPad, cw, ch);
    // The largest picture each glyph's own states give, over the reveal's progress (the exit runs the same
    // states backwards), with a ring of one pixel and a little room.
    const style = layer.reveal ? revealStyles[layer.reveal.style] : null;
    const own = style ? Array.from({ length: 257 }, (_, j): GlyphState => ({ ...neutralGlyph, ...style(j / 256) })).filter(ownPicture) : [];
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
    this.paintText(ctx, { ...shape, w, glyphs, lineCount: extra.lineCount ?? 1, countWidth: undefined }, states, null);
    const texture = this.canvasTexture(canvas);
    const quads = new GlyphMesh(glyphs.length, { w, h, k, kv: ch / h }, texture, pictures);
    return this.node(layer, canvas, w, h, { ...extra, parts: { quads, ink, advance, regions, slots, pictures } }, { mesh: quads.mesh, texture });
  }

  drawText(node: LayerNode, t: number): void {
    const layer = node.layer as TextLayer;
    const states = revealStates(layer, t, node.units);
    const count = countTextAt(layer, t);
    const key = JSON.stringify([states, count]);
    if (key === node.drawnKey) return;
    node.drawnKey = key;
    const ctx = context(node.canvas);
    ctx.clearRect(0, 0, node.canvas.width, node.canvas.height);
    this.paintText(
      ctx,
      { layer, margin: node.margin ?? 0, lineHeight: node.lineHeight ?? layer.size, k: node.textScale ?? 1, w: node.w, glyphs: node.glyphs ?? [], lineCount: node.lineCount ?? 1, countWidth: node.countWidth },
      states,
      count,
    );
    node.texture.needsUpdate = true;
  }

  /** Paints a text's glyphs (or its counter's text) in their states, over its pill, on an empty canvas. */
  private paintText(ctx: Ctx, text: TextShape & { w: number; glyphs: Glyph[]; lineCount: number; countWidth: number | undefined }, states: GlyphState[], count: string | null): void {
    const { layer, k, margin, lineHeight } = text;
    const pillOpacity = Math.max(...states.map((s) => s.opacity));
    if (layer.pill && pillOpacity > 0) {
      const pad = layer.pill.padding;
      ctx.globalAlpha = pillOpacity;
      ctx.fillStyle = layer.pill.color;
      const inset = 0.6 * layer.size;
      roundRect(ctx, inset * k, inset * k, (text.w - 2 * inset) * k, (text.lineCount * lineHeight + 2 * pad) * k, (lineHeight / 2 + pad) * k);
      ctx.fill();
      ctx.globalAlpha = 1;
    }
    this.textStyle(ctx, layer, k);
    ctx.textBaseline = "alphabetic";
    for (const g of text.glyphs) {
      const st: GlyphState = states[g.unit] ?? states[0]!;
      if (st.opacity <= 0.001) continue;
      const shown = count ?? g.text;
      const width = ctx.measureText(shown).width / k;
      let glyph = g;
      if (count !== null && text.countWidth !== undefined) {
        const free = text.countWidth - width;
        glyph = { ...g, x: margin + (layer.align === "left" ? 0 : layer.align === "right" ? free : free / 2) };
      }
      const at = glyphPlace(text, glyph, st, width);
      const fill = g.accent && layer.accentColor ? layer.accentColor : layer.color;
      if (st.blur > leastBlur) {
        const m = ctx.measureText(shown);
        const ink = { left: m.actualBoundingBoxLeft, right: m.actualBoundingBoxRight, ascent: m.actualBoundingBoxAscent, descent: m.actualBoundingBoxDescent };
        const pic = this.glyphPicture(ctx, shown, ink, at, fill, ctx.canvas.width, ctx.canvas.height);
        if (!pic) continue;
        ctx.save();
        ctx.globalAlpha = st.opacity;
        ctx.imageSmoothingEnabled = true;
        ctx.drawImage(pic.canvas, 1, 1, pic.sw, pic.sh, pic.x0, pic.y0, pic.sw * pic.f, pic.sh * pic.f);
        ctx.restore();
        continue;
      }
      ctx.save();
      ctx.globalAlpha = st.opacity;
      ctx.fillStyle = fill;
      if (at.turn) turnGlyph(ctx, at.turn);
      ctx.fillText(shown, at.x, at.y);
      ctx.restore();
    }
  }

  /**
   * Sets the quads of a text drawn glyph by glyph for its states at `t`: a sharp glyph in place, or only
   * moved up or down, shows its part of the rest picture at its opacity; a blurred, turned or sideways
   * moved one is drawn alone on the scratch canvases and uploaded into its slot, and its quad shows the slot.
   */
  private drawGlyphs(node: LayerNode, parts: GlyphParts, t: number): void {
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
    if (first.blur <= leastBlur && first.dx === 0 && first.dy === 0 && first.scale === 1 && first.rot === 0 && glyphs.every((g) => sameState(states[g.unit] ?? states[0]!, first))) {
      const corners: [number, number][] = [[0, 0], [cw, 0], [0, ch], [cw, ch]];
      glyphs.forEach((_, i) => parts.quads.set(i, i > 0 || first.opacity <= 0.001 ? null : { corners, uv: corners.map(([x, y]) => [x / cw, 1 - y / ch]), alpha: first.opacity, own: false }));
      parts.quads.update();
      return;
    }
    const style = this.measureCtx;
    this.textStyle(style, layer, shape.k);
    glyphs.forEach((g, i) => {
      const st: GlyphState = states[g.unit] ?? states[0]!;
      if (st.opacity <= 0.001) return parts.quads.set(i, null);
      const at = glyphPlace(shape, g, st, parts.advance[i]!);
      const slot = parts.slots[i];
      if (ownPicture(st) && slot && parts.pictures) {
        const fill = g.accent && layer.accentColor ? layer.accentColor : layer.color;
        const pic = this.glyphPicture(style, g.text, parts.ink[i]!, st.blur > leastBlur ? at : { ...at, radius: 0 }, fill, cw, ch);
        if (!pic) return parts.quads.set(i, null);
        const sw = Math.min(pic.sw, slot.w - 2);
        const sh = Math.min(pic.sh, slot.h - 2);
        this.scratchSource.image = pic.canvas;
        this.gl.copyTextureToTexture(this.scratchSource, parts.pictures, new THREE.Box2(new THREE.Vector2(0, 0), new THREE.Vector2(sw + 2, sh + 2)), new THREE.Vector2(slot.x, slot.y));
        const { width: bw, height: bh } = parts.pictures.image;
        const [x1, y1] = [pic.x0 + sw * pic.f, pic.y0 + sh * pic.f];
        const [u0, v0, u1, v1] = [(slot.x + 1) / bw, (slot.y + 1) / bh, (slot.x + 1 + sw) / bw, (slot.y + 1 + sh) / bh];
        return parts.quads.set(i, {
          corners: [[pic.x0, pic.y0], [x1, pic.y0], [pic.x0, y1], [x1, y1]],
          uv: [[u0, v0], [u1, v0], [u0, v1], [u1, v1]],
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
        corners: [[r.x0, y0], [r.x1, y0], [r.x0, y1], [r.x1, y1]],
        uv: [[u0, v0], [u1, v0], [u0, v1], [u1, v1]],
        alpha: st.opacity,
        own: false,
      });
    });
    parts.quads.update();
  }

  /**
   * Draws one glyph alone on the scratch canvases, blurred by `at.radius` pixels or sharp at radius 0, and
   * answers the last of them with the picture's place. A canvas blur filter costs in proportion to the
   * surface it works on, so the glyph is drawn on a scratch canvas that holds only it and its blur's reach
   * (three radii and two pixels, within the text canvas) before it is blurred. A wide blur is
   * worked at a lower density: at radius r the glyph is halved (each step the plain average of 2 × 2
   * pixels) f times over, f a power of two leaving r / f at least 4, blurred by r / f, and scaled back up
   * smoothly where it is drawn; such a blur leaves no detail the halving loses, and the frames stay within a
   * few levels of one blurred at full density (e2e/motion.test.ts compares them). The picture lies at
   * (1, 1) on its canvas, sw × sh pixels inside a ring of one empty pixel.
   */
  private glyphPicture(
    style: Ctx,
    text: string,
    ink: Ink,
    at: { x: number; y: number; turn: GlyphTurn | null; radius: number },
    fill: string,
    cw: number,
    ch: number,
  ): (Box & { f: number; sw: number; sh: number; canvas: HTMLCanvasElement }) | null {
    const place = blurPlace(ink, at.x, at.y, at.turn, at.radius, cw, ch);
    if (!place) return null;
    const { x0, y0, x1, y1, f, sw, sh } = place;
    if (at.radius === 0) {
      const sharp = this.scratch(3, sw + 2, sh + 2);
      sharp.save();
      fillGlyph(sharp, x0 - 1, y0 - 1, style, text, fill, at);
      sharp.restore();
      return { ...place, canvas: sharp.canvas };
    }
    let src = this.scratch(0, sw * f, sh * f);
    src.save();
    src.beginPath();
    src.rect(0, 0, x1 - x0, y1 - y0);
    src.clip();
    fillGlyph(src, x0, y0, style, text, fill, at);
    src.restore();
    for (let g = f, i = 1; g > 1; g /= 2, i = 3 - i) {
      const to = this.scratch(i, (sw * g) / 2, (sh * g) / 2);
      to.imageSmoothingEnabled = true;
      to.drawImage(src.canvas, 0, 0, sw * g, sh * g, 0, 0, (sw * g) / 2, (sh * g) / 2);
      src = to;
    }
    const blurred = this.scratch(3, sw + 2, sh + 2);
    blurred.save();
    blurred.beginPath();
    blurred.rect(1, 1, sw, sh);
    blurred.clip();
    blurred.filter = `blur(${at.radius / f}px)`;
    blurred.drawImage(src.canvas, 1, 1);
    blurred.restore();
    return { ...place, canvas: blurred.canvas };
  }

  /**
   * Scratch canvas i of `glyphPicture` (0 the glyph, 1 and 2 its halvings in turn, 3 the blur), cleared,
   * at least w × h pixels; they only grow, for the renderer's life.
   */
  private scratch(i: number, w: number, h: number): Ctx {
    const c = (this.scratches[i] ??= context(makeCanvas(w, h)));
    if (c.canvas.width < w || c.canvas.height < h) {
      c.canvas.width = Math.max(w, c.canvas.width);
      c.canvas.height = Math.max(h, c.canvas.height);
    } else c.clearRect(0, 0, c.canvas.width, c.canvas.height);
    return c;
  }

  pose(t: number): void {
    for (const node of this.nodes) {
      const s = layerStateAt(node.layer, t);
      node.group.visible = s.visible;
      if (!s.visible) continue;
      node.group.position.set(s.x, -s.y, s.z);
      node.group.rotation.set(-s.rx * deg, s.ry * deg, -s.rz * deg, "XYZ");
      node.group.scale.set(s.scale * s.sx, s.scale * s.sy, s.scale);
      node.mesh.material.opacity = s.opacity;
      if (node.parts) node.parts.quads.opacity = s.opacity;
      const layer = node.layer;
      if (node.shadow && "shadow" in layer) node.shadow.material.opacity = s.opacity * (layer.shadow?.opacity ?? 0.25);
      if (layer.kind === "text") {
        if (node.parts) this.drawGlyphs(node, node.parts, t);
        else this.drawText(node, t);
      }
      else if (layer.kind === "image") {
        const d = node.scrollRatio;
        if (d !== undefined && d > 1) node.texture.offset.y = (1 - 1 / d) * (1 - scrollAt(layer.scroll, s.local));
        if (node.base) this.blurImage(node, Math.round(s.blur * 2) / 2);
      } else if (layer.kind === "cursor" && node.ring) {
        const c = cursorAt(layer.clicks, s.local);
        const arrow = 1 - 0.18 * c.press;
        node.mesh.scale.set(arrow, arrow, 1);
        const ring = 0.4 + 1.6 * c.ring;
        node.ring.scale.set(ring, ring, 1);
        node.ring.material.opacity = 0.7 * c.ringOpacity * s.opacity;
      }
    }
  }

  private blurImage(node: LayerNode, blur: number): void {
    if (!node.base || blur === node.blurDrawn) return;
    node.blurDrawn = blur;
    const ctx = context(node.canvas);
    ctx.clearRect(0, 0, node.canvas.width, node.canvas.height);
    ctx.filter = blur > 0 ? `blur(${blur * (node.canvas.width / node.w)}px)` : "none";
    ctx.drawImage(node.base, 0, 0);
    ctx.filter = "none";
    node.texture.needsUpdate = true;
  }

  placeCamera(t: number): void {
    const cam = this.camera;
    cam.up.set(0, 1, 0);
    if (!this.scene?.camera) {
      cam.position.set(0, 0, this.cameraZ);
      cam.rotation.set(0, 0, 0);
      return;
    }
    const c = cameraAt(this.scene, t);
    const d = this.cameraZ - c.z;
    cam.position.set(c.x + Math.sin(c.ry * deg) * d, -c.y, Math.cos(c.ry * deg) * d);
    cam.lookAt(c.x, -c.y, 0);
    cam.rotateZ(-c.rz * deg);
  }

  drawBackground(ctx: Ctx): void {
    const bg: SceneBackground | undefined = this.scene?.background;
    if (!bg || bg.kind === "none") return;
    ctx.fillStyle = bg.kind === "solid" ? bg.color : angledGradient(ctx, this.width, this.height, bg.angle, bg.from, bg.to);
    ctx.fillRect(0, 0, this.width, this.height);
  }

  /** Everything that decides the picture at a time; sub-frames with equal signatures draw the same frame. */
  private signature(t: number): string {
    const scene = this.scene;
    if (!scene) return "";
    const parts: unknown[] = [scene.camera ? cameraAt(scene, t) : null];
    for (const node of this.nodes) {
      const l = node.layer;
      const s = layerStateAt(l, t);
      if (!s.visible) {
        parts.push(0);
        continue;
      }
      const { local: _local, ...pose } = s;
      parts.push(pose);
      if (l.kind === "text") parts.push(revealStates(l, t, node.units), countTextAt(l, t));
      else if (l.kind === "image" && node.scrollRatio !== undefined) parts.push(scrollAt(l.scroll, s.local));
      else if (l.kind === "cursor") parts.push(cursorAt(l.clicks, s.local));
    }
    return JSON.stringify(parts);
  }

  private renderAt(t: number): void {
    this.pose(t);
    this.placeCamera(t);
    this.gl.render(this.three, this.camera);
  }

  /**
   * Draws the frame at scene time `t` and returns the output canvas. With motion blur, six sub-frames
   * spread over half a frame are averaged: their premultiplied pixels are summed and divided by their
   * number, so a place that only some sub-frames cover gets the share they give it (a layer drawn over the
   * earlier sub-frames at 1/(k + 1) would not: where a later sub-frame is empty, earlier ones would stay
   * at full strength). The background is the same in every sub-frame, so it is never blurred. When every
   * sub-frame would draw the same picture, one is drawn.
   */
  render(t: number, options: RenderOptions = {}): HTMLCanvasElement {
    if (this.disposed) throw new Error("This motion renderer has been disposed");
    if (this.lost || this.gl.getContext().isContextLost()) throw new Error("The motion renderer lost its WebGL context");
    let times = [t];
    if (options.motionBlur && this.scene?.motionBlur) {
      const span = 1_000_000 / this.fps / 2;
      times = Array.from({ length: 6 }, (_, k) => Math.max(0, t + (k / 5 - 0.5) * span));
      const first = this.signature(times[0]!);
      if (times.every((s) => this.signature(s) === first)) times = [t];
    }
    const { width: w, height: h } = this;
    const gl = this.gl.getContext();
    const size = w * h * 4;
    // The read-back buffers and the frame are the renderer's own, kept from frame to frame (a 1080p frame
    // is 8 MB, and a fresh one each frame keeps the collector busy).
    if (this.readBuffer?.length !== size) this.readBuffer = new Uint8Array(size);
    let sum: Uint8Array | Uint16Array = this.readBuffer;
    if (times.length === 1) {
      this.renderAt(times[0]!);
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, sum);
    } else {
      const frame = sum;
      if (this.sumBuffer?.length !== size) this.sumBuffer = new Uint16Array(size);
      sum = this.sumBuffer;
      sum.fill(0);
      for (const s of times) {
        this.renderAt(s);
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, frame);
        for (let i = 0; i < size; i++) sum[i] = sum[i]! + frame[i]!;
      }
    }
    this.compose(sum, times.length);
    this.out.putImageData(this.frame(), 0, 0);
    return this.canvas;
  }

  /**
   * The scene's background at the output size, painted once per scene and size by the 2-D canvas and kept
   * as pixels: each frame is laid over it after it is read back, so WebGL never fills the whole frame.
   */
  private buildBackground(): void {
    this.background = null;
    if (!this.scene || this.scene.background.kind === "none") return;
    const canvas = document.createElement("canvas");
    canvas.width = this.width;
    canvas.height = this.height;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) throw new Error("This window can't draw on a canvas");
    this.drawBackground(ctx);
    this.background = ctx.getImageData(0, 0, this.width, this.height).data;
  }

  /** The frame's image, made again only when the size changed. */
  private frame(): ImageData {
    if (!this.image || this.image.width !== this.width || this.image.height !== this.height) this.image = new ImageData(this.width, this.height);
    return this.image;
  }

  /**
   * Writes the frame from the sum of n premultiplied WebGL frames (rows bottom to top): their average,
   * rows top to bottom, laid over the background, or without one not premultiplied.
   */
  private compose(sum: Uint8Array | Uint16Array, n: number): void {
    const { width: w, height: h } = this;
    const px = this.frame().data;
    const bg = this.background;
    if (n === 1 && sum instanceof Uint8Array) {
      flipRows(sum, px, w, h);
      if (bg) overBackground(px, bg);
      else unpremultiply(px);
      return;
    }
    const row = w * 4;
    const full = 255 * n;
    for (let y = 0; y < h; y++) {
      const src = (h - 1 - y) * row;
      const dst = y * row;
      for (let x = 0; x < row; x += 4) {
        const s = src + x;
        const o = dst + x;
        const a = sum[s + 3]!;
        if (bg) {
          const rest = (full - a) / 255;
          px[o] = (sum[s]! + bg[o]! * rest) / n;
          px[o + 1] = (sum[s + 1]! + bg[o + 1]! * rest) / n;
          px[o + 2] = (sum[s + 2]! + bg[o + 2]! * rest) / n;
          px[o + 3] = 255;
        } else if (a === 0) {
          px[o] = px[o + 1] = px[o + 2] = px[o + 3] = 0;
        } else {
          const k = 255 / a;
          px[o] = sum[s]! * k;
          px[o + 1] = sum[s + 1]! * k;
          px[o + 2] = sum[s + 2]! * k;
          px[o + 3] = a / n;
        }
      }
    }
  }

  /**
   * The last frame's pixels: width × height × 4 bytes of RGBA, not premultiplied, rows from the top. They
   * are the renderer's own bytes, written again by the next render (a fresh 8 MB frame each time cost more
   * than drawing it): a caller that keeps a frame past the next render copies it.
   */
  pixels(): Uint8Array {
    const data = this.frame().data;
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }

  private releaseContext(): void {
    this.glCanvas.removeEventListener("webglcontextlost", this.onLost);
    this.gl.dispose();
    this.gl.forceContextLoss();
  }

  /** Frees the nodes and gives the WebGL context back at once; safe to call more than once. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.clear();
    this.readBuffer = this.sumBuffer = null;
    this.background = null;
    this.scratches = [];
    this.releaseContext();
  }
}
