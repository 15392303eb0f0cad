// An image's stored display adjustments: what the viewer, the image page and
// Timed Study show. Files and thumbnails are never changed by them.
export interface ImageAdjustmentValues {
  hue: number;
  saturation: number;
  brightness: number;
  contrast: number;
  opacity: number;
  rotation: number;
  flipX: boolean;
  flipY: boolean;
}

export const DEFAULT_ADJUSTMENTS: Readonly<ImageAdjustmentValues> = Object.freeze({
  hue: 0, saturation: 100, brightness: 100, contrast: 100, opacity: 100, rotation: 0, flipX: false, flipY: false,
});

const RANGES: Record<Exclude<keyof ImageAdjustmentValues, 'flipX' | 'flipY'>, [number, number]> = {
  hue: [-180, 180], saturation: [0, 200], brightness: [0, 200], contrast: [0, 200], opacity: [0, 100], rotation: [0, 360],
};

const num = (v: unknown, key: keyof typeof RANGES): number => {
  if (typeof v !== 'number' || !Number.isFinite(v)) return DEFAULT_ADJUSTMENTS[key];
  const [lo, hi] = RANGES[key];
  return Math.min(hi, Math.max(lo, v));
};

/** Missing or unreadable text gives the defaults; a missing member its default. */
export function parseAdjustments(value: unknown): ImageAdjustmentValues {
  let raw: unknown = value;
  if (typeof value === 'string') {
    try { raw = JSON.parse(value); } catch { return { ...DEFAULT_ADJUSTMENTS }; }
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return { ...DEFAULT_ADJUSTMENTS };
  const r = raw as Record<string, unknown>;
  return {
    hue: num(r.hue, 'hue'), saturation: num(r.saturation, 'saturation'), brightness: num(r.brightness, 'brightness'),
    contrast: num(r.contrast, 'contrast'), opacity: num(r.opacity, 'opacity'), rotation: num(r.rotation, 'rotation'),
    flipX: r.flipX === true, flipY: r.flipY === true,
  };
}

export function isDefault(a: ImageAdjustmentValues): boolean {
  return (Object.keys(DEFAULT_ADJUSTMENTS) as Array<keyof ImageAdjustmentValues>).every((k) => a[k] === DEFAULT_ADJUSTMENTS[k]);
}

/** Null when every member is its default, else the text of all eight. */
export function serializeAdjustments(a: ImageAdjustmentValues): string | null {
  if (isDefault(a)) return null;
  const { hue, saturation, brightness, contrast, opacity, rotation, flipX, flipY } = a;
  return JSON.stringify({ hue, saturation, brightness, contrast, opacity, rotation, flipX, flipY });
}

export function adjustmentFilter(a: ImageAdjustmentValues): string {
  const parts: string[] = [];
  if (a.hue !== 0) parts.push(`hue-rotate(${a.hue}deg)`);
  if (a.saturation !== 100) parts.push(`saturate(${a.saturation / 100})`);
  if (a.brightness !== 100) parts.push(`brightness(${a.brightness / 100})`);
  if (a.contrast !== 100) parts.push(`contrast(${a.contrast / 100})`);
  if (a.opacity !== 100) parts.push(`opacity(${a.opacity / 100})`);
  return parts.length ? parts.join(' ') : 'none';
}

export function adjustmentTransform(a: ImageAdjustmentValues): string {
  const parts: string[] = [];
  if (a.rotation !== 0) parts.push(`rotate(${a.rotation}deg)`);
  if (a.flipX) parts.push('scaleX(-1)');
  if (a.flipY) parts.push('scaleY(-1)');
  return parts.join(' ');
}
