import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Entity } from '../schema';
import { createFacade, getDbNative, getDbSyncNative, switchWorkspaceNative } from './facade';
import { createQueryClient } from './queryKeys';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const APP_DATA = '/home/u/.local/share/com.lumoraapp.lumora';

beforeEach(() => {
  resetFakeBackend(fakeNative(undefined, APP_DATA));
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

describe('facade lifecycle', () => {
  it('migrates and opens the profile database once for concurrent callers', async () => {
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
    const [a, b] = await Promise.all([getDbNative(), getDbNative()]);
    expect(a).toBe(b);
    expect(getDbSyncNative()).toBe(a);
    expect(bridge.calls.map((c) => c.command)).toEqual(['db_migrate_profile_if_needed', 'db_open_profile_db']);
    expect(bridge.callsOf('db_migrate_profile_if_needed')[0]).toEqual({ appDataDir: APP_DATA, force: false });
    expect(bridge.callsOf('db_open_profile_db')[0]).toEqual({ appDataDir: APP_DATA });
  });

  it('rejects the shared promise when the profile database cannot open', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => { throw 'DB_INACCESSIBLE: no'; });
    await expect(getDbNative()).rejects.toBe('DB_INACCESSIBLE: no');
    expect(getDbSyncNative()).toBeNull();
  });

  it('switches workspaces with progress texts and a migration poll that stops', async () => {
    vi.useFakeTimers();
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
    let finishMigration: () => void = () => undefined;
    bridge.on('db_migrate_workspace_if_needed', () => new Promise((r) => { finishMigration = () => r({ entitiesMigrated: 3, entitiesSkipped: 0, durationMs: 5 }); }));
    bridge.on('db_get_json_migration_progress', () => ({ phase: 'importing', current: 2, total: 10 }));
    bridge.on('db_switch_workspace', () => null);
    const progress: string[] = [];
    const done = switchWorkspaceNative('/art//refs/', 'w1', (t) => progress.push(t));
    await vi.advanceTimersByTimeAsync(650);
    finishMigration();
    await done;
    const polls = bridge.callsOf('db_get_json_migration_progress').length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.callsOf('db_get_json_migration_progress').length).toBe(polls);
    expect(progress).toEqual(['Migrating workspace database...', 'Migrating workspace database... (2 / 10)', 'Migrating workspace database... (2 / 10)', 'Opening workspace database...', 'Workspace ready']);
    expect(bridge.callsOf('db_switch_workspace')[0]).toEqual({ workspaceRoot: '/art/refs', appDataDir: APP_DATA, workspaceId: 'w1' });
  });
});

describe('facade calls', () => {
  it('short-circuits empty lists and missing workspaces without a call', async () => {
    const db = createFacade(createQueryClient(), APP_DATA);
    await expect(db.getThumbnailExts([])).resolves.toEqual({});
    await expect(db.count.image({})).resolves.toBe(0);
    await expect(db.count.tag({})).resolves.toBe(0);
    expect(bridge.calls).toEqual([]);
  });

  it('counts by parent when the filter names one (null included), else by workspace', async () => {
    bridge.on('db_count_by_parent', () => 2).on('db_count_by_workspace', () => 5);
    const db = createFacade(createQueryClient(), APP_DATA);
    await expect(db.count.image({ workspaceId: 'w', parentId: null })).resolves.toBe(2);
    await expect(db.count.canvas({ workspaceId: 'w' })).resolves.toBe(5);
    expect(bridge.callsOf('db_count_by_parent')[0]).toEqual({ workspaceId: 'w', kinds: ['file'], fileTypes: ['image'], parentId: null });
    expect(bridge.callsOf('db_count_by_workspace')[0]).toEqual({ workspaceId: 'w', kinds: ['file'], fileTypes: ['canvas'] });
  });

  it('creates users with a built, encoded entity and decodes the answer', async () => {
    bridge.on('db_create_one_user', ({ entity }) => entity);
    const db = createFacade(createQueryClient(), APP_DATA);
    const user = await db.create.user({ name: 'Ann', username: 'ann', preferences: { theme: 'dark' } });
    const sent = bridge.callsOf('db_create_one_user')[0]!.entity as Record<string, unknown>;
    expect(sent.kind).toBe('user');
    expect(sent.preferences).toBe('{"theme":"dark"}');
    expect(user?.preferences.theme).toBe('dark');
    expect(user?.preferences.wheelSensitivity).toBe(100);
  });

  it('stamps one instant on every entity of a batch update', async () => {
    bridge.on('db_update_many', () => 2);
    const db = createFacade(createQueryClient(), APP_DATA);
    const out: Entity[] = await db.update.many<Entity>([{ id: 'a', kind: 'directory' }, { id: 'b', kind: 'directory' }]);
    expect(out[0]!.updatedAt).toBe(out[1]!.updatedAt);
    expect(typeof out[0]!.updatedAt).toBe('string');
  });
});
