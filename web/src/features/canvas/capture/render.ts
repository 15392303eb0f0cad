// Renders the live scene once into an off-screen target and reads it back
// top row first. Grid and selection frames are hidden for the shot.
import * as THREE from 'three';
import type { Box } from '../editor/geometry';

export interface Capture { pixels: Uint8ClampedArray; width: number; height: number }

export function renderBox(gl: THREE.WebGLRenderer, scene: THREE.Scene, box: Box, cover: number, width: number, height: number, background: string): Capture {
  const target = new THREE.WebGLRenderTarget(width, height, { colorSpace: THREE.SRGBColorSpace });
  const bw = (box.right - box.left) * cover;
  const bh = (box.top - box.bottom) * cover;
  // widen to the target's aspect so nothing is stretched
  const aspect = width / height;
  const w = Math.max(bw, bh * aspect);
  const h = w / aspect;
  const cam = new THREE.OrthographicCamera(-w / 2, w / 2, h / 2, -h / 2, 0.1, 2000);
  cam.position.set((box.left + box.right) / 2, (box.bottom + box.top) / 2, 1000);
  cam.updateProjectionMatrix();
  const hidden: THREE.Object3D[] = [];
  scene.traverse((o) => { if (o.userData.noCapture && o.visible) { o.visible = false; hidden.push(o); } });
  const prevTarget = gl.getRenderTarget();
  const prevClear = new THREE.Color();
  gl.getClearColor(prevClear);
  const prevAlpha = gl.getClearAlpha();
  try {
    gl.setRenderTarget(target);
    gl.setClearColor(new THREE.Color(background), 1);
    gl.clear();
    gl.render(scene, cam);
    const raw = new Uint8Array(width * height * 4);
    gl.readRenderTargetPixels(target, 0, 0, width, height, raw);
    const pixels = new Uint8ClampedArray(width * height * 4);
    const row = width * 4;
    for (let y = 0; y < height; y++) pixels.set(raw.subarray((height - 1 - y) * row, (height - y) * row), y * row);
    return { pixels, width, height };
  } finally {
    gl.setRenderTarget(prevTarget);
    gl.setClearColor(prevClear, prevAlpha);
    for (const o of hidden) o.visible = true;
    target.dispose();
  }
}

export async function encode(c: Capture, type: 'image/jpeg' | 'image/png', quality?: number): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  canvas.width = c.width;
  canvas.height = c.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context');
  ctx.putImageData(new ImageData(new Uint8ClampedArray(c.pixels), c.width, c.height), 0, 0);
  const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, type, quality));
  if (!blob) throw new Error('encoding failed');
  return new Uint8Array(await blob.arrayBuffer());
}
