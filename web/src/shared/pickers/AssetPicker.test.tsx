import { QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { selectionStore } from '../../stores/selectionStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { canvasPageRoute } from '../items/addToCanvas';
import { AssetPicker } from './AssetPicker';
import { ContextMenuHost } from '../../frame/ContextMenuHost';
import { row, setUpLibrary } from '../items/library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

class NoResize { observe() {} unobserve() {} disconnect() {} }

let library: ReturnType<typeof setUpLibrary> & { snapshotRows: () => Entity[] };
beforeEach(() => {
  vi.stubGlobal('ResizeObserver', NoResize);
  const lib = setUpLibrary([
    row('boards', 'directory', '/', 'Boards'),
    row('empty', 'directory', '/', 'Sketches'),
    row('c1', 'file', '/Boards', 'A & B #1+.lumora-canvas', { fileType: 'canvas', parentId: 'boards' }),
    row('c2', 'file', '/', 'Top.lumora-canvas', { fileType: 'canvas' }),
    row('i1', 'file', '/Boards', 'cat.jpg', { fileType: 'image', parentId: 'boards', width: 30, height: 20 }),
    row('i2', 'file', '/Boards', 'dog.jpg', { fileType: 'image', parentId: 'boards' }),
  ]);
  library = { ...lib, snapshotRows: () => [...lib.rows.values()] };
  useAppStore.getState().setData('recentCanvasPicks', {});
  bridge.on('db_get_many_image', ({ filter }) => library.snapshotRows().filter((e) => e.fileType === 'image' && (filter as { parentId?: string }).parentId === e.parentId));
  selectionStore.getState().clear();
});

const grid = () => document.querySelector<HTMLElement>('.asset-picker__grid')!;
const show = (node: React.ReactNode) => render(<QueryClientProvider client={createQueryClient()}><TooltipProvider>{node}</TooltipProvider></QueryClientProvider>);

describe('the picker', () => {
  it('picks a canvas from a folder, confirms, and remembers the pick', async () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    show(<AssetPicker mode="canvas" title="Add 2 images to canvas" onSelect={onSelect} onClose={onClose} />);
    expect(screen.getByRole('textbox', { name: 'Search all canvases' })).toHaveFocus();
    expect(await within(grid()).findByRole('button', { name: /^Top/ })).toBeInTheDocument();
    fireEvent.click(await screen.findByText('Boards', { selector: '[data-testid="asset-picker-folder"] *' }));
    const tile = await screen.findByRole('button', { name: /A & B #1\+/ });
    expect(screen.getByRole('button', { name: 'Add to Canvas' })).toBeDisabled();
    fireEvent.click(tile);
    expect(within(tile).getByText('Selected')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Search all canvases' }), { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: 'c1' }));
    expect(onClose).toHaveBeenCalled();
    expect(useAppStore.getState().data.recentCanvasPicks).toEqual({ ws: ['c1'] });
  });

  it('a folder without canvases offers "New canvas" there, and each folder and root a way to create one', async () => {
    show(<><AssetPicker mode="canvas" onClose={() => undefined} /><ContextMenuHost /></>);
    fireEvent.click(await screen.findByText('Sketches', { selector: '[data-testid="asset-picker-folder"] *' }));
    expect(await within(grid()).findByText('No canvases in this folder')).toBeInTheDocument();
    fireEvent.click(within(grid()).getByRole('button', { name: 'New canvas' }));
    expect(await screen.findByText('New canvas will be created in /Sketches')).toBeInTheDocument();
    for (const name of ['Sketches', 'Boards']) {
      fireEvent.mouseEnter(screen.getByText(name, { selector: '[data-testid="asset-picker-folder"] *' }).closest('[data-testid="asset-picker-folder"]')!);
      expect(screen.getByRole('button', { name: `Create new in ${name}` })).toBeInTheDocument();
    }
    fireEvent.mouseEnter(screen.getAllByTestId('asset-picker-root')[0]!);
    fireEvent.click(screen.getByRole('button', { name: /^Create new in (?!Sketches|Boards)/ }));
    expect(await screen.findByRole('menuitem', { name: 'New canvas' })).toBeInTheDocument();
    expect(screen.getByRole('menuitem', { name: 'New folder' })).toBeInTheDocument();
  });

  it('searches the whole workspace by name, and Escape clears the text first', async () => {
    const onClose = vi.fn();
    show(<AssetPicker mode="canvas" onClose={onClose} />);
    const field = screen.getByRole('textbox', { name: 'Search all canvases' });
    fireEvent.change(field, { target: { value: 'top' } });
    expect(await within(grid()).findByRole('button', { name: /^Top/ })).toBeInTheDocument();
    fireEvent.change(field, { target: { value: 'zzz' } });
    expect(await screen.findByText('No canvases match your search')).toBeInTheDocument();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field).toHaveValue('');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });

  it('chooses several images: Ctrl+A takes every tile, Ctrl+D none, and confirming hands their sizes', async () => {
    const onSelectMulti = vi.fn();
    show(<AssetPicker mode="image" multiSelect initialFolderId="boards" onSelectMulti={onSelectMulti} onClose={() => undefined} />);
    await screen.findByRole('button', { name: /cat\.jpg/ });
    const dialog = screen.getByRole('dialog');
    fireEvent.keyDown(dialog, { key: 'a', ctrlKey: true });
    expect(screen.getByText('2 selected')).toBeInTheDocument();
    fireEvent.keyDown(dialog, { key: 'd', ctrlKey: true });
    expect(screen.getByText('0 selected')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /cat\.jpg/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Add to Canvas' }));
    await waitFor(() => expect(onSelectMulti).toHaveBeenCalledWith([{ entityId: 'i1', width: 30, height: 20 }]));
    expect(selectionStore.getState().selectedIds.size).toBe(0);
  });
});

describe('a selection across folders', () => {
  it('survives a change of folder, and Ctrl+A adds the shown tiles to it', async () => {
    show(<AssetPicker mode="image" multiSelect initialFolderId="boards" onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: /cat\.jpg/ }));
    fireEvent.click(await screen.findByText('Sketches', { selector: '[data-testid="asset-picker-folder"] *' }));
    await screen.findByText('No images in this folder');
    expect(screen.getByText('1 selected')).toBeInTheDocument();
    // one picked elsewhere, then every tile of Boards
    selectionStore.getState().setAll([...selectionStore.getState().selectedIds, 'c2']);
    fireEvent.click(screen.getByText('Boards', { selector: '[data-testid="asset-picker-folder"] *' }));
    await screen.findByRole('button', { name: /dog\.jpg/ });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'a', ctrlKey: true });
    expect([...selectionStore.getState().selectedIds].sort()).toEqual(['c2', 'i1', 'i2']);
  });
});

describe('canvas routes', () => {
  it.each(['A & B #1+.lumora-canvas', 'plain.lumora-canvas', '100% ?x=1.lumora-canvas'])('%j survives the round trip', (name) => {
    const route = canvasPageRoute({ id: 'c&1', kind: 'file', path: '/Boards & Co', name } as Entity);
    const q = new URLSearchParams(route.slice(route.indexOf('?')));
    expect([q.get('path'), q.get('id'), q.get('kind')]).toEqual([`/Boards & Co/${name}`, 'c&1', 'canvas']);
  });

  it('"View Selected" lists images picked in any folder; Escape goes back; confirming hands every one', async () => {
    const onSelectMulti = vi.fn();
    selectionStore.getState().clear();
    show(<AssetPicker mode="image" multiSelect initialFolderId="boards" onSelectMulti={onSelectMulti} onClose={() => undefined} />);
    await screen.findByRole('button', { name: /cat\.jpg/ });
    expect(screen.getByRole('button', { name: 'View Selected' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: /cat\.jpg/ }));
    // One picked elsewhere before the picker showed this folder.
    selectionStore.getState().setAll(['i1', 'c2']);
    fireEvent.click(screen.getByRole('button', { name: 'View Selected' }));
    const panel = await screen.findByTestId('asset-picker-selected');
    await waitFor(() => expect(within(panel).getAllByRole('button', { pressed: true }).map((b) => b.getAttribute('title'))).toEqual(['cat.jpg', 'Top']));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByTestId('asset-picker-selected')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Add to Canvas' }));
    await waitFor(() => expect(onSelectMulti).toHaveBeenCalledWith([{ entityId: 'i1', width: 30, height: 20 }, { entityId: 'c2', width: 400, height: 400 }]));
  });
});
