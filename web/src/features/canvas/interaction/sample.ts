// The colour sampler: reads one rendered pixel of the canvas under a client point.

export const rgbHex = (r: number, g: number, b: number): string => `#${[r, g, b].map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0')).join('')}`;

/** The device pixel under a client point, with the y axis of the drawing buffer (bottom up), or null outside. */
export function devicePixel(rect: { left: number; top: number; width: number; height: number }, buffer: { width: number; height: number }, clientX: number, clientY: number): { x: number; y: number } | null {
  if (rect.width <= 0 || rect.height <= 0) return null;
  const x = Math.floor(((clientX - rect.left) * buffer.width) / rect.width);
  const y = Math.floor(((clientY - rect.top) * buffer.height) / rect.height);
  if (x < 0 || y < 0 || x >= buffer.width || y >= buffer.height) return null;
  return { x, y: buffer.height - 1 - y };
}

/** "#rrggbb" of the drawn pixel, or null when it cannot be read (lost context, outside the canvas). */
export function samplePixel(canvas: HTMLCanvasElement, gl: WebGLRenderingContext | WebGL2RenderingContext, clientX: number, clientY: number): string | null {
  if (gl.isContextLost()) return null;
  const at = devicePixel(canvas.getBoundingClientRect(), { width: gl.drawingBufferWidth, height: gl.drawingBufferHeight }, clientX, clientY);
  if (!at) return null;
  const px = new Uint8Array(4);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.readPixels(at.x, at.y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  if (gl.getError() !== gl.NO_ERROR) return null;
  return rgbHex(px[0]!, px[1]!, px[2]!);
}
