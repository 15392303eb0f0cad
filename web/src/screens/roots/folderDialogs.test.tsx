import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDisk, bridge, fakeInvokeModule, fakeNative } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { OverlayHost } from '../../ui/OverlayHost';
import { resetCloudGateForTests } from '../cloudSyncGate';
import { ExistingWorkspaceFolders, canMoveData } from './ExistingWorkspaceFolders';
import { planMove, relocateTargetKey } from './MoveDataFolderDialog';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const toasts = vi.hoisted(() => ({ success: [] as unknown[], error: [] as unknown[] }));
vi.mock('../../ui/toast', () => ({
  toast: { success: (m: unknown) => toasts.success.push(m), error: (m: unknown) => toasts.error.push(m) },
}));

const single = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Studio', rootPath: '/pics/Art', dataPath: null, pipelineState: 'done' } as Workspace;
const apart = { ...single, dataPath: '/data/studio', roots: JSON.stringify([{ id: 'w1', path: '/pics/Art', alias: null }, { id: 'r2', path: '/more', alias: null }]) } as Workspace;
let picks: Array<string | null>;
let disk: FakeDisk;
let rows: Workspace[];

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
  workspaceStore.getState().resetPipelineLocks();
  rows = [single];
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_workspace', () => rows);
  bridge.on('db_update_one', ({ entity }) => { rows = [entity as Workspace]; return entity; });
  bridge.on('db_check_workspace_paths_available', () => ({ available: true, collision: null }));
});

const show = (w: Workspace) => render(<><ExistingWorkspaceFolders workspace={w} /><OverlayHost /></>);

describe('data folder move plan', () => {
  it.each([
    ['back into the content folder', { ...apart, roots: null }, true, null, '/pics/Art', null, false],
    ['unchanged', single, true, null, '/pics/Art', 'Choose a different data folder first.', true],
    ['nothing chosen', single, false, null, null, 'Choose a different data folder first.', true],
    ['inside a content folder', single, false, '/pics/Art/data', '/pics/Art/data', "The data folder can't be inside one of your content folders. Pick a separate location.", true],
    ['several roots', apart, true, null, '/pics/Art', "Remove this workspace's other content folders before moving data back into the content folder.", false],
    ['elsewhere', single, false, '/store', '/store', null, false],
  ])('%s', (_n, w, same, chosen, target, problem, blocked) => {
    expect(planMove(w as Workspace, same, chosen)).toEqual({ target, problem, blocked });
  });

  it('is refused while this workspace indexes or has not finished', () => {
    expect(canMoveData(single, 'w1', true)).toBe(false);
    expect(canMoveData(single, 'w2', true)).toBe(true);
    expect(canMoveData({ ...single, pipelineState: 'thumbs' }, undefined, false)).toBe(false);
    expect(canMoveData({ ...single, pipelineState: null }, undefined, false)).toBe(true);
  });
});

describe('moving the data folder', () => {
  it('holds the pipeline lock with a cancellable phase, then records the new folder', async () => {
    let finish: (v: unknown) => void = () => undefined;
    bridge.on('db_relocate_workspace_data', () => new Promise((r) => { finish = r; }));
    bridge.on('db_cancel_relocate', () => null);
    show(single);
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    expect(screen.getByLabelText('Same as workspace folder')).toBeChecked();
    expect(screen.getByRole('button', { name: 'Move data folder' })).toBeDisabled();
    fireEvent.click(screen.getByLabelText('Same as workspace folder'));
    picks.push('/store/studio');
    fireEvent.click(screen.getByLabelText('New data folder'));
    await waitFor(() => expect(screen.getByLabelText('New data folder')).toHaveValue('/store/studio'));
    fireEvent.click(screen.getByLabelText('Move thumbnails to the new location'));
    fireEvent.click(screen.getByRole('button', { name: 'Move data folder' }));
    await waitFor(() => expect(workspaceStore.getState().frontendPhase?.label).toBe('Moving lumora data to the new folder'));
    expect(workspaceStore.getState().pipelineActive).toBe(true);
    expect(workspaceStore.getState().frontendPhase?.subLabel).toBe('Moving the database and backups; thumbnails will regenerate.');
    expect(useAppStore.getState().data[relocateTargetKey('w1')]).toBe('/store/studio');
    // Not closable while the move runs.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByText('Move data folder', { selector: 'h2' })).toBeInTheDocument();
    // The dialog covers the progress card: its own button stops the move.
    expect(screen.getByRole('status')).toHaveTextContent('Your current data folder stays in use until the move is done.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel move' }));
    await waitFor(() => expect(bridge.callsOf('db_cancel_relocate')).toHaveLength(1));
    expect(screen.getByRole('button', { name: 'Cancelling…' })).toBeDisabled();
    // Sent again until the move answers: one that has not reached its cancel point yet still gets it.
    await waitFor(() => expect(bridge.callsOf('db_cancel_relocate').length).toBeGreaterThanOrEqual(3));
    workspaceStore.getState().frontendPhase!.onCancel!();
    rows = [{ ...single, dataPath: '/store/studio' }];
    finish({ newDataDir: '/store/studio', moved: ['lumora-db.sqlite'], crossVolume: false });
    await waitFor(() => expect(screen.queryByText('Move data folder', { selector: 'h2' })).toBeNull());
    // No more cancels once it answered.
    const sent = bridge.callsOf('db_cancel_relocate').length;
    await new Promise((r) => setTimeout(r, 600));
    expect(bridge.callsOf('db_cancel_relocate')).toHaveLength(sent);
    expect(bridge.callsOf('db_relocate_workspace_data')).toEqual([{ workspaceId: 'w1', newDataDir: '/store/studio', copyThumbnails: false }]);
    expect(toasts.success).toEqual(['Data folder moved']);
    expect(useAppStore.getState().data[relocateTargetKey('w1')]).toBeUndefined();
    expect(workspaceStore.getState().pipelineActive).toBe(false);
    // The form now shows a separate data folder with the root manager.
    expect(screen.getByText('/store/studio')).toBeInTheDocument();
    expect(screen.getByTestId('root-manager')).toBeInTheDocument();
  });

  it('a cancelled move keeps the dialog and says nothing changed', async () => {
    bridge.on('db_relocate_workspace_data', () => { throw 'cancelled'; });
    show(single);
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    fireEvent.click(screen.getByLabelText('Same as workspace folder'));
    picks.push('/store/studio');
    fireEvent.click(screen.getByLabelText('New data folder'));
    await waitFor(() => expect(screen.getByLabelText('New data folder')).toHaveValue('/store/studio'));
    fireEvent.click(screen.getByRole('button', { name: 'Move data folder' }));
    await waitFor(() => expect(toasts.success).toEqual(['Move cancelled. Your data folder is unchanged.']));
    expect(screen.getByRole('button', { name: 'Move data folder' })).toBeEnabled();
    expect(workspaceStore.getState().pipelineActive).toBe(false);
    expect(useAppStore.getState().data[relocateTargetKey('w1')]).toBeUndefined();
  });

  it('only the exact text "cancelled" reads as a cancel; other failures are shown', async () => {
    const text = 'relocate move failed: io error: Operation cancelled';
    bridge.on('db_relocate_workspace_data', () => { throw text; });
    show(single);
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    fireEvent.click(screen.getByLabelText('Same as workspace folder'));
    picks.push('/store/studio');
    fireEvent.click(screen.getByLabelText('New data folder'));
    await waitFor(() => expect(screen.getByLabelText('New data folder')).toHaveValue('/store/studio'));
    fireEvent.click(screen.getByRole('button', { name: 'Move data folder' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(`Nothing was moved: ${text}.`);
    expect(toasts.success).toEqual([]);
  });

  it('shows a collision with another workspace and moves nothing', async () => {
    bridge.on('db_check_workspace_paths_available', () => ({ available: false, collision: { candidate: 'dataPath' } }));
    show(single);
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    fireEvent.click(screen.getByLabelText('Same as workspace folder'));
    picks.push('/other/ws');
    fireEvent.click(screen.getByLabelText('New data folder'));
    await waitFor(() => expect(screen.getByLabelText('New data folder')).toHaveValue('/other/ws'));
    fireEvent.click(screen.getByRole('button', { name: 'Move data folder' }));
    expect(await screen.findByText("This data folder overlaps another workspace's folder. Pick a separate location.")).toBeInTheDocument();
    expect(bridge.callsOf('db_check_workspace_paths_available')).toEqual([{ rootPath: '/pics/Art', dataPath: '/other/ws', excludeWorkspaceId: 'w1' }]);
    expect(bridge.callsOf('db_relocate_workspace_data')).toEqual([]);
  });
});

describe('re-pointing the content folder', () => {
  const pickNew = async (path: string) => {
    fireEvent.click(screen.getByRole('button', { name: 'Re-point' }));
    picks.push(path);
    fireEvent.click(screen.getByLabelText('New location'));
    await waitFor(() => expect(screen.getByLabelText('New location')).toHaveValue(path));
    fireEvent.click(screen.getByRole('button', { name: 'Use this folder' }));
  };

  it('refuses a folder that holds another library', async () => {
    disk.add('/elsewhere');
    bridge.on('db_check_repoint_content_root', () => null);
    bridge.on('db_peek_workspace_id', () => ({ workspaceId: 'other' }));
    show(single);
    await pickNew('/elsewhere');
    expect(await screen.findByText("That folder doesn't hold this workspace's library. If it's a different set of images, create a new workspace instead.")).toBeInTheDocument();
    expect(bridge.callsOf('db_update_one')).toEqual([]);
  });

  it('refuses an unreachable folder before asking the back end', async () => {
    show(single);
    await pickNew('/unplugged');
    expect(await screen.findByText("That folder isn't reachable. Pick the folder your files are in.")).toBeInTheDocument();
    expect(bridge.callsOf('db_check_repoint_content_root')).toEqual([]);
  });

  it('updates the root path of a single-folder workspace and shows the new path', async () => {
    disk.add('/moved/Art');
    bridge.on('db_check_repoint_content_root', () => null);
    bridge.on('db_peek_workspace_id', () => ({ workspaceId: 'w1' }));
    show(single);
    await pickNew('/moved/Art');
    await waitFor(() => expect(toasts.success).toEqual(['Content folder updated']));
    expect((bridge.callsOf('db_update_one')[0]!.entity as Workspace).rootPath).toBe('/moved/Art');
    expect(within(screen.getByTestId('primary-folder')).getByText('/moved/Art')).toBeInTheDocument();
  });

  it('with a separate data folder, refuses a folder where most sampled files are missing', async () => {
    disk.add('/moved');
    rows = [{ ...single, dataPath: '/data' }];
    bridge.on('db_check_repoint_content_root', () => null);
    bridge.on('db_content_root_match', () => ({ sampled: 50, matched: 24 }));
    render(<><OverlayHost /></>);
    const { openRepointContentFolder } = await import('./RepointContentFolderDialog');
    openRepointContentFolder({ ...single, dataPath: '/data' }, () => undefined);
    picks.push('/moved');
    fireEvent.click(await screen.findByLabelText('New location'));
    await waitFor(() => expect(screen.getByLabelText('New location')).toHaveValue('/moved'));
    fireEvent.click(screen.getByRole('button', { name: 'Use this folder' }));
    expect(await screen.findByText("That folder doesn't hold this workspace's files. If it's a different set of images, create a new workspace instead.")).toBeInTheDocument();
    expect(bridge.callsOf('db_content_root_match')).toEqual([{ workspaceId: 'w1', candidateRoot: '/moved', rootId: 'w1' }]);
  });
});
