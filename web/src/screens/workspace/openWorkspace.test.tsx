import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDisk, bridge, fakeInvokeModule, fakeNative } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { User, Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { TooltipProvider } from '../../ui/controls';
import { OverlayHost } from '../../ui/OverlayHost';
import { detectAndMaybePrompt, mergeToast } from './orphanRecovery';
import { probeReachability, reclaimRelocateTarget, relocateTargetKey, selectCurrentWorkspace } from './openWorkspace';
import { checkPresence, relativeEdit, relativeSeen } from './presence';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), successPersistent: vi.fn(), errorPersistent: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));

const ws = (o: Partial<Workspace> = {}) => ({ id: 'w1', kind: 'workspace', userId: 'u1', name: 'Studio', rootPath: '/pics/Art', ...o }) as Workspace;
let disk: FakeDisk;

beforeEach(() => {
  disk = new FakeDisk();
  resetFakeBackend(fakeNative(disk));
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  overlayStack.getState().dismissAll();
  useAppStore.getState().resetStore();
  workspaceStore.setState({ workspace: undefined, isSwitching: false, workspaceFault: null, pipelineActive: false, pipelineLockCount: 0 });
  userStore.getState().setUser(undefined);
  localStorage.clear();
});

const host = () => render(<TooltipProvider><OverlayHost /></TooltipProvider>);

describe('probeReachability', () => {
  it.each([
    ['data folder missing', { dataPath: '/d' }, ['/pics/Art'], 'data-unavailable'],
    ['content missing beside a data folder', { dataPath: '/d' }, ['/d'], 'content-offline'],
    ['both there', { dataPath: '/d' }, ['/d', '/pics/Art'], null],
    ['single folder missing', {}, [], 'content-offline'],
    ['indexed but database gone', { pipelineState: 'done' }, ['/pics/Art'], 'content-offline'],
    ['indexed with database', { pipelineState: 'done' }, ['/pics/Art', '/pics/Art/lumora-db.sqlite'], null],
    ['never indexed', { pipelineState: 'none' }, ['/pics/Art'], null],
  ] as const)('%s', async (_, fields, paths, want) => {
    disk.add(...paths);
    expect(await probeReachability(ws(fields as Partial<Workspace>))).toBe(want);
  });

  it('counts a failing probe as fine', async () => {
    disk.exists.mockRejectedValueOnce(new Error('EIO'));
    expect(await probeReachability(ws())).toBeNull();
  });

  it('an unreachable data folder faults without any back-end call', async () => {
    localStorage.setItem('lumora-selected-workspace-id', 'w1');
    expect(await selectCurrentWorkspace(ws({ dataPath: '/gone' }))).toBe(false);
    expect(bridge.calls).toEqual([]);
    expect(workspaceStore.getState().workspaceFault?.kind).toBe('data-unavailable');
    expect(localStorage.getItem('lumora-selected-workspace-id')).toBeNull();
  });
});

describe('presence', () => {
  const NOW = 1_800_000_000_000;
  const base = { workspaceId: 'w1', workspaceRoot: '/pics/Art', appVersion: '1.3.1', appDataDir: '/app', now: () => NOW };
  const answer = (fingerprint: unknown, devices: unknown[]) => {
    bridge.on('backup_read_fingerprint', () => fingerprint).on('backup_get_device_id', () => 'me')
      .on('backup_concurrent_devices', () => devices).on('backup_stamp_fingerprint', () => null).on('backup_snapshot_workspace', () => null);
  };

  it.each([
    [59_000, true],
    [61_000, false],
  ])('a heartbeat %i ms old asks: %s', async (age, asks) => {
    host();
    answer(null, [{ deviceId: 'other', hostname: 'laptop', lastSeenMs: NOW - age }]);
    const result = checkPresence(base);
    if (asks) {
      expect(await screen.findByText('Workspace open on another device')).toBeInTheDocument();
      expect(screen.getByText(/laptop is using this workspace right now/)).toBeInTheDocument();
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      expect(await result).toBe('cancel');
      expect(bridge.callsOf('backup_stamp_fingerprint')).toHaveLength(0);
    } else {
      expect(await result).toBe('proceed');
      expect(bridge.callsOf('backup_stamp_fingerprint')).toHaveLength(1);
    }
  });

  it('open anyway snapshots first, then stamps', async () => {
    host();
    answer(null, [{ deviceId: 'other', hostname: 'laptop', lastSeenMs: NOW - 1000 }]);
    const result = checkPresence(base);
    fireEvent.click(await screen.findByRole('button', { name: 'Open here anyway' }));
    expect(await result).toBe('proceed');
    expect(bridge.callsOf('backup_snapshot_workspace')).toEqual([{ workspaceRoot: '/pics/Art', appDataDir: '/app', appVersion: '1.3.1' }]);
  });

  it('the backdrop does not dismiss the concurrent-use dialog; Escape cancels', async () => {
    const { container } = host();
    answer(null, [{ deviceId: 'other', hostname: 'laptop', lastSeenMs: NOW - 1000 }]);
    const result = checkPresence(base);
    await screen.findByTestId('concurrent-use-dialog');
    fireEvent.click(container.querySelector('.overlay-backdrop')!);
    expect(screen.getByTestId('concurrent-use-dialog')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(await result).toBe('cancel');
  });

  it.each([
    ['no fingerprint', null, false],
    ['written here', { lastDeviceId: 'me', lastDeviceHostname: 'desk', lastWriteAtMs: NOW }, false],
    ['written elsewhere', { lastDeviceId: 'other', lastDeviceHostname: 'laptop', lastWriteAtMs: NOW - 7_200_000 }, true],
  ])('fingerprint %s: cross-device dialog %s', async (_, fingerprint, asks) => {
    host();
    answer(fingerprint, []);
    const result = checkPresence(base);
    if (asks) {
      expect(await screen.findByText('Workspace last edited on laptop')).toBeInTheDocument();
      expect(screen.getByText('2 hours ago')).toBeInTheDocument();
      fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    }
    expect(await result).toBe('proceed');
  });

  it('shows the cross-device dialog once per workspace and device', async () => {
    host();
    answer({ lastDeviceId: 'other', lastDeviceHostname: 'laptop', lastWriteAtMs: NOW }, []);
    const first = checkPresence(base);
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    await first;
    expect(await checkPresence(base)).toBe('proceed');
    expect(screen.queryByTestId('cross-device-dialog')).toBeNull();
    expect(useAppStore.getState().getData('dismissedCrossDeviceFor')).toEqual({ 'w1:other': true });
  });

  it('relative times', () => {
    expect([relativeSeen(NOW - 4000, NOW), relativeSeen(NOW - 1000 * 30, NOW), relativeSeen(NOW - 61_000, NOW), relativeSeen(NOW + 5000, NOW)])
      .toEqual(['just now', '30 seconds ago', '1 minute ago', 'just now']);
    expect([relativeEdit(NOW - 59_000, NOW), relativeEdit(NOW - 3_600_000, NOW), relativeEdit(NOW - 86_400_000 * 2, NOW)])
      .toEqual(['just now', '1 hour ago', '2 days ago']);
  });

  it('cancelling after the switch closes the back end and leaves nothing open', async () => {
    host();
    disk.add('/pics/Art');
    userStore.getState().setUser({ id: 'u1', kind: 'user', username: 'ann' } as User);
    const previous = ws({ id: 'w0', name: 'Old' });
    workspaceStore.getState().setWorkspace(previous);
    bridge.on('db_migrate_workspace_if_needed', () => ({ skippedReason: 'none' })).on('db_get_json_migration_progress', () => null)
      .on('db_switch_workspace', () => null).on('get_system_info', () => ({ appVersion: '1.3.1' })).on('db_close_workspace', () => null)
      .on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
    answer(null, [{ deviceId: 'other', hostname: 'laptop', lastSeenMs: Date.now() }]);
    const opening = selectCurrentWorkspace(ws());
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    expect(await opening).toBe(false);
    expect(bridge.callsOf('db_close_workspace')).toHaveLength(1);
    expect(workspaceStore.getState().workspace).toBeUndefined();
    expect(workspaceStore.getState().isSwitching).toBe(false);
  });
});

describe('leaving a workspace', () => {
  it('recounts it while it is still open, then closes it here', async () => {
    const order: string[] = [];
    bridge.on('db_refresh_workspace_counts', ({ workspaceId }) => { order.push(`recount ${String(workspaceId)} open=${String(workspaceStore.getState().workspace?.id)}`); return [3, 40]; });
    workspaceStore.getState().setWorkspace(ws({ id: 'w0' }));
    expect(await selectCurrentWorkspace()).toBe(false);
    expect(order).toEqual(['recount w0 open=w0']);
    expect(workspaceStore.getState().workspace).toBeUndefined();
  });
});

describe('orphan recovery', () => {
  const candidates = [
    { workspaceId: 'o1', rowCount: 3, hasMetadata: true, sampleRows: [{ name: 'a.jpg', path: '/x' }] },
    { workspaceId: 'o2', rowCount: 1, hasMetadata: true },
    { workspaceId: 'o3', rowCount: 5, hasMetadata: true },
    { workspaceId: 'o4', rowCount: 5, hasMetadata: false },
  ];
  beforeEach(() => {
    bridge.on('db_post_v14_run_if_pending', () => null).on('db_post_v13_auto_merge_empty_orphans', () => ({ autoMerged: [] }))
      .on('db_find_orphan_workspace_ids', () => candidates);
  });

  it('lists the file rows the back end sends under `sample`, with its `count`', async () => {
    bridge.on('db_find_orphan_workspace_ids', () => [
      { workspaceId: 'old', count: 378, hasMetadata: true, sample: [{ kind: 'file', path: '/Archive', name: 'a.png' }] },
    ]);
    host();
    const run = detectAndMaybePrompt({ workspaceId: 'w1', workspaceRoot: '/pics/Art' });
    expect(await screen.findByRole('button', { name: 'Merge 378 entries' })).toBeInTheDocument();
    expect(screen.getByText('a.png')).toBeInTheDocument();
    expect(screen.queryByText(/No file or directory rows/)).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    await run;
  });

  it('skipping the first of three skips all three', async () => {
    host();
    const run = detectAndMaybePrompt({ workspaceId: 'w1', workspaceRoot: '/pics/Art' });
    expect(await screen.findByText('Orphan 1 of 3')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    expect(await run).toMatchObject({ status: 'ran', userMerged: [], skipped: ['o1', 'o2', 'o3'] });
  });

  it('a failed merge keeps the dialog; a retry goes on to the next', async () => {
    host();
    let fail = true;
    bridge.on('db_merge_orphan_workspace', () => {
      if (fail) throw 'database is locked';
      return { retagged: 3, kept: 3, dropped: 1 };
    });
    const run = detectAndMaybePrompt({ workspaceId: 'w1', workspaceRoot: '/pics/Art' });
    fireEvent.click(await screen.findByRole('button', { name: 'Merge 3 entries' }));
    await waitFor(() => expect(bridge.callsOf('db_merge_orphan_workspace')).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Merge 3 entries' })).toBeEnabled());
    expect(screen.getByText('Orphan 1 of 3')).toBeInTheDocument();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Merge 3 entries' }));
    expect(await screen.findByText('Orphan 2 of 3')).toBeInTheDocument();
    expect(screen.getByText(/likely tag, creator, or tag-group entries/)).toBeInTheDocument();
    act(() => { overlayStack.getState().pop(); });
    expect(await run).toMatchObject({ userMerged: ['o1'], skipped: ['o2', 'o3'] });
  });

  it('a second run while one is open is skipped', async () => {
    host();
    const first = detectAndMaybePrompt({ workspaceId: 'w1', workspaceRoot: '/pics/Art' });
    await screen.findByTestId('orphan-dialog');
    expect(await detectAndMaybePrompt({ workspaceId: 'w1', workspaceRoot: '/pics/Art' })).toMatchObject({ status: 'skipped' });
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    await first;
  });

  it('merge toast texts', () => {
    expect(mergeToast(1, 0, 0)).toBe('Merged 1 entry');
    expect(mergeToast(4, 1, 2)).toBe('Merged 4 entries (1 duplicate tag skipped) and reattached 2 parent links');
    expect(mergeToast(2, 3, 1)).toBe('Merged 2 entries (3 duplicate tags skipped) and reattached 1 parent link');
  });
});

describe('reclaimRelocateTarget', () => {
  it.each([
    ['the data folder itself, spelled with a slash', '/d/studio/', true, false],
    ['another folder with our marker', '/d/left', true, true],
    ['another folder without it', '/d/plain', false, false],
  ])('%s', async (_n, dir, marked, cleaned) => {
    bridge.on('db_relocate_marker_present', () => marked).on('db_cleanup_relocate_target', () => null);
    useAppStore.getState().setData(relocateTargetKey('w1'), dir);
    await reclaimRelocateTarget('w1', '/d/studio');
    expect(bridge.callsOf('db_cleanup_relocate_target')).toEqual(cleaned ? [{ dir }] : []);
    expect(useAppStore.getState().getData(relocateTargetKey('w1'))).toBeUndefined();
  });
});
