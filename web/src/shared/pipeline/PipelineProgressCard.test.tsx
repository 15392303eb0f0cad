import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Profiler } from 'react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { defaultPreferences, type User, type Workspace } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { CARD_SPACE_VAR, PipelineProgressCard } from './PipelineProgressCard';
import { TooltipProvider } from '../../ui/controls';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Art', rootPath: '/pics' } as Workspace;
const user = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: defaultPreferences() } as User;

beforeEach(() => {
  resetFakeBackend();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  userStore.getState().setUser(user);
  workspaceStore.getState().resetPipelineLocks();
  workspaceStore.getState().setWorkspace(ws);
  workspaceStore.getState().acquirePipelineLock();
});

const show = () => render(<TooltipProvider><MemoryRouter><PipelineProgressCard /></MemoryRouter></TooltipProvider>);

describe('pipeline progress card', () => {
  it('keeps its height as room for the notifications while it is up, and gives it back', async () => {
    bridge.on('db_get_pipeline_progress', () => ({ phase: 'thumbs', thumbsDone: 1, thumbsTotal: 2 }));
    const heights = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 131.2 } as DOMRect);
    const card = show();
    expect(await screen.findByText('Generating thumbnails')).toBeInTheDocument();
    expect(document.documentElement.style.getPropertyValue(CARD_SPACE_VAR)).toBe('156px');
    heights.mockRestore();
    card.unmount();
    expect(document.documentElement.style.getPropertyValue(CARD_SPACE_VAR)).toBe('');
  });

  it('shows the thumbnail phase with its disk mode; cancelling twice sends one cancel', async () => {
    bridge.on('db_get_pipeline_progress', () => ({ phase: 'thumbs', thumbsDone: 5, thumbsTotal: 20, diskMode: 'hdd', diskAuto: true }));
    let release: () => void = () => undefined;
    bridge.on('db_cancel_pipeline', () => new Promise<void>((r) => { release = r; }));
    show();
    expect(await screen.findByText('Generating thumbnails')).toBeInTheDocument();
    expect(screen.getByText('└ 5 of ~20 thumbnails processed')).toBeInTheDocument();
    expect(screen.getByText('HDD mode')).toBeInTheDocument();
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    fireEvent.click(cancel);
    fireEvent.click(cancel);
    expect(await screen.findByRole('button', { name: 'Cancelling...' })).toBeDisabled();
    release();
    await waitFor(() => expect(workspaceStore.getState().workspace).toBeUndefined());
    expect(bridge.callsOf('db_cancel_pipeline')).toHaveLength(1);
    expect(workspaceStore.getState().pipelineActive).toBe(false);
  });

  it('switching the disk mode saves the preference, then cancels', async () => {
    bridge.on('db_get_pipeline_progress', () => ({ phase: 'thumbs', thumbsDone: 1, thumbsTotal: 2, diskMode: 'ssd', diskAuto: true }));
    bridge.on('db_cancel_pipeline', () => null);
    bridge.on('db_update_one', ({ entity }) => entity);
    show();
    fireEvent.click(await screen.findByRole('button', { name: 'Use HDD mode' }));
    await waitFor(() => expect(bridge.callsOf('db_cancel_pipeline')).toHaveLength(1));
    const saved = bridge.callsOf('db_update_one')[0]!.entity as { preferences: string };
    expect(JSON.parse(saved.preferences)).toMatchObject({ diskOptimization: 'hdd' });
    expect(userStore.getState().user?.preferences.diskOptimization).toBe('hdd');
  });

  it('shows an interface phase with its own cancel instead of the back end record', async () => {
    bridge.on('db_get_pipeline_progress', () => ({ phase: 'idle' }));
    const onCancel = vi.fn();
    workspaceStore.getState().setFrontendPhase({ label: 'Moving lumora data to the new folder', subLabel: 'Moving the database, thumbnails, and backups.', onCancel });
    show();
    expect(screen.getByText('Moving lumora data to the new folder...')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf('db_cancel_pipeline')).toHaveLength(0);
  });

  it('a poll that brings nothing new renders nothing', async () => {
    let scanned = 12;
    bridge.on('db_get_pipeline_progress', () => ({ phase: 'scanning', scanned }));
    let commits = 0;
    render(
      <Profiler id="card" onRender={() => { commits += 1; }}>
        <TooltipProvider><MemoryRouter><PipelineProgressCard /></MemoryRouter></TooltipProvider>
      </Profiler>,
    );
    expect(await screen.findByText('└ 12 files scanned')).toBeInTheDocument();
    const settled = commits;
    const polls = bridge.callsOf('db_get_pipeline_progress').length;
    await waitFor(() => expect(bridge.callsOf('db_get_pipeline_progress').length).toBeGreaterThanOrEqual(polls + 4), { timeout: 3000 });
    expect(commits).toBe(settled);
    scanned = 13;
    expect(await screen.findByText('└ 13 files scanned')).toBeInTheDocument();
    expect(commits).toBe(settled + 1);
  });

  it('keeps the last values when a poll fails', async () => {
    let fail = false;
    bridge.on('db_get_pipeline_progress', () => { if (fail) throw 'gone'; fail = true; return { phase: 'scanning', scanned: 12 }; });
    show();
    expect(await screen.findByText('└ 12 files scanned')).toBeInTheDocument();
    await waitFor(() => expect(bridge.callsOf('db_get_pipeline_progress').length).toBeGreaterThan(1), { timeout: 2000 });
    expect(screen.getByText('└ 12 files scanned')).toBeInTheDocument();
  });
});
