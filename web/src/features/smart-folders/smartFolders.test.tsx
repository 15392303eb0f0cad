import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation, useNavigate } from 'react-router';
import { GuardedBrowserRouter } from '../../frame/leaveGuard';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SmartFolder } from '../../libs/folderSettings';
import { queryClient } from '../../libs/db/queryKeys';
import type { Workspace } from '../../libs/schema';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { TooltipProvider } from '../../ui/controls';
import { OverlayHost } from '../../ui/OverlayHost';
import { overlayStack } from '../../stores/overlayStack';
import type { SearchFilter } from '../../libs/search/query';
import { readStoredRules, rulesDirty, sameFilters } from './rules';
import { SmartFolderPage } from './SmartFolderPage';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const writes: Array<Record<string, unknown>> = [];
vi.mock('../../libs/db/facade', async (original) => ({
  ...(await original<typeof import('../../libs/db/facade')>()),
  getDbNative: async () => ({ update: { any: async (e: Record<string, unknown>) => { writes.push(e); return { ...e, updatedAt: new Date().toISOString() }; } } }),
}));

const sf = (over: Partial<SmartFolder> = {}): SmartFolder => ({ id: 'sf1', name: 'Sunsets', createdAt: 't', updatedAt: 't', query: '', filters: [], ...over });
const tags = (include: string[]): SearchFilter => ({ type: 'tags', include, exclude: [] });

describe('stored rules', () => {
  it.each<[string, Partial<SmartFolder>, { query: string; filters: SearchFilter[]; problems: number }]>([
    ['a plain record', { query: 'sky', filters: [tags(['a'])] }, { query: 'sky', filters: [tags(['a'])], problems: 0 }],
    ['filters that are not a list', { filters: 'oops' }, { query: '', filters: [], problems: 1 }],
    ['an unknown filter type', { filters: [{ type: 'mood', value: 'calm' }, tags(['a'])] }, { query: '', filters: [tags(['a'])], problems: 1 }],
    ['a rating without a number', { filters: [{ type: 'rating', operator: 'gte', value: 'x' }] }, { query: '', filters: [], problems: 1 }],
    ['two filters of one type', { filters: [tags(['a']), tags(['b'])] }, { query: '', filters: [tags(['a'])], problems: 1 }],
    ['a colour in capitals', { filters: [{ type: 'color', hex: '#FF0000' }] }, { query: '', filters: [{ type: 'color', hex: '#ff0000' }], problems: 0 }],
  ])('%s', (_n, over, want) => {
    const r = readStoredRules(sf(over));
    expect(r.query).toBe(want.query);
    expect(r.filters).toEqual(want.filters);
    expect(r.problems).toHaveLength(want.problems);
  });

  it('judges dirty rules as the page does', () => {
    const stored = sf({ query: 'sunset', filters: [tags(['a']), { type: 'rating', operator: 'gte', value: 3 }] });
    const same = { text: 'sunset ', filters: [{ type: 'rating', operator: 'gte', value: 3 } as SearchFilter, tags(['a'])], meaning: false, active: true };
    expect(rulesDirty(same, stored)).toBe(false); // order of filters does not count
    expect(rulesDirty({ ...same, filters: [tags(['a'])] }, stored)).toBe(true);
    expect(rulesDirty({ ...same, filters: [{ type: 'rating', operator: 'gte', value: 4 }, tags(['a'])] }, stored)).toBe(true);
    expect(rulesDirty({ ...same, meaning: true }, stored)).toBe(true);
    expect(rulesDirty({ text: '', filters: [], meaning: false, active: false }, sf())).toBe(false);
    expect(sameFilters([tags(['a'])], [tags(['a']), tags(['a'])])).toBe(false);
  });
});

class NoResize { observe() {} unobserve() {} disconnect() {} }

function mountPage(record: SmartFolder) {
  const ws = { id: 'ws1', name: 'W', rootPath: '/lib', userId: 'u1', kind: 'workspace', smartFolders: JSON.stringify([record]) } as unknown as Workspace;
  workspaceStore.setState({ workspace: ws });
  return render(
    <QueryClientProvider client={queryClient}>
      <TooltipProvider><MemoryRouter><SmartFolderPage smartFolderId={record.id} /></MemoryRouter></TooltipProvider>
    </QueryClientProvider>,
  );
}

describe('the smart-folder page', () => {
  beforeEach(() => {
    vi.stubGlobal('ResizeObserver', NoResize);
    resetFakeBackend();
    writes.length = 0;
    queryClient.clear();
    tagLookupStore.getState().setTags([]);
    bridge.on('db_get_layout_descriptors', () => []);
    for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  });

  it('shows the set-up text for a new smart folder, and Save once a rule is typed', async () => {
    mountPage(sf());
    expect(screen.getByTestId('smart-folder-setup')).toHaveTextContent('Set up your smart folder');
    expect(screen.queryByTestId('smart-folder-dirty')).toBeNull();
    fireEvent.change(screen.getByRole('combobox', { name: 'Search' }), { target: { value: 's' } });
    expect(await screen.findByTestId('smart-folder-dirty')).toBeInTheDocument();
  });

  it('saves typed operators as filters and the rest as the query', async () => {
    mountPage(sf());
    fireEvent.change(screen.getByRole('combobox', { name: 'Search' }), { target: { value: 'tag:a sunset' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Save' }));
    await waitFor(() => expect(writes).toHaveLength(1));
    const saved = JSON.parse(String(writes[0]!.smartFolders)) as SmartFolder[];
    expect(saved[0]).toMatchObject({ query: 'sunset', filters: [tags(['a'])], sort: { field: 'createdAt', direction: 'desc' }, semantic: false });
  });

  it('opens a stored rule that no longer parses with its text and the error, and writes nothing', async () => {
    const record = sf({ query: 'rating:9 sunset', filters: [{ type: 'mood', value: 'calm' }] });
    mountPage(record);
    expect(screen.getByRole('combobox', { name: 'Search' })).toHaveValue('rating:9 sunset');
    expect(screen.getByTestId('search-invalid')).toHaveTextContent('Invalid value for rating:');
    expect(screen.getByTestId('smart-folder-problem')).toHaveTextContent('A stored filter could not be read: {"type":"mood","value":"calm"}');
    await waitFor(() => expect(bridge.callsOf('db_get_layout_descriptors').length).toBeGreaterThan(0));
    expect(bridge.callsOf('db_get_layout_descriptors')[0]).toMatchObject({ query: 'rating:9 sunset', filters: [] });
    await act(async () => { await new Promise((r) => setTimeout(r, 300)); });
    expect(writes).toEqual([]);
    expect(JSON.parse(String(workspaceStore.getState().workspace?.smartFolders))).toEqual([record]);
  });

  it('shows a stored colour as the colour button, not as a chip', () => {
    mountPage(sf({ filters: [{ type: 'color', hex: '#ff0000' }, tags(['a'])] }));
    expect(screen.queryByRole('button', { name: /Edit filter: Image Color/ })).toBeNull();
    expect(document.querySelector('.search-color-swatch')).toHaveStyle({ background: '#ff0000' });
    expect(screen.getByRole('button', { name: 'Edit filter: Tags: any of 1 tag' })).toBeInTheDocument();
    expect(screen.queryByTestId('smart-folder-dirty')).toBeNull();
  });

  it('asks before leaving unsaved rules: Cancel stays with them, the answer to leave drops them', async () => {
    const record = sf();
    workspaceStore.setState({ workspace: { id: 'ws1', name: 'W', rootPath: '/lib', userId: 'u1', kind: 'workspace', smartFolders: JSON.stringify([record]) } as unknown as Workspace });
    window.history.replaceState(null, '', '/?sf=sf1');
    function Away() {
      const navigate = useNavigate();
      const at = useLocation();
      return <><button type="button" onClick={() => void navigate('/all-content')}>Away</button><output data-testid="at">{at.pathname + at.search}</output></>;
    }
    render(
      <QueryClientProvider client={queryClient}>
        <TooltipProvider><GuardedBrowserRouter><Away /><SmartFolderPage smartFolderId="sf1" /><OverlayHost /></GuardedBrowserRouter></TooltipProvider>
      </QueryClientProvider>,
    );
    overlayStack.getState().dismissAll();
    // Nothing typed: leaving does not ask.
    fireEvent.click(screen.getByRole('button', { name: 'Away' }));
    await waitFor(() => expect(screen.getByTestId('at')).toHaveTextContent('/all-content'));
    act(() => window.history.replaceState(null, '', '/?sf=sf1'));

    fireEvent.change(screen.getByRole('combobox', { name: 'Search' }), { target: { value: 'sunset' } });
    await screen.findByTestId('smart-folder-dirty');
    fireEvent.click(screen.getByRole('button', { name: 'Away' }));
    const dialog = (await screen.findByRole('heading', { name: 'Leave without saving?' })).closest('.dialog') as HTMLElement;
    expect(dialog).toHaveTextContent('The rules of "Sunsets" have changes that are not saved.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('heading', { name: 'Leave without saving?' })).toBeNull());
    expect(window.location.search).toBe('?sf=sf1');
    expect(screen.getByRole('combobox', { name: 'Search' })).toHaveValue('sunset');

    fireEvent.click(screen.getByRole('button', { name: 'Away' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Leave without saving' }));
    await waitFor(() => expect(window.location.pathname).toBe('/all-content'));
    expect(writes).toEqual([]);
  });

  it('says so when the smart folder is gone', () => {
    mountPage(sf());
    act(() => workspaceStore.setState({ workspace: { ...workspaceStore.getState().workspace!, smartFolders: '[]' } }));
    expect(screen.getByTestId('smart-folder-missing')).toHaveTextContent('Smart folder not found');
  });
});
