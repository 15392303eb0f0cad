// Renders the live scene once for a still and reads it back top row first.
// Grid and selection frames are hidden for the shot.
//
// The still is drawn into the surface's own drawing buffer, a tile at a time,
// not into an sRGB render target: such a target blends in linear light, so
// translucent elements would come out lighter than they are on screen.
import * as THREE from 'three';
import type { Box } from '../editor/geometry';

export interface Capture { pixels: Uint8ClampedArray<ArrayBuffer>; width: number; height: number }

export interface Tile { x: number; y: number; width: number; height: number }

/** Tiles covering width × height, rows from the top, none larger than the buffer. */
export function tilesOf(width: number, height: number, bufferWidth: number, bufferHeight: number): Tile[] {
  const tw = Math.max(1, Math.floor(bufferWidth));
  const th = Math.max(1, Math.floor(bufferHeight));
  const out: Tile[] = [];
  for (let y = 0; y < height; y += th) {
    for (let x = 0; x < width; x += tw) out.push({ x, y, width: Math.min(tw, width - x), height: Math.min(th, height - y) });
  }
  return out;
}

/** Copies a tile read back bottom row first into `out` (top row first). */
export function placeTile(out: Uint8ClampedArray, outWidth: number, tile: Tile, raw: Uint8Array): void {
  const row = tile.width * 4;
  for (let r = 0; r < tile.height; r++) {
    const src = raw.subarray((tile.height - 1 - r) * row, (tile.height - r) * row);
    out.set(src, ((tile.y + r) * outWidth + tile.x) * 4);
  }
}

/**
 * `restore`, when given, is drawn again afterwards so that the surface does
 * not show the last tile until its next frame.
 */
export function renderBox(gl: THREE.WebGLRenderer, scene: THREE.Scene, box: Box, cover: number, width: number, height: number, background: string, restore?: THREE.Camera): Capture {
  const bw = (box.right - box.left) * cover;
  const bh = (box.top - box.bottom) * cover;
  // widen to the picture's aspect so nothing is stretched
  const aspect = width / height;
  const w = Math.max(bw, bh * aspect);
  const h = w / aspect;
  const cam = new THREE.OrthographicCamera(-w / 2, w / 2, h / 2, -h / 2, 0.1, 2000);
  cam.position.set((box.left + box.right) / 2, (box.bottom + box.top) / 2, 1000);
  const hidden: THREE.Object3D[] = [];
  scene.traverse((o) => { if (o.userData.noCapture && o.visible) { o.visible = false; hidden.push(o); } });
  const ctx = gl.getContext();
  const ratio = gl.getPixelRatio();
  const prevTarget = gl.getRenderTarget();
  const prevViewport = gl.getViewport(new THREE.Vector4());
  const prevScissor = gl.getScissor(new THREE.Vector4());
  const prevScissorTest = gl.getScissorTest();
  const prevClear = new THREE.Color();
  gl.getClearColor(prevClear);
  const prevAlpha = gl.getClearAlpha();
  const pixels = new Uint8ClampedArray(width * height * 4);
  try {
    gl.setRenderTarget(null);
    gl.setClearColor(new THREE.Color(background), 1);
    gl.setScissorTest(true);
    const tiles = tilesOf(width, height, ctx.drawingBufferWidth, ctx.drawingBufferHeight);
    const raw = new Uint8Array((tiles[0]?.width ?? 0) * (tiles[0]?.height ?? 0) * 4);
    for (const t of tiles) {
      cam.setViewOffset(width, height, t.x, t.y, t.width, t.height);
      // the renderer counts viewports in CSS pixels
      gl.setViewport(0, 0, t.width / ratio, t.height / ratio);
      gl.setScissor(0, 0, t.width / ratio, t.height / ratio);
      gl.clear();
      gl.render(scene, cam);
      const part = raw.subarray(0, t.width * t.height * 4);
      ctx.readPixels(0, 0, t.width, t.height, ctx.RGBA, ctx.UNSIGNED_BYTE, part);
      placeTile(pixels, width, t, part);
    }
    return { pixels, width, height };
  } finally {
    for (const o of hidden) o.visible = true;
    gl.setScissorTest(prevScissorTest);
    gl.setScissor(prevScissor);
    gl.setViewport(prevViewport);
    gl.setClearColor(prevClear, prevAlpha);
    gl.setRenderTarget(prevTarget);
    if (restore) gl.render(scene, restore);
  }
}

export async function encode(c: Capture, type: 'image/jpeg' | 'image/png', quality?: number): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  canvas.width = c.width;
  canvas.height = c.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context');
  ctx.putImageData(new ImageData(c.pixels, c.width, c.height), 0, 0);
  const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, type, quality));
  if (!blob) throw new Error('encoding failed');
  return new Uint8Array(await blob.arrayBuffer());
}
