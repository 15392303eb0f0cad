// The native database facade: the entity reads and writes every screen uses,
// each with its fixed invalidation. Built once per window after the profile
// database is open.
import type { QueryClient } from '@tanstack/react-query';
import { tryUnlockNavigator } from '../../stores/navigatorLock';
import { logger } from '../logger';
import { native } from '../native';
import type { Entity, User, Workspace } from '../schema';
import {
  buildNewEntity, decodeEntity, decodeList, describeFilter, encodeEntity, invokeLogged, normalizeFilter, nowIso,
  type EntityFilter,
} from './client';
import type { CommandName } from '../../platform/commands.generated';
import { affectsGraph, invalidateAll, invalidateKind, kindOf, type InvalidationKind } from './invalidate';
import { normalizeFsPath } from './paths';
import { queryClient } from './queryKeys';
import { resolveSearchTags, searchIncludeInferred, type SearchFilter } from './searchTags';

type Filter = Record<string, unknown>;
type Fields = Record<string, unknown>;
/** What the delete operations need of an entity. */
export interface EntityRef { id: string; kind: string; workspaceId?: string | undefined; fileType?: string | undefined }
export type SwitchProgress = (text: string) => void;
export interface SearchSort { field: string; direction: string }
/** A folder subtree or an explicit id list; absent keys are not sent. */
export interface SearchScope { parentId?: string | null; rootId?: string | null; path?: string; subfolderDepth?: number; ids?: string[] }
export interface SyncSnapshot {
  dirs: Array<{ name: string; path: string; id: string }>;
  images: Array<{ name: string; path: string; id: string; sizeInBytes: number }>;
  canvases: Array<{ name: string; path: string; id: string; sizeInBytes: number }>;
  /** path + "/" + name of every trashed row. */
  trashedKeys: Set<string>;
}

const CONTENT_KINDS = {
  directory: { kinds: ['directory'] },
  file: { kinds: ['file'] },
  image: { kinds: ['file'], fileTypes: ['image'] },
  canvas: { kinds: ['file'], fileTypes: ['canvas'] },
} as const;

const SNAKE: Record<string, string> = {
  tag: 'tag', creator: 'creator', tagHierarchy: 'tag_hierarchy', tagGroup: 'tag_group', tagLink: 'tag_link', tagColorGroup: 'tag_color_group',
};

type TagKind = 'tagHierarchy' | 'tagGroup' | 'tagLink' | 'tagColorGroup';

/** The defined ones of `keys` in `scope`, or null when none is. */
export function definedScope(scope: SearchScope | null | undefined, keys: readonly (keyof SearchScope)[]): Record<string, unknown> | null {
  if (!scope) return null;
  const out: Record<string, unknown> = {};
  for (const key of keys) if (scope[key] !== undefined) out[key] = scope[key];
  return Object.keys(out).length > 0 ? out : null;
}

function rows(value: unknown): Array<Record<string, unknown>> {
  return Array.isArray(value) ? (value as Array<Record<string, unknown>>) : [];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function ownerOptions(e: Record<string, unknown>): { workspaceId?: string; parentId?: string | null; id?: string } {
  const out: { workspaceId?: string; parentId?: string | null; id?: string } = {};
  if (typeof e.workspaceId === 'string') out.workspaceId = e.workspaceId;
  if ('parentId' in e) out.parentId = (e.parentId as string | null | undefined) ?? null;
  if (typeof e.id === 'string') out.id = e.id;
  return out;
}

export function createFacade(qc: QueryClient, appDataDir: string) {
  const countContent = async (which: keyof typeof CONTENT_KINDS, filter: Filter): Promise<number> => {
    if (typeof filter.workspaceId !== 'string') return 0;
    const { kinds } = CONTENT_KINDS[which];
    const fileTypes = 'fileTypes' in CONTENT_KINDS[which] ? (CONTENT_KINDS[which] as { fileTypes: readonly string[] }).fileTypes : undefined;
    const args: Record<string, unknown> = { workspaceId: filter.workspaceId, kinds };
    if (fileTypes) args.fileTypes = fileTypes;
    if ('parentId' in filter) return invokeLogged<number>('db_count_by_parent', { ...args, parentId: filter.parentId ?? null });
    return invokeLogged<number>('db_count_by_workspace', args);
  };
  const countKind = (kind: string) => async (filter: Filter): Promise<number> =>
    typeof filter.workspaceId === 'string' ? invokeLogged<number>('db_count_by_workspace', { workspaceId: filter.workspaceId, kinds: [kind] }) : 0;

  const getMany = (command: CommandName, decoded: boolean) => async (filter?: Filter, projection?: unknown): Promise<Entity[]> => {
    const args: Record<string, unknown> = {};
    if (filter) args.filter = normalizeFilter(filter);
    if (projection !== undefined) args.projection = projection;
    const rows = await invokeLogged<unknown>(command, args);
    return decoded ? decodeList<Entity>(rows) : Array.isArray(rows) ? (rows as Entity[]) : [];
  };

  const createOne = async (kind: string, command: CommandName, fields: Fields, fixed: Fields = {}): Promise<Entity | null> => {
    const entity = buildNewEntity(kind, fields, fixed);
    const result = await invokeLogged<Entity | null>(command, { entity });
    return result ? decodeEntity(result) : null;
  };

  const createAsReturned = async (kind: string, fields: Fields): Promise<Entity | null> =>
    invokeLogged<Entity | null>(('db_create_one_' + SNAKE[kind]) as CommandName, { entity: buildNewEntity(kind, fields) });
  const createLibraryKind = (kind: 'tag' | 'creator' | TagKind) =>
    async (fields: Fields, options: { skipInvalidate?: boolean } = {}): Promise<Entity | null> => {
      const created = await createAsReturned(kind, fields);
      if (!options.skipInvalidate) invalidateKind(qc, kind, typeof fields.workspaceId === 'string' ? { workspaceId: fields.workspaceId } : {});
      return created;
    };
  const getOneAsReturned = (kind: TagKind) => (id: string) => invokeLogged<Entity | null>(('db_get_one_' + SNAKE[kind]) as CommandName, { id });
  const updates = (command: CommandName, invalidatesFiles: boolean) => async (list: unknown): Promise<unknown> => {
    const result = await invokeLogged<unknown>(command, { updates: list });
    if (invalidatesFiles) invalidateKind(qc, 'file');
    return result;
  };

  const createMany = (kind: string, command: string, fixed: Fields, invalidation: InvalidationKind) => async (list: Fields[]): Promise<Entity[]> => {
    const items = list.map((fields) => buildNewEntity(kind, fields, fixed));
    await invokeLogged(('db_create_many_' + command) as CommandName, { items }, `n=${items.length}`);
    const ws = items[0]?.workspaceId;
    invalidateKind(qc, invalidation, typeof ws === 'string' ? { workspaceId: ws } : {});
    return items;
  };

  const facade = {
    count: {
      directory: (f: Filter) => countContent('directory', f),
      file: (f: Filter) => countContent('file', f),
      image: (f: Filter) => countContent('image', f),
      canvas: (f: Filter) => countContent('canvas', f),
      workspace: async ({ userId }: { userId?: string }) => {
        const rows = await invokeLogged<unknown>('db_get_many_workspace', userId ? { filter: { userId } } : {});
        return Array.isArray(rows) ? rows.length : 0;
      },
      tag: countKind('tag'),
      creator: countKind('creator'),
      tagHierarchy: countKind('tagHierarchy'),
      tagGroup: countKind('tagGroup'),
      tagLink: countKind('tagLink'),
      tagColorGroup: countKind('tagColorGroup'),
      descendants: (workspaceId: string, kinds: string[], fileTypes?: string[]) =>
        invokeLogged('db_count_descendants', { workspaceId, kinds, fileTypes }),
      childrenGrouped: (workspaceId: string, kinds: string[], fileTypes?: string[]) =>
        invokeLogged('db_count_children_grouped', { workspaceId, kinds, fileTypes }),
    },
    get: {
      any: async (id: string) => decodeEntity(await invokeLogged<Entity | null>('db_get_one_by_id', { id }, `id=${id.slice(0, 8)}`)),
      directory: async (id: string) => decodeEntity(await invokeLogged<Entity | null>('db_get_one_directory', { id })),
      image: async (id: string) => decodeEntity(await invokeLogged<Entity | null>('db_get_one_image', { id })),
      canvas: async (id: string) => decodeEntity(await invokeLogged<Entity | null>('db_get_one_canvas', { id })),
      tag: (id: string) => invokeLogged<Entity | null>('db_get_one_tag', { id }),
      creator: (id: string) => invokeLogged<Entity | null>('db_get_one_creator', { id }),
      tagHierarchy: getOneAsReturned('tagHierarchy'),
      tagGroup: getOneAsReturned('tagGroup'),
      tagLink: getOneAsReturned('tagLink'),
      tagColorGroup: getOneAsReturned('tagColorGroup'),
      many: {
        any: getMany('db_get_many_any', true),
        user: async () => decodeList<User>(await invokeLogged<unknown>('db_get_many_user', {})),
        workspace: async (filter?: Filter) =>
          decodeList<Workspace>(await invokeLogged<unknown>('db_get_many_workspace', filter ? { filter: normalizeFilter(filter) } : {})),
        directory: getMany('db_get_many_directory', true),
        file: getMany('db_get_many_file', true),
        image: getMany('db_get_many_image', true),
        canvas: getMany('db_get_many_canvas', true),
        tag: getMany('db_get_many_tag', false),
        creator: getMany('db_get_many_creator', false),
        tagHierarchy: (filter?: Filter) => getMany('db_get_many_tag_hierarchy', false)(filter),
        tagGroup: (filter?: Filter) => getMany('db_get_many_tag_group', false)(filter),
        tagLink: (filter?: Filter) => getMany('db_get_many_tag_link', false)(filter),
        tagColorGroup: (filter?: Filter) => getMany('db_get_many_tag_color_group', false)(filter),
        trash: async (workspaceId: string, projection?: unknown) =>
          decodeList<Entity>(await invokeLogged<unknown>('db_get_trash', { workspaceId, projection })),
      },
    },
    create: {
      user: async (fields: Fields) => {
        const created = await createOne('user', 'db_create_one_user', fields);
        invalidateKind(qc, 'user');
        return created as User | null;
      },
      workspace: async (fields: Fields) => {
        const created = await createOne('workspace', 'db_create_one_workspace', fields);
        invalidateKind(qc, 'workspace', created ? { id: created.id } : {});
        return created as Workspace | null;
      },
      directory: async (fields: Fields) => {
        const created = await createOne('directory', 'db_create_one_directory', fields);
        invalidateKind(qc, 'directory', ownerOptions(created ?? fields));
        return created;
      },
      image: async (fields: Fields, options: { skipInvalidate?: boolean } = {}) => {
        const created = await createOne('file', 'db_create_one_image', fields, { fileType: 'image' });
        if (!options.skipInvalidate) invalidateKind(qc, 'image', ownerOptions(created ?? fields));
        return created;
      },
      canvas: async (fields: Fields) => {
        const created = await createOne('file', 'db_create_one_canvas', fields, { fileType: 'canvas' });
        invalidateKind(qc, 'canvas', ownerOptions(created ?? fields));
        return created;
      },
      tag: createLibraryKind('tag'),
      creator: createLibraryKind('creator'),
      tagHierarchy: createLibraryKind('tagHierarchy'),
      tagGroup: createLibraryKind('tagGroup'),
      tagLink: createLibraryKind('tagLink'),
      tagColorGroup: createLibraryKind('tagColorGroup'),
      many: {
        image: createMany('file', 'image', { fileType: 'image' }, 'image'),
        directory: createMany('directory', 'directory', {}, 'directory'),
        canvas: createMany('file', 'canvas', { fileType: 'canvas' }, 'canvas'),
      },
    },
    update: {
      any: async <T extends Entity>(entity: T): Promise<T> => {
        const graph = affectsGraph(qc, entity);
        const stamped = encodeEntity({ ...entity, updatedAt: nowIso() }) as T;
        const result = await invokeLogged<T | null>('db_update_one', { entity: stamped });
        invalidateKind(qc, kindOf(entity), { ...ownerOptions(entity), affectsGraph: graph });
        tryUnlockNavigator();
        return result ? decodeEntity(result) : stamped;
      },
      many: async <T extends Entity>(list: T[]): Promise<T[]> => {
        const now = nowIso();
        const graph = list.some((e) => affectsGraph(qc, e));
        const stamped = list.map((e) => encodeEntity({ ...e, updatedAt: now }) as T);
        await invokeLogged('db_update_many', { entities: stamped }, `n=${stamped.length}`);
        const first = list[0];
        if (first) invalidateKind(qc, kindOf(first), { ...ownerOptions(first), affectsGraph: graph });
        tryUnlockNavigator();
        return stamped;
      },
      manyWorkspaceId: async (workspaceId: string) => {
        const result = await invokeLogged<unknown>('db_update_all_workspace_id', { workspaceId });
        invalidateAll(qc);
        return result;
      },
    },
    updateMetadataMany: updates('db_update_metadata_many', true),
    updatePhashMany: updates('db_update_phash_many', false),
    updateVisualFeaturesMany: updates('db_update_visual_features_many', true),
    updateThumbnailExtMany: updates('db_update_thumbnail_ext_many', true),
    updateThumbnailHashedMany: (ids: string[]) => invokeLogged<unknown>('db_update_thumbnail_hashed_many', { ids }),
    delete: {
      soft: async (entity: EntityRef) => {
        await invokeLogged('db_soft_delete_one', { id: entity.id });
        invalidateKind(qc, kindOf(entity), { workspaceId: entity.workspaceId ?? '', id: entity.id });
      },
      hard: async (entity: EntityRef) => {
        await invokeLogged('db_hard_delete_one', { id: entity.id });
        invalidateKind(qc, kindOf(entity), { workspaceId: entity.workspaceId ?? '', id: entity.id });
      },
      restore: async (entity: EntityRef) => {
        await invokeLogged('db_restore_one', { id: entity.id });
        invalidateKind(qc, kindOf(entity), { workspaceId: entity.workspaceId ?? '', id: entity.id });
      },
      softMany: async (entities: EntityRef[]) => {
        await invokeLogged('db_soft_delete_many', { ids: entities.map((e) => e.id) });
        const first = entities[0];
        invalidateKind(qc, first ? kindOf(first) : 'file', first ? { workspaceId: first.workspaceId ?? '' } : {});
      },
      restoreMany: async (entities: EntityRef[]) => {
        await invokeLogged('db_restore_many', { ids: entities.map((e) => e.id) });
        const first = entities[0];
        invalidateKind(qc, first ? kindOf(first) : 'file', first ? { workspaceId: first.workspaceId ?? '' } : {});
      },
      hardMany: async (ids: string[]) => {
        await invokeLogged('db_hard_delete_many', { ids });
        invalidateAll(qc);
      },
    },
    getSimilarImages: (phash: string, workspaceId: string, threshold = 10, limit = 20, excludeId?: string | null, minDistance = 0) =>
      invokeLogged<unknown>('db_find_similar_images', {
        targetPhash: phash, workspaceId, threshold, limit, excludeId: excludeId ?? null, minDistance,
      }, `threshold=${threshold} limit=${limit}`),
    findSimilarImages: (targetId: string, workspaceId: string, limit = 30, excludeId?: string | null, scope?: SearchScope | null) =>
      invokeLogged<unknown>('db_find_visually_similar_images', {
        targetId, workspaceId, limit, excludeId: excludeId ?? null,
        scope: scope && scope.parentId !== undefined ? { parentId: scope.parentId, rootId: scope.rootId ?? null } : null,
      }, `target=${targetId.slice(0, 8)} limit=${limit}`),
    findImagesByColor: (hex: string, workspaceId: string, limit = 50, scope?: SearchScope | null) =>
      invokeLogged<unknown>('db_find_images_by_color', {
        targetHex: hex, workspaceId, limit, scope: definedScope(scope, ['parentId', 'path', 'subfolderDepth']),
      }, `color=${hex} limit=${limit}`),
    search: async (query: string, filters: SearchFilter[], sort: SearchSort, workspaceId: string, scope?: SearchScope | null, projection?: string[]): Promise<Entity[]> => {
      const resolved = resolveSearchTags(query, filters);
      const found = await invokeLogged<unknown>('db_search', {
        query, filters: resolved.filters, sort, workspaceId,
        scope: definedScope(scope, ['parentId', 'path', 'subfolderDepth', 'ids']),
        projection, includeInferred: searchIncludeInferred(), freeTextTagIds: resolved.freeTextTagIds,
      }, `q="${query}" ${filters.length} filters sort=${sort.field}`);
      return decodeList<Entity>(found);
    },
    getSyncSnapshot: async (workspaceId: string): Promise<SyncSnapshot> => {
      const filter = { workspaceId };
      const [dirs, images, canvases, trash] = await Promise.all([
        invokeLogged<unknown>('db_get_many_directory', { filter }),
        invokeLogged<unknown>('db_get_many_image', { filter }),
        invokeLogged<unknown>('db_get_many_canvas', { filter }),
        invokeLogged<unknown>('db_get_trash', { workspaceId }),
      ]);
      const file = (r: Record<string, unknown>) => ({
        name: text(r.name), path: text(r.path), id: text(r.id), sizeInBytes: typeof r.sizeInBytes === 'number' ? r.sizeInBytes : 0,
      });
      const trashedKeys = new Set<string>();
      for (const r of rows(trash)) {
        if (typeof r.name !== 'string' || typeof r.path !== 'string') continue;
        trashedKeys.add(r.path.endsWith('/') ? r.path + r.name : `${r.path}/${r.name}`);
      }
      return {
        dirs: rows(dirs).map((r) => ({ name: text(r.name), path: text(r.path), id: text(r.id) })),
        images: rows(images).map(file),
        canvases: rows(canvases).map(file),
        trashedKeys,
      };
    },
    getThumbnailExts: async (ids: string[]): Promise<Record<string, string>> =>
      ids.length === 0 ? {} : invokeLogged('db_get_thumbnail_exts', { ids }, `${ids.length} ids`),
    exists: async (filter: EntityFilter): Promise<boolean> => {
      const rows = await invokeLogged<unknown>('db_get_many_any', { filter }, `exists ${describeFilter(filter as Filter)}`);
      return Array.isArray(rows) && rows.length > 0;
    },
    // Kept as three positional arguments with an unused middle one: callers
    // written against the older facade pass something there, and changing
    // the order would silently shift their ids into the root slot.
    switchWorkspace: (root: string, _unused: unknown, workspaceId: string, onProgress?: SwitchProgress) =>
      switchWorkspace(appDataDir, root, workspaceId, onProgress),
    // Kept as a no-op on purpose: counts are refreshed by the back end
    // (db_refresh_workspace_counts); older callers still call this name.
    syncWorkspaceCounts: async () => {
      logger.debug('[NATIVE] syncWorkspaceCounts no-op — use db_refresh_workspace_counts directly');
    },
    init: async () => undefined,
    // The misspelling is the facade's public name; callers use it as is.
    destory: async () => {
      await invokeLogged('db_close_workspace', {});
      built = null;
      shared = null;
    },
  };
  return facade;
}

export type NativeDbFacade = ReturnType<typeof createFacade>;

interface MigrationProgress { phase?: string; current?: number; total?: number }
interface MigrationOutcome { skippedReason?: string | null; requiresReindex?: boolean; entitiesMigrated?: number; entitiesSkipped?: number; durationMs?: number }

async function switchWorkspace(appDataDir: string, root: string, workspaceId: string, onProgress: SwitchProgress = () => undefined): Promise<unknown> {
  onProgress('Migrating workspace database...');
  let polling = true;
  const timer = setInterval(() => {
    invokeLogged<MigrationProgress>('db_get_json_migration_progress', {}).then((p) => {
      if (!polling || !p) return;
      if (p.phase === 'importing' && (p.total ?? 0) > 0) onProgress(`Migrating workspace database... (${p.current ?? 0} / ${p.total})`);
      else if (p.phase === 'finalizing') onProgress('Finalizing migration...');
      else if (p.phase === 'counting') onProgress('Preparing migration...');
    }, () => undefined);
  }, 300);
  try {
    const outcome = await invokeLogged<MigrationOutcome>('db_migrate_workspace_if_needed', { workspaceRoot: root, force: false, workspaceId });
    if (outcome?.skippedReason) logger.info(`[NATIVE] Workspace migration skipped: ${outcome.skippedReason}`);
    else if (outcome?.requiresReindex) logger.info('[NATIVE] Workspace migration: source JSON missing, requires reindex');
    else if (outcome) logger.info(`[NATIVE] Workspace migration: ${outcome.entitiesMigrated ?? 0} migrated, ${outcome.entitiesSkipped ?? 0} skipped in ${outcome.durationMs ?? 0}ms`);
  } finally {
    polling = false;
    clearInterval(timer);
  }
  onProgress('Opening workspace database...');
  const result = await invokeLogged('db_switch_workspace', { workspaceRoot: root, appDataDir, workspaceId });
  onProgress('Workspace ready');
  return result;
}

let shared: Promise<NativeDbFacade> | null = null;
let built: NativeDbFacade | null = null;

async function build(qc: QueryClient): Promise<NativeDbFacade> {
  const started = performance.now();
  const t = () => `${Math.round(performance.now() - started)}ms`;
  logger.info('[STARTUP][NATIVE] Initializing native SQLite client...');
  const appDataDir = await native().appDataDir();
  logger.info(`[STARTUP][NATIVE] Step 1: Migrating profile if needed (${t()})`);
  await invokeLogged('db_migrate_profile_if_needed', { appDataDir, force: false });
  logger.info(`[STARTUP][NATIVE] Step 2: Opening profile DB (${t()})`);
  await invokeLogged('db_open_profile_db', { appDataDir });
  logger.info(`[STARTUP][NATIVE] Step 3: Building API facade (${t()})`);
  const facade = createFacade(qc, appDataDir);
  built = facade;
  logger.info(`[STARTUP][NATIVE] Complete in ${t()}`);
  return facade;
}

/** The window's facade; concurrent first callers share one build. */
export function getDbNative(qc: QueryClient = queryClient): Promise<NativeDbFacade> {
  if (!shared) {
    shared = build(qc);
    shared.catch(() => undefined);
  }
  return shared;
}

export function getDbSyncNative(): NativeDbFacade | null {
  return built;
}

export async function switchWorkspaceNative(root: string, workspaceId: string, onProgress?: SwitchProgress): Promise<unknown> {
  const db = await getDbNative();
  return db.switchWorkspace(normalizeFsPath(root), undefined, workspaceId, onProgress);
}

/** For tests: forget the built facade. */
export function resetDbNativeForTests(): void {
  shared = null;
  built = null;
}
