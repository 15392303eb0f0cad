import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { groupModeKey, gridDraftStore, useGroupViewMode, ViewSettingsMenu } from './menus';
import { parseDirectoryPreferences, subfolderSettings, usePageFilterSort, writeDirectoryPreferences } from './pageState';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const WS = { id: 'w', kind: 'workspace', name: 'W', rootPath: '/lib', dataPath: null, gridSettings: null } as never;

beforeEach(() => {
  useAppStore.getState().resetStore();
  workspaceStore.setState({ workspace: WS });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  
});

describe('filter and sort per page', () => {
  it('defaults, stored choices per page key, and unknown stored values read as the default', () => {
    const a = renderHook(() => usePageFilterSort('directory-a'));
    expect([a.result.current.filter, a.result.current.sort]).toEqual(['all', 'date-desc']);
    act(() => { a.result.current.setFilter('folders'); a.result.current.setSort('name-asc'); });
    expect([a.result.current.filter, a.result.current.sort]).toEqual(['folders', 'name-asc']);
    const b = renderHook(() => usePageFilterSort('directory-b', { sort: 'edited-desc' }));
    expect([b.result.current.filter, b.result.current.sort]).toEqual(['all', 'edited-desc']);
    act(() => useAppStore.getState().setData('filter-directory-b', 'videos'));
    expect(b.result.current.filter).toBe('all');
  });
});

describe('folder preferences', () => {
  it.each([
    ['empty', '', {}],
    ['not JSON', '{nope', {}],
    ['JSON text', '{"subfolderDepth":2,"quickPreview":false}', { subfolderDepth: 2, quickPreview: false }],
  ] as const)('%s', (_, text, want) => expect(parseDirectoryPreferences(text)).toEqual(want));

  it('written without undefined fields, and nothing when empty', () => {
    expect(writeDirectoryPreferences({ a: 1, b: undefined })).toBe('{"a":1}');
    expect(writeDirectoryPreferences({ b: undefined })).toBeNull();
  });

  it.each([
    [{}, { depth: 1, gridDepth: 0, searchDepth: 0 }],
    [{ subfolderDepth: 3 }, { depth: 3, gridDepth: 3, searchDepth: 0 }],
    [{ subfolderDepth: 3, subfolderInGrid: false, subfolderInSearch: true }, { depth: 3, gridDepth: 0, searchDepth: 3 }],
  ])('subfolders %j', (prefs, want) => expect(subfolderSettings(prefs)).toMatchObject(want));
});

describe('group display', () => {
  const dir = (customization: unknown) => ({ id: 'd', kind: 'directory', customization } as Entity);
  it.each([
    ['the folder\'s own mode', '{"groupViewMode":"collapsed"}', 'grouped', 'collapsed'],
    ['none of its own: the workspace\'s', null, 'collapsed', 'collapsed'],
    ['unreadable customization: the workspace\'s', '{oops', 'grouped', 'grouped'],
  ] as const)('%s', (_, customization, workspace, want) => {
    useAppStore.getState().setData(groupModeKey('w'), workspace);
    const { result } = renderHook(() => useGroupViewMode(dir(customization)));
    expect(result.current).toBe(want);
  });
});

describe('view settings menu', () => {
  let qc: QueryClient;
  beforeEach(() => {
    resetFakeBackend();
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    qc = createQueryClient();
    gridDraftStore.setState({ scope: null, patch: null });
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
    bridge.on('db_update_one', ({ entity }) => entity);
    // The sliders measure themselves.
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  });

  // A folder with no grid settings of its own shows the workspace's values, and is still the level edited.
  it.each([
    ['a folder without settings of its own', 'd', 'Local', 'Grid changes apply to this folder only.'],
    ['the workspace', null, 'Global', 'Workspace default for all folders.'],
  ] as const)('the Grid badge names the level edited: %s', async (_, directoryId, badge, note) => {
    bridge.on('db_get_one_by_id', () => ({ id: 'd', kind: 'directory', name: 'Folder', workspaceId: 'w', gridSettings: null }));
    render(<QueryClientProvider client={qc}><ViewSettingsMenu directoryId={directoryId} /></QueryClientProvider>);
    const section = (await screen.findByText(note)).closest('section')!;
    expect(section.querySelector('.folder-menu__badge')).toHaveTextContent(badge);
  });

  it('shows a change at once as a draft, then saves the edits of 300 ms in one write', async () => {
    render(<QueryClientProvider client={qc}><ViewSettingsMenu /></QueryClientProvider>);
    expect(screen.getByText('Workspace default for all folders.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('radio', { name: 'Justified' }));
    expect(gridDraftStore.getState()).toEqual({ scope: 'workspace', patch: { layoutMode: 'justified' } });
    fireEvent.click(screen.getByRole('button', { name: 'Name' }));
    expect(screen.getByRole('button', { name: 'Name' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('1 field')).toBeInTheDocument();
    await waitFor(() => expect(bridge.callsOf('db_update_one')).toHaveLength(1), { timeout: 2000 });
    const saved = bridge.callsOf('db_update_one')[0]!.entity as { gridSettings: string };
    expect(JSON.parse(saved.gridSettings)).toMatchObject({ layoutMode: 'justified', captionFields: ['name'] });
    await waitFor(() => expect(gridDraftStore.getState().patch).toBeNull());
  });
});
