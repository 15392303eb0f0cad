import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import { containerEntryStore, containerFlashStore } from '../../stores/groupStores';
import { selectionStore } from '../../stores/selectionStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { toast } from '../../ui/toast';
import { groupMenuTargets, RenameGroupDialog, ReorderGroupDialog } from './groupMenu';
import { readSelectionFacts, selectionEntries, useGroupOperations } from './groupSelection';
import { row, setUpLibrary, WS } from './library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={createQueryClient()}>{children}</QueryClientProvider>;
const ops = () => renderHook(() => useGroupOperations(), { wrapper }).result;
const toasts = () => [...vi.mocked(toast.success).mock.calls.map((c) => `ok: ${String(c[0])}`), ...vi.mocked(toast.error).mock.calls.map((c) => `error: ${String(c[0])}`)];

let library: ReturnType<typeof setUpLibrary>;
beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  library = setUpLibrary([
    row('a', 'file', '/', 'a.jpg', { fileType: 'image' }),
    row('b', 'file', '/', 'b.jpg', { fileType: 'image' }),
    row('c', 'file', '/', 'c.jpg', { fileType: 'image' }),
    row('g', 'linkContainer', '/', '', { name: 'Poses' }),
    row('h', 'linkContainer', '/', '', { name: 'Hands' }),
    row('k', 'linkContainer', '/', '', { name: 'Feet' }),
  ]);
  containerEntryStore.getState().reset();
  containerEntryStore.getState().upsert([
    { containerId: 'g', memberIds: ['a'], name: 'Poses' }, { containerId: 'h', memberIds: ['b'], name: 'Hands' }, { containerId: 'k', memberIds: ['c'], name: 'Feet' },
  ]);
  selectionStore.getState().clear();
  bridge.on('db_create_group_from_members', () => ({ containerId: 'new', linkIds: ['l1', 'l2'], abandonedContainerIds: ['h'] }));
  bridge.on('db_dissolve_container', ({ containerId }) => ({ containerId, dissolvedLinkCount: containerId === 'g' ? 3 : 0 }));
  bridge.on('db_delete_links_by_endpoint', () => 2);
  bridge.on('db_set_link_positions_many', ({ args }) => (args as { orderedFromIds: string[] }).orderedFromIds.length);
  bridge.on('db_merge_containers', () => { throw 'mixed workspaces'; });
});

describe('group operations', () => {
  it.each<[string, (o: ReturnType<typeof useGroupOperations>) => Promise<unknown>, string[], string[]]>([
    // operation, toasts, container entries cleared
    ['create', (o) => o.createGroup(WS, ['a', 'b'], null), ['ok: Grouped 2 items'], ['h']],
    ['create silently', (o) => o.createGroup(WS, ['a', 'b'], null, { silent: true }), [], ['h']],
    ['dissolve with links', (o) => o.dissolve('g'), ['ok: Ungrouped 3 items'], ['g']],
    ['dissolve an empty group', (o) => o.dissolve('h'), ['ok: Ungrouped'], ['h']],
    ['remove members', (o) => o.removeMembers(WS, 'g', ['a']), ['ok: Removed from group'], ['g']],
    ['reorder', (o) => o.reorder('k', ['c']), [], ['k']],
    ['merge refused by the back end', (o) => o.merge(WS, ['g', 'h'], [], null).catch(() => 'refused'), ['error: mixed workspaces'], []],
  ])('%s', async (_name, run, wantToasts, cleared) => {
    const o = ops();
    await act(async () => { await run(o.current); });
    expect(toasts()).toEqual(wantToasts);
    expect(['g', 'h', 'k'].filter((id) => !containerEntryStore.getState().get(id))).toEqual(cleared);
  });

  it('empty member lists make no call', async () => {
    const o = ops();
    const before = bridge.calls.length;
    expect(await o.current.addMembers(WS, 'g', [])).toEqual({ inserted: 0, skipped: 0, abandonedContainerIds: [] });
    expect(await o.current.removeMembers(WS, 'g', [])).toBe(0);
    expect(await o.current.reorder('g', [])).toBe(0);
    expect(bridge.calls.length).toBe(before);
  });

  it('is pending while a call runs', async () => {
    let release!: () => void;
    bridge.on('db_set_link_positions_many', () => new Promise((r) => { release = () => r(1); }));
    const o = ops();
    let done: Promise<unknown>;
    act(() => { done = o.current.reorder('g', ['a']); });
    await waitFor(() => expect(o.current.isPending).toBe(true));
    await act(async () => { release(); await done; });
    expect(o.current.isPending).toBe(false);
  });

  it('renames only a group, never another kind of row', async () => {
    const o = ops();
    await act(async () => { await o.current.rename('g', 'Standing'); });
    expect(library.rows.get('g')?.name).toBe('Standing');
    await act(async () => { await o.current.rename('a', 'x'); });
    expect(library.rows.get('a')?.name).toBe('a.jpg');
  });

  it('the selection rules: one group and two loose images offer adding, ungroup and link', async () => {
    bridge.on('db_get_link_membership_for_entities', () => ({}));
    const f = await readSelectionFacts(['g', 'b', 'c']);
    expect(selectionEntries(['g', 'b', 'c'], f, true).map((e) => e.label)).toEqual(['Add 2 items to "Poses"', 'Ungroup']);
    bridge.on('db_get_link_membership_for_entities', () => ({ b: { hasMemberOf: true } }));
    const grouped = await readSelectionFacts(['b', 'c']);
    expect(selectionEntries(['b', 'c'], grouped, true).map((e) => e.label)).toEqual(['Link 2 items']);
  });

  it('the group menu acts on the clicked group and the other selected groups', () => {
    selectionStore.getState().setAll(['h', 'k', 'a']);
    expect(groupMenuTargets('g').map((g) => g.containerId)).toEqual(['g', 'h', 'k']);
  });
});

describe('group dialogs', () => {
  it('rename refuses an empty name and keeps a failure under the field', async () => {
    const onSubmit = vi.fn(async () => { throw new Error('Group is gone'); });
    render(<RenameGroupDialog containerId="g" currentName="Poses" onSubmit={onSubmit} onCancel={() => undefined} />);
    const field = screen.getByRole('textbox', { name: 'Name' });
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: '  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Name is required');
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: ' Standing ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Group is gone');
    expect(onSubmit).toHaveBeenCalledWith('Standing');
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
  });

  it('reorder shows the members with the front badge, saves the order and flashes the group', async () => {
    bridge.on('db_get_link_container_items_by_ids', () => [{ containerId: 'g', name: 'Poses', memberIds: ['a', 'gone'], previews: [] }]);
    let written: string[] = [];
    bridge.on('db_set_link_positions_many', ({ args }) => { written = (args as { orderedFromIds: string[] }).orderedFromIds; return 2; });
    const flash = vi.spyOn(containerFlashStore.getState(), 'flash');
    const onClose = vi.fn();
    render(<ReorderGroupDialog containerId="g" onClose={onClose} />, { wrapper });
    expect(await screen.findByText('Front of fan')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Reorder "Poses"' })).toBeInTheDocument();
    expect(screen.getByText('(missing)')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(written).toEqual(['a', 'gone']);
    expect(flash).toHaveBeenCalledWith('g');
  });

  it('reorder offers a retry when the group cannot be read', async () => {
    bridge.on('db_get_link_container_items_by_ids', () => []);
    render(<ReorderGroupDialog containerId="g" onClose={() => undefined} />, { wrapper });
    expect(await screen.findByRole('alert')).toHaveTextContent('Group not found');
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
  });
});
