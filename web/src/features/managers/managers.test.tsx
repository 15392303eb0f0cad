import { QueryClientProvider } from '@tanstack/react-query';
import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { row, setUpLibrary, type Library } from '../../shared/items/library.testkit';
import { EntityForm, nameError, type FormKind } from './forms';
import { addToHierarchy, canDrop, childrenOf, filterAndSort, moveInHierarchy, moveSibling, parseDropTarget, readHierarchy, removeFromHierarchy, removeTagFromCollections, type SortKey } from './managerModel';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
// A loaded machine runs these slowly: waits get five seconds.
configure({ asyncUtilTimeout: 5000 });
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));

const e = (id: string, kind: string, extra: Record<string, unknown> = {}): Entity => ({ id, kind, workspaceId: 'ws', ...extra } as Entity);

describe('lists', () => {
  const list = [e('1', 'tag', { name: 'beta', createdAt: '2026-01-02', weight: 1 }), e('2', 'tag', { name: 'Alpha', createdAt: '2026-01-03', weight: 5 }), e('3', 'tag', { name: 'gamma', createdAt: '2026-01-01', weight: 1 })];
  it.each<[string, SortKey, string[]]>([
    ['', 'name-asc', ['Alpha', 'beta', 'gamma']],
    ['', 'name-desc', ['gamma', 'beta', 'Alpha']],
    ['', 'newest', ['Alpha', 'beta', 'gamma']],
    ['', 'oldest', ['gamma', 'beta', 'Alpha']],
    ['', 'weight', ['Alpha', 'beta', 'gamma']],
    ['A', 'name-asc', ['Alpha', 'beta', 'gamma']],
    ['ALP', 'name-asc', ['Alpha']],
    ['zz', 'name-asc', []],
  ])('search %j sorted %s', (q, sort, want) => {
    expect(filterAndSort(list, q, sort).map((x) => x.name)).toEqual(want);
  });

  it.each<[FormKind, string, string | null]>([
    ['tag', '', 'Tag name is required'],
    ['tag', 'a'.repeat(26), 'Tag name must be 25 characters or less'],
    ['tag', 'sky#blue', 'Tag name cannot contain special characters'],
    ['tag', 'sky-blue', null],
    ['creator', 'x'.repeat(101), 'Name must be 100 characters or less'],
    ['tagGroup', 'x'.repeat(51), 'Name must be 50 characters or less'],
    ['tagLink', '  ', 'Link set name is required'],
  ])('%s name %j', (kind, name, want) => {
    expect(nameError(kind, name)).toBe(want);
  });
});

describe('hierarchy documents', () => {
  // animal > dog > shiba; animal > cat
  const doc = readHierarchy(JSON.stringify({ nodes: { animal: null, dog: 'animal', cat: 'animal', shiba: 'dog' }, childOrder: { root: ['animal'], animal: ['dog', 'cat'], dog: ['shiba'] } }));
  it('removing the middle of a chain puts its child in its place under its parent', () => {
    const d = removeFromHierarchy(doc, 'dog');
    expect(childrenOf(d, 'animal')).toEqual(['shiba', 'cat']);
    expect(d.nodes.shiba).toBe('animal');
    expect('dog' in d.childOrder).toBe(false);
  });
  it('adds at the end of the parent and swaps with a neighbour', () => {
    const d = addToHierarchy(doc, 'fox', 'animal');
    expect(childrenOf(d, 'animal')).toEqual(['dog', 'cat', 'fox']);
    expect(childrenOf(moveSibling(d, 'fox', -1), 'animal')).toEqual(['dog', 'fox', 'cat']);
    expect(moveSibling(d, 'dog', -1)).toBe(d);
  });
  it('unreadable documents are empty', () => {
    expect(readHierarchy('{nope')).toEqual({ nodes: {}, childOrder: {} });
  });

  // Drops: [dragged, target id, children of the listed parents afterwards (null: refused, unchanged)].
  it.each<[string, string, Record<string, string[]> | null]>([
    ['cat', 'drop-tag:dog', { animal: ['dog'], dog: ['shiba', 'cat'] }],
    ['shiba', 'drop-tag:animal', { animal: ['dog', 'cat', 'shiba'], dog: [] }],
    ['cat', 'gap:animal:top', { animal: ['cat', 'dog'] }],
    ['dog', 'gap:animal:cat', { animal: ['cat', 'dog'], dog: ['shiba'] }],
    ['shiba', 'gap:animal:dog', { animal: ['dog', 'shiba', 'cat'], dog: [] }],
    ['dog', 'gap:animal:top', null],
    ['cat', 'gap:animal:dog', null],
    ['dog', 'gap:animal:dog', null],
    ['cat', 'drop-tag:animal', null],
    ['dog', 'drop-tag:dog', null],
    ['animal', 'drop-tag:shiba', null],
    ['animal', 'gap:dog:top', null],
    ['dog', 'gap:shiba:top', null],
    ['fox', 'drop-tag:dog', null],
  ])('dragging %s onto %s', (tag, target, want) => {
    const drop = parseDropTarget(target)!;
    const d = moveInHierarchy(doc, tag, drop);
    if (want === null) { expect(d).toBe(doc); return; }
    expect(canDrop(doc, tag, drop)).toBe(true);
    for (const [parent, kids] of Object.entries(want)) expect(childrenOf(d, parent)).toEqual(kids);
    expect(d.nodes[tag]).toBe('row' in drop ? drop.row : drop.parent);
  });
});

let library: Library;
beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  library = setUpLibrary([
    row('t1', 'tag', '/', 'red'), row('t2', 'tag', '/', 'blue'),
    row('h', 'tagHierarchy', '/', 'H', { customMetadata: JSON.stringify({ nodes: { t2: null, t1: 't2', t3: 't1' }, childOrder: { root: ['t2'], t2: ['t1'], t1: ['t3'] } }) }),
    row('g', 'tagGroup', '/', 'G', { customMetadata: '["t1","t2"]' }),
    row('l', 'tagLink', '/', 'L', { customMetadata: '["t1","t2"]' }),
    row('l3', 'tagLink', '/', 'L3', { customMetadata: '["t1","t2","t3"]' }),
    row('c', 'tagColorGroup', '/', 'C', { customMetadata: '["t1"]' }),
  ]);
  const byKind = (kind: string) => ({ filter }: Record<string, unknown>) => [...library.rows.values()].filter((x) => x.kind === kind && (!(filter as { name?: string })?.name || x.name === (filter as { name: string }).name));
  for (const [cmd, kind] of [['db_get_many_tag', 'tag'], ['db_get_many_tag_hierarchy', 'tagHierarchy'], ['db_get_many_tag_group', 'tagGroup'], ['db_get_many_tag_link', 'tagLink'], ['db_get_many_tag_color_group', 'tagColorGroup'], ['db_get_many_creator', 'creator']] as const) bridge.on(cmd, byKind(kind));
  bridge.on('db_hard_delete_one', ({ id }) => { library.rows.delete(id as string); return null; });
  bridge.on('db_remove_tag_from_all_content', () => 0);
  bridge.on('db_create_one_tag', ({ entity }) => { library.rows.set((entity as Entity).id, entity as Entity); return entity; });
  userStore.setState({ user: { id: 'u', kind: 'user', name: 'Ann' } as never });
});

describe('deleting a tag', () => {
  it('leaves the collections without it; a link set left with one tag is deleted', async () => {
    const { getDbNative } = await import('../../libs/db/facade');
    await removeTagFromCollections(await getDbNative(), 't1', 'ws');
    const h = readHierarchy(library.rows.get('h')!.customMetadata);
    expect(childrenOf(h, 't2')).toEqual(['t3']);
    expect(library.rows.get('g')!.customMetadata).toBe('["t2"]');
    expect(library.rows.has('l')).toBe(false);
    expect(library.rows.get('l3')!.customMetadata).toBe('["t2","t3"]');
    expect(library.rows.get('c')!.customMetadata).toBe('[]');
  });
});

function mountForm(kind: FormKind, entity: Entity | null = null) {
  const tags = [...library.rows.values()].filter((x) => x.kind === 'tag');
  const colorGroups = [...library.rows.values()].filter((x) => x.kind === 'tagColorGroup');
  return render(<QueryClientProvider client={createQueryClient()}><TooltipProvider><EntityForm kind={kind} entity={entity} tags={tags} colorGroups={colorGroups} canDelete /></TooltipProvider></QueryClientProvider>);
}

describe('forms', () => {
  it('the duplicate check runs 100 ms after typing stops and disables Create', async () => {
    const asked: number[] = [];
    const list = ({ filter }: Record<string, unknown>) => { asked.push(performance.now()); return [...library.rows.values()].filter((x) => x.kind === 'tag' && x.name === (filter as { name?: string }).name); };
    bridge.on('db_get_many_tag', list);
    mountForm('tag');
    const field = screen.getByRole('textbox', { name: 'Tag name' });
    const typed = performance.now();
    fireEvent.change(field, { target: { value: 'red' } });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('A tag with this name already exists'));
    expect(asked).toHaveLength(1);
    expect(asked[0]! - typed).toBeGreaterThanOrEqual(95);
    expect(bridge.callsOf('db_get_many_tag')[0]).toMatchObject({ filter: { workspaceId: 'ws', name: 'red' } });
    expect(screen.getByRole('button', { name: 'Create' })).toHaveProperty('disabled', true);
  });

  it('a space typed in a tag name becomes "-", a "#" goes; the tag is created', async () => {
    mountForm('tag');
    const field = screen.getByRole('textbox', { name: 'Tag name' });
    fireEvent.change(field, { target: { value: 'sky blue#' } });
    expect(field).toHaveProperty('value', 'sky-blue');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Create' })).toHaveProperty('disabled', false));
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Create' })); });
    await waitFor(() => expect([...library.rows.values()].some((x) => x.kind === 'tag' && x.name === 'sky-blue')).toBe(true));
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith('Tag created successfully!');
  });

  it('a delete that fails keeps the tag and says so', async () => {
    library.failCommand('db_hard_delete_one');
    mountForm('tag', library.rows.get('t1')!);
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Delete' })); });
    await waitFor(() => expect(vi.mocked(toast.error)).toHaveBeenCalledWith('Failed to delete tag!'));
    expect(library.rows.has('t1')).toBe(true);
  });
});
