import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useNavigate } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../libs/db/queryKeys';
import { groupSheetStore } from '../../stores/groupStores';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { selectionStore } from '../../stores/selectionStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { bulkMoveWithPicker } from '../../shared/pickers/pickerMoves';
import { addImagesToCanvasFlow } from '../../shared/items/addToCanvas';
import { row, setUpLibrary } from '../../shared/items/library.testkit';
import { GroupSheetLayer, sheetMemberIds } from './GroupSheet';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../shared/pickers/pickerMoves', () => ({ bulkMoveWithPicker: vi.fn(async () => undefined) }));
vi.mock('../../shared/items/addToCanvas', async (original) => ({ ...(await original<typeof import('../../shared/items/addToCanvas')>()), addImagesToCanvasFlow: vi.fn() }));

class NoResize { observe() {} unobserve() {} disconnect() {} }

type Link = { fromId: string; position: number | null; createdAt: string };
let links: Link[];

let go: (to: string) => void = () => undefined;
function Navigator() {
  const navigate = useNavigate();
  go = (to) => void navigate(to);
  return null;
}

function mount() {
  return render(
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <MemoryRouter initialEntries={['/?path=/&kind=directory']}>
          <Navigator />
          <button type="button">opener</button>
          <GroupSheetLayer />
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
}
const openSheet = (name = 'Poses') => act(() => { groupSheetStore.getState().open({ containerId: 'g', memberIds: ['a', 'b', 'c'], groupName: name }); });
const sheet = () => screen.queryByTestId('group-sheet');
const count = () => screen.getByTestId('group-sheet-count').textContent;

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', NoResize);
  setUpLibrary([
    row('a', 'file', '/', 'a.jpg', { fileType: 'image', width: 10, height: 10 }),
    row('b', 'file', '/', 'b.jpg', { fileType: 'image', width: 10, height: 10 }),
    row('c', 'file', '/', 'c.jpg', { fileType: 'image', width: 10, height: 10 }),
  ]);
  queryClient.clear();
  links = [
    { fromId: 'c', position: 1, createdAt: '3' },
    { fromId: 'a', position: null, createdAt: '1' },
    { fromId: 'b', position: 0, createdAt: '2' },
  ];
  bridge.on('db_get_links_for_entity', () => links);
  bridge.on('db_get_layout_descriptors', () => []);
  vi.mocked(bulkMoveWithPicker).mockClear();
  vi.mocked(addImagesToCanvasFlow).mockClear();
  for (const m of ['log', 'info', 'warn', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});
afterEach(() => {
  act(() => { groupSheetStore.getState().close(); overlayStack.getState().dismissAll(); previewStore.getState().closeCarousel(); });
});

describe('the group sheet', () => {
  it('reads the live members in fan order: by position, unpositioned last', async () => {
    expect(await sheetMemberIds('g')).toEqual(['b', 'c', 'a']);
    expect(bridge.callsOf('db_get_links_for_entity')[0]?.args).toMatchObject({ entityId: 'g', kind: 'member-of', direction: 'to', endpointAlive: true });
  });

  it('shows the name, the count and the selection, and its buttons follow the selection', async () => {
    mount();
    selectionStore.getState().setAll(['x']);
    openSheet();
    expect(await screen.findByRole('heading', { name: 'Poses' })).toBeInTheDocument();
    // The page's selection is dropped when the sheet opens.
    expect(selectionStore.getState().selectedIds.size).toBe(0);
    expect(count()).toBe('3 items');
    for (const name of ['Deselect all', 'Move', 'Add to canvas']) expect(screen.getByRole('button', { name })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Reorder members' })).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    expect(count()).toBe('3 selected · 3 items');
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    await waitFor(() => expect(bulkMoveWithPicker).toHaveBeenCalled());
    expect([...vi.mocked(bulkMoveWithPicker).mock.calls[0]![0]].sort()).toEqual(['a', 'b', 'c']);
    fireEvent.click(screen.getByRole('button', { name: 'Add to canvas' }));
    await waitFor(() => expect(addImagesToCanvasFlow).toHaveBeenCalled());
    expect(vi.mocked(addImagesToCanvasFlow).mock.calls[0]![0].map((i) => i.entityId).sort()).toEqual(['a', 'b', 'c']);
    fireEvent.click(screen.getByRole('button', { name: 'Deselect all' }));
    expect(count()).toBe('3 items');
  });

  it('an unnamed group of one reads "Group" and "1 item", and cannot be reordered', async () => {
    links = [{ fromId: 'a', position: 0, createdAt: '1' }];
    mount();
    openSheet('');
    expect(await screen.findByRole('heading', { name: 'Group' })).toBeInTheDocument();
    await waitFor(() => expect(count()).toBe('1 item'));
    expect(screen.getByRole('button', { name: 'Reorder members' })).toBeDisabled();
    // The loaded members replace the ones it was opened with, for the "Remove from" entry.
    expect(groupSheetStore.getState().memberIds).toEqual(['a']);
  });

  it.each<[string, () => void, boolean]>([
    ['Escape closes it', () => fireEvent.keyDown(window, { key: 'Escape' }), false],
    ['Escape with a dialog open leaves it', () => { overlayStack.getState().push(<div />); fireEvent.keyDown(window, { key: 'Escape' }); }, true],
    ['Escape with a preview open leaves it', () => { previewStore.getState().openCarousel({ ids: ['a'], index: 0 }); fireEvent.keyDown(window, { key: 'Escape' }); }, true],
    ['the backdrop closes it', () => fireEvent.click(screen.getByTestId('group-sheet-backdrop')), false],
    ['the close button closes it', () => fireEvent.click(screen.getByRole('button', { name: 'Close group' })), false],
    ['a new route query closes it', () => go('/?path=/Other&kind=directory'), false],
  ])('%s', async (_what, act1, stays) => {
    mount();
    openSheet();
    await screen.findByRole('heading', { name: 'Poses' });
    act(act1);
    if (stays) expect(sheet()).toBeInTheDocument();
    else await waitFor(() => expect(sheet()).toBeNull());
  });

  it('takes focus, clears its selection on close and gives focus back', async () => {
    mount();
    const opener = screen.getByRole('button', { name: 'opener' });
    opener.focus();
    openSheet();
    const dialog = await screen.findByRole('dialog', { name: 'Poses' });
    expect(dialog).toHaveFocus();
    fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(sheet()).toBeNull());
    expect(selectionStore.getState().selectedIds.size).toBe(0);
    expect(opener).toHaveFocus();
  });

  it('closes once its last member is gone', async () => {
    mount();
    openSheet();
    await waitFor(() => expect(groupSheetStore.getState().memberIds).toEqual(['b', 'c', 'a']));
    links = [];
    await act(async () => { await queryClient.invalidateQueries({ queryKey: ['entities', 'entityLinks'] }); });
    await waitFor(() => expect(sheet()).toBeNull());
    expect(groupSheetStore.getState().containerId).toBe('');
  });
});
