// A small library behind the fake bridge: rows in a map, a disk of paths,
// the commands the item operations call. Failures are switched on per path.
import { vi } from 'vitest';
import { bridge, fakeNative, FakeDisk } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Entity, Workspace } from '../../libs/schema';
import { workspaceStore } from '../../stores/workspaceStore';

export const WS = 'ws';
export const ROOT = '/art';

export class FailingDisk extends FakeDisk {
  /** Renames whose source ends with one of these fail. */
  readonly failFrom = new Set<string>();
  constructor() {
    super();
    const rename = this.rename.getMockImplementation()!;
    this.rename.mockImplementation(async (from: string, to: string) => {
      if ([...this.failFrom].some((s) => from.endsWith(s))) throw new Error(`disk refused ${from}`);
      await rename(from, to);
    });
    (this.readDir as unknown as { mockImplementation: (f: (dir: string) => Promise<Array<{ name: string; isDirectory: boolean }>>) => void }).mockImplementation(async (dir: string) => {
      const prefix = dir.endsWith('/') ? dir : `${dir}/`;
      const names = new Set([...this.paths].filter((p) => p.startsWith(prefix)).map((p) => p.slice(prefix.length).split('/')[0]!));
      return [...names].map((name) => ({ name, isDirectory: [...this.paths].some((p) => p.startsWith(`${prefix}${name}/`)) }));
    });
  }
}

function matches(e: Entity, f: Record<string, unknown>): boolean {
  if (f.workspaceId !== undefined && e.workspaceId !== f.workspaceId) return false;
  if (f.name !== undefined && e.name !== f.name) return false;
  if (f.rootId !== undefined && (e.rootId ?? null) !== f.rootId) return false;
  if ('parentId' in f && (e.parentId ?? null) !== f.parentId) return false;
  if (typeof f.path === 'string' && e.path !== f.path) return false;
  if (f.path && typeof f.path === 'object' && !String(e.path).startsWith((f.path as { $prefix: string }).$prefix)) return false;
  if (!f.includeDeleted && e.deletedAt) return false;
  return true;
}

export interface Library {
  rows: Map<string, Entity>;
  disk: FailingDisk;
  workspace: () => Workspace;
  /** "id:path|name" of every live row, sorted. */
  snapshot: () => string[];
  failCommand: (command: string, error?: string) => void;
}

export function row(id: string, kind: string, path: string, name: string, extra: Partial<Entity> = {}): Entity {
  return { id, kind, workspaceId: WS, path, name, parentId: null, deletedAt: null, ...extra };
}

export function setUpLibrary(entities: Entity[], workspaceExtra: Record<string, unknown> = {}): Library {
  const rows = new Map(entities.map((e) => [e.id, { ...e }]));
  const disk = new FailingDisk();
  disk.add(ROOT);
  for (const e of entities) disk.add(`${ROOT}${e.path === '/' ? '' : e.path}/${e.name}`);
  resetFakeBackend(fakeNative(disk));
  let ws = { id: WS, kind: 'workspace', name: 'Art', rootPath: ROOT, dataPath: '/data', ...workspaceExtra } as unknown as Workspace;
  workspaceStore.getState().setWorkspace(ws);
  const live = () => [...rows.values()].filter((e) => !e.deletedAt);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_any', ({ filter }) => [...rows.values()].filter((e) => matches(e, (filter ?? {}) as Record<string, unknown>)));
  bridge.on('db_get_many_directory', ({ filter }) => live().filter((e) => e.kind === 'directory' && matches(e, (filter ?? {}) as Record<string, unknown>)));
  bridge.on('db_get_many_canvas', ({ filter }) => live().filter((e) => e.fileType === 'canvas' && matches(e, (filter ?? {}) as Record<string, unknown>)));
  bridge.on('db_get_one_by_id', ({ id }) => rows.get(id as string) ?? (id === WS ? ws : null));
  bridge.on('db_get_one_directory', ({ id }) => { const e = rows.get(id as string); return e?.kind === 'directory' ? e : null; });
  bridge.on('db_get_entities_by_ids', ({ ids }) => (ids as string[]).map((id) => rows.get(id)).filter(Boolean));
  bridge.on('db_get_trash', () => [...rows.values()].filter((e) => e.deletedAt));
  bridge.on('db_update_many', ({ entities: list }) => {
    for (const e of list as Entity[]) rows.set(e.id, e);
    return (list as Entity[]).length;
  });
  bridge.on('db_update_one', ({ entity }) => {
    const e = entity as Entity;
    if (e.id === WS) { ws = e as unknown as Workspace; return e; }
    rows.set(e.id, e);
    return e;
  });
  bridge.on('db_soft_delete_many', ({ ids }) => {
    for (const id of ids as string[]) { const e = rows.get(id); if (e) rows.set(id, { ...e, deletedAt: '2026-12-16T00:00:00.000Z' }); }
    return null;
  });
  bridge.on('db_restore_many', ({ ids }) => {
    for (const id of ids as string[]) { const e = rows.get(id); if (e) rows.set(id, { ...e, deletedAt: null }); }
    return null;
  });
  bridge.on('db_create_links_many', ({ links }) => ({ inserted: (links as unknown[]).length, skipped: 0, abandonedContainerIds: [] }));
  bridge.on('db_apply_member_of_folder_locality', () => ({ removedLinkCount: 0, dissolvedContainerIds: [], abandonedContainerIds: [] }));
  for (const c of ['pause_watching', 'resume_watching', 'add_import_ignore_paths', 'remove_import_ignore_paths']) bridge.on(c, () => null);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  return {
    rows,
    disk,
    workspace: () => ws,
    snapshot: () => live().map((e) => `${e.id}:${e.path}|${e.name}`).sort(),
    failCommand: (command, error = 'boom') => { bridge.on(command, () => { throw error; }); },
  };
}

/** The Auto Tagger's review commands over the library's rows, as the back end answers them. */
export function serveAiReview(lib: Library): void {
  const lines = (t: unknown) => (typeof t === 'string' ? t.split('\n').filter(Boolean) : []);
  bridge.on('ai_save_review', ({ save }) => {
    const s = save as { entityId: string; selectedTags: string[]; description: string | null; ocrText: string | null };
    const e = lib.rows.get(s.entityId)!;
    lib.rows.set(s.entityId, { ...e, inferredTagsText: s.selectedTags.length ? s.selectedTags.join('\n') : null, inferredDescription: s.description, inferredOcrText: s.ocrText });
    return null;
  });
  bridge.on('ai_delete_inferred_tag', ({ entityId, tag }) => {
    const e = lib.rows.get(entityId as string)!;
    const gone = String(tag).toLowerCase();
    const kept = (JSON.parse(String(e.inferredTags ?? '[]')) as Array<{ t: string }>).filter((c) => c.t.toLowerCase() !== gone);
    const text = lines(e.inferredTagsText).filter((l) => l.toLowerCase() !== gone);
    lib.rows.set(e.id, { ...e, inferredTags: kept.length ? JSON.stringify(kept) : null, inferredTagsText: text.length ? text.join('\n') : null });
    return null;
  });
  bridge.on('ai_clear_inferred', ({ entityIds }) => {
    let n = 0;
    for (const id of entityIds as string[]) {
      const e = lib.rows.get(id);
      if (!e || !(e.inferredTags || e.inferredTagsText || e.inferredDescription || e.inferredOcrText)) continue;
      lib.rows.set(id, { ...e, inferredTags: null, inferredTagsText: null, inferredDescription: null, inferredOcrText: null });
      n += 1;
    }
    return n;
  });
}
