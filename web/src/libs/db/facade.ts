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
import { affectsGraph, invalidateAll, invalidateKind, kindOf, type InvalidationKind } from './invalidate';
import { normalizeFsPath } from './paths';
import { queryClient } from './queryKeys';

type Filter = Record<string, unknown>;
type Fields = Record<string, unknown>;
/** What the delete operations need of an entity. */
export interface EntityRef { id: string; kind: string; workspaceId?: string | undefined; fileType?: string | undefined }
export type SwitchProgress = (text: string) => void;

const CONTENT_KINDS = {
  directory: { kinds: ['directory'] },
  file: { kinds: ['file'] },
  image: { kinds: ['file'], fileTypes: ['image'] },
  canvas: { kinds: ['file'], fileTypes: ['canvas'] },
} as const;

const SNAKE: Record<string, string> = {
  tag: 'tag', creator: 'creator', tagHierarchy: 'tag_hierarchy', tagGroup: 'tag_group', tagLink: 'tag_link', tagColorGroup: 'tag_color_group',
};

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

  const getMany = (command: string, decoded: boolean) => async (filter?: Filter, projection?: unknown): Promise<Entity[]> => {
    const args: Record<string, unknown> = {};
    if (filter) args.filter = normalizeFilter(filter);
    if (projection !== undefined) args.projection = projection;
    const rows = await invokeLogged<unknown>(command, args);
    return decoded ? decodeList<Entity>(rows) : Array.isArray(rows) ? (rows as Entity[]) : [];
  };

  const createOne = async (kind: string, command: string, fields: Fields, fixed: Fields = {}): Promise<Entity | null> => {
    const entity = buildNewEntity(kind, fields, fixed);
    const result = await invokeLogged<Entity | null>(command, { entity });
    return result ? decodeEntity(result) : null;
  };

  const createMany = (kind: string, command: string, fixed: Fields, invalidation: InvalidationKind) => async (list: Fields[]): Promise<Entity[]> => {
    const items = list.map((fields) => buildNewEntity(kind, fields, fixed));
    await invokeLogged('db_create_many_' + command, { items }, `n=${items.length}`);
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
    },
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
    getThumbnailExts: async (ids: string[]): Promise<Record<string, string>> =>
      ids.length === 0 ? {} : invokeLogged('db_get_thumbnail_exts', { ids }, `${ids.length} ids`),
    exists: async (filter: EntityFilter): Promise<boolean> => {
      const rows = await invokeLogged<unknown>('db_get_many_any', { filter }, `exists ${describeFilter(filter as Filter)}`);
      return Array.isArray(rows) && rows.length > 0;
    },
    switchWorkspace: (root: string, _unused: unknown, workspaceId: string, onProgress?: SwitchProgress) =>
      switchWorkspace(appDataDir, root, workspaceId, onProgress),
    syncWorkspaceCounts: async () => {
      logger.debug('[NATIVE] syncWorkspaceCounts no-op — use db_refresh_workspace_counts directly');
    },
    init: async () => undefined,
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
