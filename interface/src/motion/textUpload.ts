// A text canvas that changed inside a box, sent to its texture as that box alone: the changed pixels with
// texSubImage2D, and each mipmap level made again only over what the box reaches there. A counter's digits
// change on every frame and every blur sub-frame; sending its whole canvas and making all its sRGB mipmaps
// again was most of a counting frame's time in SwiftShader, nearly all of it over pixels that had not changed.
import type * as THREE from "three";
import type { Box } from "./glyphs";
import type { Painted } from "./textPaint";

const vertex = `#version 300 es
void main() {
  // One triangle over the whole viewport; the scissor keeps the box.
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

// A level's texel is the linear filter of the level above at the texel's centre, mapped over the whole
// level (so a level of odd size is sampled as a whole level's blit samples it). Sampling an sRGB texture
// decodes before filtering and writing an sRGB level encodes, as generateMipmap does.
const fragment = `#version 300 es
precision highp float;
uniform sampler2D above;
uniform vec2 size;
out vec4 colour;
void main() {
  colour = textureLod(above, gl_FragCoord.xy / size, 0.0);
}`;

/** The box around everything one paint drew and the other did not, or null when they drew the same. */
export function changedBox(a: Painted[], b: Painted[]): Box | null {
  const keys = (p: Painted[]) => new Set(p.map((x) => x.key));
  const [inA, inB] = [keys(a), keys(b)];
  let box: Box | null = null;
  for (const [list, other] of [
    [a, inB],
    [b, inA],
  ] as const)
    for (const p of list) {
      if (other.has(p.key)) continue;
      box = box
        ? {
            x0: Math.min(box.x0, p.box.x0),
            y0: Math.min(box.y0, p.box.y0),
            x1: Math.max(box.x1, p.box.x1),
            y1: Math.max(box.y1, p.box.y1),
          }
        : { ...p.box };
    }
  return box;
}

/** Mipmap levels a texture of this size has, as three.js allocates them. */
export function mipLevels(w: number, h: number): number {
  return Math.floor(Math.log2(Math.max(w, h))) + 1;
}

/**
 * The box of texels a level must make again when the level above changed inside `box` (texels of that
 * level, y up): every texel whose linear sample at its centre reads a changed texel.
 */
export function levelBox(box: Box, above: [number, number], below: [number, number]): Box {
  const [sx, sy] = [below[0] / above[0], below[1] / above[1]];
  return {
    x0: Math.max(0, Math.floor(box.x0 * sx) - 1),
    y0: Math.max(0, Math.floor(box.y0 * sy) - 1),
    x1: Math.min(below[0], Math.ceil(box.x1 * sx) + 1),
    y1: Math.min(below[1], Math.ceil(box.y1 * sy) + 1),
  };
}

export class RegionUpload {
  private program: WebGLProgram | null = null;
  private fbo: WebGLFramebuffer | null = null;
  private vao: WebGLVertexArrayObject | null = null;

  constructor(private readonly three: THREE.WebGLRenderer) {}

  /**
   * Sends the canvas's pixels inside `box` (canvas pixels, y down) to its texture and makes its mipmaps
   * again over them. False when the texture has not been sent whole yet (or is due to be): the caller
   * then marks it for a whole upload.
   */
  send(texture: THREE.Texture, canvas: HTMLCanvasElement, box: Box): boolean {
    const props = this.three.properties.get(texture) as { __webglTexture?: WebGLTexture; __version?: number };
    const tex = props.__webglTexture;
    const { width: w, height: h } = canvas;
    if (!tex || props.__version !== texture.version || !texture.flipY) return false;
    const b = {
      x0: Math.max(0, Math.floor(box.x0)),
      y0: Math.max(0, Math.floor(box.y0)),
      x1: Math.min(w, Math.ceil(box.x1)),
      y1: Math.min(h, Math.ceil(box.y1)),
    };
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return true;
    const gl = this.three.getContext() as WebGL2RenderingContext;
    const ctx = canvas.getContext("2d")!;
    const data = ctx.getImageData(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    this.three.resetState();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    // The canvas's rows go up the texture, as three.js sent them whole (flipY, straight alpha).
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, texture.premultiplyAlpha);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, b.x0, h - b.y1, b.x1 - b.x0, b.y1 - b.y0, gl.RGBA, gl.UNSIGNED_BYTE, data);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    if (texture.generateMipmaps) this.mipmaps(gl, tex, w, h, { x0: b.x0, y0: h - b.y1, x1: b.x1, y1: h - b.y0 });
    gl.bindTexture(gl.TEXTURE_2D, null);
    this.three.resetState();
    return true;
  }

  private mipmaps(gl: WebGL2RenderingContext, tex: WebGLTexture, w: number, h: number, box: Box): void {
    const program = this.ready(gl);
    gl.useProgram(program);
    gl.bindVertexArray(this.vao);
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.fbo);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.uniform1i(gl.getUniformLocation(program, "above"), 0);
    const sizeAt = gl.getUniformLocation(program, "size");
    gl.enable(gl.SCISSOR_TEST);
    let above: [number, number] = [w, h];
    let b = box;
    for (let level = 1; level < mipLevels(w, h); level++) {
      const below: [number, number] = [Math.max(1, w >> level), Math.max(1, h >> level)];
      b = levelBox(b, above, below);
      // Only the level above is read while this one is drawn into.
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_BASE_LEVEL, level - 1);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL, level - 1);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, level);
      gl.viewport(0, 0, below[0], below[1]);
      gl.scissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
      gl.uniform2f(sizeAt, below[0], below[1]);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      above = below;
    }
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, null, 0);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_BASE_LEVEL, 0);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL, 1000);
    gl.disable(gl.SCISSOR_TEST);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.bindVertexArray(null);
    gl.useProgram(null);
  }

  private ready(gl: WebGL2RenderingContext): WebGLProgram {
    if (this.program) return this.program;
    const shader = (kind: number, source: string) => {
      const s = gl.createShader(kind)!;
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return s;
    };
    const p = gl.createProgram()!;
    gl.attachShader(p, shader(gl.VERTEX_SHADER, vertex));
    gl.attachShader(p, shader(gl.FRAGMENT_SHADER, fragment));
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(`mipmap pass: ${gl.getProgramInfoLog(p)}`);
    this.program = p;
    this.fbo = gl.createFramebuffer();
    this.vao = gl.createVertexArray();
    return p;
  }

  dispose(): void {
    const gl = this.three.getContext() as WebGL2RenderingContext;
    if (this.program) gl.deleteProgram(this.program);
    if (this.fbo) gl.deleteFramebuffer(this.fbo);
    if (this.vao) gl.deleteVertexArray(this.vao);
    this.program = this.fbo = this.vao = null;
  }
}
