import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Workspace } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { OverlayHost } from '../../ui/OverlayHost';
import { openRecoverWorkspace } from './RecoverWorkspaceDialog';
import { comparableRoot } from './recoveryFlows';
import { formatBytes } from './RestorePicker';
import { restoreNoticeText } from './restoreNotice';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const picked = vi.hoisted(() => ({ path: null as string | null, options: [] as unknown[] }));
vi.mock('../../platform/dialog', () => ({ open: async (o: unknown) => { picked.options.push(o); return picked.path; } }));
const toasts = vi.hoisted(() => ({ shown: [] as unknown[], promises: [] as Array<Promise<unknown>> }));
vi.mock('../../ui/toast', () => ({
  toast: {
    neutral: (m: unknown) => toasts.shown.push(m), error: (m: unknown) => toasts.shown.push(m), success: (m: unknown) => toasts.shown.push(m),
    promise: (p: Promise<unknown>, o: { success: string | ((v: unknown) => string) }) => {
      toasts.promises.push(p);
      p.then((v) => toasts.shown.push(typeof o.success === 'function' ? o.success(v) : o.success), () => undefined);
    },
  },
}));

const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Studio', rootPath: '/pics/Art', dataPath: '/data' } as Workspace;
const entry = (path: string, schemaVersion: number, createdAtMs: number) => ({ backupPath: path, manifest: { schemaVersion, createdAtMs, hostname: 'desk', appVersion: '1.3.1', sourceDbByteSize: 2048 } });
let select: ReturnType<typeof vi.fn<(w?: Workspace) => Promise<void>>>;

beforeEach(() => {
  resetFakeBackend(fakeNative(undefined, '/appdata'));
  overlayStack.getState().dismissAll();
  toasts.shown.length = 0;
  toasts.promises.length = 0;
  picked.path = null;
  picked.options.length = 0;
  select = vi.fn<(w?: Workspace) => Promise<void>>(async () => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_workspace', () => [{ ...ws, name: 'Studio (fresh)' }]);
  bridge.on('backup_current_schema_version', () => 14);
  bridge.on('get_system_info', () => ({ appVersion: '1.3.1', totalRamMb: 1, freeRamMb: 1, usedRamMb: 0 }));
  render(<OverlayHost />);
});

describe('recover workspace', () => {
  it('restores the newest usable snapshot after confirmation, closing then reopening the workspace', async () => {
    bridge.on('backup_list_workspace_backups', () => [entry('/data/backups/new', 15, 3000), entry('/data/backups/mid', 14, 2000), entry('/data/backups/old', 13, 1000)]);
    bridge.on('backup_restore_workspace_db', () => ({ restoredFrom: '/data/backups/mid' }));
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Restore from a backup/ }));
    const newer = await screen.findByRole('radio', { name: /Newer build/ });
    expect(newer).toBeDisabled();
    expect(screen.getByRole('radio', { name: /Selected/ })).toHaveTextContent('schema V14');
    fireEvent.click(screen.getByRole('button', { name: 'Restore selected' }));
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    await waitFor(() => expect(select).toHaveBeenCalledTimes(2));
    expect(select.mock.calls[0]).toEqual([]);
    expect((select.mock.calls[1]![0] as Workspace).name).toBe('Studio (fresh)');
    expect(bridge.callsOf('backup_list_workspace_backups')).toEqual([{ workspaceRoot: '/data' }]);
    expect(bridge.callsOf('backup_restore_workspace_db')).toEqual([{ workspaceRoot: '/data', backupPath: '/data/backups/mid', appDataDir: '/appdata', workspaceId: 'w1', appVersion: '1.3.1' }]);
    expect(toasts.shown).toContain('Database restored. Re-syncing with disk...');
  });

  it('says when there are no backups yet and opens no picker', async () => {
    bridge.on('backup_list_workspace_backups', () => []);
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Restore from a backup/ }));
    await waitFor(() => expect(toasts.shown).toEqual(['No backups found yet — they appear after the first auto-backup (usually within 15 minutes).']));
    expect(screen.queryByTestId('restore-picker')).toBeNull();
    expect(select).not.toHaveBeenCalled();
  });

  it('imports an archive from another folder after the warning and reopens the workspace', async () => {
    picked.path = '/home/me/lumora-export-1.zip';
    bridge.on('backup_peek_ndjson_origin_root', () => 'D:\\Old\\Art\\');
    bridge.on('backup_import_workspace_ndjson', () => ({ rowCountTotal: 120, durationMs: 40 }));
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Recover from a JSON archive/ }));
    expect(await screen.findByText('This archive was exported from a different folder.')).toBeInTheDocument();
    expect(picked.options[0]).toMatchObject({ title: 'Select lumora-export-*.zip for "Studio"', filters: [{ name: 'lumora export', extensions: ['zip'] }] });
    fireEvent.click(screen.getByRole('button', { name: 'Replace database' }));
    await waitFor(() => expect(select).toHaveBeenCalledTimes(2));
    expect(bridge.callsOf('backup_import_workspace_ndjson')).toEqual([{ workspaceRoot: '/data', sourcePath: '/home/me/lumora-export-1.zip', appDataDir: '/appdata', workspaceId: 'w1', confirmedRoots: [] }]);
    expect(toasts.shown).toContain('Imported 120 rows in 40ms');
  });

  it('names the folders an import added to the workspace', async () => {
    picked.path = '/home/me/lumora-export-1.zip';
    bridge.on('backup_peek_ndjson_origin_root', () => null);
    bridge.on('backup_import_workspace_ndjson', () => ({ rowCountTotal: 3, durationMs: 5, addedRoots: ['/mnt/refs', '/srv/old'] }));
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Recover from a JSON archive/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Replace database' }));
    await waitFor(() => expect(toasts.shown).toContain('Imported 3 rows in 5ms. Folders added to this workspace: /mnt/refs, /srv/old'));
  });

  it('lists the folders an import would add before the user confirms', async () => {
    picked.path = '/home/me/lumora-export-1.zip';
    bridge.on('backup_peek_ndjson_origin_root', () => ({ originRootPath: '/data', addedRoots: ['/mnt/refs', '/srv/old'] }));
    bridge.on('backup_import_workspace_ndjson', () => ({ rowCountTotal: 3, durationMs: 5 }));
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Recover from a JSON archive/ }));
    const added = await screen.findByTestId('archive-added-roots');
    expect(added).toHaveTextContent('This archive adds 2 folders to this workspace.');
    expect([...added.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['/mnt/refs', '/srv/old']);
    expect(bridge.callsOf('backup_peek_ndjson_origin_root')).toEqual([{ sourcePath: '/home/me/lumora-export-1.zip', workspaceId: 'w1' }]);
    expect(select).not.toHaveBeenCalled();
    expect(bridge.callsOf('backup_import_workspace_ndjson')).toEqual([]);
  });

  it('imports only the added folders left ticked', async () => {
    picked.path = '/home/me/lumora-export-1.zip';
    bridge.on('backup_peek_ndjson_origin_root', () => ({ originRootPath: null, addedRoots: ['/mnt/refs', '/home/me/.ssh', '/srv/old'] }));
    bridge.on('backup_import_workspace_ndjson', () => ({ rowCountTotal: 3, durationMs: 5, addedRoots: ['/mnt/refs', '/srv/old'] }));
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Recover from a JSON archive/ }));
    const boxes = await screen.findAllByRole('checkbox');
    expect(boxes.map((b) => (b as HTMLInputElement).checked)).toEqual([true, true, true]);
    fireEvent.click(screen.getByRole('checkbox', { name: '/home/me/.ssh' }));
    expect(screen.getByRole('checkbox', { name: '/home/me/.ssh' })).not.toBeChecked();
    fireEvent.click(screen.getByRole('button', { name: 'Replace database' }));
    await waitFor(() => expect(bridge.callsOf('backup_import_workspace_ndjson')).toHaveLength(1));
    expect(bridge.callsOf('backup_import_workspace_ndjson')[0]).toMatchObject({ confirmedRoots: ['/mnt/refs', '/srv/old'] });
  });

  it('adds no folder when the peek could not say which', async () => {
    picked.path = '/home/me/lumora-export-1.zip';
    bridge.on('backup_peek_ndjson_origin_root', () => { throw new Error('unreadable archive'); });
    bridge.on('backup_import_workspace_ndjson', () => ({ rowCountTotal: 3, durationMs: 5 }));
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Recover from a JSON archive/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Replace database' }));
    await waitFor(() => expect(bridge.callsOf('backup_import_workspace_ndjson')).toHaveLength(1));
    expect(bridge.callsOf('backup_import_workspace_ndjson')[0]).toMatchObject({ confirmedRoots: [] });
  });

  it('shows no folder list when the archive adds none', async () => {
    picked.path = '/home/me/lumora-export-1.zip';
    bridge.on('backup_peek_ndjson_origin_root', () => ({ originRootPath: null, addedRoots: [] }));
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Recover from a JSON archive/ }));
    expect(await screen.findByTestId('archive-confirm')).toBeInTheDocument();
    expect(screen.queryByTestId('archive-added-roots')).toBeNull();
    expect(screen.queryByText('This archive was exported from a different folder.')).toBeNull();
  });

  it('stops quietly when no archive is chosen', async () => {
    openRecoverWorkspace(ws, select);
    fireEvent.click(await screen.findByRole('button', { name: /Recover from a JSON archive/ }));
    await waitFor(() => expect(picked.options).toHaveLength(1));
    expect(bridge.callsOf('backup_peek_ndjson_origin_root')).toEqual([]);
    expect(screen.queryByTestId('archive-confirm')).toBeNull();
  });

  it.each([[0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [5 * 1024 ** 2, '5.0 MB'], [3 * 1024 ** 3, '3.00 GB']])('formats %i bytes', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it('compares archive roots loosely', () => {
    expect(comparableRoot(' C:\\\\Pics\\Art\\ ')).toBe(comparableRoot('c:/pics/art'));
  });
});

describe('the notice after a restore says what happened', () => {
  const when = (ms: number) => `T${ms}`;
  it.each([
    [{ manifest: { createdAtMs: 5 }, cause: 'chosen' }, 'workspace', 'Restored from backup taken T5. Changes made after that backup are not included.'],
    [{ manifest: { createdAtMs: 5 }, cause: 'damaged', corruptDbMovedTo: '/d/lumora-db.sqlite.corrupt-20261231T010203Z.sqlite' }, 'workspace',
      'This workspace’s database was damaged, so it was recovered from backup taken T5. Changes made after that backup may be missing. The damaged file was kept as lumora-db.sqlite.corrupt-20261231T010203Z.sqlite.'],
    [{ manifest: { createdAtMs: 7 }, cause: 'damaged', corruptDbMovedTo: null }, 'profile',
      'Your profile database (save.sqlite) was damaged, so it was recovered from backup taken T7. Changes made after that backup may be missing.'],
  ] as const)('%j on the %s', (report, database, text) => {
    const out = restoreNoticeText(report, database, when);
    expect(out).toBe(text);
    expect(out).not.toContain('another device');
  });
});
