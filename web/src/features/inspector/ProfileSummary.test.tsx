import { QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { User, Workspace } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ProfileSummary } from './ProfileSummary';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

beforeEach(() => {
  resetFakeBackend();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_count_by_workspace', ({ kinds, fileTypes }) => {
    const k = `${(kinds as string[]).join()}/${((fileTypes as string[] | undefined) ?? []).join()}`;
    return ({ 'file/image': 120, 'file/canvas': 3, 'tag/': 40, 'directory/': 7 } as Record<string, number>)[k] ?? 0;
  });
  act(() => { userStore.getState().setUser(undefined); workspaceStore.getState().setWorkspace(null as never); });
});

const show = () => render(<QueryClientProvider client={createQueryClient()}><ProfileSummary /></QueryClientProvider>);

describe('ProfileSummary', () => {
  it('without a user or workspace shows the anonymous defaults and no workspace section', () => {
    show();
    expect(screen.getByText('Anonymous User')).toBeInTheDocument();
    expect(screen.getByText('@anonymous')).toBeInTheDocument();
    expect(within(screen.getByRole('region', { name: 'Profile' })).getByText('N/A')).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Workspace' })).toBeNull();
  });

  it('counts images, canvases and the workspace\'s folders as its content', async () => {
    act(() => {
      userStore.getState().setUser({ id: 'u', kind: 'user', name: 'Ann', username: 'ann', createdAt: '2026-01-02T10:00:00.000Z', preferences: {} } as User);
      workspaceStore.getState().setWorkspace({ id: 'w', kind: 'workspace', name: 'Studio', rootPath: '/pics', userId: 'u', directoryCount: 2, createdAt: 'bogus' } as Workspace);
    });
    show();
    expect(screen.getByText('@ann')).toBeInTheDocument();
    const ws = screen.getByRole('region', { name: 'Workspace' });
    expect(within(ws).getByText('/pics')).toBeInTheDocument();
    expect(within(ws).getByText('N/A')).toBeInTheDocument();
    expect(await within(ws).findByText('130')).toBeInTheDocument();
    // The folders live (7), not the workspace row's stale stored 2.
    expect(bridge.callsOf('db_count_by_workspace')).toHaveLength(4);
  });
});
