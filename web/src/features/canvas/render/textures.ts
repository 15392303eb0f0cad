// Image textures of one open canvas: thumbnails first (8 at a time), full
// resolution for images shown large (4 at a time). Missing entities and
// textures that failed twice are drawn as placeholders.
import * as THREE from 'three';
import { logger } from '../../../libs/logger';
import { LoadQueue } from './loadQueue';

export const THUMB_LIMIT = 8;
export const FULL_LIMIT = 4;
export const FULL_MIN_SCREEN_PX = 500;

export async function loadTexture(url: string, maxSide = 4096): Promise<THREE.Texture> {
  const response = await fetch(url, { credentials: 'include' });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const blob = await response.blob();
  const probe = await createImageBitmap(blob);
  const longer = Math.max(probe.width, probe.height);
  let bitmap = probe;
  if (longer > maxSide) {
    const k = maxSide / longer;
    probe.close();
    bitmap = await createImageBitmap(blob, { resizeWidth: Math.round(probe.width * k), resizeHeight: Math.round(probe.height * k), resizeQuality: 'high', imageOrientation: 'flipY' });
  } else {
    probe.close();
    bitmap = await createImageBitmap(blob, { imageOrientation: 'flipY' });
  }
  const texture = new THREE.Texture(bitmap);
  texture.flipY = false;
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.generateMipmaps = true;
  texture.minFilter = THREE.LinearMipmapLinearFilter;
  texture.needsUpdate = true;
  return texture;
}

export class TextureBank {
  readonly thumbs = new Map<string, THREE.Texture>();
  readonly full = new Map<string, THREE.Texture>();
  readonly failed = new Set<string>();
  private fullFailed = new Set<string>();
  private listeners = new Set<() => void>();
  private version = 0;
  readonly thumbQueue: LoadQueue<THREE.Texture>;
  readonly fullQueue: LoadQueue<THREE.Texture>;

  constructor(load: (url: string) => Promise<THREE.Texture> = loadTexture) {
    this.thumbQueue = new LoadQueue({
      limit: THUMB_LIMIT, attempts: 2, retryDelayMs: 1000, load: (_k, url) => load(url),
      onLoaded: (k, t) => { this.thumbs.set(k, t); this.bump(); },
      onFailed: (k, e) => { logger.warn('[Canvas] Thumbnail texture failed:', k, e); this.failed.add(k); this.bump(); },
    });
    this.fullQueue = new LoadQueue({
      limit: FULL_LIMIT, attempts: 1, retryDelayMs: 0, load: (_k, url) => load(url),
      onLoaded: (k, t) => { this.full.get(k)?.dispose(); this.full.set(k, t); this.bump(); },
      onFailed: (k) => { this.fullFailed.add(k); this.bump(); },
    });
  }

  get snapshot(): number { return this.version; }
  subscribe = (f: () => void) => { this.listeners.add(f); return () => { this.listeners.delete(f); }; };
  private bump() { this.version += 1; for (const f of this.listeners) f(); }
  markMissing(entityId: string) { if (!this.failed.has(entityId)) { this.failed.add(entityId); this.bump(); } }

  requestThumb(entityId: string, url: string | null) {
    if (!url) { this.markMissing(entityId); return; }
    this.thumbQueue.add(entityId, url);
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
    this.thumbQueue.close();
    this.fullQueue.close();
    for (const t of [...this.thumbs.values(), ...this.full.values()]) t.dispose();
    this.thumbs.clear();
    this.full.clear();
  }
}
