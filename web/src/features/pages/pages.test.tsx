import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { createQueryClient, queryClient } from '../../libs/db/queryKeys';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { selectionStore } from '../../stores/selectionStore';
import { TooltipProvider } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { deleteSelectionPermanently, foldersNotInLibrary, restoredWhereNote, restoreSelection } from '../folder/trashActions';
import { row, setUpLibrary, WS } from '../../shared/items/library.testkit';
import { AllContentPage } from './AllContentPage';
import { TrashPage } from './TrashPage';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), promise: vi.fn(), dismiss: vi.fn() } }));

const GONE = '2026-12-18T00:00:00.000Z';
const trashed = (id: string, kind: string, path: string, name: string, extra = {}) => row(id, kind, path, name, { deletedAt: GONE, ...extra });

beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.neutral).mockClear();
  selectionStore.getState().clear();
  overlayStack.setState({ overlays: [] });
});
afterEach(() => queryClient.clear());

// The trash of these tests: the folder /a/b with a file inside, a file whose
// folder /c is in the trash too, and a file of the sibling folder /a/bc.
function trashLibrary() {
  return setUpLibrary([
    row('a', 'directory', '/', 'a'),
    trashed('b', 'directory', '/a', 'b'),
    trashed('x', 'file', '/a/b', 'x.png', { fileType: 'image' }),
    trashed('c', 'directory', '/', 'c'),
    trashed('y', 'file', '/c', 'y.png', { fileType: 'image' }),
    trashed('z', 'file', '/a/bc', 'z.png', { fileType: 'image' }),
    row('bc', 'directory', '/a', 'bc'),
  ]);
}

describe('trash selection: restore', () => {
  it('restores a folder with its trashed contents, counts the selected items, and says where a file landed outside the library', async () => {
    const lib = trashLibrary();
    selectionStore.getState().setAll(['b', 'y', 'z']);
    await restoreSelection(['b', 'y', 'z', 'y']);
    expect((bridge.callsOf('db_restore_many')[0]!.ids as string[]).sort()).toEqual(['b', 'x', 'y', 'z']);
    expect(lib.snapshot()).toEqual(expect.arrayContaining(['b:/a|b', 'x:/a/b|x.png', 'y:/c|y.png', 'z:/a/bc|z.png']));
    expect(lib.rows.get('c')!.deletedAt).toBe(GONE);
    expect(selectionStore.getState().selectedIds.size).toBe(0);
    expect(toast.success).toHaveBeenCalledWith('Restored 3 items');
    expect(vi.mocked(toast.neutral).mock.calls[0]![0]).toMatch(/"\/c"/);
  });

  it('a failed restore keeps the selection and says so', async () => {
    const lib = trashLibrary();
    lib.failCommand('db_restore_many', 'database is locked');
    selectionStore.getState().setAll(['x']);
    await restoreSelection(['x']);
    expect(selectionStore.getState().selectedIds.size).toBe(1);
    expect(toast.success).not.toHaveBeenCalled();
    expect(toast.error).toHaveBeenCalledWith("Couldn't restore: database is locked");
  });

  it.each([
    ['the folder is live', ['z'], []],
    ['the folder is in the trash', ['x'], ['/a/b']],
    ['restored with its folder', ['b', 'x'], []],
    ['a folder still in the trash', ['y'], ['/c']],
    ['a folder that never was', ['q'], ['/gone/away']],
  ])('folders not in the library: %s', async (_, ids, want) => {
    const lib = trashLibrary();
    lib.rows.set('q', trashed('q', 'file', '/gone/away', 'q.png'));
    for (const id of ids) lib.rows.set(id, { ...lib.rows.get(id)!, deletedAt: null });
    expect(await foldersNotInLibrary(ids.map((id) => lib.rows.get(id)!), WS)).toEqual(want);
  });

  it.each([
    [[], null],
    [['/c'], 'Restored into a folder not in the library: "/c". Restore that folder to see it in the navigator.'],
    [['/1', '/2', '/3', '/4', '/5'], 'Restored into folders not in the library: "/1", "/2", "/3" and 2 more. Restore those folders to see them in the navigator.'],
  ])('the note for %j', (paths, want) => expect(restoredWhereNote(paths)).toBe(want));
});

describe('trash selection: delete permanently', () => {
  const dialog = () => {
    const top = overlayStack.getState().overlays.at(-1);
    return top ? render(<>{top.component}</>) : null;
  };

  // The disk delete as the back end does it: a file it cannot remove is logged, and the answer is success.
  const serveDiskDelete = (lib: ReturnType<typeof trashLibrary>, refused: string[] = [], order: string[] = []) => {
    bridge.on('hard_delete_files_from_disk', ({ items }) => {
      order.push('disk');
      for (const { path } of items as Array<{ path: string }>) {
        for (const p of [...lib.disk.paths]) {
          if ((p === path || p.startsWith(path + '/')) && !refused.some((r) => r === p || r.startsWith(p + '/'))) lib.disk.paths.delete(p);
        }
      }
      return null;
    });
  };

  it('asks with the selected count, then deletes the expanded list from disk before the rows', async () => {
    const lib = trashLibrary();
    const order: string[] = [];
    serveDiskDelete(lib, [], order);
    bridge.on('db_hard_delete_many', () => { order.push('rows'); return 3; });
    selectionStore.getState().setAll(['b', 'z']);
    deleteSelectionPermanently(['b', 'z']);
    const view = dialog()!;
    expect(screen.getByText('Delete permanently?')).toBeInTheDocument();
    expect(screen.getByText('This will permanently delete 2 items from your disk. This cannot be undone.')).toBeInTheDocument();
    // The confirm button takes the focus; Enter on the dialog confirms.
    expect(screen.getByRole('button', { name: 'Delete Permanently' })).toHaveFocus();
    fireEvent.keyDown(screen.getByTestId('confirm-dialog'), { key: 'Enter' });
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Permanently deleted 2 items'));
    expect(order).toEqual(['disk', 'rows']);
    const items = bridge.callsOf('hard_delete_files_from_disk')[0]!.items as Array<{ path: string; isDir: boolean }>;
    expect(items.map((i) => `${i.path}${i.isDir ? '/' : ''}`).sort()).toEqual(['/art/a/b/', '/art/a/b/x.png', '/art/a/bc/z.png']);
    expect(bridge.callsOf('hard_delete_files_from_disk')[0]!.thumbBase).toBe('/data');
    expect((bridge.callsOf('db_hard_delete_many')[0]!.ids as string[]).sort()).toEqual(['b', 'x', 'z']);
    expect(selectionStore.getState().selectedIds.size).toBe(0);
    view.unmount();
  });

  it('a file the disk delete could not remove keeps its row, and its folder\'s, in the trash', async () => {
    const lib = trashLibrary();
    serveDiskDelete(lib, ['/art/a/b/x.png']);
    bridge.on('db_hard_delete_many', ({ ids }) => (ids as string[]).length);
    deleteSelectionPermanently(['b', 'z']);
    const view = dialog()!;
    fireEvent.click(screen.getByRole('button', { name: 'Delete Permanently' }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('2 items could not be deleted from disk and stay in the Trash'));
    expect(bridge.callsOf('db_hard_delete_many').map((c) => c.ids)).toEqual([['z']]);
    expect(toast.success).not.toHaveBeenCalled();
    view.unmount();
  });

  it('a disk failure deletes no rows and leaves the confirmation open; Escape cancels without deleting', async () => {
    trashLibrary();
    bridge.on('hard_delete_files_from_disk', () => { throw 'permission denied'; });
    bridge.on('db_hard_delete_many', () => 1);
    selectionStore.getState().setAll(['x']);
    deleteSelectionPermanently(['x']);
    const view = dialog()!;
    expect(screen.getByText('This will permanently delete 1 item from your disk. This cannot be undone.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Delete Permanently' }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Couldn't delete: permission denied"));
    expect(bridge.callsOf('db_hard_delete_many')).toHaveLength(0);
    expect(overlayStack.getState().overlays).toHaveLength(1);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Delete Permanently' })).toBeEnabled());
    fireEvent.keyDown(screen.getByTestId('confirm-dialog'), { key: 'Escape' });
    expect(overlayStack.getState().overlays).toHaveLength(0);
    expect(selectionStore.getState().selectedIds.size).toBe(1);
    view.unmount();
  });
});

describe('the two pages', () => {
  function show(page: React.ReactNode) {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    useAppStore.getState().resetStore();
    return render(<QueryClientProvider client={createQueryClient()}><TooltipProvider><MemoryRouter>{page}</MemoryRouter></TooltipProvider></QueryClientProvider>);
  }

  it('All Content asks for the whole workspace; empty, its Create opens the create menu for the library root', async () => {
    setUpLibrary([]);
    bridge.on('db_get_layout_descriptors', () => []);
    show(<AllContentPage />);
    expect(await screen.findByText('No content found in workspace')).toBeInTheDocument();
    const call = bridge.callsOf('db_get_layout_descriptors').at(-1)!;
    expect(call).not.toHaveProperty('scope');
    expect(call).not.toHaveProperty('trash');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }), { clientX: 40, clientY: 50 });
    expect(contextMenuStore.getState()).toMatchObject({ isOpen: true, menuId: 'all-content-empty-create', x: 40, y: 50 });
    act(() => contextMenuStore.getState().closeMenu());
  });

  it('the Trash asks for trashed, flattened items and has no search', async () => {
    setUpLibrary([]);
    bridge.on('db_get_layout_descriptors', () => []);
    show(<TrashPage />);
    expect(await screen.findByText('Trash is empty')).toBeInTheDocument();
    expect(bridge.callsOf('db_get_layout_descriptors').at(-1)).toMatchObject({ trash: true, flattenLinks: true });
    expect(screen.queryByRole('button', { name: 'Search' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Filter' })).toBeInTheDocument();
  });

});
