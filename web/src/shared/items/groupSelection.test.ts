import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { containerEntryStore, groupSheetStore } from '../../stores/groupStores';
import { selectionStore } from '../../stores/selectionStore';
import { overlayStack } from '../../stores/overlayStack';
import {
  crossRefPairs, linkSelectionKey, memberOrder, promoteToFront, readSelectionFacts, selectionEntries, type SelectionFacts,
} from './groupSelection';
import { folderDestination, moveEntities } from './moves';
import { withProgressModal } from './progress';
import { row, ROOT, setUpLibrary, WS } from './library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const facts = (o: Partial<SelectionFacts>): SelectionFacts => ({ groups: [], loose: [], expanded: [], allImages: true, noneGrouped: true, anyCrossRef: false, ...o });
const g = (id: string, members: string[], name = '') => ({ containerId: id, memberIds: members, name });

describe('selection entries of an item menu', () => {
  it.each([
    ['two loose images', ['a', 'b'], facts({ loose: ['a', 'b'], expanded: ['a', 'b'] }), ['Group 2 items', 'Link 2 items']],
    ['one of them already grouped: no group entry', ['a', 'b'], facts({ loose: ['a', 'b'], expanded: ['a', 'b'], noneGrouped: false }), ['Link 2 items']],
    ['a folder among them: no group entry', ['a', 'd'], facts({ loose: ['a', 'd'], expanded: ['a', 'd'], allImages: false }), ['Link 2 items']],
    ['one named group and two loose images', ['g', 'a', 'b'], facts({ groups: [g('g', ['m1', 'm2'], 'Poses')], loose: ['a', 'b'], expanded: ['m1', 'm2', 'a', 'b'] }),
      ['Add 2 items to "Poses"', 'Ungroup']],
    ['one unnamed group and one image', ['g', 'a'], facts({ groups: [g('g', ['m1', 'm2'])], loose: ['a'], expanded: ['m1', 'm2', 'a'] }),
      ['Add 1 item to selected group', 'Ungroup']],
    ['two groups', ['g', 'h'], facts({ groups: [g('g', ['m1']), g('h', ['m2'])], expanded: ['m1', 'm2'] }), ['Merge 2 groups into one', 'Ungroup 2 groups']],
    ['linked items', ['a', 'b'], facts({ loose: ['a', 'b'], expanded: ['a', 'b'], anyCrossRef: true }), ['Group 2 items', 'Link 2 items', 'Unlink all']],
  ])('%s', (_name, ids, f, labels) => {
    expect(selectionEntries(ids, f, true).map((e) => e.label)).toEqual(labels);
  });

  describe('with a group open in the sheet', () => {
    beforeEach(() => groupSheetStore.getState().open({ containerId: 'g', memberIds: ['a', 'b', 'c'], groupName: 'Poses' }));
    afterEach(() => groupSheetStore.getState().close());
    it.each([
      ['two of its members: remove, and no new group', ['a', 'b'], facts({ loose: ['a', 'b'], expanded: ['a', 'b'] }), ['Remove 2 items from "Poses"', 'Link 2 items']],
      ['one member', ['a'], facts({ loose: ['a'], expanded: ['a'] }), ['Remove 1 item from "Poses"']],
      ['only the members among the selection count', ['a', 'z'], facts({ loose: ['a', 'z'], expanded: ['a', 'z'] }), ['Remove 1 item from "Poses"', 'Link 2 items']],
      ['no member selected', ['y', 'z'], facts({ loose: ['y', 'z'], expanded: ['y', 'z'] }), ['Link 2 items']],
      ['no adding or merging either', ['h', 'k', 'a'], facts({ groups: [g('h', ['m1']), g('k', ['m2'])], loose: ['a'], expanded: ['m1', 'm2', 'a'] }), ['Ungroup 2 groups', 'Remove 1 item from "Poses"']],
    ])('%s', (_name, ids, f, labels) => {
      expect(selectionEntries(ids, f, true).map((e) => e.label)).toEqual(labels);
    });

    it('an unnamed group reads "from group", and the entry removes the members from it', async () => {
      setUpLibrary([row('a', 'file', '/', 'a.jpg', { fileType: 'image' })]);
      groupSheetStore.getState().open({ containerId: 'g', memberIds: ['a'], groupName: '' });
      const removed: unknown[] = [];
      bridge.on('db_delete_links_by_endpoint', ({ args }) => { removed.push(args); return 1; });
      const [entry] = selectionEntries(['a'], facts({ loose: ['a'], expanded: ['a'] }), true);
      expect(entry!.label).toBe('Remove 1 item from group');
      await entry!.run();
      expect(removed).toEqual([expect.objectContaining({ workspaceId: WS, toId: 'g', kind: 'member-of', fromIds: ['a'] })]);
    });
  });

  it('without group creation only ungroup and the link entries remain', () => {
    const f = facts({ groups: [g('g', ['m1'])], loose: ['a'], expanded: ['m1', 'a'], anyCrossRef: true });
    expect(selectionEntries(['g', 'a'], f, false).map((e) => e.label)).toEqual(['Ungroup', 'Unlink all']);
  });

  it('links three items with three cross-refs, each from the smaller id to the larger', () => {
    expect(crossRefPairs(['c', 'a', 'b', 'a'])).toEqual([['a', 'b'], ['a', 'c'], ['b', 'c']]);
  });

  it('orders members by position, unpositioned last, ties by creation', () => {
    expect(memberOrder([
      { fromId: 'late', position: null, createdAt: '2026-02' },
      { fromId: 'two', position: 2 },
      { fromId: 'early', position: null, createdAt: '2026-01' },
      { fromId: 'zero', position: 0 },
    ])).toEqual(['zero', 'two', 'early', 'late']);
  });
});

describe('against the fake bridge', () => {
  beforeEach(() => {
    setUpLibrary([
      row('a', 'file', '/', 'a.jpg', { fileType: 'image' }),
      row('b', 'file', '/', 'b.jpg', { fileType: 'image' }),
      row('d', 'directory', '/', 'd'),
    ]);
    containerEntryStore.getState().reset();
    selectionStore.getState().clear();
  });

  it('reads kinds and membership once for the selection', async () => {
    bridge.on('db_get_link_membership_for_entities', () => ({ b: { hasMemberOf: true, hasCrossRef: true } }));
    containerEntryStore.getState().upsert([g('g', ['a'])]);
    const f = await readSelectionFacts(['g', 'b', 'd']);
    expect(f).toMatchObject({ loose: ['b', 'd'], expanded: ['a', 'b', 'd'], allImages: false, noneGrouped: false, anyCrossRef: true });
  });

  it('promoting a member of unpositioned links writes it first, the rest in creation order', async () => {
    bridge.on('db_get_links_for_entity', () => [
      { fromId: 'b', position: null, createdAt: '2026-01-02' },
      { fromId: 'a', position: null, createdAt: '2026-01-01' },
      { fromId: 'c', position: null, createdAt: '2026-01-03' },
    ]);
    let written: unknown = null;
    bridge.on('db_set_link_positions_many', ({ args }) => { written = (args as { orderedFromIds: string[] }).orderedFromIds; return 3; });
    expect(await promoteToFront('g', 'c')).toBe(true);
    expect(written).toEqual(['c', 'a', 'b']);
  });

  it('Ctrl+L with one item selected asks for two and writes nothing', () => {
    let calls = 0;
    bridge.on('db_create_links_many', () => { calls += 1; return { inserted: 0 }; });
    selectionStore.getState().setAll(['a']);
    expect(linkSelectionKey()).toBe(true);
    expect(calls).toBe(0);
  });

  it('a cancelled move behind the progress modal stops after the current item; what moved stays moved', async () => {
    setUpLibrary([
      row('dest', 'directory', '/', 'dest'),
      ...['x', 'y', 'z'].map((id) => row(id, 'file', '/', `${id}.jpg`, { fileType: 'image' })),
    ]);
    const rows = ['x', 'y', 'z'].map((id) => row(id, 'file', '/', `${id}.jpg`, { fileType: 'image' }));
    const result = await withProgressModal(async ({ report, signal }) => moveEntities({
      entities: rows, destDir: folderDestination(row('dest', 'directory', '/', 'dest')), destPath: '/dest', workspaceId: WS, workspacePath: ROOT,
      signal, onProgress: (i, n) => {
        report(i, n);
        // The user presses Cancel once the first file has moved.
        if (i === 1) abortFromModal();
      },
    }), { title: 'Moving 3 items', success: 'done', error: 'failed' });
    expect(result?.succeeded.map((e) => e.id)).toEqual(['x']);
    expect(overlayStack.getState().overlays).toHaveLength(0);
  });
});

function abortFromModal(): void {
  // The modal's Cancel: the only button of the top overlay.
  const top = overlayStack.getState().overlays.at(-1)!.component as { props: { onCancel: () => void } };
  top.props.onCancel();
}
