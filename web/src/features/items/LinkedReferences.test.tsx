import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { createQueryClient } from '../../libs/db/queryKeys';
import { selectionStore } from '../../stores/selectionStore';
import { TooltipProvider } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { LinkedReferences, UnlinkDialog } from './LinkedReferences';
import { row, setUpLibrary } from '../../shared/items/library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), promise: vi.fn(), dismiss: vi.fn() } }));

class NoResize { observe() {} unobserve() {} disconnect() {} }

interface Link { fromId: string; toId: string; kind: string; createdAt: string }
let links: Link[];
const link = (fromId: string, toId: string, kind: string, createdAt = '2026-12-01') => ({ fromId, toId, kind, createdAt });

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', NoResize);
  setUpLibrary([
    row('img', 'file', '/', 'img.jpg', { fileType: 'image' }),
    row('src', 'file', '/', 'source.jpg', { fileType: 'image' }),
    ...['c1', 'c2', 'c3', 'c4'].map((id) => row(id, 'file', '/', `${id}.lumora-canvas`, { fileType: 'canvas' })),
    row('a', 'file', '/', 'a.jpg', { fileType: 'image' }),
    row('b', 'directory', '/', 'B'),
    row('gone', 'file', '/', 'gone.jpg', { fileType: 'image', deletedAt: '2026-12-02' }),
  ]);
  links = [];
  bridge.on('db_get_links_for_entity', ({ args }) => {
    const a = args as { entityId: string; kind: string | null; direction: string };
    return links.filter((l) => (a.kind === null || l.kind === a.kind)
      && ((a.direction !== 'to' && l.fromId === a.entityId) || (a.direction !== 'from' && l.toId === a.entityId)));
  });
  bridge.on('db_delete_links_by_endpoint', ({ args }) => {
    const a = args as { fromId: string | null; toId: string | null; fromIds: string[] | null; toIds: string[] | null; kind: string };
    const hit = (l: Link) => l.kind === a.kind && (!a.fromId || l.fromId === a.fromId) && (!a.toId || l.toId === a.toId)
      && (!a.fromIds || a.fromIds.includes(l.fromId)) && (!a.toIds || a.toIds.includes(l.toId));
    const before = links.length;
    links = links.filter((l) => !hit(l));
    return before - links.length;
  });
  selectionStore.setState({ selectedIds: new Set(), isPickerMode: false, isLocked: false });
});

const show = (node: React.ReactNode) => render(<QueryClientProvider client={createQueryClient()}><MemoryRouter><TooltipProvider>{node}</TooltipProvider></MemoryRouter></QueryClientProvider>);

describe('linked references', { timeout: 30_000 }, () => {
  it('shows the crop source, the canvases with a count beyond the cap, and a link made both ways once', async () => {
    links = [
      link('img', 'src', 'derived-from'),
      ...['c1', 'c2', 'c3', 'c4'].map((c, i) => link('img', c, 'placed-in-canvas', `2026-12-0${i + 1}`)),
      link('img', 'a', 'cross-ref', '2026-12-03'), link('a', 'img', 'cross-ref', '2026-12-04'),
      link('b', 'img', 'cross-ref', '2026-12-05'), link('img', 'gone', 'cross-ref', '2026-12-06'),
    ];
    show(<LinkedReferences fileId="img" />);
    const section = await screen.findByTestId('linked-references');
    expect(within(section).getByRole('heading', { name: 'Linked references' })).toBeTruthy();
    await waitFor(() => expect(within(screen.getByTestId('cropped-from')).getByRole('button').textContent).toBe('source.jpg'));
    const canvases = await screen.findByTestId('placed-in-canvases');
    expect(within(canvases).getAllByRole('button').map((b) => b.textContent)).toEqual(['c1', 'c2', 'c3']);
    expect(canvases.textContent).toContain('+1 more');
    const linked = await screen.findByTestId('linked-to');
    await waitFor(() => expect(within(linked).getAllByRole('button').map((b) => b.textContent)).toEqual(['a.jpg', 'B']));
    expect(screen.getByRole('button', { name: 'Unlink from' })).toBeTruthy();
  });

  it('shows nothing without links, and no unlink button without cross-references', async () => {
    const { container, unmount } = show(<LinkedReferences fileId="img" />);
    await waitFor(() => expect(bridge.callsOf('db_get_links_for_entity')).toHaveLength(3));
    expect(container.innerHTML).toBe('');
    unmount();
    links = [link('img', 'c1', 'placed-in-canvas')];
    show(<LinkedReferences fileId="img" showHeader={false} />);
    await screen.findByTestId('placed-in-canvases');
    expect(screen.queryByRole('heading', { name: 'Linked references' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Unlink from' })).toBeNull();
  });
});

describe('unlink dialog', { timeout: 30_000 }, () => {
  it('starts empty in picker mode, selects all with Ctrl+A, unlinks both directions and closes', async () => {
    links = [link('img', 'a', 'cross-ref'), link('b', 'img', 'cross-ref'), link('img', 'c1', 'placed-in-canvas')];
    selectionStore.getState().setAll(['elsewhere']);
    const onClose = vi.fn();
    const { unmount } = show(<UnlinkDialog fileId="img" onClose={onClose} />);
    expect(selectionStore.getState()).toMatchObject({ isPickerMode: true, selectedIds: new Set() });
    const unlink = screen.getByRole('button', { name: 'Unlink' }) as HTMLButtonElement;
    expect(unlink.disabled).toBe(true);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Select All' }) as HTMLButtonElement).disabled).toBe(false));
    act(() => { fireEvent.keyDown(window, { key: 'a', ctrlKey: true }); });
    expect(screen.getByTestId('unlink-selected-count').textContent).toBe('2 selected');
    act(() => { fireEvent.keyDown(window, { key: 'd', ctrlKey: true }); });
    expect(screen.getByTestId('unlink-selected-count').textContent).toBe('0 selected');
    fireEvent.click(screen.getByRole('button', { name: 'Select All' }));
    fireEvent.click(unlink);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(bridge.callsOf('db_delete_links_by_endpoint').map((c) => {
      const a = c.args as Record<string, unknown>;
      return [a.fromId, a.toId, a.fromIds, a.toIds, a.kind];
    })).toEqual([['img', null, null, ['a', 'b'], 'cross-ref'], [null, 'img', ['a', 'b'], null, 'cross-ref']]);
    expect(toast.success).toHaveBeenCalledWith('Unlinked from 2 items');
    expect(links).toEqual([link('img', 'c1', 'placed-in-canvas')]);
    unmount();
    expect(selectionStore.getState()).toMatchObject({ isPickerMode: false, selectedIds: new Set() });
  });

  it('lists nothing and offers nothing to select when the item has no links', async () => {
    show(<UnlinkDialog fileId="img" onClose={vi.fn()} />);
    await waitFor(() => expect(bridge.callsOf('db_get_links_for_entity')).toHaveLength(1));
    expect((screen.getByRole('button', { name: 'Select All' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Deselect All' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
