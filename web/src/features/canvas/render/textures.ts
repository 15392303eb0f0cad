// Image textures of one open canvas: thumbnails first (many to a request,
// a few requests at a time), full resolution for images shown large (4 at a
// time), each at the level that fills it on screen. Missing entities and
// textures that failed twice are drawn as placeholders.
import * as THREE from 'three';
import { logger } from '../../../libs/logger';
import { decodeAnimated, type AnimatedTexture } from './animated';
import { MAX_TEXTURE_SIDE } from './levels';
import { LoadQueue } from './loadQueue';
import { BATCH_MAX_ITEMS, BATCHES_AT_ONCE, ThumbBatcher, thumbAddress } from './thumbBatch';

/** Thumbnails loading at once when each is its own request. */
export const THUMB_LIMIT = 8;
/** Through the batches: enough to keep every batch request full. */
export const BATCHED_THUMB_LIMIT = BATCH_MAX_ITEMS * BATCHES_AT_ONCE;
export const FULL_LIMIT = 4;
export const NOTIFY_MS = 100;
/** A GIF drawn from its own file until its thumbnail is made: the thumbnail's 60-frame cut, 1,024 pixels a side. */
export const STAND_IN_BOUNDS = { maxFrames: 60, maxSide: 1024 } as const;

async function fetchBlob(url: string): Promise<Blob> {
  const response = await fetch(url, { credentials: 'include' });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.blob();
}

export async function loadTexture(url: string, maxSide = MAX_TEXTURE_SIDE, mipmaps = true): Promise<THREE.Texture> {
  return textureFromBlob(await fetchBlob(url), maxSide, mipmaps);
}

export async function textureFromBlob(blob: Blob, maxSide: number, mipmaps: boolean): Promise<THREE.Texture> {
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

const fullKey = (entityId: string, side: number) => `${side}:${entityId}`;
const sideOfKey = (key: string) => Number(key.slice(0, key.indexOf(':')));
const entityOfKey = (key: string) => key.slice(key.indexOf(':') + 1);

export interface TextureBankOptions {
  /** Each thumbnail its own request; without it thumbnails come in batches. */
  load?: (url: string) => Promise<THREE.Texture>;
  /** Full-resolution loads, decoded to at most `maxSide` on the longer side. */
  loadFull?: (url: string, maxSide: number) => Promise<THREE.Texture>;
  batcher?: ThumbBatcher;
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
  /** The decode side of each entity's full texture, loaded or loading. */
  readonly fullSide = new Map<string, number>();
  readonly failed = new Set<string>();
  private fullFailed = new Set<string>();
  private listeners = new Set<() => void>();
  private version = 0;
  readonly thumbQueue: LoadQueue<THREE.Texture>;
  readonly fullQueue: LoadQueue<THREE.Texture>;

  readonly batcher: ThumbBatcher | null;

  constructor(o: TextureBankOptions = {}) {
    this.batcher = o.load ? null : o.batcher ?? new ThumbBatcher();
    const batcher = this.batcher;
    const load = o.load ?? (async (url: string) => textureFromBlob(await batcher!.load(url), MAX_TEXTURE_SIDE, true));
    const loadFull = o.loadFull ?? ((url: string, side: number) => loadTexture(url, side));
    const animate = o.animate ?? true;
    this.thumbQueue = new LoadQueue({
      limit: o.thumbLimit ?? (batcher ? BATCHED_THUMB_LIMIT : THUMB_LIMIT), attempts: o.thumbAttempts ?? 2, retryDelayMs: 1000,
      load: (k, url) => (animate && this.animatedIds.has(k) ? this.loadAnimated(k, url) : load(url)),
      onLoaded: (k, t) => { this.thumbs.set(k, t); this.bump(); },
      onFailed: (k, e) => { logger.warn(o.failText ?? '[Canvas] Thumbnail texture failed:', k, e); this.failed.add(k); this.bump(); },
    });
    // Keyed by entity and side, so a larger level can follow a loaded one.
    this.fullQueue = new LoadQueue({
      limit: FULL_LIMIT, attempts: 1, retryDelayMs: 0, load: (k, url) => loadFull(url, sideOfKey(k)),
      onLoaded: (k, t) => {
        const id = entityOfKey(k);
        // A smaller level arriving after a larger one is dropped.
        if (this.fullSide.get(id) !== sideOfKey(k)) { t.dispose(); return; }
        this.full.get(id)?.dispose(); this.full.set(id, t); this.bump();
      },
      onFailed: (k) => { this.fullFailed.add(entityOfKey(k)); this.bump(); },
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
  // A file standing in for its thumbnail is held to the thumbnail's bounds.
  private async loadAnimated(entityId: string, url: string): Promise<THREE.Texture> {
    try {
      const blob = await fetchBlob(url);
      const anim = await decodeAnimated(blob, thumbAddress(url) ? {} : STAND_IN_BOUNDS);
      if (!anim) return await textureFromBlob(blob, 4096, true);
      this.animated.get(entityId)?.dispose();
      // a single frame is a still: nothing to redraw, so no frames are kept coming for it
      if (anim.frames > 1) this.animated.set(entityId, anim);
      else this.animated.delete(entityId);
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

  /** The side asked for last; past every side once an upgrade failed. */
  fullAsked(entityId: string): number {
    return this.fullFailed.has(entityId) ? Infinity : this.fullSide.get(entityId) ?? 0;
  }

  /** Asks for the full picture at `side` pixels; nothing when that level or a larger one is loaded or loading. */
  requestFull(entityId: string, url: string | null, side = MAX_TEXTURE_SIDE) {
    if (!url || this.fullFailed.has(entityId) || (this.fullSide.get(entityId) ?? 0) >= side) return;
    this.fullSide.set(entityId, side);
    this.fullQueue.add(fullKey(entityId, side), url);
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
    this.fullSide.clear();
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
