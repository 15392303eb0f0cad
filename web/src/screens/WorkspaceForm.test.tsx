import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import { overlayStack } from '../stores/overlayStack';
import { OverlayHost } from '../ui/OverlayHost';
import { resetCloudGateForTests } from './cloudSyncGate';
import { WorkspaceForm } from './WorkspaceForm';

vi.mock('../platform/invoke', () => fakeInvokeModule());

let picks: Array<string | null>;

beforeEach(() => {
  resetFakeBackend({ ...fakeNative(), pickFolder: async () => picks.shift() ?? null });
  resetCloudGateForTests();
  overlayStack.getState().dismissAll();
  picks = [];
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_create_one_workspace', ({ entity }) => entity);
  bridge.on('db_get_many_workspace', () => []);
  bridge.on('db_check_workspace_paths_available', () => ({ available: true, collision: null }));
  bridge.on('db_peek_workspace_id', () => ({ workspaceId: null, itemCount: 0, multipleUuids: false }));
});

function renderForm() {
  const onSubmit = vi.fn();
  render(<><WorkspaceForm submitLabel="Create" userId="u1" onSubmit={onSubmit} /><OverlayHost /></>);
  return onSubmit;
}

async function choosePrimary(path: string) {
  picks.push(path);
  fireEvent.click(screen.getByRole('button', { name: 'Select' }));
  await screen.findByText(path);
}

describe('workspace form', () => {
  it('requires a name and a folder', async () => {
    const onSubmit = renderForm();
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Workspace name is required.')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Workspace name*'), { target: { value: 'Studio' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Choose a folder for this workspace.')).toBeInTheDocument();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('shows a collision on the data folder at the data field and creates nothing', async () => {
    bridge.on('db_check_workspace_paths_available', () => ({ available: false, collision: { candidate: 'dataPath' } }));
    const onSubmit = renderForm();
    fireEvent.change(screen.getByLabelText('Workspace name*'), { target: { value: 'Studio' } });
    await choosePrimary('/pics/Art');
    fireEvent.click(screen.getByLabelText(/Separate folder/));
    picks.push('/store/lumora');
    fireEvent.click(screen.getByLabelText('App data folder'));
    await waitFor(() => expect(screen.getByLabelText('App data folder')).toHaveValue('/store/lumora'));
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(await screen.findByText("This data folder overlaps another workspace's folder. Pick a separate location.")).toBeInTheDocument();
    expect(bridge.callsOf('db_check_workspace_paths_available')).toEqual([{ rootPath: '/pics/Art', dataPath: '/store/lumora' }]);
    expect(bridge.callsOf('db_create_one_workspace')).toEqual([]);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('adopts the id of an existing library when asked to', async () => {
    bridge.on('db_peek_workspace_id', () => ({ workspaceId: '0f8fad5b-d9cb-469f-a165-70867728950e', itemCount: 3, multipleUuids: false }));
    const onSubmit = renderForm();
    fireEvent.change(screen.getByLabelText('Workspace name*'), { target: { value: 'Studio' } });
    await choosePrimary('/pics/Art');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('This folder already has a lumora library')).toBeInTheDocument();
    expect(screen.getByText(/existing lumora library with 3 items/)).toBeInTheDocument();
    // Not closable by Escape.
    act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    expect(screen.getByText('This folder already has a lumora library')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Open existing library' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalled());
    const sent = bridge.callsOf('db_create_one_workspace')[0]!.entity as Record<string, unknown>;
    expect(sent).toMatchObject({ id: '0f8fad5b-d9cb-469f-a165-70867728950e', rootPath: '/pics/Art', dataPath: null, name: 'Studio', userId: 'u1' });
  });

  it('warns about cloud folders once per run; cancelling drops the choice', async () => {
    renderForm();
    picks.push('/home/me/Dropbox/Art');
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    expect(await screen.findByText('Cloud-synced folder detected')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Choose different folder' }));
    await waitFor(() => expect(screen.queryByText('Cloud-synced folder detected')).toBeNull());
    expect(screen.getByText('Choose where your files live')).toBeInTheDocument();
    picks.push('/home/me/Dropbox/Art');
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    const proceed = await screen.findByRole('button', { name: 'I understand, proceed' });
    expect(proceed).toBeDisabled();
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(proceed);
    await screen.findByText('/home/me/Dropbox/Art');
    picks.push('/home/me/Dropbox/Other');
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    await screen.findByText('/home/me/Dropbox/Other');
    expect(screen.queryByText('Cloud-synced folder detected')).toBeNull();
  });
});
