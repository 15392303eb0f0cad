import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDisk, bridge, fakeInvokeModule, fakeNative } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import type { Workspace } from '../libs/schema';
import { workspaceStore } from '../stores/workspaceStore';
import { TooltipProvider } from '../ui/controls';
import { FaultScreen } from './FaultScreen';
import { faultKindOf } from '../screens/workspace/openWorkspace';

vi.mock('../platform/invoke', () => fakeInvokeModule());

const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Studio', rootPath: '/pics/Art', dataPath: '/data' } as Workspace;

beforeEach(() => {
  resetFakeBackend(fakeNative(new FakeDisk()));
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.on('backup_current_schema_version', () => 14);
});

const show = (kind: string) => {
  workspaceStore.getState().setWorkspaceFault({ kind, workspace: ws });
  render(<TooltipProvider><FaultScreen fault={{ kind, workspace: ws }} /></TooltipProvider>);
};

describe('open failures', () => {
  it.each([
    ['DATA_FOLDER_UNAVAILABLE: /data', 'data-unavailable'],
    ['CONTENT_ROOT_OFFLINE: /pics/Art', 'content-offline'],
    ['failed to open workspace db: locked', 'db-corrupt'],
    ['DB corrupt and no valid backup available', 'db-corrupt'],
    ['DB_INACCESSIBLE', 'db-corrupt'],
    ['disk full', null],
  ])('%s', (text, kind) => {
    expect(faultKindOf(text)).toBe(kind);
  });
});

describe('fault screen', () => {
  it('offline content: names the folder and offers to point at it; back clears the fault', () => {
    show('content-offline');
    expect(screen.getByText('Your content folder is offline')).toBeInTheDocument();
    expect(screen.getByText('/pics/Art')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Point to folder' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Back to workspaces' }));
    expect(workspaceStore.getState().workspaceFault).toBeNull();
  });

  it('a corrupt database without restorable backups cannot restore', async () => {
    bridge.on('backup_list_workspace_backups', () => [{ backupPath: '/data/b/1', manifest: { schemaVersion: 15, createdAtMs: 1 } }]);
    show('db-corrupt');
    expect(await screen.findByRole('button', { name: 'No backup found' })).toBeDisabled();
    expect(bridge.callsOf('backup_list_workspace_backups')).toEqual([{ workspaceRoot: '/data' }]);
  });

  it('a corrupt database with a backup offers the restore', async () => {
    bridge.on('backup_list_workspace_backups', () => [{ backupPath: '/data/b/1', manifest: { schemaVersion: 14, createdAtMs: 1 } }]);
    show('db-corrupt');
    expect(await screen.findByRole('button', { name: 'Restore from backup' })).toBeEnabled();
  });

  it('a missing data folder with the content folder also gone says so', async () => {
    show('data-unavailable');
    expect(screen.getByText("Lumora's data folder isn't available")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByText('Your content folder is also offline. Reconnect it to rebuild this workspace from your files.')).toBeInTheDocument());
  });
});
