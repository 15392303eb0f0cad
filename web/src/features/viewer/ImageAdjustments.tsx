// The adjustments panel: every change shows at once and is saved 300 ms
// after the last one; a pending save runs when the panel closes or its
// pop-out window does.
import { useEffect, useRef, useState } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { nowIso } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { FSlider } from '../../ui/FSlider';
import { FButton } from '../../ui/controls';
import { closeFlushRegistry } from './contentList';
import { DEFAULT_ADJUSTMENTS, serializeAdjustments, type ImageAdjustmentValues } from './adjustments';

export const ADJUSTMENT_SAVE_MS = 300;

type SliderKey = 'hue' | 'saturation' | 'brightness' | 'contrast' | 'opacity' | 'rotation';
const SLIDERS: Array<{ key: SliderKey; label: string; min: number; max: number; unit: string }> = [
  { key: 'hue', label: 'Hue', min: -180, max: 180, unit: '°' },
  { key: 'saturation', label: 'Saturation', min: 0, max: 200, unit: '%' },
  { key: 'brightness', label: 'Brightness', min: 0, max: 200, unit: '%' },
  { key: 'contrast', label: 'Contrast', min: 0, max: 200, unit: '%' },
  { key: 'opacity', label: 'Opacity', min: 0, max: 100, unit: '%' },
  { key: 'rotation', label: 'Rotation', min: 0, max: 360, unit: '°' },
];

export async function saveAdjustments(fileId: string, values: ImageAdjustmentValues): Promise<void> {
  try {
    const db = await getDbNative();
    const entity = await db.get.any(fileId);
    if (!entity) return;
    await db.update.any({ ...entity, imageAdjustments: serializeAdjustments(values), updatedAt: nowIso() } as Entity);
  } catch (error) {
    logger.error('[ImageAdjustments] Failed to save', error);
  }
}

export function ImageAdjustments({ fileId, initial, onChange }: { fileId?: string; initial: ImageAdjustmentValues; onChange: (v: ImageAdjustmentValues) => void }) {
  const [values, setValues] = useState(initial);
  const pending = useRef<ImageAdjustmentValues | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flush = async () => {
    if (timer.current) { clearTimeout(timer.current); timer.current = null; }
    const next = pending.current;
    pending.current = null;
    if (next && fileId) await saveAdjustments(fileId, next);
  };
  const flushRef = useRef(flush);
  flushRef.current = flush;

  useEffect(() => {
    const off = closeFlushRegistry.register(() => flushRef.current());
    return () => { off(); void flushRef.current(); };
  }, []);

  const change = (next: ImageAdjustmentValues) => {
    setValues(next);
    onChange(next);
    if (!fileId) return;
    pending.current = next;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void flushRef.current(), ADJUSTMENT_SAVE_MS);
  };

  return (
    <div className="viewer-adjust" role="dialog" aria-label="Adjustments" data-testid="image-adjustments" onPointerDown={(e) => e.stopPropagation()}>
      <div className="viewer-adjust__head">
        <span className="viewer-adjust__title">Adjustments</span>
        <FButton size="sm" variant="ghost" text="Reset" aria-label="Reset adjustments" onClick={() => change({ ...DEFAULT_ADJUSTMENTS })} />
      </div>
      {SLIDERS.map((s) => (
        <div key={s.key} className={`viewer-adjust__row${s.key === 'rotation' ? ' viewer-adjust__row--split' : ''}`}>
          <span className="viewer-adjust__label">{s.label}</span>
          <FSlider value={values[s.key]} min={s.min} max={s.max} step={1} ariaLabel={s.label} onValueChange={(v) => change({ ...values, [s.key]: v })} />
          <span className="viewer-adjust__value">{values[s.key]}{s.unit}</span>
        </div>
      ))}
      <div className="viewer-adjust__row">
        <span className="viewer-adjust__label">Flip</span>
        <div className="viewer-adjust__flips">
          <FButton size="sm" variant={values.flipX ? 'primary' : 'outline'} aria-pressed={values.flipX} aria-label="Flip horizontal" text="Flip horizontal" onClick={() => change({ ...values, flipX: !values.flipX })} />
          <FButton size="sm" variant={values.flipY ? 'primary' : 'outline'} aria-pressed={values.flipY} aria-label="Flip vertical" text="Flip vertical" onClick={() => change({ ...values, flipY: !values.flipY })} />
        </div>
      </div>
    </div>
  );
}
