import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative } from '../../../test/fakeBridge';
import { resetFakeBackend } from '../../../test/fakeBackend';
import { backupActivityStore } from '../../../stores/backupActivityStore';
import { workspaceStore } from '../../../stores/workspaceStore';
import { act, renderHook } from '@testing-library/react';
import { invalidateKind } from '../../../libs/db/invalidate';
import { queryClient } from '../../../libs/db/queryKeys';
import type { Workspace } from '../../../libs/schema';
import { startHeartbeat, startSnapshotScheduler, usePeriodicSnapshot, type SnapshotScheduler } from './backupTimers';

vi.mock('../../../platform/invoke', () => fakeInvokeModule());

const target = { workspaceRoot: '/data', appDataDir: '/appdata', appVersion: '1.3.1' };
let scheduler: SnapshotScheduler | null = null;
let stopHeartbeat: (() => void) | null = null;
let snapshotFails = false;

/** Lets the awaited bridge answers run under fake timers. */
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};
const snapshots = () => bridge.callsOf('backup_snapshot_workspace').length;
const writes = async (n: number) => {
  for (let i = 0; i < n; i += 1) scheduler!.noteWrite();
  await settle();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(1_800_000_000_000);
  resetFakeBackend(fakeNative(undefined, '/appdata'));
  snapshotFails = false;
  bridge.on('backup_snapshot_workspace', () => {
    if (snapshotFails) throw 'SQLITE_FULL: database or disk is full';
    return { byteSize: 2048, durationMs: 12 };
  });
  bridge.on('backup_snapshot_profile', () => null).on('backup_enforce_retention', () => null).on('backup_write_heartbeat', () => null);
  backupActivityStore.setState({ busy: null, lastAttempt: null, inFlightSnapshot: null });
  workspaceStore.getState().resetPipelineLocks();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  scheduler?.stop();
  scheduler = null;
  stopHeartbeat?.();
  stopHeartbeat = null;
  vi.useRealTimers();
});

describe('periodic snapshots', () => {
  it('takes one at the first check with no writes, then none while nothing is written', async () => {
    scheduler = startSnapshotScheduler(target);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(snapshots()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(bridge.callsOf('backup_snapshot_workspace')).toEqual([target]);
    expect(bridge.callsOf('backup_snapshot_profile')).toEqual([{ appDataDir: '/appdata', appVersion: '1.3.1' }]);
    expect(bridge.callsOf('backup_enforce_retention')).toEqual([{ workspaceRoot: '/data' }]);
    expect(backupActivityStore.getState().lastAttempt).toEqual({ at: Date.now(), outcome: 'success' });
    expect(backupActivityStore.getState().inFlightSnapshot).toBeNull();
    // Twenty quiet minutes: past the age limit, but nothing new to keep.
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(snapshots()).toBe(1);
  });

  it('waits for the 500th write or 15 minutes after a snapshot', async () => {
    scheduler = startSnapshotScheduler(target);
    await writes(1);
    expect(snapshots()).toBe(1);
    await writes(499);
    await vi.advanceTimersByTimeAsync(14 * 60_000);
    expect(snapshots()).toBe(1);
    await writes(1);
    expect(snapshots()).toBe(2);
    // A few writes, then the age limit: the next 60-second check after 15 minutes takes one.
    await writes(3);
    expect(snapshots()).toBe(2);
    await vi.advanceTimersByTimeAsync(14 * 60_000);
    expect(snapshots()).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect(snapshots()).toBe(3);
  });

  it('keeps the count after a failure, so the next 60-second check tries again', async () => {
    scheduler = startSnapshotScheduler(target);
    await writes(1);
    await writes(499);
    expect(snapshots()).toBe(1);
    snapshotFails = true;
    await writes(1);
    expect(snapshots()).toBe(2);
    expect(backupActivityStore.getState().lastAttempt).toEqual({ at: Date.now(), outcome: 'failure', error: 'SQLITE_FULL: database or disk is full' });
    expect(backupActivityStore.getState().inFlightSnapshot).toBeNull();
    expect(bridge.callsOf('backup_snapshot_profile')).toHaveLength(1);
    snapshotFails = false;
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect(snapshots()).toBe(3);
    expect(backupActivityStore.getState().lastAttempt?.outcome).toBe('success');
    // That success set the count back to zero.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(snapshots()).toBe(3);
  });

  it('takes none while one is in flight or the indexing pipeline runs', async () => {
    let release: (v: unknown) => void = () => undefined;
    bridge.on('backup_snapshot_workspace', () => new Promise((resolve) => { release = resolve; }));
    scheduler = startSnapshotScheduler(target);
    await writes(1);
    expect(backupActivityStore.getState().inFlightSnapshot).toEqual({ startedAt: Date.now() });
    await writes(600);
    expect(snapshots()).toBe(1);
    release({ byteSize: 1, durationMs: 1 });
    await settle();
    expect(backupActivityStore.getState().inFlightSnapshot).toBeNull();
    const unlock = workspaceStore.getState().acquirePipelineLock();
    await writes(600);
    expect(snapshots()).toBe(1);
    unlock();
    await writes(1);
    // The writes made while the first snapshot ran and while indexing still count.
    expect(snapshots()).toBe(2);
  });

  it('stops checking once stopped', async () => {
    scheduler = startSnapshotScheduler(target);
    scheduler.stop();
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    await writes(600);
    expect(snapshots()).toBe(0);
  });
});

describe('the presence heartbeat', () => {
  const setHidden = (hidden: boolean) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  };
  afterEach(() => setHidden(false));

  it('beats at once, every 20 s, and when the page shows again; never while hidden or indexing', async () => {
    stopHeartbeat = startHeartbeat('/data', '1.3.1');
    expect(bridge.callsOf('backup_write_heartbeat')).toEqual([{ workspaceRoot: '/data', appVersion: '1.3.1' }]);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(bridge.callsOf('backup_write_heartbeat')).toHaveLength(3);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf('backup_write_heartbeat')).toHaveLength(3);
    setHidden(false);
    expect(bridge.callsOf('backup_write_heartbeat')).toHaveLength(4);
    const unlock = workspaceStore.getState().acquirePipelineLock();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bridge.callsOf('backup_write_heartbeat')).toHaveLength(4);
    unlock();
    stopHeartbeat();
    stopHeartbeat = null;
    setHidden(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf('backup_write_heartbeat')).toHaveLength(4);
  });

  it('logs a failed beat and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    bridge.on('backup_write_heartbeat', () => { throw 'EACCES'; });
    stopHeartbeat = startHeartbeat('/data', '1.3.1');
    await settle();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bridge.callsOf('backup_write_heartbeat')).toHaveLength(2);
    expect(warn.mock.calls.some((c) => String(c.join(' ')).includes('[HEARTBEAT] write failed:'))).toBe(true);
  });
});

describe('the snapshot hook', () => {
  it('counts entity writes and cache mutations, except the backups\' own', async () => {
    bridge.on('get_system_info', () => ({ appVersion: '1.3.1' }));
    workspaceStore.getState().setWorkspace({ id: 'w1', name: 'Studio', rootPath: '/pics', dataPath: '/data' } as Workspace);
    const hook = renderHook(() => usePeriodicSnapshot());
    await act(settle);
    const mutate = (key: string[] | undefined) => queryClient.getMutationCache()
      .build(queryClient, { mutationKey: key, mutationFn: async () => 'ok' }).execute(undefined);
    // The first write takes the first snapshot of this open.
    invalidateKind(queryClient, 'tag');
    await settle();
    expect(snapshots()).toBe(1);
    for (let i = 0; i < 499; i += 1) await mutate(['backups', 'snapshot']);
    for (let i = 0; i < 499; i += 1) invalidateKind(queryClient, 'tag');
    await settle();
    expect(snapshots()).toBe(1);
    await mutate(['tags', 'rename']);
    await settle();
    expect(snapshots()).toBe(2);
    for (let i = 0; i < 499; i += 1) await mutate(undefined);
    hook.unmount();
    await mutate(undefined);
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(snapshots()).toBe(2);
    workspaceStore.getState().setWorkspace(undefined);
  });
});
