import { render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import { queryClient } from '../libs/db/queryKeys';
import { MainApp } from './MainApp';

vi.mock('../platform/invoke', () => fakeInvokeModule());

beforeEach(() => {
  resetFakeBackend();
  queryClient.clear();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null).on('get_previous_session_info', () => null);
});

describe('selector', () => {
  it('shows a profile row without a name by its username, in that profile’s theme', async () => {
    // Older data or an import: no name at all.
    const user = { id: 'u1', kind: 'user', username: 'legacy', preferences: '{"theme":"dark"}', createdAt: '', updatedAt: '' };
    bridge.on('db_get_many_user', () => [user]).on('db_get_many_workspace', () => []).on('db_count_workspace', () => 0);
    render(<MainApp />);
    expect(await screen.findByText('Welcome back', undefined, { timeout: 5000 })).toBeInTheDocument();
    expect(screen.getByText('legacy')).toBeInTheDocument();
    expect(screen.getByText('@legacy')).toBeInTheDocument();
    await waitFor(() => expect(document.documentElement).toHaveAttribute('data-theme', 'dark'));
  });

  it('at start, with no workspace open, shows the stored totals and asks for no recount', async () => {
    localStorage.setItem('lumora-last-workspace-id', 'w1');
    const user = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: '{"theme":"light"}', createdAt: '', updatedAt: '' };
    const workspace = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Studio', rootPath: '/r', directoryCount: 2, fileCount: 300, createdAt: '', updatedAt: '' };
    bridge.on('db_get_many_user', () => [user]).on('db_get_many_workspace', () => [workspace]);
    // The back end refuses a recount of a workspace it has not open.
    bridge.on('db_refresh_workspace_counts', () => { throw new Error('no workspace open'); });
    render(<MainApp />);
    expect(await screen.findByText('2 folders · 300 files', undefined, { timeout: 5000 })).toBeInTheDocument();
    expect(bridge.callsOf('db_refresh_workspace_counts')).toEqual([]);
  });
});

describe('selector read failures', () => {
  it('shows a failed profile read with "Try again", never the first-profile offer', async () => {
    let fail = true;
    const user = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: '{"theme":"light"}', createdAt: '', updatedAt: '' };
    bridge.on('db_get_many_user', () => {
      if (fail) throw new Error('database is locked');
      return [user];
    }).on('db_get_many_workspace', () => []).on('db_count_workspace', () => 0);
    render(<MainApp />);
    // Found by its text: the lost-back-end banner is an alert too.
    const alert = (await screen.findByText(/Your profiles could not be read/, undefined, { timeout: 5000 })).closest('[role="alert"]');
    expect(alert).toHaveTextContent('Your profiles could not be read');
    expect(alert).toHaveTextContent('database is locked');
    expect(screen.queryByText(/Welcome to lumora/)).not.toBeInTheDocument();
    expect(screen.queryByText(/Profiles · 0/)).not.toBeInTheDocument();
    fail = false;
    screen.getByRole('button', { name: 'Try again' }).click();
    expect(await screen.findByText('@ann')).toBeInTheDocument();
    expect(screen.queryByText(/Your profiles could not be read/)).not.toBeInTheDocument();
  });

  it('shows a failed workspace read with "Try again" instead of "No workspaces yet"', async () => {
    const user = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: '{"theme":"light"}', createdAt: '', updatedAt: '' };
    bridge.on('db_get_many_user', () => [user]).on('db_count_workspace', () => 0).on('db_get_many_workspace', () => {
      throw new Error('disk I/O error');
    });
    render(<MainApp />);
    const alert = (await screen.findByText(/This profile's workspaces could not be read/, undefined, { timeout: 5000 })).closest('[role="alert"]');
    expect(alert).toHaveTextContent("This profile's workspaces could not be read");
    expect(screen.queryByText('No workspaces yet')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();
  });
});
