import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative } from '../../../test/fakeBridge';
import { resetFakeBackend } from '../../../test/fakeBackend';
import type { Workspace } from '../../../libs/schema';
import { backupActivityStore } from '../../../stores/backupActivityStore';
import { overlayStack } from '../../../stores/overlayStack';
import { workspaceStore } from '../../../stores/workspaceStore';
import { OverlayHost } from '../../../ui/OverlayHost';
import { BackupsSection } from './BackupsSection';

vi.mock('../../../platform/invoke', () => fakeInvokeModule());
const dialogs = vi.hoisted(() => ({ answer: null as string | null, fail: false, options: [] as Array<{ kind: string; o: unknown }> }));
vi.mock('../../../platform/dialog', () => {
  const answer = (kind: string) => async (o: unknown) => {
    dialogs.options.push({ kind, o });
    if (dialogs.fail) throw new Error('no display');
    return dialogs.answer;
  };
  return { open: answer('open'), save: answer('save') };
});
const select = vi.hoisted(() => ({ fn: null as unknown as ReturnType<typeof vi.fn<(w?: unknown) => Promise<boolean>>> }));
vi.mock('../../../screens/workspace/openWorkspace', () => ({ selectCurrentWorkspace: (w?: unknown) => select.fn(w) }));
const toasts = vi.hoisted(() => ({ shown: [] as string[] }));
vi.mock('../../../ui/toast', () => {
  const text = (m: unknown) => (typeof m === 'string' ? m : 'node');
  return {
    toast: {
      neutral: (m: unknown) => toasts.shown.push(text(m)),
      error: (m: unknown) => toasts.shown.push(text(m)),
      success: (m: unknown) => toasts.shown.push(text(m)),
      errorPersistent: (_m: unknown, id: string) => toasts.shown.push(`persistent:${id}`),
      dismiss: () => undefined,
      promise: (p: Promise<unknown>, o: { loading: string; success: string | ((v: unknown) => string); error: string | ((e: unknown) => string) }) => {
        toasts.shown.push(o.loading);
        p.then(
          (v) => toasts.shown.push(typeof o.success === 'function' ? o.success(v) : o.success),
          (e) => toasts.shown.push(typeof o.error === 'function' ? o.error(e) : o.error),
        );
      },
    },
  };
});

const NOW = Date.now();
const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Studio', rootPath: '/home/ana/Dropbox/Refs', dataPath: '/data' } as Workspace;
const entry = (path: string, ageMs: number, schemaVersion = 14) => ({
  backupPath: path, manifestPath: `${path}.json`,
  manifest: { schemaVersion, createdAtMs: NOW - ageMs, hostname: 'desk', appVersion: '1.3.1', sourceDbByteSize: 3 * 1024 * 1024 },
});

function deferred<T>() {
  let resolve: (v: T) => void = () => undefined;
  let reject: (e: unknown) => void = () => undefined;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const actionButtons = () => within(screen.getByText('Actions').closest('.settings-row') as HTMLElement).getAllByRole('button');
const chip = () => screen.getByTestId('backup-chip');

function show(workspace: Workspace | null = ws) {
  act(() => workspaceStore.getState().setWorkspace(workspace ?? undefined));
  return render(<><BackupsSection /><OverlayHost /></>);
}

beforeEach(() => {
  resetFakeBackend(fakeNative(undefined, '/appdata'));
  overlayStack.getState().dismissAll();
  backupActivityStore.setState({ busy: null, lastAttempt: null, inFlightSnapshot: null });
  workspaceStore.getState().setWorkspace(undefined);
  toasts.shown.length = 0;
  dialogs.answer = null;
  dialogs.fail = false;
  dialogs.options.length = 0;
  select.fn = vi.fn<(w?: unknown) => Promise<boolean>>(async () => true);
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  bridge.on('get_system_info', () => ({ appVersion: '1.3.1' }));
  bridge.on('backup_current_schema_version', () => 14);
  bridge.on('backup_list_workspace_backups', () => [entry('/data/backups/b2', 10 * 60_000), entry('/data/backups/b1', 2 * 3_600_000)]);
  bridge.on('backup_concurrent_devices', () => []);
  bridge.on('backup_enforce_retention', () => null);
  bridge.on('db_get_many_workspace', () => [{ ...ws, name: 'Studio' }]);
});

describe('the backups section', () => {
  it('without a workspace says so and offers nothing', async () => {
    show(null);
    expect(screen.getByTestId('backups-latest')).toHaveTextContent('Open a workspace to see its backup status.');
    expect(chip()).toHaveTextContent('No backups yet');
    expect(actionButtons()).toHaveLength(5);
    for (const b of actionButtons()) expect(b).toBeDisabled();
    expect(bridge.callsOf('backup_list_workspace_backups')).toEqual([]);
  });

  it('lists the snapshots of the data folder, warns about the cloud folder and counts them', async () => {
    show();
    await waitFor(() => expect(chip()).toHaveTextContent('Healthy'));
    expect(bridge.callsOf('backup_list_workspace_backups')).toEqual([{ workspaceRoot: '/data' }]);
    expect(bridge.callsOf('backup_concurrent_devices')).toEqual([{ workspaceRoot: '/data' }]);
    expect(screen.getByTestId('backups-cloud-warning')).toHaveTextContent('This workspace lives in Dropbox.');
    expect(screen.getByText('2 backups on disk. Snapshots and integrity checks run automatically in the background.')).toBeInTheDocument();
    expect(screen.getByTestId('backups-latest')).toHaveTextContent(/· 3\.0 MB · desk$/);
    for (const b of actionButtons()) expect(b).toBeEnabled();
  });

  it('reads failed lists as empty and leaves restore disabled', async () => {
    bridge.on('backup_list_workspace_backups', () => { throw 'EIO'; });
    bridge.on('backup_concurrent_devices', () => { throw 'EIO'; });
    show({ ...ws, rootPath: '/home/ana/megaphone' });
    await waitFor(() => expect(screen.getByText(/^0 backups on disk/)).toBeInTheDocument());
    expect(chip()).toHaveTextContent('No backups yet');
    expect(button('Restore from backup...')).toBeDisabled();
    expect(button('Back up now')).toBeEnabled();
    expect(screen.queryByTestId('backups-cloud-warning')).toBeNull();
  });

  it.each([[59_000, true], [61_000, false]])('a heartbeat %i ms old shows the other device: %s', async (age, shown) => {
    bridge.on('backup_concurrent_devices', () => [
      { deviceId: 'd2', hostname: 'laptop', pid: 7, lastSeenMs: Date.now() - age, appVersion: '1.3.1' },
      { deviceId: 'd3', hostname: 'tablet', pid: 8, lastSeenMs: Date.now() - age, appVersion: '1.3.1' },
    ]);
    show();
    await waitFor(() => expect(chip()).toHaveTextContent('Healthy'));
    if (shown) {
      expect(screen.getByRole('alert')).toHaveTextContent('Another device is also using this workspace right now.Last seen on laptop, tablet within the past minute.');
    } else {
      expect(screen.queryByTestId('backups-concurrent')).toBeNull();
    }
  });

  it('keeps every action disabled and its running label while a slow snapshot runs, then reloads', async () => {
    const slow = deferred<unknown>();
    bridge.on('backup_snapshot_workspace', () => slow.promise);
    show();
    await waitFor(() => expect(button('Back up now')).toBeEnabled());
    fireEvent.click(button('Back up now'));
    await waitFor(() => expect(actionButtons()[0]).toHaveTextContent(/^Backing up\.\.\. \(started \d+s ago\)$/));
    expect(backupActivityStore.getState().busy).toBe('snapshot');
    for (const b of actionButtons()) expect(b).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Verify integrity' })).toBeDisabled();
    bridge.on('backup_list_workspace_backups', () => [entry('/data/backups/b3', 0), entry('/data/backups/b2', 10 * 60_000), entry('/data/backups/b1', 2 * 3_600_000)]);
    await act(async () => slow.resolve({ byteSize: 3_250_586, durationMs: 1234 }));
    await waitFor(() => expect(button('Back up now')).toBeEnabled());
    expect(bridge.callsOf('backup_snapshot_workspace')).toEqual([{ workspaceRoot: '/data', appDataDir: '/appdata', appVersion: '1.3.1' }]);
    expect(bridge.callsOf('backup_enforce_retention')).toEqual([{ workspaceRoot: '/data' }]);
    expect(toasts.shown).toEqual(['Backing up workspace...', `Backed up 3.1 MB in ${(1234).toLocaleString()}ms`]);
    await waitFor(() => expect(screen.getByText(/^3 backups on disk/)).toBeInTheDocument());
    expect(backupActivityStore.getState()).toMatchObject({ busy: null, inFlightSnapshot: null, lastAttempt: { outcome: 'success' } });
  });

  it('shows a failed snapshot in its toast and in the chip, and frees the buttons', async () => {
    bridge.on('backup_snapshot_workspace', () => { throw 'SQLITE_FULL: database or disk is full'; });
    show();
    await waitFor(() => expect(chip()).toHaveTextContent('Healthy'));
    fireEvent.click(button('Back up now'));
    await waitFor(() => expect(chip()).toHaveTextContent('Failed just now'));
    expect(chip()).toHaveAttribute('data-tone', 'error');
    expect(screen.getByTestId('backups-latest')).toHaveTextContent('Failed just now — SQLITE_FULL: database or disk is full');
    expect(toasts.shown).toContain('Backup failed: SQLITE_FULL: database or disk is full');
    expect(bridge.callsOf('backup_enforce_retention')).toEqual([]);
    await waitFor(() => expect(button('Back up now')).toBeEnabled());
  });

  it.each<[string, unknown, string]>([
    ['ok', { ran: true, status: 'ok', reason: null, durationMs: 1500 }, `Database integrity verified (${(1500).toLocaleString()}ms).`],
    ['corrupt', { ran: true, status: 'corrupt', reason: 'page 3', durationMs: 9 }, 'persistent:workspace-integrity-corrupt'],
    ['error with a reason', { ran: true, status: 'error', reason: 'locked', durationMs: 1 }, 'Could not verify: locked'],
    ['error without one', { ran: true, status: 'error', reason: null, durationMs: 1 }, 'Could not verify: unknown error'],
    ['skipped with a reason', { ran: false, status: 'skipped', reason: 'already running', durationMs: 0 }, 'Verification skipped: already running.'],
    ['skipped without one', { ran: false, status: 'skipped', reason: null, durationMs: 0 }, 'Verification skipped.'],
  ])('verify, %s', async (_, answer, text) => {
    bridge.on('backup_verify_workspace_if_due', () => answer);
    show();
    await waitFor(() => expect(button('Verify integrity')).toBeEnabled());
    fireEvent.click(button('Verify integrity'));
    await waitFor(() => expect(toasts.shown).toEqual([text]));
    expect(bridge.callsOf('backup_verify_workspace_if_due')).toEqual([{ workspaceRoot: '/data', appDataDir: '/appdata', force: true, workspaceId: 'w1' }]);
  });

  it('verify, a failed call', async () => {
    bridge.on('backup_verify_workspace_if_due', () => { throw 'no workspace open'; });
    show();
    await waitFor(() => expect(button('Verify integrity')).toBeEnabled());
    fireEvent.click(button('Verify integrity'));
    await waitFor(() => expect(toasts.shown).toEqual(['Verify failed: no workspace open']));
    await waitFor(() => expect(button('Verify integrity')).toBeEnabled());
  });

  it('exports to the chosen file and says how many rows', async () => {
    dialogs.answer = '/home/ana/out.zip';
    bridge.on('backup_export_workspace_ndjson', () => ({ rowCountTotal: 12345, durationMs: 40 }));
    show({ ...ws, name: 'My Studio: refs' });
    await waitFor(() => expect(button('Export as JSON...')).toBeEnabled());
    fireEvent.click(button('Export as JSON...'));
    await waitFor(() => expect(toasts.shown).toContain(`Exported ${(12345).toLocaleString()} rows in 40ms`));
    expect(dialogs.options[0]).toMatchObject({ kind: 'save', o: { title: 'Export workspace as NDJSON', filters: [{ name: 'lumora export', extensions: ['zip'] }] } });
    expect((dialogs.options[0]!.o as { defaultPath: string }).defaultPath).toMatch(/^lumora-export-My_Studio_refs-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.zip$/);
    expect(bridge.callsOf('backup_export_workspace_ndjson')).toEqual([{ workspaceRoot: '/data', destinationPath: '/home/ana/out.zip', appDataDir: '/appdata', appVersion: '1.3.1', workspaceId: 'w1' }]);
  });

  it.each([['a failed export', 'answer', 'Export failed: ENOSPC'], ['a cancelled dialog', 'cancel', null], ['a failed dialog', 'fail', null]])('%s', async (_, how, text) => {
    dialogs.answer = how === 'cancel' ? null : '/home/ana/out.zip';
    dialogs.fail = how === 'fail';
    bridge.on('backup_export_workspace_ndjson', () => { throw 'ENOSPC'; });
    show();
    await waitFor(() => expect(button('Export as JSON...')).toBeEnabled());
    fireEvent.click(button('Export as JSON...'));
    await waitFor(() => expect(dialogs.options).toHaveLength(1));
    await waitFor(() => expect(button('Export as JSON...')).toBeEnabled());
    if (text) await waitFor(() => expect(toasts.shown).toContain(text));
    else expect(bridge.callsOf('backup_export_workspace_ndjson')).toEqual([]);
  });

  it('restores the chosen snapshot, closing and reopening the workspace', async () => {
    bridge.on('backup_restore_workspace_db', () => ({ restoredFrom: '/data/backups/b1' }));
    show();
    await waitFor(() => expect(button('Restore from backup...')).toBeEnabled());
    fireEvent.click(button('Restore from backup...'));
    const picker = await screen.findByTestId('restore-picker');
    expect(within(picker).getAllByRole('radio')).toHaveLength(2);
    fireEvent.click(within(picker).getAllByRole('radio')[1]!);
    fireEvent.click(button('Restore selected'));
    fireEvent.click(button('Restore'));
    await waitFor(() => expect(select.fn).toHaveBeenCalledTimes(2));
    expect(select.fn.mock.calls[0]).toEqual([undefined]);
    expect(bridge.callsOf('backup_restore_workspace_db')).toEqual([{ workspaceRoot: '/data', backupPath: '/data/backups/b1', appDataDir: '/appdata', workspaceId: 'w1', appVersion: '1.3.1' }]);
    expect(toasts.shown).toContain('Database restored. Re-syncing with disk...');
    await waitFor(() => expect(backupActivityStore.getState().busy).toBeNull());
  });

  it('reopens the workspace after a failed restore and shows why', async () => {
    const slow = deferred<unknown>();
    bridge.on('backup_restore_workspace_db', () => slow.promise);
    show();
    await waitFor(() => expect(button('Restore from backup...')).toBeEnabled());
    fireEvent.click(button('Restore from backup...'));
    fireEvent.click(await screen.findByRole('button', { name: 'Restore selected' }));
    fireEvent.click(button('Restore'));
    await waitFor(() => expect(actionButtons()[1]).toHaveTextContent('Restoring...'));
    expect(screen.queryByTestId('restore-picker')).toBeNull();
    for (const b of actionButtons()) expect(b).toBeDisabled();
    await act(async () => slow.reject('backup is not a database'));
    await waitFor(() => expect(select.fn).toHaveBeenCalledTimes(2));
    expect(select.fn.mock.calls[1]![0]).toMatchObject({ id: 'w1' });
    expect(toasts.shown).toContain('Restore failed: backup is not a database');
    await waitFor(() => expect(button('Restore from backup...')).toBeEnabled());
  });

  it('tells when the picker cannot open', async () => {
    bridge.on('backup_current_schema_version', () => { throw 'closed'; });
    show();
    await waitFor(() => expect(button('Restore from backup...')).toBeEnabled());
    fireEvent.click(button('Restore from backup...'));
    await waitFor(() => expect(toasts.shown).toEqual(["Couldn't open restore picker: closed"]));
    expect(screen.queryByTestId('restore-picker')).toBeNull();
  });

  it('a list holding only a newer build\'s snapshot leaves restore selected disabled', async () => {
    bridge.on('backup_list_workspace_backups', () => [entry('/data/backups/new', 60_000, 15)]);
    show();
    await waitFor(() => expect(button('Restore from backup...')).toBeEnabled());
    fireEvent.click(button('Restore from backup...'));
    const newer = await screen.findByRole('radio', { name: /Newer build/ });
    expect(newer).toBeDisabled();
    expect(newer).toHaveAttribute('title', 'This backup is from a newer build (schema V15). Update lumora before restoring.');
    expect(button('Restore selected')).toBeDisabled();
  });

  it('keeps "Importing..." through the archive import and reopens the workspace when it fails', async () => {
    dialogs.answer = '/home/ana/lumora-export-old.zip';
    const slow = deferred<unknown>();
    bridge.on('backup_peek_ndjson_origin_root', () => ({ originRootPath: '/mnt/elsewhere', addedRoots: [] }));
    bridge.on('backup_import_workspace_ndjson', () => slow.promise);
    show();
    await waitFor(() => expect(button('Import from JSON...')).toBeEnabled());
    fireEvent.click(button('Import from JSON...'));
    const confirm = await screen.findByTestId('archive-confirm');
    expect(confirm).toHaveTextContent('This archive was exported from a different folder.');
    expect(actionButtons()[4]).toHaveTextContent('Importing...');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Replace database' }));
    await waitFor(() => expect(bridge.callsOf('backup_import_workspace_ndjson')).toHaveLength(1));
    expect(actionButtons()[4]).toHaveTextContent('Importing...');
    await act(async () => slow.reject('not a lumora archive'));
    await waitFor(() => expect(select.fn).toHaveBeenCalledTimes(2));
    expect(select.fn.mock.calls[1]![0]).toMatchObject({ id: 'w1' });
    expect(toasts.shown).toContain('Import failed: not a lumora archive');
    await waitFor(() => expect(button('Import from JSON...')).toBeEnabled());
  });

  it('frees the buttons when the archive confirmation is cancelled', async () => {
    dialogs.answer = '/home/ana/lumora-export-old.zip';
    bridge.on('backup_peek_ndjson_origin_root', () => null);
    show();
    await waitFor(() => expect(button('Import from JSON...')).toBeEnabled());
    fireEvent.click(button('Import from JSON...'));
    fireEvent.click(within(await screen.findByTestId('archive-confirm')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(button('Import from JSON...')).toBeEnabled());
    expect(bridge.callsOf('backup_import_workspace_ndjson')).toEqual([]);
    expect(select.fn).not.toHaveBeenCalled();
  });
});
