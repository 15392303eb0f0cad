// A folder's metadata preset, applied to items entering the folder.
import type { NativeDbFacade } from './db/facade';
import { MetadataPreset, type Entity } from './schema';

export const PRESET_FIELDS = [
  'description', 'notes', 'contentTags', 'favourite', 'isNSFW', 'rating', 'sourceName', 'sourceUrl', 'creator', 'colorLabel', 'customMetadata',
] as const;

export function parsePreset(directory: { metadataPreset?: unknown } | null | undefined): MetadataPreset | null {
  const text = directory?.metadataPreset;
  if (typeof text !== 'string' || text === '') return null;
  try {
    const parsed = MetadataPreset.safeParse(JSON.parse(text));
    return parsed.success ? parsed.data : null;
  } catch {
    return null;
  }
}

export function isFieldEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === '' || value === '[]';
}

export function unionContentTags(existing: string | null | undefined, added: string | null | undefined): string | null {
  if (added === null || added === undefined) return existing ?? null;
  if (existing === null || existing === undefined || existing === '' || existing === '[]') return added;
  try {
    const a = JSON.parse(existing) as unknown;
    const b = JSON.parse(added) as unknown;
    if (!Array.isArray(a) || !Array.isArray(b)) return existing;
    const merged = [...a];
    for (const id of b) if (!merged.includes(id)) merged.push(id);
    return JSON.stringify(merged);
  } catch {
    return existing;
  }
}

function active(preset: MetadataPreset | null): preset is MetadataPreset {
  if (!preset || !preset.enabled) return false;
  return PRESET_FIELDS.some((f) => preset.fields[f] !== null && preset.fields[f] !== undefined);
}

export function computePresetUpdates(entity: Record<string, unknown>, preset: MetadataPreset): Record<string, unknown> | null {
  const updates: Record<string, unknown> = {};
  for (const field of PRESET_FIELDS) {
    const value = preset.fields[field];
    if (value === null || value === undefined) continue;
    if (field === 'contentTags') {
      const merged = unionContentTags(entity.contentTags as string | null | undefined, value as string);
      if (merged !== (entity.contentTags ?? null)) updates.contentTags = merged;
      continue;
    }
    if (preset.mergeMode === 'fill') {
      if (isFieldEmpty(entity[field])) updates[field] = value;
    } else if (entity[field] !== value) {
      updates[field] = value;
    }
  }
  return Object.keys(updates).length > 0 ? updates : null;
}

async function writeUpdates(db: NativeDbFacade, preset: MetadataPreset, ids: string[]): Promise<void> {
  const changed: Entity[] = [];
  for (const id of ids) {
    const entity = await db.get.any(id);
    if (!entity) continue;
    const updates = computePresetUpdates(entity, preset);
    if (updates) changed.push({ ...entity, ...updates });
  }
  if (changed.length > 0) await db.update.many(changed);
}

export async function applyMetadataPreset(db: NativeDbFacade, directoryId: string, entities: Array<{ id: string }>): Promise<void> {
  if (entities.length === 0) return;
  const preset = parsePreset(await db.get.directory(directoryId));
  if (!active(preset)) return;
  await writeUpdates(db, preset, entities.map((e) => e.id));
}

export async function applyPresetsToNewEntities(db: NativeDbFacade, items: Array<{ id: string; parentId?: string | null }>): Promise<void> {
  const byParent = new Map<string, string[]>();
  for (const item of items) {
    if (!item.parentId) continue;
    byParent.set(item.parentId, [...(byParent.get(item.parentId) ?? []), item.id]);
  }
  if (byParent.size === 0) return;
  const first = await db.get.any(items.find((i) => i.parentId)!.id);
  const workspaceId = first?.workspaceId;
  if (typeof workspaceId !== 'string') return;
  const dirs = await db.get.many.directory({ workspaceId });
  const parents = dirs.filter((d) => byParent.has(d.id) && typeof d.metadataPreset === 'string' && d.metadataPreset !== '');
  if (parents.length === 0) return;
  for (const dir of parents) {
    const preset = parsePreset(dir);
    if (!active(preset)) continue;
    await writeUpdates(db, preset, byParent.get(dir.id)!);
  }
}
