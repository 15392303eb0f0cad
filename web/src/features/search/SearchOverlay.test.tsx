import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../libs/db/queryKeys';
import type { Workspace } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { selectionStore } from '../../stores/selectionStore';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { DEFAULT_SORT } from '../../libs/search/query';
import { Tooltip, TooltipProvider } from '../../ui/controls';
import { ContextMenuHost } from '../../frame/ContextMenuHost';
import { MEANING_UNAVAILABLE, SearchOverlay } from './SearchOverlay';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const WS = { id: 'ws1', name: 'W', rootPath: '/lib', userId: 'u1', kind: 'workspace' } as unknown as Workspace;
const descriptors = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `e${i}`, itemType: 'image', width: 100, height: 80 }));

class NoResize { observe() {} unobserve() {} disconnect() {} }

function mount() {
  return render(
    <QueryClientProvider client={queryClient}>
      <TooltipProvider><MemoryRouter><SearchOverlay /><ContextMenuHost /></MemoryRouter></TooltipProvider>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', NoResize);
  vi.useFakeTimers({ shouldAdvanceTime: true });
  resetFakeBackend();
  queryClient.clear();
  searchOverlayStore.getState().reset();
  selectionStore.getState().clear();
  workspaceStore.setState({ workspace: WS });
  tagLookupStore.getState().setTags([{ id: 'tag-a', name: 'a', kind: 'tag' } as never]);
  bridge.on('db_get_layout_descriptors', () => descriptors(3));
  bridge.on('db_get_entities_by_ids', () => []);
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  searchOverlayStore.getState().reset();
});

async function typeAndSettle(text: string) {
  fireEvent.change(screen.getByRole('combobox', { name: 'Search' }), { target: { value: text } });
  await act(async () => { vi.advanceTimersByTime(250); });
}

// The whole layout calls; each comes after a capped call for the first screenful.
const layoutCalls = () => bridge.callsOf('db_get_layout_descriptors').filter((a) => !(a as { limit?: number }).limit);
const firstScreenCalls = () => bridge.callsOf('db_get_layout_descriptors').filter((a) => (a as { limit?: number }).limit);

describe('the search overlay', () => {
  it('builds the same request from a typed query and from the equivalent chips', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    await typeAndSettle('tag:a rating:>=4 sunset');
    await waitFor(() => expect(layoutCalls()).toHaveLength(1));
    const typed = layoutCalls()[0];

    bridge.calls.length = 0;
    queryClient.clear();
    act(() => {
      const s = searchOverlayStore.getState();
      s.setQuery('sunset');
      s.addFilter({ type: 'rating', operator: 'gte', value: 4 });
      s.addFilter({ type: 'tags', include: ['a'], exclude: [] });
    });
    await waitFor(() => expect(layoutCalls().length).toBeGreaterThan(0));
    expect(layoutCalls().at(-1)).toEqual(typed);
    expect(typed).toMatchObject({
      query: 'sunset', sort: { field: 'relevance', direction: 'desc' }, flattenLinks: true,
      filters: [{ type: 'rating', operator: 'gte', value: 4 }, { type: 'tags', include: ['tag-a'], exclude: [] }],
    });
  });

  it('calls the back end once per pause in typing', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    const field = screen.getByRole('combobox', { name: 'Search' });
    for (const text of ['s', 'su', 'sun', 'suns', 'sunse', 'sunset']) {
      fireEvent.change(field, { target: { value: text } });
      await act(async () => { vi.advanceTimersByTime(120); });
    }
    await act(async () => { vi.advanceTimersByTime(250); });
    await waitFor(() => expect(layoutCalls()).toHaveLength(1));
    expect(layoutCalls()[0]).toMatchObject({ query: 'sunset' });
    expect(firstScreenCalls()).toEqual([{ ...layoutCalls()[0], limit: 1000 }]);
  });

  it('keeps the previous results beside the error of a failed search, and retries', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    await typeAndSettle('sky');
    await waitFor(() => expect(screen.getByTestId('item-grid').querySelector('[data-count]')?.getAttribute('data-count')).toBe('3'));
    let fail = true;
    bridge.on('db_get_layout_descriptors', () => { if (fail) throw 'workspace database operation failed'; return descriptors(5); });
    await typeAndSettle('sky blue');
    const alert = await screen.findByTestId('search-error');
    expect(alert).toHaveTextContent('Search failed: workspace database operation failed');
    expect(screen.getByTestId('item-grid').querySelector('[data-count]')?.getAttribute('data-count')).toBe('3');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.queryByTestId('search-error')).toBeNull());
    expect(screen.getByTestId('item-grid').querySelector('[data-count]')?.getAttribute('data-count')).toBe('5');
  });

  it('a slow answer leaves the last results in place and shows the loading mark until it arrives', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    await typeAndSettle('sky');
    const count = () => screen.getByTestId('item-grid').querySelector('[data-count]')?.getAttribute('data-count');
    await waitFor(() => expect(count()).toBe('3'));
    const answers: Array<(value: unknown) => void> = [];
    bridge.on('db_get_layout_descriptors', () => new Promise((resolve) => { answers.push(resolve); }));
    await typeAndSettle('sky blue');
    await waitFor(() => expect(screen.getByTestId('search-count')).toHaveTextContent('...'));
    expect(count()).toBe('3');
    expect(screen.queryByTestId('grid-empty')).toBeNull();
    expect(screen.queryByTestId('grid-skeleton')).toBeNull();
    // The first screenful shows at once; the count waits for the whole answer.
    await act(async () => { answers.shift()!(descriptors(7)); });
    await waitFor(() => expect(count()).toBe('7'));
    expect(screen.getByTestId('search-count')).toHaveTextContent('...');
    await waitFor(() => expect(answers).toHaveLength(1));
    await act(async () => { answers.shift()!(descriptors(7)); });
    await waitFor(() => expect(screen.getByTestId('search-count')).toHaveTextContent('7'));
    expect(count()).toBe('7');
  });

  it('a colour search that fails with nothing shown before gives its error, its retry and the empty text', async () => {
    bridge.on('db_get_layout_descriptors', () => { throw 'workspace database operation failed'; });
    act(() => searchOverlayStore.getState().openWithFilter({ type: 'color', hex: '#ff0000' }));
    mount();
    expect(await screen.findByTestId('search-error')).toHaveTextContent('Search failed: workspace database operation failed');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
    expect(screen.getByTestId('grid-empty')).toHaveTextContent('No results found :c');
    expect(layoutCalls().at(-1)).toMatchObject({ filters: [{ type: 'color', hex: '#ff0000' }], sort: { field: 'colorMatch', direction: 'asc' } });
  });

  it('marks an invalid operator and still searches the rest', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    await typeAndSettle('rating:9 sky');
    await waitFor(() => expect(layoutCalls()).toHaveLength(1));
    expect(layoutCalls()[0]).toMatchObject({ query: 'rating:9 sky', filters: [] });
    expect(screen.getByTestId('search-invalid')).toHaveTextContent('Invalid value for rating:');
  });

  it('offers no meaning search while the AI commands are missing, and says why', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    const button = await screen.findByRole('button', { name: MEANING_UNAVAILABLE });
    expect(button).toHaveAttribute('aria-disabled', 'true');
    expect(bridge.callsOf('ai_semantic_search')).toEqual([]);
  });

  it('Escape clears the selection first, then closes; the overlay blocks the frame while open', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    expect(overlayStack.getState().blockerCount).toBe(1);
    expect(selectionStore.getState().isOverlaySelection).toBe(true);
    // Keys go where the focus is; the field takes it 50 ms after the overlay opens.
    const escape = async () => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
      await act(async () => { vi.advanceTimersByTime(100); });
    };
    await act(async () => { vi.advanceTimersByTime(100); });
    (document.activeElement as HTMLElement | null)?.blur();
    act(() => selectionStore.getState().setAll(['e1']));
    await escape();
    expect(selectionStore.getState().selectedIds.size).toBe(0);
    expect(searchOverlayStore.getState().isOpen).toBe(true);
    // Back from the selection the focus stays out of the field, so this Escape closes.
    await escape();
    expect(searchOverlayStore.getState().isOpen).toBe(false);
    await waitFor(() => expect(overlayStack.getState().blockerCount).toBe(0));
    expect(selectionStore.getState().isOverlaySelection).toBe(false);
  });

  it('one Escape closes it while a tooltip of the page beneath is showing', async () => {
    act(() => searchOverlayStore.getState().open());
    render(
      <QueryClientProvider client={queryClient}>
        <TooltipProvider>
          <Tooltip content="Search (Ctrl+K)"><button type="button">Search</button></Tooltip>
          <MemoryRouter><SearchOverlay /></MemoryRouter>
        </TooltipProvider>
      </QueryClientProvider>,
    );
    await act(async () => { vi.advanceTimersByTime(100); });
    const trigger = screen.getByRole('button', { name: 'Search' });
    act(() => trigger.focus());
    await screen.findByRole('tooltip');
    fireEvent.keyDown(trigger, { key: 'Escape' });
    expect(searchOverlayStore.getState().isOpen).toBe(false);
  });

  it('Escape in the field only leaves the field', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    const field = screen.getByRole('combobox', { name: 'Search' });
    field.focus();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(searchOverlayStore.getState().isOpen).toBe(true);
    expect(document.activeElement).not.toBe(field);
  });

  it('a popup closed by its own choice opens again at once; a press outside on its button toggles it shut', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    await typeAndSettle('sky rating:>=4');
    const chip = await screen.findByRole('button', { name: 'Edit filter: Rating >= 4' });
    fireEvent.click(chip);
    fireEvent.click(screen.getByRole('button', { name: '2 stars' }));
    expect(contextMenuStore.getState().isOpen).toBe(false);
    // Straight back to the chip, well inside the outside-press guard.
    fireEvent.click(await screen.findByRole('button', { name: 'Edit filter: Rating >= 2' }));
    fireEvent.click(screen.getByRole('radio', { name: '<=' }));
    expect(await screen.findByRole('button', { name: 'Edit filter: Rating <= 2' })).toBeInTheDocument();

    // The Options menu: an entry chosen, then the menu again at once.
    const options = screen.getByRole('button', { name: 'Options' });
    fireEvent.click(options);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Save as smart folder' }));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Smart folder name' }), { key: 'Escape' });
    fireEvent.click(options);
    expect(screen.getByRole('menuitem', { name: 'Save as smart folder' })).toBeInTheDocument();
    // A real press on the button while its menu is open closes it, and that click does not reopen it.
    fireEvent.pointerDown(options);
    fireEvent.click(options);
    expect(screen.queryByRole('menuitem', { name: 'Save as smart folder' })).toBeNull();
  });

  it('edits a tags chip in the tag editor of its popup; Escape closes the editor list before the popup', async () => {
    act(() => searchOverlayStore.getState().openWithFilter({ type: 'tags', mode: 'any', include: ['a', 'ghost'], exclude: [] }));
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Edit filter: Tags: any of 2 tags' }));
    const include = screen.getByRole('combobox', { name: 'Include' });
    const chips = () => [...include.closest('.tag-editor__box')!.querySelectorAll('.tag-chip')].map((c) => c.textContent);
    // A typed name that no tag has keeps its chip, so nothing is lost by opening the popup.
    expect(chips()).toEqual(['# a', '# ghost']);
    act(() => include.focus());
    fireEvent.keyDown(include, { key: 'Backspace' });
    expect(chips()).toEqual(['# a']);
    fireEvent.keyDown(include, { key: 'Escape' });
    expect(contextMenuStore.getState().isOpen).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'All' }));
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(contextMenuStore.getState().isOpen).toBe(false);
    expect(searchOverlayStore.getState().filters).toEqual([{ type: 'tags', mode: 'all', include: ['a'], exclude: [] }]);
    await act(async () => { vi.advanceTimersByTime(50); });
    const last = layoutCalls().at(-1)!;
    expect(last.filters).toEqual([{ type: 'tags', mode: 'all', include: ['tag-a'], exclude: [] }]);
  });

  it('removing a chip that came from the text removes the operator from the text', async () => {
    act(() => searchOverlayStore.getState().open());
    mount();
    await typeAndSettle('sky rating:5');
    fireEvent.click(await screen.findByRole('button', { name: 'Remove filter: Rating = 5' }));
    expect(searchOverlayStore.getState().query).toBe('sky');
    expect(screen.getByRole('combobox', { name: 'Search' })).toHaveValue('sky');
  });
});

describe('searchOverlayStore', () => {
  it('sorts by colour match while a colour chip is present', () => {
    const s = searchOverlayStore.getState;
    s().addFilter({ type: 'color', hex: '#ff0000' });
    expect(s().sort).toEqual({ field: 'colorMatch', direction: 'asc' });
    s().removeFilter('color');
    expect(s().sort).toEqual(DEFAULT_SORT);
    s().setQuery('sky');
    s().addFilter({ type: 'color', hex: '#ff0000' });
    s().removeFilter('color');
    expect(s().sort).toEqual({ field: 'relevance', direction: 'desc' });
  });

  it('opens with one filter or in meaning mode, emptying the dialogs first', () => {
    const s = searchOverlayStore.getState;
    overlayStack.getState().push('dialog');
    s().setQuery('old');
    s().openWithFilter({ type: 'tags', mode: 'any', include: ['x'], exclude: [] });
    expect(overlayStack.getState().overlays).toEqual([]);
    expect(s()).toMatchObject({ isOpen: true, query: '', filters: [{ type: 'tags', include: ['x'] }], meaningMode: false });
    s().openWithMeaning('red car');
    expect(s()).toMatchObject({ query: 'red car', filters: [], meaningMode: true });
    s().updateFilter('tags', { include: ['y'] });
    s().reset();
    expect(s()).toMatchObject({ isOpen: false, query: '', filters: [], meaningMode: false, sort: DEFAULT_SORT });
  });
});
