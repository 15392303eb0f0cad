// The getting-started checklist against the fake bridge: its rules, the poll
// while expanded, the pill for a library that has files, when it hides, and
// the tutorial store's operations.
import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../libs/db/queryKeys';
import type { User, Workspace } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { checklistHeightStore, useTutorialStore } from '../../stores/tutorialStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { GettingStarted } from './Checklist';
import { checklistVisible, openAutomaticKinds, stepsMetBy, type ChecklistCounts } from './checklistModel';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

describe('automatic rules', () => {
  it.each<[string, ChecklistCounts, string[], string[]]>([
    ['nothing counted', {}, [], []],
    ['an image', { image: 1 }, [], ['import']],
    ['the workspace folder alone', { directory: 1 }, [], []],
    ['a second folder', { directory: 2 }, [], ['folder']],
    ['a tag and a canvas', { tag: 1, canvas: 3 }, [], ['tag', 'canvas']],
    ['zero everywhere', { image: 0, directory: 0, tag: 0, canvas: 0 }, [], []],
    ['a done step is not marked again', { image: 5, tag: 1 }, ['import'], ['tag']],
  ])('%s', (_name, counts, completed, met) => {
    expect(stepsMetBy(counts, completed)).toEqual(met);
  });

  it('counts only the open automatic steps', () => {
    expect(openAutomaticKinds([])).toEqual(['image', 'directory', 'tag', 'canvas']);
    expect(openAutomaticKinds(['import', 'migrate', 'tag'])).toEqual(['directory', 'canvas']);
    expect(openAutomaticKinds(['import', 'folder', 'tag', 'canvas'])).toEqual([]);
  });
});

describe('visibility', () => {
  const shown = { userId: 'u', workspaceId: 'w', dismissed: false, pipelineActive: false, overlayOpen: false, searchOpen: false };
  it.each([
    ['all clear', {}, true],
    ['no user', { userId: null }, false],
    ['no workspace', { workspaceId: undefined }, false],
    ['dismissed', { dismissed: true }, false],
    ['indexing', { pipelineActive: true }, false],
    ['a dialog open', { overlayOpen: true }, false],
    ['search open', { searchOpen: true }, false],
  ])('%s', (_name, change, expected) => {
    expect(checklistVisible({ ...shown, ...change })).toBe(expected);
  });
});

describe('tutorial store', () => {
  beforeEach(() => useTutorialStore.setState({ byUser: {} }));
  it('creates a record once, marks a step once, and starts an unknown user from the empty record', () => {
    const t = useTutorialStore.getState();
    t.initIfNeeded('u', true);
    t.initIfNeeded('u', false);
    expect(useTutorialStore.getState().byUser.u).toEqual({ completed: [], dismissed: false, collapsed: true });
    t.markComplete('u', 'tag');
    t.markComplete('u', 'tag');
    expect(useTutorialStore.getState().byUser.u?.completed).toEqual(['tag']);
    t.setCollapsed('other', true);
    expect(useTutorialStore.getState().byUser.other).toEqual({ completed: [], dismissed: false, collapsed: true });
    t.setDismissed('u', true);
    t.reset('u');
    expect(useTutorialStore.getState().byUser.u).toBeUndefined();
    expect(useTutorialStore.getState().byUser.other).toBeDefined();
  });
});

const USER = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: {} } as unknown as User;
const workspace = (fileCount: number) => ({ id: 'w1', kind: 'workspace', name: 'W', rootPath: '/r', userId: 'u1', fileCount } as unknown as Workspace);

describe('checklist panel', () => {
  let counts: Record<string, number>;
  beforeEach(() => {
    resetFakeBackend();
    queryClient.clear();
    useTutorialStore.setState({ byUser: {} });
    overlayStack.getState().dismissAll();
    searchOverlayStore.getState().reset();
    workspaceStore.getState().resetPipelineLocks();
    counts = { directory: 1, file: 0, canvas: 0, image: 0, tag: 0 };
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
    bridge.on('db_count_by_workspace', ({ kinds, fileTypes }) => {
      const kind = (fileTypes as string[] | undefined)?.[0] ?? (kinds as string[])[0]!;
      return counts[kind] ?? 0;
    });
  });
  afterEach(() => { vi.useRealTimers(); });

  function mount(fileCount: number) {
    bridge.on('db_get_many_workspace', () => [workspace(fileCount)]);
    userStore.setState({ user: USER });
    workspaceStore.setState({ workspace: workspace(fileCount) });
    return render(
      <QueryClientProvider client={queryClient}>
        <MemoryRouter><GettingStarted /></MemoryRouter>
      </QueryClientProvider>,
    );
  }
  // The steps' counts, not the one file count read when the checklist first appears.
  const countCalls = () => bridge.callsOf('db_count_by_workspace').filter((a) => a.fileTypes || (a.kinds as string[])[0] !== 'file').length;
  const advance = async (ms: number) => { await act(async () => { await vi.advanceTimersByTimeAsync(ms); }); };

  it('polls every 2500 ms while expanded, ticks the steps whose rules are met, and stops once collapsed', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mount(0);
    expect(await screen.findByTestId('checklist')).toHaveAttribute('data-state', 'expanded');
    expect(screen.getByTestId('checklist-count')).toHaveTextContent('00/07');
    await waitFor(() => expect(countCalls()).toBe(4));

    counts.image = 2;
    counts.directory = 2;
    await advance(2000);
    expect(countCalls()).toBe(4);
    await advance(500);
    await waitFor(() => expect(countCalls()).toBe(8));
    await waitFor(() => expect(useTutorialStore.getState().byUser.u1?.completed).toEqual(['import', 'folder']));
    expect(screen.getByTestId('checklist-count')).toHaveTextContent('02/07');

    // Only the open automatic steps are counted from now on.
    counts.tag = 1;
    await advance(2500);
    await waitFor(() => expect(useTutorialStore.getState().byUser.u1?.completed).toEqual(['import', 'folder', 'tag']));
    expect(countCalls()).toBe(10);

    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    expect(screen.getByTestId('checklist')).toHaveAttribute('data-state', 'collapsed');
    expect(screen.getByRole('button', { name: /Getting started/ })).toHaveTextContent('03/07');
    const collapsedAt = countCalls();
    await advance(10_000);
    expect(countCalls()).toBe(collapsedAt);
  });

  it.each([['its stored file count', 12, 0], ['the database while the stored count lags', 0, 12]])('starts as the pill for a library that has files by %s, counting once', async (_n, stored, live) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    counts.image = 3;
    counts.file = live;
    mount(stored);
    expect(await screen.findByTestId('checklist')).toHaveAttribute('data-state', 'collapsed');
    expect(useTutorialStore.getState().byUser.u1?.collapsed).toBe(true);
    await waitFor(() => expect(useTutorialStore.getState().byUser.u1?.completed).toEqual(['import']));
    expect(countCalls()).toBe(4);
    await advance(10_000);
    expect(countCalls()).toBe(4);
  });

  it('hides while a dialog or the search is open and comes back as it was; publishes its height, 0 once hidden', async () => {
    // jsdom lays nothing out: the panel is given a height, so the one published is its own.
    const height = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(200);
    mount(0);
    const row = await screen.findByText('Tag an image');
    fireEvent.click(row);
    expect(screen.getByText('Select an image and add tags in the metadata sidebar.')).toBeInTheDocument();
    expect(checklistHeightStore.getState().height).toBeGreaterThan(0);
    act(() => { overlayStack.getState().push(<p>dialog</p>); });
    expect(screen.queryByTestId('checklist')).toBeNull();
    expect(checklistHeightStore.getState().height).toBe(0);
    act(() => { overlayStack.getState().dismissAll(); });
    expect(screen.getByText('Select an image and add tags in the metadata sidebar.')).toBeInTheDocument();
    act(() => { searchOverlayStore.getState().open(); });
    expect(screen.queryByTestId('checklist')).toBeNull();
    act(() => { searchOverlayStore.getState().close(); });
    expect(screen.getByTestId('checklist')).toBeInTheDocument();
    const release = workspaceStore.getState().acquirePipelineLock();
    await act(async () => { await Promise.resolve(); });
    expect(screen.queryByTestId('checklist')).toBeNull();
    act(() => { release(); });
    expect(screen.getByTestId('checklist')).toBeInTheDocument();
    height.mockRestore();
  });

  it('opens rows with Enter, skips a skippable step, and hides for good only after the confirmation', async () => {
    mount(0);
    const row = (await screen.findByText('Bring your existing library')).closest('[role="button"]') as HTMLElement;
    fireEvent.keyDown(row, { key: 'Enter' });
    expect(row).toHaveAttribute('aria-expanded', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    expect(useTutorialStore.getState().byUser.u1?.completed).toContain('migrate');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.getByText('Hide Get started?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Keep it' }));
    expect(useTutorialStore.getState().byUser.u1?.dismissed).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    fireEvent.click(screen.getByRole('button', { name: 'Hide for good' }));
    expect(useTutorialStore.getState().byUser.u1?.dismissed).toBe(true);
    expect(screen.queryByTestId('checklist')).toBeNull();
  });
});
