// The similar-images wheel: images that look like the chosen one, on a circle
// around it; choosing one places it on the canvas.
import { useEffect, useRef, useState } from 'react';
import { getDbNative } from '../../../libs/db/facade';
import { getEntitiesByIds } from '../../../libs/db/operations';
import { logger } from '../../../libs/logger';
import type { Entity } from '../../../libs/schema';
import { NEAR_DUPLICATE_BITS, phashBitDistance, similarTile } from '../../search';
import './panels.css';

export const WHEEL_EDGE_PX = 232.6;
export const WHEEL_RADIUS_PX = 124;
export const WHEEL_THUMB_PX = 92;
export const WHEEL_MAX = 8;
const TILTS = [-6, 5, -5, 6, -4, 4];
const CLOSE_AFTER_PICK_MS = 200;

/** The wheel's centre, kept far enough from the window's edges for the whole circle. */
export function wheelCentre(at: { x: number; y: number }, win: { width: number; height: number }): { x: number; y: number } {
  const clamp = (v: number, size: number) => (size < 2 * WHEEL_EDGE_PX ? size / 2 : Math.min(size - WHEEL_EDGE_PX, Math.max(WHEEL_EDGE_PX, v)));
  return { x: clamp(at.x, win.width), y: clamp(at.y, win.height) };
}

/** Slot i of n: on the circle from the top, clockwise, with its tilt. */
export function wheelSpot(i: number, n: number): { dx: number; dy: number; tilt: number } {
  const a = -Math.PI / 2 + (2 * Math.PI * i) / Math.max(1, n);
  return { dx: Math.cos(a) * WHEEL_RADIUS_PX, dy: Math.sin(a) * WHEEL_RADIUS_PX, tilt: TILTS[i % TILTS.length]! };
}

/** Images only, none a near copy of the source (perceptual hashes within 5 bits), the first 8. */
export function wheelResults(source: Entity, found: Entity[]): Entity[] {
  const hash = typeof source.phash === 'string' && source.phash ? source.phash : null;
  return found.filter((e) => {
    if (e.id === source.id || e.kind !== 'file' || (e.fileType ?? 'image') !== 'image') return false;
    const other = typeof e.phash === 'string' && e.phash ? e.phash : null;
    return !(hash && other && phashBitDistance(hash, other) <= NEAR_DUPLICATE_BITS);
  }).slice(0, WHEEL_MAX);
}

/** Fits a thumbnail of known size into the slot; 78 × 78 when its size is unknown. */
export function fitThumb(w: number, h: number): { width: number; height: number } {
  if (!(w > 0) || !(h > 0)) return { width: 78, height: 78 };
  const k = WHEEL_THUMB_PX / Math.max(w, h);
  return { width: w * k, height: h * k };
}

type Status = { kind: 'loading' } | { kind: 'indexing' } | { kind: 'empty' } | { kind: 'ready'; source: Entity; items: Entity[] };

export interface SimilarWheelProps {
  imageEntityId: string;
  workspaceId: string;
  at: { x: number; y: number };
  contentRoot: string;
  dataRoot: string;
  onPlace: (e: Entity) => void;
  onClose: () => void;
}

export function SimilarWheel({ imageEntityId, workspaceId, at, contentRoot, dataRoot, onPlace, onClose }: SimilarWheelProps) {
  const [status, setStatus] = useState<Status>({ kind: 'loading' });
  const [source, setSource] = useState<Entity | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const centre = wheelCentre(at, { width: window.innerWidth, height: window.innerHeight });

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const db = await getDbNative();
        const src = await db.get.any(imageEntityId);
        if (!live) return;
        if (!src) { setStatus({ kind: 'empty' }); return; }
        setSource(src);
        if (!src.visualFeatures) { setStatus({ kind: 'indexing' }); return; }
        const found = await db.findSimilarImages(imageEntityId, workspaceId, 30, imageEntityId);
        const ids = Array.isArray(found) ? (found as Array<{ id?: unknown }>).map((r) => r?.id).filter((id): id is string => typeof id === 'string') : [];
        const entities = ids.length ? await getEntitiesByIds(ids) : [];
        const byId = new Map(entities.map((e) => [e.id, e]));
        const items = wheelResults(src, ids.map((id) => byId.get(id)).filter((e): e is Entity => !!e));
        if (live) setStatus(items.length ? { kind: 'ready', source: src, items } : { kind: 'empty' });
      } catch (error) {
        logger.warn('[Canvas] Similar images failed:', error);
        if (live) setStatus({ kind: 'empty' });
      }
    })();
    return () => { live = false; };
  }, [imageEntityId, workspaceId]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); e.preventDefault(); onClose(); } };
    const away = (e: PointerEvent) => { if (!(e.target as HTMLElement).closest?.('.canvas-wheel-item')) onClose(); };
    window.addEventListener('keydown', key, true);
    window.addEventListener('pointerdown', away, true);
    root.current?.querySelector<HTMLElement>('button')?.focus();
    return () => { window.removeEventListener('keydown', key, true); window.removeEventListener('pointerdown', away, true); };
  }, [onClose, status.kind]);

  const tile = source ? similarTile(source, contentRoot, dataRoot) : null;
  const message = status.kind === 'indexing' ? 'Still indexing this image' : status.kind === 'empty' ? 'No similar images' : null;
  return (
    <div ref={root} className="canvas-wheel" role="dialog" aria-label="Similar images" data-testid="canvas-similar-wheel" style={{ left: centre.x, top: centre.y }}>
      <div className="canvas-wheel-source">{tile?.url ? <img src={tile.url} alt="" /> : null}</div>
      {message && <p className="canvas-wheel-message" role="status">{message}</p>}
      {status.kind === 'loading' && <p className="canvas-wheel-message" role="status">Finding similar images…</p>}
      {status.kind === 'ready' && status.items.map((e, i) => {
        const s = wheelSpot(i, status.items.length);
        const t = similarTile(e, contentRoot, dataRoot);
        const size = fitThumb(t.width, t.height);
        return (
          <button key={e.id} type="button" className="canvas-wheel-item" aria-label={`Place ${String(e.name ?? 'image')}`}
            style={{ left: s.dx, top: s.dy, width: size.width, height: size.height, rotate: `${s.tilt}deg`, animationDelay: `${i * 0.025}s` }}
            onClick={() => { onPlace(e); setTimeout(onClose, CLOSE_AFTER_PICK_MS); }}>
            {t.url && <img src={t.url} alt="" draggable={false} />}
          </button>
        );
      })}
    </div>
  );
}
