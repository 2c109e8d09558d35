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
import { sceneUnits, type MotionScene, type SceneBackground, type SceneLayer } from "@/foundations";
import { blurImage, GlyphPictures } from "./blur";
import { angledGradient, context, deg, makeCanvas, type Ctx, type Picture } from "./canvas2d";
import { cameraAt, cursorAt, layerStateAt, scrollAt, type LayerState, type TextLayer } from "./evaluate";
import { buildNode, disposeMesh, drawGlyphs, drawText, fitShadow, type LayerKit, type LayerNode } from "./layers";
import { addShifted, addWarped, composeAverage, composeFrame, PackedSum, ringed } from "./readback";
import {
  motionPlan,
  nodeShot,
  probeTimes,
  runWarps,
  sampleCount,
  sampleTimes,
  translation,
  type PixelBox,
  type RunWarps,
} from "./subframes";
import { layerFont } from "./textPaint";
import { RegionUpload } from "./textUpload";
import type { FramePart } from "./upload";

// The stages: the 2-D canvas work (canvas2d), the text's glyphs (textPaint), the layers' planes (layers), the
// blurred pictures (blur) and the read-back (readback).
export type { Picture } from "./canvas2d";
export type { GlyphParts, LayerNode } from "./layers";
export { layerFont, type Glyph } from "./textPaint";

export type LoadImage = (assetId: string) => Promise<Picture | null>;
export type RendererOptions = { width: number; height: number; fps: number; loadImage: LoadImage };
export type RenderOptions = { motionBlur?: boolean };

const loadLimitMs = 6000;

function withLimit<T>(p: Promise<T>, fallback: T): Promise<T> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), loadLimitMs);
    p.then(
      (v) => resolve(v),
      () => resolve(fallback),
    ).finally(() => clearTimeout(timer));
  });
}

const sameBox = (a: PixelBox, b: PixelBox) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;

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
  private readonly sum = new PackedSum();
  private partBuffer: Uint8Array | null = null;
  /** The run's picture at the reference sub-frame, ringed, when the others are it moved. */
  private refWords: Uint32Array | null = null;
  private belowBuffer: Uint8Array | null = null;
  private aboveBuffer: Uint8Array | null = null;
  /** Where a blurred frame's sub-frames are drawn: the part of the frame that changes, at the frame's scale. */
  private partTarget: THREE.WebGLRenderTarget | null = null;
  /** The bytes `drawnPart` answers when the part is less than the frame. */
  private partOut: Uint8Array | null = null;
  /** How many sub-frames the last render averaged. */
  samples = 1;
  private measureCtx: Ctx;
  private readonly glyphPictures = new GlyphPictures();
  /** Stands for the last scratch canvas as the source of a glyph picture's upload; never drawn itself. */
  private readonly scratchSource = new THREE.Texture();
  /** Sends the changed box of a text canvas; its GL objects go with the context. */
  private regions: RegionUpload | null = null;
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
    this.gl = new THREE.WebGLRenderer({
      canvas: this.glCanvas,
      alpha: true,
      antialias: true,
      depth: false,
      preserveDrawingBuffer: true,
      premultipliedAlpha: true,
    });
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
    const fontsToLoad = new Set(
      scene.layers.filter((l): l is TextLayer => l.kind === "text").map((l) => layerFont(l, 40)),
    );
    await Promise.all([
      ...[...ids].map(async (id) => {
        const p = await withLimit(
          Promise.resolve().then(() => this.loadImage(id)),
          null,
        );
        this.images.set(id, p);
      }),
      ...[...fontsToLoad].map((f) =>
        withLimit(
          document.fonts.load(f).then(() => undefined),
          undefined,
        ),
      ),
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
      n.shadowShapes?.whole.dispose();
      n.shadowShapes?.ring.dispose();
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
      const shift = { left: [w / 2, 0], right: [-w / 2, 0], top: [0, -h / 2], bottom: [0, h / 2], center: [0, 0] }[
        layer.origin ?? "center"
      ];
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

  buildNode(layer: SceneLayer): LayerNode {
    return buildNode(this.kit(), layer);
  }

  /** What the layers are built and drawn with. */
  private kit(): LayerKit {
    return {
      units: this.units,
      images: this.images,
      measure: this.measureCtx,
      glyphPictures: this.glyphPictures,
      gl: this.gl,
      scratchSource: this.scratchSource,
      regions: (this.regions ??= new RegionUpload(this.gl)),
    };
  }

  pose(t: number): void {
    const kit = this.kit();
    for (const node of this.nodes) {
      const s = this.place(node, t);
      if (!s) continue;
      node.mesh.material.opacity = s.opacity;
      if (node.parts) node.parts.quads.opacity = s.opacity;
      const layer = node.layer;
      if (node.shadow && "shadow" in layer) node.shadow.material.opacity = s.opacity * (layer.shadow?.opacity ?? 0.25);
      if (layer.kind === "text") {
        if (node.parts) drawGlyphs(kit, node, node.parts, t);
        else drawText(kit, node, t);
      } else if (layer.kind === "image") {
        const d = node.scrollRatio;
        if (d !== undefined && d > 1) node.texture.offset.y = (1 - 1 / d) * (1 - scrollAt(layer.scroll, s.local));
        if (node.base) blurImage(node, Math.round(s.blur * 2) / 2);
      } else if (layer.kind === "cursor" && node.ring) {
        node.ring.material.opacity = 0.7 * cursorAt(layer.clicks, s.local).ringOpacity * s.opacity;
      }
      fitShadow(node, s);
    }
  }

  /** Puts a node where its layer is at t (shown or not, placed, turned, scaled), drawing nothing. */
  private place(node: LayerNode, t: number): LayerState | null {
    const s = layerStateAt(node.layer, t);
    node.group.visible = s.visible;
    if (!s.visible) return null;
    node.group.position.set(s.x, -s.y, s.z);
    node.group.rotation.set(-s.rx * deg, s.ry * deg, -s.rz * deg, "XYZ");
    node.group.scale.set(s.scale * s.sx, s.scale * s.sy, s.scale);
    const layer = node.layer;
    if (layer.kind === "cursor" && node.ring) {
      const c = cursorAt(layer.clicks, s.local);
      const arrow = 1 - 0.18 * c.press;
      node.mesh.scale.set(arrow, arrow, 1);
      const ring = 0.4 + 1.6 * c.ring;
      node.ring.scale.set(ring, ring, 1);
    }
    return s;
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
    ctx.fillStyle =
      bg.kind === "solid" ? bg.color : angledGradient(ctx, this.width, this.height, bg.angle, bg.from, bg.to);
    ctx.fillRect(0, 0, this.width, this.height);
  }

  /**
   * The sub-frames of a blurred frame at t, the part of the frame they differ in and the run of layers that
   * change there (from the lowest to the highest that changes, in drawing order): the nodes are placed at a
   * few times over the frame's span and their points followed on the output (subframes.ts). When the run
   * only moves and fades as one plane (its pictures the same at every sample time), `warps` says how each
   * sample is one of them moved (`runWarps`).
   */
  private plan(t: number): { times: number[]; box: PixelBox | null; run: [number, number]; warps: RunWarps | null } {
    const shotsAt = (p: number, from = 0, to = this.nodes.length - 1) => {
      for (const node of this.nodes) this.place(node, p);
      this.placeCamera(p);
      this.three.updateMatrixWorld();
      this.camera.updateMatrixWorld();
      return this.nodes.slice(from, to + 1).map((node) => nodeShot(node, p, this.camera, this.width, this.height));
    };
    const shots = probeTimes(t, this.fps).map((p) => shotsAt(p));
    const { distance, box, changed } = motionPlan(shots, this.width, this.height);
    const n = box ? sampleCount(distance) : 1;
    const run: [number, number] = [changed.indexOf(true), changed.lastIndexOf(true)];
    const times = sampleTimes(t, this.fps, n);
    const warps =
      n > 1 && box
        ? runWarps(
            times.map((s) => shotsAt(s, run[0], run[1])),
            box,
          )
        : null;
    return { times, box: n > 1 ? box : null, run, warps };
  }

  /** Poses the scene and its camera at `t`; with `only`, the nodes from only[0] to only[1] alone stay visible. */
  private poseSample(t: number, only?: [number, number]): void {
    this.pose(t);
    this.placeCamera(t);
    if (only) this.nodes.forEach((n, i) => (n.group.visible &&= i >= only[0] && i <= only[1]));
  }

  /** Draws the scene at t; with `only`, the nodes from only[0] to only[1] alone. */
  private renderAt(t: number, only?: [number, number]): void {
    this.poseSample(t, only);
    this.gl.render(this.three, this.camera);
  }

  /**
   * Draws the scene at t (with `only`, those nodes alone) inside `box` alone and reads it into `into` (grown
   * to fit), rows from the bottom. A small part is drawn into a multisampled target of about its size, the camera
   * seeing only that part of the frame at the frame's scale: a read-back from the canvas's own multisampled
   * buffer resolves the whole frame first, whatever the scissor, which cost SwiftShader about as much as a
   * small part's drawing for every sub-frame. With `shift`, the part seen is that far right and up (in
   * pixels, a fraction of one).
   */
  private renderInBox(
    t: number,
    box: PixelBox,
    into: Uint8Array | null,
    only?: [number, number],
    shift: [number, number] = [0, 0],
  ): Uint8Array {
    const size = box.w * box.h * 4;
    const buf = (into?.length ?? 0) >= size ? into! : new Uint8Array(size);
    this.poseSample(t, only);
    if (4 * box.w * box.h > this.width * this.height) {
      // A part of more than a quarter of the frame is drawn on the canvas with the scissor: there the
      // whole frame's resolve costs little beside the part's drawing, and the target's own resolve and
      // read-back measured slower (bench/RESULTS.md).
      const gl = this.gl.getContext();
      this.camera.setViewOffset(this.width, this.height, shift[0], -shift[1], this.width, this.height);
      this.gl.setScissor(box.x, box.y, box.w, box.h);
      this.gl.setScissorTest(true);
      try {
        this.gl.render(this.three, this.camera);
        gl.readPixels(box.x, box.y, box.w, box.h, gl.RGBA, gl.UNSIGNED_BYTE, buf.subarray(0, size));
      } finally {
        this.gl.setScissorTest(false);
        this.camera.clearViewOffset();
      }
      return buf;
    }
    const target = this.boxTarget(box);
    // The target's bottom left is the box's; it may reach past the box (and the frame) to the right and up.
    this.camera.setViewOffset(
      this.width,
      this.height,
      box.x + shift[0],
      this.height - box.y - shift[1] - target.height,
      target.width,
      target.height,
    );
    target.scissor.set(0, 0, box.w, box.h);
    target.scissorTest = true;
    try {
      this.gl.setRenderTarget(target);
      this.gl.render(this.three, this.camera);
      this.gl.readRenderTargetPixels(target, 0, 0, box.w, box.h, buf.subarray(0, size));
    } finally {
      this.gl.setRenderTarget(null);
      this.camera.clearViewOffset();
    }
    return buf;
  }

  /**
   * Draws the sub-frames at `times` inside `box` (with `only`, those nodes alone) and adds each to the sum.
   * Where several parts fit on the canvas they are drawn side by side on it, each in a tile of its own
   * (the viewport and scissor there, the camera seeing the part), and read back together: in SwiftShader
   * each drawing waited for on its own, its target resolved and read, cost several times what filling a
   * small part does, so one read a canvas full of tiles leaves mostly the fill. The canvas's pixels are
   * free once the first sub-frame has been read from it; a part drawn there rasterises as in a target of
   * its own, whose samples lie where the canvas's do.
   */
  private sumSubframes(times: number[], box: PixelBox, only?: [number, number]): void {
    const { width: w, height: h } = this;
    const [cols, rows] = [Math.floor(w / box.w), Math.floor(h / box.h)];
    if (cols * rows < 2 || times.length < 2) {
      for (const s of times) this.sum.add((this.partBuffer = this.renderInBox(s, box, this.partBuffer, only)));
      return;
    }
    const gl = this.gl.getContext();
    const tiles = cols * rows;
    try {
      for (let start = 0; start < times.length; start += tiles) {
        const batch = times.slice(start, start + tiles);
        batch.forEach((s, k) => {
          const [tx, ty] = [(k % cols) * box.w, Math.floor(k / cols) * box.h];
          this.poseSample(s, only);
          this.camera.setViewOffset(w, h, box.x, h - box.y - box.h, box.w, box.h);
          // Set after posing: a text's changed box sent with its mipmaps resets three's state, the
          // scissor's test too, and the clear would then wipe the tiles drawn before.
          this.gl.setViewport(tx, ty, box.w, box.h);
          this.gl.setScissor(tx, ty, box.w, box.h);
          this.gl.setScissorTest(true);
          this.gl.render(this.three, this.camera);
        });
        const used = Math.min(batch.length, cols);
        const high = Math.ceil(batch.length / cols);
        const size = used * box.w * high * box.h * 4;
        if ((this.partBuffer?.length ?? 0) < size) this.partBuffer = new Uint8Array(size);
        const buf = this.partBuffer!;
        gl.readPixels(0, 0, used * box.w, high * box.h, gl.RGBA, gl.UNSIGNED_BYTE, buf.subarray(0, size));
        batch.forEach((_, k) =>
          this.sum.addTile(buf, used * box.w, (k % cols) * box.w, Math.floor(k / cols) * box.h, box.w, box.h),
        );
      }
    } finally {
      this.gl.setScissorTest(false);
      this.gl.setViewport(0, 0, w, h);
      this.gl.setScissor(0, 0, w, h);
      this.camera.clearViewOffset();
    }
  }

  /**
   * Adds to the sum every sub-frame of a run that only moves as one plane, from pictures of the run at the
   * reference time (`moves`: each map as a translation, if it is one). When every sub-frame is the reference moved sideways or up and down (a slide, a sweep), a
   * picture is drawn for each quarter-pixel phase the moves need (at most four along one axis) and each
   * sub-frame is one of them moved by whole pixels: as sharp as drawn, its edges' smoothing where the GPU
   * puts it. Otherwise (a uniform scale: `runWarps` leaves turns and stretches to the sub-frames) the one
   * picture is resampled through each sub-frame's map, which smooths its edges by up to a pixel.
   */
  private sumMoved(
    warps: RunWarps,
    moves: ReturnType<typeof translation>[],
    t: number,
    box: PixelBox,
    run: [number, number],
  ): void {
    const sum = this.sum;
    // The picture may reach past the part (and the frame) where the run does and a sample shows it.
    const p = warps.picture;
    const source = { w: p.w, h: p.h, x: box.x - p.x, y: box.y - p.y };
    if (moves.every((v) => v !== null)) {
      const phases = new Map<string, [number, number]>();
      for (const v of moves) phases.set(v!.phase.join(), v!.phase);
      for (const [key, phase] of phases) {
        const picture = (this.partBuffer = this.renderInBox(t, p, this.partBuffer, run, phase));
        moves.forEach((v, k) => {
          if (v!.phase.join() === key)
            addShifted(sum, picture, box.w, box.h, v!.whole[0], v!.whole[1], warps.weights[k], source);
        });
      }
      return;
    }
    const picture = (this.partBuffer = this.renderInBox(t, p, this.partBuffer, run));
    const words = (this.refWords = ringed(picture, p.w, p.h, this.refWords));
    warps.maps.forEach((m, k) =>
      k === warps.ref
        ? addShifted(sum, picture, box.w, box.h, 0, 0, 1, source)
        : addWarped(sum, words, box.w, box.h, m, warps.weights[k], source),
    );
  }

  /**
   * The sub-frames' target, at least the box's size (in steps of 64 pixels, so that a box a little larger
   * than the last does not make it again). It blends and stores as the canvas does: three.js writes colours
   * into a render target in its linear working space unless the target is flagged as a canvas of its own
   * (what its XR targets are), so it is flagged, its colours stored as sRGB bytes in plain RGBA8 (not an sRGB
   * format, whose blending and storing would convert them again); no depth buffer, as the canvas has none.
   */
  private boxTarget(box: PixelBox): THREE.WebGLRenderTarget {
    // (A moved copy's picture may reach past the frame, so a side may be larger than the frame's.)
    const step = (v: number, most: number) => Math.max(v, Math.min(most, Math.ceil(v / 64) * 64));
    const [w, h] = [step(box.w, this.width), step(box.h, this.height)];
    let target = this.partTarget;
    if (!target) {
      const gl = this.gl.getContext();
      target = this.partTarget = new THREE.WebGLRenderTarget(w, h, {
        depthBuffer: false,
        samples: Math.max(0, Number(gl.getParameter(gl.SAMPLES)) || 0),
        colorSpace: THREE.SRGBColorSpace,
        internalFormat: "RGBA8",
      });
      (target as { isXRRenderTarget?: boolean }).isXRRenderTarget = true;
    } else if (target.width < w || target.height < h) {
      target.setSize(Math.max(w, target.width), Math.max(h, target.height));
    }
    return target;
  }

  /**
   * Draws the frame at scene time `t` and returns the output canvas. With motion blur the frame is the
   * average of sub-frames spread over half a frame, as many as keep the samples of the fastest move within
   * about two pixels of each other (one when nothing moves by a pixel): their premultiplied pixels are summed
   * and divided by their number, so a place that only some sub-frames cover gets the share they give it.
   * The first sub-frame is drawn whole; the others only inside the part of the frame where something
   * changes (outside it every sub-frame has the same pixels), each read back and summed there. There only
   * the run of layers that change is drawn for each sub-frame: the still layers under it and over it are
   * drawn once each and laid under and over the run's average (a still layer's "over" is the same for every
   * sub-frame, so the average of the frames is the still layers over and under the average of the run).
   * A run that only moves as one plane is not drawn for each sub-frame: its sub-frames are a picture of it
   * moved (`sumMoved`).
   * The background is the same in every sub-frame, so it is never blurred.
   */
  render(t: number, options: RenderOptions = {}): HTMLCanvasElement {
    if (this.disposed) throw new Error("This motion renderer has been disposed");
    if (this.lost || this.gl.getContext().isContextLost())
      throw new Error("The motion renderer lost its WebGL context");
    const plan = options.motionBlur && this.scene?.motionBlur ? this.plan(t) : null;
    const times = plan?.times ?? [t];
    const box = plan?.box ?? null;
    this.samples = times.length;
    const { width: w, height: h } = this;
    const gl = this.gl.getContext();
    const size = w * h * 4;
    // The read-back buffers and the frame are the renderer's own, kept from frame to frame (a 1080p frame
    // is 8 MB, and a fresh one each frame keeps the collector busy).
    if (this.readBuffer?.length !== size) this.readBuffer = new Uint8Array(size);
    const whole = this.readBuffer;
    this.renderAt(times[0]!);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, whole);
    const px = this.frame().data;
    composeFrame(whole, px, this.background, w, h);
    if (box && plan) {
      const [lo, hi] = plan.run;
      const last = this.nodes.length - 1;
      const sum = this.sum;
      sum.reset(box.w * box.h);
      let below: Uint8Array | null = null;
      let above: Uint8Array | null = null;
      // The still layers shown under and over the run (a layer not shown changes nothing). Drawing them
      // apart costs a draw and a read each, and the first sub-frame can no longer start the sum: worth it
      // only when that is less than drawing them again with every further sub-frame.
      const shown = (i: number) => this.nodes[i]!.group.visible;
      const under = lo > 0 && this.nodes.slice(0, lo).some((_, i) => shown(i));
      const over = hi < last && this.nodes.slice(hi + 1).some((_, i) => shown(hi + 1 + i));
      const still = Number(under) + Number(over);
      const apartEach = still > 0 && times.length - 1 > still + 1;
      // Moved copies of one picture of the run need the still layers apart and one drawing of the run (one
      // per phase for a slide): taken only when that is fewer drawings than the sub-frames'.
      const moves = plan.warps?.maps.map((m) => translation(m, box.w, box.h)) ?? [];
      const pictures = moves.every((v) => v !== null) ? new Set(moves.map((v) => v!.phase.join())).size : 1;
      // A picture reaching past the frame is drawn in a target of its own; the canvas ends at the frame.
      const past =
        plan.warps && !sameBox(plan.warps.picture, box) && 4 * plan.warps.picture.w * plan.warps.picture.h > w * h;
      const warps =
        plan.warps && !past && pictures + still < (apartEach ? times.length + still : times.length - 1)
          ? plan.warps
          : null;
      const apart = still > 0 && (warps !== null || apartEach);
      let from = 0;
      if (!apart && !warps) {
        // The first sub-frame, drawn whole, starts the sum; every layer is drawn for each sub-frame.
        const row = box.w * 4;
        if ((this.partBuffer?.length ?? 0) < row * box.h) this.partBuffer = new Uint8Array(row * box.h);
        const first = this.partBuffer!;
        for (let y = 0; y < box.h; y++) {
          const at = ((box.y + y) * w + box.x) * 4;
          first.set(whole.subarray(at, at + row), y * row);
        }
        sum.add(first);
        from = 1;
      } else {
        if (under) below = this.belowBuffer = this.renderInBox(times[0]!, box, this.belowBuffer, [0, lo - 1]);
        if (over) above = this.aboveBuffer = this.renderInBox(times[0]!, box, this.aboveBuffer, [hi + 1, last]);
      }
      if (warps) this.sumMoved(warps, moves, times[warps.ref]!, box, [lo, hi]);
      else this.sumSubframes(times.slice(from), box, apart ? [lo, hi] : undefined);
      composeAverage(sum, times.length, px, this.background, w, h, box, { below, above });
    }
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
    if (!this.image || this.image.width !== this.width || this.image.height !== this.height)
      this.image = new ImageData(this.width, this.height);
    return this.image;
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

  /**
   * The last frame as the part its layers drew on: the rectangle around every pixel that is not fully
   * transparent, and that rectangle's pixels (rows from the top, the renderer's own bytes like `pixels()`'s).
   * A frame over a background is drawn everywhere, so its part is the whole frame; one where nothing is
   * drawn is its top left pixel. The sink takes such a part and writes the frame transparent around it.
   */
  drawnPart(): { rect: FramePart; bytes: Uint8Array } {
    const { width: w, height: h } = this;
    const all = this.pixels();
    if (this.background) return { rect: { x: 0, y: 0, w, h }, bytes: all };
    // Alpha is each pixel's high byte, read as a little-endian word.
    const words = new Uint32Array(all.buffer, all.byteOffset, w * h);
    let [x0, y0, x1, y1] = [w, h, -1, -1];
    for (let y = 0; y < h; y++) {
      const row = y * w;
      let first = -1;
      for (let x = 0; x < w; x++)
        if (words[row + x]! >>> 24 !== 0) {
          first = x;
          break;
        }
      if (first < 0) continue;
      let last = first;
      for (let x = w - 1; x > first; x--)
        if (words[row + x]! >>> 24 !== 0) {
          last = x;
          break;
        }
      y0 = Math.min(y0, y);
      y1 = y;
      x0 = Math.min(x0, first);
      x1 = Math.max(x1, last);
    }
    if (y1 < 0) [x0, y0, x1, y1] = [0, 0, 0, 0];
    const rect = { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
    if (rect.w === w && rect.h === h) return { rect, bytes: all };
    const size = rect.w * rect.h * 4;
    if ((this.partOut?.length ?? 0) < size) this.partOut = new Uint8Array(size);
    const out = this.partOut!.subarray(0, size);
    for (let y = 0; y < rect.h; y++) {
      const from = ((rect.y + y) * w + rect.x) * 4;
      out.set(all.subarray(from, from + rect.w * 4), y * rect.w * 4);
    }
    return { rect, bytes: out };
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
    this.refWords = null;
    this.readBuffer = this.partBuffer = this.belowBuffer = this.aboveBuffer = this.partOut = null;
    this.partTarget?.dispose();
    this.partTarget = null;
    this.background = null;
    this.glyphPictures.release();
    this.releaseContext();
  }
}
