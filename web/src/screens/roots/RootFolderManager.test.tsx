import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDisk, bridge, fakeInvokeModule, fakeNative } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Workspace } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { OverlayHost } from '../../ui/OverlayHost';
import { resetCloudGateForTests } from '../cloudSyncGate';
import { RootFolderManager } from './RootFolderManager';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const toasts = vi.hoisted(() => ({ success: [] as unknown[], error: [] as unknown[] }));
vi.mock('../../ui/toast', () => ({
  toast: { success: (m: unknown) => toasts.success.push(m), error: (m: unknown) => toasts.error.push(m) },
}));

const ROOTS = [{ id: 'r1', path: '/pics/Art', alias: null }, { id: 'r2', path: '/more/Refs', alias: 'References' }];
const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Studio', rootPath: '/pics/Art', dataPath: '/data', roots: JSON.stringify(ROOTS) } as Workspace;
let picks: Array<string | null>;
let disk: FakeDisk;

beforeEach(() => {
  resetCloudGateForTests();
  overlayStack.getState().dismissAll();
  toasts.success.length = 0;
  toasts.error.length = 0;
  picks = [];
  disk = new FakeDisk();
  resetFakeBackend({ ...fakeNative(disk), pickFolder: async () => picks.shift() ?? null });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  workspaceStore.getState().setWorkspace(undefined);
});

const show = (w: Workspace = ws) => render(<><RootFolderManager workspace={w} userId="u1" /><OverlayHost /></>);
const row = (label: string) => screen.getByText(label).closest('[data-testid="root-row"]') as HTMLElement;

describe('root folder manager', () => {
  it('lists each root by label; the last remaining root has no remove button', () => {
    show({ ...ws, roots: JSON.stringify([ROOTS[0]]) });
    expect(screen.getByText('Art')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Remove folder' })).toBeNull();
    expect(screen.getByText('New folders are indexed the next time you open this workspace.')).toBeInTheDocument();
  });

  it('renames a root on Enter, only when changed, and the open workspace takes the new list', async () => {
    workspaceStore.getState().setWorkspace(ws);
    const renamed = [{ ...ROOTS[0]!, alias: 'Main' }, ROOTS[1]!];
    bridge.on('db_set_workspace_root_alias', () => renamed);
    show();
    fireEvent.click(within(row('Art')).getByRole('button', { name: 'Edit alias' }));
    fireEvent.keyDown(screen.getByLabelText('Folder alias'), { key: 'Enter' });
    expect(bridge.callsOf('db_set_workspace_root_alias')).toEqual([]);
    fireEvent.click(within(row('Art')).getByRole('button', { name: 'Edit alias' }));
    fireEvent.change(screen.getByLabelText('Folder alias'), { target: { value: '  Main ' } });
    fireEvent.keyDown(screen.getByLabelText('Folder alias'), { key: 'Enter' });
    expect(await screen.findByText('Main')).toBeInTheDocument();
    expect(bridge.callsOf('db_set_workspace_root_alias')).toEqual([{ workspaceId: 'w1', rootId: 'r1', alias: 'Main' }]);
    expect(JSON.parse(workspaceStore.getState().workspace!.roots!)).toEqual(renamed);
  });

  it('Escape cancels an alias edit; a failed rename keeps the list and says why', async () => {
    bridge.on('db_set_workspace_root_alias', () => { throw 'write roots: disk full'; });
    show();
    fireEvent.click(within(row('References')).getByRole('button', { name: 'Edit alias' }));
    fireEvent.change(screen.getByLabelText('Folder alias'), { target: { value: 'X' } });
    fireEvent.keyDown(screen.getByLabelText('Folder alias'), { key: 'Escape' });
    expect(bridge.callsOf('db_set_workspace_root_alias')).toEqual([]);
    fireEvent.click(within(row('References')).getByRole('button', { name: 'Edit alias' }));
    fireEvent.change(screen.getByLabelText('Folder alias'), { target: { value: '' } });
    fireEvent.blur(screen.getByLabelText('Folder alias'));
    await waitFor(() => expect(toasts.error).toEqual(["Couldn't rename root: write roots: disk full"]));
    expect(bridge.callsOf('db_set_workspace_root_alias')).toEqual([{ workspaceId: 'w1', rootId: 'r2', alias: null }]);
    expect(screen.getByText('References')).toBeInTheDocument();
  });

  it('refuses an unreachable folder, asks before re-pointing to one that looks different', async () => {
    bridge.on('db_content_root_match', () => ({ sampled: 50, matched: 20 }));
    bridge.on('db_repoint_workspace_root', ({ newPath }) => [{ ...ROOTS[0]!, path: newPath }, ROOTS[1]!]);
    show();
    picks.push('/gone');
    fireEvent.click(await within(row('Art')).findByRole('button', { name: 'Re-point' }));
    await waitFor(() => expect(toasts.error).toEqual(["That folder isn't reachable on this machine"]));
    disk.add('/new/Art');
    picks.push('/new/Art');
    fireEvent.click(await within(row('Art')).findByRole('button', { name: 'Re-point' }));
    expect(await screen.findByText('Only 20 of 50 sampled files were found under the new folder. Re-point anyway?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByText('This folder looks different')).toBeNull());
    expect(bridge.callsOf('db_repoint_workspace_root')).toEqual([]);
    picks.push('/new/Art');
    fireEvent.click(await within(row('Art')).findByRole('button', { name: 'Re-point' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Re-point' }));
    await screen.findByText('/new/Art');
    expect(bridge.callsOf('db_repoint_workspace_root')).toEqual([{ workspaceId: 'w1', rootId: 'r1', newPath: '/new/Art' }]);
    expect(toasts.success).toEqual(['Root re-pointed to /new/Art']);
  });

  it('removes a root after its label is typed, offline for a closed workspace', async () => {
    bridge.on('db_delete_workspace_root_offline', () => [ROOTS[0]]);
    show();
    fireEvent.click(within(row('References')).getByRole('button', { name: 'Remove folder' }));
    expect(screen.getByText('Remove “References”?')).toBeInTheDocument();
    const confirm = screen.getByRole('button', { name: 'Remove root' });
    expect(confirm).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Type “References” to confirm'), { target: { value: 'References' } });
    fireEvent.click(confirm);
    await waitFor(() => expect(screen.queryByText('References')).toBeNull());
    expect(bridge.callsOf('db_delete_workspace_root_offline')).toEqual([{ workspaceId: 'w1', rootId: 'r2' }]);
    expect(toasts.success).toEqual(['Root folder “References” removed']);
  });

  it.each([
    [true, 'db_add_workspace_root', { workspaceId: 'w1', userId: 'u1', path: '/x/New' }, 'Root folder added. Indexed New.'],
    [false, 'db_register_workspace_root', { workspaceId: 'w1', path: '/x/New' }, 'Root folder added. It will be indexed next time you open this workspace.'],
  ])('adds a folder (open: %s)', async (open, command, args, message) => {
    if (open) workspaceStore.getState().setWorkspace(ws);
    let finish: () => void = () => undefined;
    bridge.on(command, () => new Promise((r) => { finish = () => r({ id: 'r3', path: '/x/New', alias: null }); }));
    show();
    picks.push('/x/New');
    fireEvent.click(screen.getByRole('button', { name: 'Add another folder' }));
    expect(await screen.findByText(`${open ? 'Adding and indexing' : 'Adding'} /x/New`)).toBeInTheDocument();
    finish();
    expect(await screen.findByText('New')).toBeInTheDocument();
    expect(bridge.callsOf(command)).toEqual([args]);
    expect(toasts.success).toEqual([message]);
    if (open) expect(JSON.parse(workspaceStore.getState().workspace!.roots!)).toHaveLength(3);
  });
});
