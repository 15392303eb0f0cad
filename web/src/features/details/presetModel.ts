// A folder's preset as the details sidebar reads it: the stored JSON, how
// many properties it sets, and the one-line summary under its switch.
import type { MetadataPreset } from '../../libs/schema';

export const PRESET_COUNTED = ['contentTags', 'colorLabel', 'rating', 'isNSFW', 'creator', 'sourceName', 'sourceUrl', 'description'] as const;

export interface StoredPreset { fields: Record<string, unknown>; mergeMode: 'fill' | 'overwrite'; enabled: boolean }

const emptyValue = (v: unknown) => v === null || v === undefined || v === '' || v === '[]';

/** The folder's preset, or null when it has none or it does not read. */
export function readPreset(value: unknown): StoredPreset | null {
  if (typeof value !== 'string' || value === '') return null;
  try {
    const raw = JSON.parse(value) as Partial<MetadataPreset> | null;
    if (!raw || typeof raw !== 'object') return null;
    const fields = raw.fields && typeof raw.fields === 'object' && !Array.isArray(raw.fields) ? { ...(raw.fields as Record<string, unknown>) } : {};
    return { fields, mergeMode: raw.mergeMode === 'overwrite' ? 'overwrite' : 'fill', enabled: raw.enabled !== false };
  } catch {
    return null;
  }
}

export function countPresetFields(fields: Record<string, unknown>): number {
  return PRESET_COUNTED.filter((f) => !emptyValue(fields[f])).length;
}

const props = (n: number) => `${n} ${n === 1 ? 'property' : 'properties'}`;

export function presetSummary(preset: StoredPreset | null): string {
  if (!preset) return 'Configure auto-metadata for incoming items';
  const n = countPresetFields(preset.fields);
  if (!preset.enabled) return n === 0 ? 'Preset disabled' : `Preset disabled · ${props(n)} saved`;
  if (n === 0) return 'No properties configured';
  return `${preset.mergeMode === 'overwrite' ? 'Overwrite' : 'Fill'} ${props(n)}`;
}

/** The fields with one set to a value, or removed when the value is empty. */
export function withPresetField(fields: Record<string, unknown>, field: string, value: unknown): Record<string, unknown> {
  const next = { ...fields };
  if (emptyValue(value) || value === false) delete next[field];
  else next[field] = value;
  return next;
}

/** Whether the editor's copy differs from the stored preset (none counts as empty "fill"). */
export function presetDirty(saved: StoredPreset | null, fields: Record<string, unknown>, mergeMode: string): boolean {
  const sorted = (f: Record<string, unknown>) => Object.fromEntries(Object.entries(f).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  const base = { fields: sorted(saved?.fields ?? {}), mergeMode: saved?.mergeMode ?? 'fill' };
  return JSON.stringify(base) !== JSON.stringify({ fields: sorted(fields), mergeMode });
}
