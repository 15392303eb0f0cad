// The onboarding frame's steps and the finish step's hand-over against the fake bridge.
import { QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import type { User, Workspace } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { createdWorkspaceStore } from './createdWorkspaceStore';
import Onboarding, { stepOfPath } from './Onboarding';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const opened = vi.hoisted(() => ({ ids: [] as string[] }));
vi.mock('../../screens/workspace/openWorkspace', () => ({ openWorkspace: async (w: { id: string }) => { opened.ids.push(w.id); return true; } }));

describe('steps', () => {
  it.each([
    ['/onboarding/user', 'user'],
    ['/onboarding/workspace', 'workspace'],
    ['/onboarding/extension/', 'extension'],
    ['/onboarding/finish', 'finish'],
    ['/onboarding', null],
    ['/onboarding/other', null],
  ])('%s', (path, step) => {
    expect(stepOfPath(path)).toBe(step);
  });
});

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}

function mount(path: string) {
  return render(
    <QueryClientProvider client={queryClient}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/onboarding/*" element={<><Onboarding /><Where /></>} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const USER = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: { theme: 'light' } } as unknown as User;

describe('finish step', () => {
  beforeEach(() => {
    resetFakeBackend();
    queryClient.clear();
    opened.ids = [];
    createdWorkspaceStore.getState().reset();
    userStore.setState({ user: USER });
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null).on('db_get_many_user', () => []);
  });

  it('"/onboarding" lands on the profile step', async () => {
    mount('/onboarding');
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/onboarding/user'));
    expect(screen.getByText('Welcome to lumora.')).toBeInTheDocument();
  });

  it('marks onboarding done, clears the store and opens the created workspace', async () => {
    bridge.on('db_update_one', ({ entity }) => entity);
    createdWorkspaceStore.getState().setCreatedWorkspace({ id: 'w9', name: 'Studio' } as Workspace);
    mount('/onboarding/finish');
    const enter = screen.getByRole('button', { name: 'Enter lumora' });
    fireEvent.click(enter);
    expect(enter).toHaveTextContent('Entering...');
    expect(enter).toBeDisabled();
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/));
    expect(opened.ids).toEqual(['w9']);
    expect(createdWorkspaceStore.getState().createdWorkspace).toBeNull();
    const sent = bridge.callsOf('db_update_one')[0]?.entity as { preferences: string };
    expect(JSON.parse(sent.preferences)).toMatchObject({ onboardingCompleted: true, theme: 'light' });
  });

  it('without a created workspace goes back to the workspace step; a failed save only warns', async () => {
    bridge.on('db_update_one', () => { throw 'disk full'; });
    const warn = vi.spyOn(logger, 'warn');
    mount('/onboarding/finish');
    fireEvent.click(screen.getByRole('button', { name: 'Enter lumora' }));
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/onboarding/workspace'));
    expect(warn).toHaveBeenCalledWith('[ONBOARDING] failed to mark onboarding complete', expect.anything());
    expect(opened.ids).toEqual([]);
  });
});
