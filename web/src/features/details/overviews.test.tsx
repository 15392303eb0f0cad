import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient, queryKeys } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { selectionStore } from '../../stores/selectionStore';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { OverlayHost } from '../../ui/OverlayHost';
import { toast } from '../../ui/toast';
import { RightSidebar } from './RightSidebar';
import { SmartFolderPage } from '../smart-folders/SmartFolderPage';
import { row, setUpLibrary, WS, type Library } from '../../shared/items/library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));
// A loaded machine runs these slowly: waits get five seconds.
configure({ asyncUtilTimeout: 5000 });

const GONE = '2026-12-18T10:00:00.000Z';
let lib: Library;
let client: QueryClient;

function serve(entities: Entity[], workspaceExtra: Record<string, unknown> = {}) {
  lib = setUpLibrary(entities, { directoryCount: 4, ...workspaceExtra });
  bridge.on('db_get_thumbnail_exts', ({ ids }) => Object.fromEntries((ids as string[]).map((id) => [id, 'webp'])));
  bridge.on('db_count_by_workspace', ({ kinds, fileTypes }) => {
    const kind = (kinds as string[])[0];
    if (kind === 'tag') return 3;
    if (kind === 'directory') return 4;
    return (fileTypes as string[])[0] === 'image' ? 120 : 5;
  });
  bridge.on('hard_delete_files_from_disk', ({ items }) => {
    for (const item of items as Array<{ path: string }>) for (const p of [...lib.disk.paths]) if (p === item.path || p.startsWith(item.path + '/')) lib.disk.paths.delete(p);
    return null;
  });
  bridge.on('db_hard_delete_many', ({ ids }) => { for (const id of ids as string[]) lib.rows.delete(id); return null; });
  for (const c of ['db_get_many_tag', 'db_get_many_tag_hierarchy', 'db_get_many_tag_group', 'db_get_many_tag_link', 'db_get_many_creator']) bridge.on(c, () => []);
  bridge.on('db_count_by_parent', () => 0);
}

function mount(route: string) {
  client = createQueryClient();
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[route]}><TooltipProvider><RightSidebar /><OverlayHost /></TooltipProvider></MemoryRouter>
    </QueryClientProvider>,
  );
}

const rowValue = (panel: HTMLElement, label: string) => panel.querySelector(`[data-row="${label}"] dd`)?.textContent;

beforeEach(() => {
  vi.clearAllMocks();
  selectionStore.getState().clear();
  previewStore.getState().close();
  previewStore.getState().closeCarousel();
  while (overlayStack.getState().overlays.length > 0) overlayStack.getState().pop();
});

describe('the right sidebar by page', () => {
  it.each<[string, string]>([
    ['/', 'profile-summary'],
    ['/trash-bin', 'trash-overview'],
    ['/all-content', 'all-content-overview'],
    ['/?sf=sf1', 'smart-folder-overview'],
    ['/?path=/Refs', 'item-details'],
  ])('%s shows %s', async (route, testId) => {
    serve([row('refs', 'directory', '/', 'Refs')], { smartFolders: JSON.stringify([{ id: 'sf1', name: 'Warm', createdAt: GONE, updatedAt: GONE }]) });
    bridge.on('db_search', () => []);
    mount(route);
    expect(await screen.findByTestId(testId)).toBeTruthy();
  });

  it('the top level of the folder view asks for a folder; a preview there shows its item', async () => {
    serve([row('i', 'file', '/', 'a.png', { fileType: 'image' })]);
    mount('/?path=/&id=i');
    expect(await screen.findByText('Select a folder or canvas to view its details')).toBeTruthy();
    act(() => previewStore.getState().open('i', '/', 'a.png', 'image'));
    expect((await screen.findByTestId('item-details')).getAttribute('data-kind')).toBe('image');
  });

  it('a bulk selection brings the bulk editor on All Content, never on the Trash page', async () => {
    serve([row('i', 'file', '/', 'a.png', { fileType: 'image' }), row('t', 'file', '/', 't.png', { fileType: 'image', deletedAt: GONE })]);
    bridge.on('db_get_bulk_field_states', () => ({}));
    act(() => selectionStore.getState().select('t'));
    const trash = mount('/trash-bin');
    expect(await screen.findByTestId('trash-overview')).toBeTruthy();
    trash.unmount();
    mount('/all-content');
    await waitFor(() => expect(screen.queryByTestId('all-content-overview')).toBeNull());
    expect(screen.getByTestId('right-sidebar').querySelector('.is-bulk')).toBeTruthy();
  });
});

describe('trash overview', () => {
  const trashed = () => [
    row('b', 'directory', '/a', 'b', { deletedAt: GONE, coverImageId: 'c2' }),
    row('x', 'file', '/a/b', 'x.png', { fileType: 'image', deletedAt: GONE }),
    row('y', 'file', '/a/bc', 'y.png', { fileType: 'image', deletedAt: GONE }),
    row('k', 'file', '/', 'Board.lumora-canvas', { fileType: 'canvas', deletedAt: GONE }),
    row('d2', 'directory', '/', 'old', { deletedAt: GONE, coverImageId: 'c1' }),
    row('d3', 'directory', '/', 'older', { deletedAt: GONE, coverImageId: 'c2' }),
    row('live', 'file', '/', 'keep.png', { fileType: 'image' }),
  ];

  it('counts what the user trashed, and reads the folders\' cover extensions once', async () => {
    serve(trashed());
    mount('/trash-bin');
    const panel = await screen.findByTestId('trash-overview');
    await waitFor(() => expect(rowValue(panel, 'Total Items')).toBe('5'));
    expect(['Folders', 'Images', 'Canvases'].map((l) => rowValue(panel, l))).toEqual(['3', '1', '1']);
    expect(within(panel).getByRole('heading', { name: 'Trash bin' })).toBeTruthy();
    expect(within(panel).getByText('Files marked as soft delete')).toBeTruthy();
    expect(within(panel).getByText('Deleting files in the Trash will permanently delete it from your disk')).toBeTruthy();
    const [read] = bridge.callsOf('db_get_trash');
    expect(read).toEqual({ workspaceId: WS, projection: ['workspaceId', 'parentId', 'rootId', 'path', 'name', 'fileType', 'sizeInBytes', 'width', 'height', 'thumbnailExt', 'coverImageId'] });
    await waitFor(() => expect(client.getQueryData(queryKeys.coverExtMap(WS, 'c1,c2'))).toEqual({ c1: 'webp', c2: 'webp' }));
    expect(bridge.callsOf('db_get_thumbnail_exts')).toEqual([{ ids: ['c1', 'c2'] }]);
  });

  it('a failing read leaves zero counts and no Empty Trash', async () => {
    serve(trashed());
    lib.failCommand('db_get_trash');
    mount('/trash-bin');
    const panel = await screen.findByTestId('trash-overview');
    await waitFor(() => expect(bridge.callsOf('db_get_trash').length).toBeGreaterThan(0));
    expect(rowValue(panel, 'Total Items')).toBe('0');
    expect(within(panel).queryByRole('button', { name: 'Empty Trash' })).toBeNull();
  });

  it('Escape cancels the question and gives the focus back; Enter empties the trash', async () => {
    serve(trashed());
    mount('/trash-bin');
    const button = await screen.findByRole('button', { name: 'Empty Trash' });
    button.focus();
    fireEvent.click(button);
    const dialog = await screen.findByTestId('confirm-dialog');
    expect(within(dialog).getByRole('heading', { name: 'Empty Trash?' })).toBeTruthy();
    expect(within(dialog).getByText('This will permanently delete all 5 items from your disk. This cannot be undone.')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Empty Trash');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('confirm-dialog')).toBeNull());
    expect(document.activeElement).toBe(button);
    expect(bridge.callsOf('hard_delete_files_from_disk')).toEqual([]);

    fireEvent.click(button);
    await screen.findByTestId('confirm-dialog');
    fireEvent.keyDown(screen.getByTestId('confirm-dialog'), { key: 'Enter' });
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Trash emptied'));
    await waitFor(() => expect(screen.queryByTestId('confirm-dialog')).toBeNull());
    expect([...lib.rows.keys()]).toEqual(['live']);
  });

  it('a failure keeps the question open for another try', async () => {
    serve(trashed());
    lib.failCommand('db_hard_delete_many', 'database locked');
    mount('/trash-bin');
    fireEvent.click(await screen.findByRole('button', { name: 'Empty Trash' }));
    const dialog = await screen.findByTestId('confirm-dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Empty Trash' }));
    await waitFor(() => expect(within(dialog).getByRole('button', { name: 'Empty Trash' }).hasAttribute('disabled')).toBe(false));
    expect(screen.getByTestId('confirm-dialog')).toBe(dialog);
    expect(toast.success).not.toHaveBeenCalled();
    expect(lib.rows.size).toBe(7);
    bridge.on('db_hard_delete_many', ({ ids }) => { for (const id of ids as string[]) lib.rows.delete(id); return null; });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Empty Trash' }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Trash emptied'));
    expect(lib.rows.size).toBe(1);
  });

  it('a file still on disk stays in the Trash, and says so', async () => {
    serve([row('ro', 'file', '/locked', 'ro.png', { fileType: 'image', deletedAt: GONE }), row('ok', 'file', '/', 'ok.png', { fileType: 'image', deletedAt: GONE })]);
    bridge.on('hard_delete_files_from_disk', () => { lib.disk.paths.delete('/art/ok.png'); return null; });
    mount('/trash-bin');
    fireEvent.click(await screen.findByRole('button', { name: 'Empty Trash' }));
    expect(await screen.findByText('This will permanently delete all 2 items from your disk. This cannot be undone.')).toBeTruthy();
    fireEvent.click(within(screen.getByTestId('confirm-dialog')).getByRole('button', { name: 'Empty Trash' }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('1 item could not be deleted from disk and stays in the Trash'));
    expect(toast.success).not.toHaveBeenCalled();
    expect([...lib.rows.keys()]).toEqual(['ro']);
  });

  it('one item is named in the singular', async () => {
    serve([row('x', 'file', '/', 'x.png', { fileType: 'image', deletedAt: GONE })]);
    mount('/trash-bin');
    fireEvent.click(await screen.findByRole('button', { name: 'Empty Trash' }));
    expect(await screen.findByText('This will permanently delete all 1 item from your disk. This cannot be undone.')).toBeTruthy();
  });
});

describe('all content overview', () => {
  it('totals images, canvases and folders; a failing count reads zero', async () => {
    serve([]);
    mount('/all-content');
    const panel = await screen.findByTestId('all-content-overview');
    await waitFor(() => expect(rowValue(panel, 'Total Items')).toBe('129'));
    expect([rowValue(panel, 'Folders'), rowValue(panel, 'Images')]).toEqual(['4', '120']);
    expect(within(panel).getByText('Everything in your workspace')).toBeTruthy();
  });

  it('without counts or a folder count it shows zeros', async () => {
    serve([], { directoryCount: undefined });
    lib.failCommand('db_count_by_workspace');
    mount('/all-content');
    const panel = await screen.findByTestId('all-content-overview');
    await waitFor(() => expect(bridge.callsOf('db_count_by_workspace').length).toBeGreaterThan(0));
    expect(['Total Items', 'Folders', 'Images'].map((l) => rowValue(panel, l))).toEqual(['0', '0', '0']);
  });

  it('a preview shows the previewed item instead', async () => {
    serve([row('i', 'file', '/', 'a.png', { fileType: 'image' })]);
    act(() => previewStore.getState().openCarousel({ ids: ['i'], index: 0 }));
    mount('/all-content');
    expect(await screen.findByTestId('item-details')).toBeTruthy();
    expect(screen.queryByTestId('all-content-overview')).toBeNull();
  });
});

describe('smart folder overview', () => {
  const sf = (extra: Record<string, unknown> = {}) => ({
    id: 'sf1', name: 'Warm studies', query: 'sunset', filters: [{ type: 'rating', operator: 'gte', value: 4 }, { type: 'fileType', values: ['image', 'directory'] }],
    sort: { field: 'createdAt', direction: 'desc' }, createdAt: '2026-03-04T12:00:00.000Z', updatedAt: '2026-05-06T12:00:00.000Z', ...extra,
  });

  it('names the search, counts its results with the light fields and the extension', async () => {
    serve([], { smartFolders: JSON.stringify([sf()]) });
    bridge.on('db_search', () => [row('a', 'file', '/', 'a.png'), row('b', 'file', '/', 'b.png')]);
    mount('/?sf=sf1');
    const panel = await screen.findByTestId('smart-folder-overview');
    await waitFor(() => expect(rowValue(panel, 'Results')).toBe('2'));
    const [call] = bridge.callsOf('db_search');
    expect(call).toMatchObject({ query: 'sunset', workspaceId: WS, scope: null, filters: [{ type: 'rating', operator: 'gte', value: 4 }, { type: 'fileType', values: ['image', 'directory'] }] });
    expect(call!.projection).toEqual(expect.arrayContaining(['path', 'name', 'thumbnailExt', 'coverImageId', 'extension']));
    expect(within(panel).getByRole('heading', { name: 'Warm studies' })).toBeTruthy();
    expect(within(panel).getByText('Smart folder')).toBeTruthy();
    expect(within(panel).queryByText('Ranked by meaning')).toBeNull();
    expect(rowValue(panel, 'Query')).toBe('sunset');
    expect([...panel.querySelectorAll('[data-row="Filters"] li')].map((li) => li.textContent)).toEqual(['Rating >= 4', 'Type: image, folder']);
    expect(rowValue(panel, 'Created')).toBe(new Date('2026-03-04T12:00:00.000Z').toLocaleDateString());
    expect(rowValue(panel, 'Updated')).toBe(new Date('2026-05-06T12:00:00.000Z').toLocaleDateString());
  });

  it('while its page is open, "Results" is the count its grid shows, also for rules not saved yet', async () => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    const shown = Array.from({ length: 260 }, (_, i) => row(`e${i}`, 'file', '/', `e${i}.png`));
    serve(shown, { smartFolders: JSON.stringify([sf()]) });
    tagLookupStore.getState().setTags([]);
    // The stored search counts every match; the grid lays out fewer tiles (groups, a typed rule).
    bridge.on('db_search', () => Array.from({ length: 1493 }, (_, i) => row(`r${i}`, 'file', '/', `r${i}.png`)));
    bridge.on('db_get_layout_descriptors', () => shown.map((e) => ({ id: e.id, itemType: 'image', width: 100, height: 80 })));
    client = createQueryClient();
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter initialEntries={['/?sf=sf1']}><TooltipProvider><SmartFolderPage smartFolderId="sf1" /><RightSidebar /></TooltipProvider></MemoryRouter>
      </QueryClientProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('smart-folder-count')).toHaveTextContent('260 items'));
    const panel = screen.getByTestId('smart-folder-overview');
    await waitFor(() => expect(rowValue(panel, 'Results')).toBe('260'));
  });

  it('ranked by meaning: the ordinary search runs over the meaning search\'s ids, without free text', async () => {
    serve([], { smartFolders: JSON.stringify([sf({ semantic: true, filters: [] })]) });
    bridge.on('ai_get_status', () => ({ runtimeInstalled: true, components: [{ id: 'embeddings', installed: true }] }));
    bridge.on('ai_get_embedding_count', () => 12);
    bridge.on('ai_semantic_search', () => [{ id: 'a', score: 0.9 }, { id: 'c', score: 0.5 }]);
    bridge.on('db_search', () => [row('a', 'file', '/', 'a.png')]);
    mount('/?sf=sf1');
    const panel = await screen.findByTestId('smart-folder-overview');
    expect(within(panel).getByText('Ranked by meaning')).toBeTruthy();
    await waitFor(() => expect(rowValue(panel, 'Results')).toBe('1'));
    expect(bridge.callsOf('ai_semantic_search')).toEqual([{ workspaceId: WS, query: 'sunset', limit: 1000 }]);
    expect(bridge.callsOf('db_search').at(-1)).toMatchObject({ query: '', scope: { ids: ['a', 'c'] } });
    expect(panel.querySelector('[data-row="Filters"]')).toBeNull();
  });

  it('ranked by meaning while that search is unavailable runs the ordinary search', async () => {
    serve([], { smartFolders: JSON.stringify([sf({ semantic: true })]) });
    bridge.on('ai_get_status', () => ({ runtimeInstalled: false, components: [] }));
    bridge.on('db_search', () => []);
    mount('/?sf=sf1');
    const panel = await screen.findByTestId('smart-folder-overview');
    await waitFor(() => expect(bridge.callsOf('db_search').length).toBe(1));
    expect(bridge.callsOf('db_search')[0]).toMatchObject({ query: 'sunset', scope: null });
    expect(rowValue(panel, 'Results')).toBe('0');
  });

  it('an unknown smart folder is named missing; an empty query has no Query row', async () => {
    serve([], { smartFolders: JSON.stringify([sf({ query: '' })]) });
    bridge.on('db_search', () => []);
    const first = mount('/?sf=nope');
    expect(await screen.findByText('Smart folder not found')).toBeTruthy();
    first.unmount();
    mount('/?sf=sf1');
    const panel = await screen.findByTestId('smart-folder-overview');
    expect(panel.querySelector('[data-row="Query"]')).toBeNull();
  });
});
