import { beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from './appStore';
import {
  addToTabHistory, closeAllTabs, closeOtherTabs, promotePreviewTab, removeFromTabHistory, reorderTabHistory,
  setHistoryBarDocked, setTabHistoryOrder, setTabHistoryScroll, setTabPinned, tabStateOf, updateTabHistoryItem, type TabEntry,
} from './tabHistory';

const WS = 'ws1';
const OTHER = 'ws2';
const folder = (id: string): TabEntry => ({ id, kind: 'directory', name: id.toUpperCase(), path: '/', rootId: null });
const state = (ws = WS) => tabStateOf(useAppStore.getState().data, ws);
const ids = (ws = WS) => state(ws).tabs.map((t) => t.id);

beforeEach(() => {
  localStorage.clear();
  useAppStore.getState().resetStore();
});

describe('tab operations', () => {
  it('preview mode: A then B leaves B as the preview; after promoting it, C is added beside it', () => {
    addToTabHistory(WS, folder('a'), { asPreview: true });
    addToTabHistory(WS, folder('b'), { asPreview: true });
    expect(ids()).toEqual(['b']);
    expect(state().preview).toBe('b');
    promotePreviewTab(WS);
    addToTabHistory(WS, folder('c'), { asPreview: true });
    expect(ids()).toEqual(['b', 'c']);
    expect(state().preview).toBe('c');
  });

  it('a pinned preview becomes permanent: the next folder gets a new preview tab', () => {
    addToTabHistory(WS, folder('a'), { asPreview: true });
    setTabPinned(WS, 'a', true);
    expect(state().preview).toBeNull();
    addToTabHistory(WS, folder('b'), { asPreview: true });
    expect(ids()).toEqual(['a', 'b']);
    expect(state().meta).toEqual({ a: { pinned: true } });
    expect(state().preview).toBe('b');
  });

  it('re-opening a tab keeps the list; a non-preview open promotes it; a smart folder is refreshed', () => {
    addToTabHistory(WS, folder('a'));
    addToTabHistory(WS, { id: 's', name: 'Old', tabType: 'smart-folder' }, { asPreview: true });
    addToTabHistory(WS, { id: 's', name: 'New', tabType: 'smart-folder' }, { asPreview: true });
    expect(state().tabs[1]).toMatchObject({ name: 'New' });
    expect(state().preview).toBe('s');
    addToTabHistory(WS, { ...folder('a'), name: 'changed' }, { asPreview: true });
    expect(state().tabs[0]!.name).toBe('A');
    addToTabHistory(WS, { id: 's', name: 'New', tabType: 'smart-folder' });
    expect(state().preview).toBeNull();
    expect(ids()).toEqual(['a', 's']);
  });

  it('removing drops the tab, its flags and the preview id', () => {
    addToTabHistory(WS, folder('a'));
    addToTabHistory(WS, folder('b'), { asPreview: true });
    setTabPinned(WS, 'a', true);
    removeFromTabHistory(WS, 'a');
    removeFromTabHistory(WS, 'b');
    expect(state()).toEqual({ tabs: [], meta: {}, preview: null });
  });

  it('close others keeps that tab and the pinned ones; close all keeps only pinned ones', () => {
    for (const id of ['a', 'b', 'c', 'd']) addToTabHistory(WS, folder(id));
    addToTabHistory(WS, folder('e'), { asPreview: true });
    setTabPinned(WS, 'b', true);
    closeOtherTabs(WS, 'd');
    expect(ids()).toEqual(['b', 'd']);
    expect(state().preview).toBeNull();
    addToTabHistory(WS, folder('f'), { asPreview: true });
    closeOtherTabs(WS, 'f');
    expect(state().preview).toBe('f');
    closeAllTabs(WS);
    expect(ids()).toEqual(['b']);
    expect(state()).toMatchObject({ meta: { b: { pinned: true } }, preview: null });
  });

  it('updates merge fields but keep the id', () => {
    addToTabHistory(WS, folder('a'));
    updateTabHistoryItem(WS, 'a', { name: 'Renamed', path: '/x', id: 'zzz' });
    expect(state().tabs).toEqual([{ ...folder('a'), name: 'Renamed', path: '/x' }]);
    updateTabHistoryItem(WS, 'missing', { name: 'nope' });
    expect(ids()).toEqual(['a']);
  });

  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [-1, 1, ['a', 'b', 'c']],
    [0, 3, ['a', 'b', 'c']],
    [1, 1, ['a', 'b', 'c']],
  ])('reorder %i → %i', (from, to, expected) => {
    for (const id of ['a', 'b', 'c']) addToTabHistory(WS, folder(id));
    reorderTabHistory(WS, from, to);
    expect(ids()).toEqual(expected);
  });

  it('set order replaces the list without duplicate ids', () => {
    setTabHistoryOrder(WS, [folder('b'), folder('a'), folder('b')]);
    expect(ids()).toEqual(['b', 'a']);
  });

  it('touches only the given workspace and persists with the app store', () => {
    addToTabHistory(WS, folder('a'), { asPreview: true });
    addToTabHistory(OTHER, folder('x'));
    closeAllTabs(OTHER);
    setTabHistoryScroll(WS, 120);
    setHistoryBarDocked(false);
    expect(ids()).toEqual(['a']);
    expect(ids(OTHER)).toEqual([]);
    const saved = JSON.parse(localStorage.getItem('lumora-app-storage')!) as { state: { data: Record<string, unknown> } };
    expect(saved.state.data).toMatchObject({
      tabHistory: { [WS]: [folder('a')], [OTHER]: [] },
      previewTabId: { [WS]: 'a', [OTHER]: null },
      tabHistoryScroll: { [WS]: 120 },
      historyBarDocked: false,
    });
  });

  it('reads maps of an unexpected shape as empty', () => {
    useAppStore.getState().setData('tabHistory', [1, 2]);
    useAppStore.getState().setData('tabMeta', 'x');
    addToTabHistory(WS, folder('a'));
    expect(state()).toEqual({ tabs: [folder('a')], meta: {}, preview: null });
  });
});
