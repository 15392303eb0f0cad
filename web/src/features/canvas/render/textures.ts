// Image textures of one open canvas: thumbnails first (8 at a time), full
// resolution for images shown large (4 at a time). Missing entities and
// textures that failed twice are drawn as placeholders.
import * as THREE from 'three';
import { logger } from '../../../libs/logger';
import { decodeAnimated, type AnimatedTexture } from './animated';
import { LoadQueue } from './loadQueue';

export const THUMB_LIMIT = 8;
export const FULL_LIMIT = 4;
export const FULL_MIN_SCREEN_PX = 500;
export const NOTIFY_MS = 100;

async function fetchBlob(url: string): Promise<Blob> {
  const response = await fetch(url, { credentials: 'include' });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.blob();
}

export async function loadTexture(url: string, maxSide = 4096, mipmaps = true): Promise<THREE.Texture> {
  return textureFromBlob(await fetchBlob(url), maxSide, mipmaps);
}

async function textureFromBlob(blob: Blob, maxSide: number, mipmaps: boolean): Promise<THREE.Texture> {
  // One decode for the usual case; a second only for a picture larger than asked.
  let bitmap = await createImageBitmap(blob, { imageOrientation: 'flipY' });
  const longer = Math.max(bitmap.width, bitmap.height);
  if (longer > maxSide) {
    const k = maxSide / longer;
    const { width, height } = bitmap;
    bitmap.close();
    bitmap = await createImageBitmap(blob, { resizeWidth: Math.round(width * k), resizeHeight: Math.round(height * k), resizeQuality: 'high', imageOrientation: 'flipY' });
  }
  const texture = new THREE.Texture(bitmap);
  texture.flipY = false;
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.generateMipmaps = mipmaps;
  texture.minFilter = mipmaps ? THREE.LinearMipmapLinearFilter : THREE.LinearFilter;
  texture.needsUpdate = true;
  return texture;
}

export interface TextureBankOptions {
  load?: (url: string) => Promise<THREE.Texture>;
  thumbLimit?: number;
  thumbAttempts?: number;
  /** Off for still captures: an animated thumbnail shows its first frame. */
  animate?: boolean;
  /** The warning logged when a texture is given up. */
  failText?: string;
}

export class TextureBank {
  readonly thumbs = new Map<string, THREE.Texture>();
  readonly animated = new Map<string, AnimatedTexture>();
  private animatedIds = new Set<string>();
  readonly full = new Map<string, THREE.Texture>();
  readonly failed = new Set<string>();
  private fullFailed = new Set<string>();
  private listeners = new Set<() => void>();
  private version = 0;
  readonly thumbQueue: LoadQueue<THREE.Texture>;
  readonly fullQueue: LoadQueue<THREE.Texture>;

  constructor(o: TextureBankOptions = {}) {
    const load = o.load ?? ((url: string) => loadTexture(url));
    const animate = o.animate ?? true;
    this.thumbQueue = new LoadQueue({
      limit: o.thumbLimit ?? THUMB_LIMIT, attempts: o.thumbAttempts ?? 2, retryDelayMs: 1000,
      load: (k, url) => (animate && this.animatedIds.has(k) ? this.loadAnimated(k, url) : load(url)),
      onLoaded: (k, t) => { this.thumbs.set(k, t); this.bump(); },
      onFailed: (k, e) => { logger.warn(o.failText ?? '[Canvas] Thumbnail texture failed:', k, e); this.failed.add(k); this.bump(); },
    });
    this.fullQueue = new LoadQueue({
      limit: FULL_LIMIT, attempts: 1, retryDelayMs: 0, load: (_k, url) => load(url),
      onLoaded: (k, t) => { this.full.get(k)?.dispose(); this.full.set(k, t); this.bump(); },
      onFailed: (k) => { this.fullFailed.add(k); this.bump(); },
    });
  }

  get snapshot(): number { return this.version; }
  subscribe = (f: () => void) => { this.listeners.add(f); return () => { this.listeners.delete(f); }; };
  // Loads end one task at a time, and each render redraws every image of the
  // canvas: listeners hear of new textures at most once per NOTIFY_MS.
  private notifyTimer: ReturnType<typeof setTimeout> | null = null;
  private bump() {
    this.version += 1;
    if (this.notifyTimer !== null) return;
    this.notifyTimer = setTimeout(() => {
      this.notifyTimer = null;
      for (const f of this.listeners) f();
    }, NOTIFY_MS);
  }
  markMissing(entityId: string) { if (!this.failed.has(entityId)) { this.failed.add(entityId); this.bump(); } }

  requestThumb(entityId: string, url: string | null, animated = false) {
    if (!url) { this.markMissing(entityId); return; }
    if (animated) this.animatedIds.add(entityId);
    this.thumbQueue.add(entityId, url);
  }

  // Frames through the platform's decoder; without one, the first frame as a still.
  private async loadAnimated(entityId: string, url: string): Promise<THREE.Texture> {
    try {
      const blob = await fetchBlob(url);
      const anim = await decodeAnimated(blob);
      if (!anim) return await textureFromBlob(blob, 4096, true);
      this.animated.get(entityId)?.dispose();
      this.animated.set(entityId, anim);
      return anim.texture;
    } catch (error) {
      logger.warn('[Canvas] Failed to load animated texture:', entityId, error);
      throw error;
    }
  }

  /** Moves every animated texture on by `ms`; true when one was redrawn. */
  advance(ms: number): boolean {
    let changed = false;
    for (const a of this.animated.values()) changed = a.advance(ms) || changed;
    return changed;
  }

  requestFull(entityId: string, url: string | null) {
    if (!url || this.fullFailed.has(entityId) || this.full.has(entityId) || this.fullQueue.has(entityId)) return;
    this.fullQueue.add(entityId, url);
  }

  /** Thumbnails finished (loaded or given up), as a share of those asked for. */
  get progress(): number {
    const q = this.thumbQueue.queued;
    return q === 0 ? 1 : this.thumbQueue.finished / q;
  }

  texels(): { count: number; pixels: number } {
    let pixels = 0;
    const all = [...this.thumbs.values(), ...this.full.values()];
    for (const t of all) { const img = t.image as { width?: number; height?: number } | undefined; pixels += (img?.width ?? 0) * (img?.height ?? 0); }
    return { count: all.length, pixels };
  }

  dispose() {
    if (this.notifyTimer !== null) clearTimeout(this.notifyTimer);
    this.notifyTimer = null;
    this.thumbQueue.close();
    this.fullQueue.close();
    for (const t of [...this.thumbs.values(), ...this.full.values()]) t.dispose();
    for (const a of this.animated.values()) a.dispose();
    this.animated.clear();
    this.thumbs.clear();
    this.full.clear();
  }
}

/**
 * An animated picture as a texture and its frames; without a frame decoder the
 * first frame as a still (animation null). For views that keep their own queues.
 */
export async function loadAnimatedTexture(url: string, maxSide = 4096): Promise<{ texture: THREE.Texture; animation: AnimatedTexture | null }> {
  const blob = await fetchBlob(url);
  const animation = await decodeAnimated(blob);
  if (animation) return { texture: animation.texture, animation };
  return { texture: await textureFromBlob(blob, maxSide, false), animation: null };
}
