// Animated (GIF) thumbnails: every frame decoded once, shown through one
// texture that is redrawn when a frame's time is up.
import * as THREE from 'three';

export const DEFAULT_FRAME_MS = 100;
// A thumbnail with more frames than this keeps only the first ones.
const MAX_FRAMES = 1000;

/** Bounds for a file decoded in place of its thumbnail: the thumbnail's own frame cut, a modest side. */
export interface DecodeBounds { maxFrames?: number; maxSide?: number }

/** Which frame shows after `ms` more; pure so the timing can be tested alone. */
export class FrameClock {
  index = 0;
  private acc = 0;
  constructor(private readonly durations: number[]) {}
  /** True when the shown frame changed. */
  advance(ms: number): boolean {
    const n = this.durations.length;
    if (n < 2 || !(ms > 0)) return false;
    this.acc += ms;
    const before = this.index;
    // a long pause skips whole loops rather than spinning through them
    const loop = this.durations.reduce((a, b) => a + b, 0);
    if (this.acc >= loop) this.acc %= loop;
    while (this.acc >= this.durations[this.index]!) {
      this.acc -= this.durations[this.index]!;
      this.index = (this.index + 1) % n;
    }
    return this.index !== before;
  }
}

export interface AnimatedTexture {
  texture: THREE.Texture;
  /** Frames decoded; one means a still that needs no redraws. */
  frames: number;
  advance: (ms: number) => boolean;
  dispose: () => void;
}

export const canDecodeFrames = (): boolean => typeof (globalThis as { ImageDecoder?: unknown }).ImageDecoder === 'function';

/** Decodes every frame of `blob`; null when the platform has no frame decoder. */
export async function decodeAnimated(blob: Blob, bounds: DecodeBounds = {}): Promise<AnimatedTexture | null> {
  if (!canDecodeFrames()) return null;
  const decoder = new ImageDecoder({ data: await blob.arrayBuffer(), type: blob.type || 'image/gif' });
  const frames: ImageBitmap[] = [];
  const durations: number[] = [];
  try {
    await decoder.tracks.ready;
    const count = Math.min(bounds.maxFrames ?? MAX_FRAMES, decoder.tracks.selectedTrack?.frameCount ?? 1);
    for (let i = 0; i < count; i++) {
      const { image } = await decoder.decode({ frameIndex: i });
      try {
        const longer = Math.max(image.displayWidth, image.displayHeight);
        const k = bounds.maxSide && longer > bounds.maxSide ? bounds.maxSide / longer : 1;
        frames.push(await createImageBitmap(image, k < 1
          ? { imageOrientation: 'flipY', resizeWidth: Math.max(1, Math.round(image.displayWidth * k)), resizeHeight: Math.max(1, Math.round(image.displayHeight * k)), resizeQuality: 'high' }
          : { imageOrientation: 'flipY' }));
        const us = image.duration;
        durations.push(us && us > 0 ? us / 1000 : DEFAULT_FRAME_MS);
      } finally {
        image.close();
      }
    }
  } catch (error) {
    for (const f of frames) f.close();
    throw error;
  } finally {
    decoder.close();
  }
  if (frames.length === 0) throw new Error('no frames');
  const canvas = document.createElement('canvas');
  canvas.width = frames[0]!.width;
  canvas.height = frames[0]!.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context');
  ctx.drawImage(frames[0]!, 0, 0);
  const texture = new THREE.CanvasTexture(canvas);
  texture.flipY = false;
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.generateMipmaps = false;
  texture.minFilter = THREE.LinearFilter;
  const clock = new FrameClock(durations);
  return {
    texture,
    frames: frames.length,
    advance: (ms) => {
      if (!clock.advance(ms)) return false;
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(frames[clock.index]!, 0, 0);
      texture.needsUpdate = true;
      return true;
    },
    dispose: () => { texture.dispose(); for (const f of frames) f.close(); },
  };
}
