import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import { queryClient } from '../libs/db/queryKeys';
import { workspaceStore } from '../stores/workspaceStore';
import { MainApp, PipelineCardSlot } from './MainApp';

vi.mock('../platform/invoke', () => fakeInvokeModule());
const card = vi.hoisted(() => ({ broken: false }));
vi.mock('../shared/pipeline/PipelineProgressCard', () => ({
  PipelineProgressCard: () => { if (card.broken) throw new Error('bad phase'); return <p>progress</p>; },
}));

beforeEach(() => {
  resetFakeBackend();
  queryClient.clear();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('start-up', () => {
  it('shows the failure screen with the error when the profile database cannot open', async () => {
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => { throw 'DB_INACCESSIBLE: read-only data folder'; });
    render(<MainApp />);
    expect(screen.getByRole('status', { name: 'Loading' })).toBeInTheDocument();
    expect(await screen.findByText('Failed to start', undefined, { timeout: 5000 })).toBeInTheDocument();
    expect(screen.getByText('DB_INACCESSIBLE: read-only data folder')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open log file' })).toBeInTheDocument();
  });

  it('sends a first start with no profiles to onboarding', async () => {
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null).on('db_get_many_user', () => []);
    bridge.on('get_previous_session_info', () => null);
    render(<MainApp />);
    expect(await screen.findByText('Welcome to lumora.', undefined, { timeout: 5000 })).toBeInTheDocument();
    expect(window.location.pathname).toBe('/onboarding/user');
  });

  it('shows the selector when profiles exist but none is open', async () => {
    const user = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: '{"theme":"dark"}', createdAt: '', updatedAt: '' };
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null).on('db_get_many_user', () => [user]);
    bridge.on('db_get_many_workspace', () => []).on('get_previous_session_info', () => null);
    render(<MainApp />);
    expect(await screen.findByText('Welcome back', undefined, { timeout: 5000 })).toBeInTheDocument();
    expect(await screen.findByText('No workspaces yet', undefined, { timeout: 5000 })).toBeInTheDocument();
    expect(screen.getByText('0 workspaces · dark')).toBeInTheDocument();
  });
});

describe('pipeline card slot', () => {
  it('keeps a crashed card\'s notice while the locks come and go, until it is dismissed', () => {
    card.broken = true;
    const store = workspaceStore.getState();
    store.resetPipelineLocks();
    render(<PipelineCardSlot />);
    expect(screen.queryByText('progress')).toBeNull();
    let release = () => undefined as void;
    act(() => { release = store.acquirePipelineLock(); });
    expect(screen.getByText('Pipeline UI crashed')).toBeInTheDocument();
    const crashes = vi.mocked(console.error).mock.calls.filter((c) => String(c[0]).includes('[ErrorBoundary:pipeline-progress]')).length;
    // One phase ends and the next begins: the notice stays and nothing renders (or crashes) again.
    act(() => release());
    expect(screen.getByText('Pipeline UI crashed')).toBeInTheDocument();
    act(() => { store.acquirePipelineLock(); });
    expect(screen.getByText('Pipeline UI crashed')).toBeInTheDocument();
    expect(vi.mocked(console.error).mock.calls.filter((c) => String(c[0]).includes('[ErrorBoundary:pipeline-progress]'))).toHaveLength(crashes);
    card.broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Continue anyway' }));
    expect(screen.queryByText('Pipeline UI crashed')).toBeNull();
    expect(workspaceStore.getState().pipelineActive).toBe(false);
    act(() => { store.acquirePipelineLock(); });
    expect(screen.getByText('progress')).toBeInTheDocument();
    store.resetPipelineLocks();
  });
});
