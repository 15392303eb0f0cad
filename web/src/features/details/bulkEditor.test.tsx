import { QueryClientProvider } from '@tanstack/react-query';
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { containerEntryStore } from '../../stores/groupStores';
import { selectionStore } from '../../stores/selectionStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { OverlayHost } from '../../ui/OverlayHost';
import { row, serveAiReview, setUpLibrary, type Library } from '../../shared/items/library.testkit';
import { BulkEditorPanel } from './BulkEditorPanel';
import { BULK_FIELDS, mergeTagIdLists, type ContentTagsMode } from './bulkModel';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
// A loaded machine runs these slowly: waits get five seconds.
configure({ asyncUtilTimeout: 5000 });
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));
// Tag creation answers when a test says so.
const creation = vi.hoisted(() => ({ answer: null as null | ((t: unknown) => void) }));
vi.mock('../tags/quickCreate', () => ({
  useQuickCreateTag: () => (name: string) => new Promise((r) => { creation.answer = r; void name; }),
}));

const tag = (id: string, name: string): Entity => ({ id, kind: 'tag', workspaceId: 'ws', name, backgroundColor: '', textColor: '' } as Entity);
let library: Library;
let failSave = false;

function fieldStatesOf(lib: Library, ids: string[]): Record<string, unknown> {
  const rows = ids.map((id) => lib.rows.get(id) as Record<string, unknown> | undefined);
  return Object.fromEntries(BULK_FIELDS.map((f) => {
    const values = new Set(rows.map((r) => JSON.stringify(r?.[f] ?? null)));
    return [f, values.size === 1 ? { type: 'common', value: JSON.parse([...values][0]!) as unknown } : { type: 'mixed' }];
  }));
}

function serveBulk(lib: Library): void {
  bridge.on('db_get_many_tag', () => [tag('t1', 'red'), tag('t2', 'blue'), tag('t3', 'green')]);
  bridge.on('db_get_many_tag_hierarchy', () => []).on('db_get_many_tag_group', () => []).on('db_get_many_tag_link', () => []);
  bridge.on('db_get_link_membership_for_entities', () => ({}));
  bridge.on('db_get_bulk_field_states', ({ ids }) => fieldStatesOf(lib, ids as string[]));
  bridge.on('db_bulk_update_metadata', ({ ids, fields, contentTagsMode }) => {
    if (failSave) throw 'disk full';
    for (const id of ids as string[]) {
      const r = lib.rows.get(id)!;
      const next: Record<string, unknown> = { ...r };
      for (const [k, v] of Object.entries(fields as Record<string, unknown>)) {
        next[k] = k === 'contentTags' ? mergeTagIdLists(r.contentTags ?? '[]', v, (contentTagsMode ?? 'replace') as ContentTagsMode) : v;
      }
      lib.rows.set(id, next as Entity);
    }
    return (ids as string[]).length;
  });
}

// As the right sidebar does: the editor is shown only while something is selected.
function WhileSelected() {
  const any = selectionStore((s) => s.selectedIds.size > 0);
  return any ? <BulkEditorPanel /> : null;
}

function mount() {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider><WhileSelected /></TooltipProvider>
    </QueryClientProvider>,
  );
}

/** Types text at the end of a free-text tag box, as the browser would. */
function typeInto(box: HTMLElement, text: string): void {
  act(() => box.focus());
  box.textContent = text;
  const range = document.createRange();
  range.setStart(box.firstChild!, text.length);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.input(box);
}

beforeEach(() => {
  failSave = false;
  creation.answer = null;
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  library = setUpLibrary([
    row('a', 'file', '/', 'a.jpg', { fileType: 'image', contentTags: '["t1","t2"]', creator: 'Ann', favourite: 1, rating: 2 }),
    row('b', 'file', '/', 'b.jpg', { fileType: 'image', contentTags: '["t2"]', creator: 'Ann', favourite: null, rating: 2 }),
    row('c', 'file', '/', 'c.jpg', { fileType: 'image', contentTags: '["t3"]', creator: 'Bo', favourite: null, rating: 2 }),
    row('g', 'linkContainer', '/', '', {}),
  ]);
  serveBulk(library);
  containerEntryStore.getState().reset();
  containerEntryStore.getState().upsert([{ containerId: 'g', memberIds: ['b', 'c'] }]);
  selectionStore.getState().setLocked(false);
  selectionStore.getState().setAll(['a', 'g']);
});

// A save ends (the selection unlocked and cleared) after its toast is painted: the next test starts after it.
afterEach(async () => {
  await waitFor(() => expect(selectionStore.getState().isLocked).toBe(false));
});

const tags = (id: string) => String(library.rows.get(id)!.contentTags);
const saveButton = () => screen.getByRole('button', { name: /^Save \d+ items?$/ });

async function chooseTag(name: string): Promise<void> {
  const box = screen.getAllByRole('combobox')[0]!;
  fireEvent.focus(box);
  fireEvent.change(box, { target: { value: name } });
  await waitFor(() => expect(screen.getAllByRole('option').some((o) => o.getAttribute('aria-selected') === 'true' && o.textContent?.includes(name))).toBe(true));
  fireEvent.keyDown(box, { key: 'Enter' });
  await waitFor(() => expect(screen.getByTestId('bulk-savebar')).toBeTruthy());
}

describe('bulk editor', () => {
  it('reads a group as its members: mixed fields read "Multiple values", agreed ones show their value', async () => {
    mount();
    expect(screen.getByTestId('bulk-count').textContent).toBe('2');
    await waitFor(() => expect(screen.getByTestId('bulk-creator')).toHaveProperty('placeholder', 'Multiple values'));
    expect(bridge.callsOf('db_get_bulk_field_states')[0]).toEqual({ ids: ['a', 'b', 'c'] });
    expect(screen.getByTestId('bulk-favourite').getAttribute('aria-label')).toBe('Mixed — click to favourite all');
    expect(screen.getByTestId('bulk-description')).toHaveProperty('placeholder', 'Add a description...');
  });

  it('reads the linking facts only once the field states have answered', async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.on('db_get_bulk_field_states', () => new Promise((r) => { answer = r; }));
    mount();
    await waitFor(() => expect(bridge.callsOf('db_get_bulk_field_states')).toHaveLength(1));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    expect(bridge.callsOf('db_get_link_membership_for_entities')).toHaveLength(0);
    await act(async () => { answer({}); });
    await waitFor(() => expect(bridge.callsOf('db_get_link_membership_for_entities')).toHaveLength(1));
  });

  it.each<[ContentTagsMode, string[]]>([
    ['add', ['["t1","t2","t3"]', '["t2","t3"]', '["t3"]']],
    ['remove', ['["t1","t2"]', '["t2"]', '[]']],
    ['replace', ['["t3"]', '["t3"]', '["t3"]']],
  ])('tags in %s mode on mixed lists write one call for every item', async (mode, want) => {
    mount();
    await waitFor(() => expect(screen.getByTestId('bulk-creator')).toHaveProperty('placeholder', 'Multiple values'));
    if (mode !== 'add') fireEvent.click(screen.getByRole('radio', { name: mode === 'remove' ? 'Remove' : 'Replace' }));
    await chooseTag('green');
    await act(async () => { fireEvent.click(saveButton()); });
    await waitFor(() => expect(bridge.callsOf('db_bulk_update_metadata')).toHaveLength(1));
    expect(bridge.callsOf('db_bulk_update_metadata')[0]).toEqual({ ids: ['a', 'b', 'c'], fields: { contentTags: '["t3"]' }, contentTagsMode: mode });
    expect(['a', 'b', 'c'].map(tags)).toEqual(want);
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith('Updated 3 items');
    // The toast is shown first; the selection clears after its paint.
    await waitFor(() => expect(selectionStore.getState().selectedIds.size).toBe(0));
  });

  it('"Remove all tags" disables the mode and editor and sends an empty list to replace', async () => {
    mount();
    await waitFor(() => expect(bridge.callsOf('db_get_bulk_field_states')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('bulk-clear-tags'));
    expect(screen.getByRole('radio', { name: 'Add' })).toHaveProperty('disabled', true);
    await act(async () => { fireEvent.click(saveButton()); });
    await waitFor(() => expect(bridge.callsOf('db_bulk_update_metadata')[0]).toEqual({ ids: ['a', 'b', 'c'], fields: { contentTags: '[]' }, contentTagsMode: 'replace' }));
  });

  it('a change of selection mid-edit writes each field to the items it was typed for, none to the next selection', async () => {
    mount();
    await waitFor(() => expect(screen.getByTestId('bulk-creator')).toHaveAttribute('placeholder', 'Multiple values'));
    fireEvent.change(screen.getByTestId('bulk-creator'), { target: { value: 'Cy' } });
    fireEvent.click(screen.getByTestId('bulk-favourite'));
    await chooseTag('green');
    // Another selection before any save: the edit is the first selection's.
    act(() => { selectionStore.getState().setAll(['b']); });
    await waitFor(() => expect(library.rows.get('a')!.creator).toBe('Cy'));
    expect(bridge.callsOf('db_bulk_update_metadata')).toEqual([{ ids: ['a', 'b', 'c'], fields: { favourite: true, creator: 'Cy', contentTags: '["t3"]' }, contentTagsMode: 'add' }]);
    expect(tags('a')).toBe('["t1","t2","t3"]');
    // The new selection starts clean.
    await waitFor(() => expect(bridge.callsOf('db_get_bulk_field_states').at(-1)).toEqual({ ids: ['b'] }));
    expect(screen.queryByTestId('bulk-savebar')).toBeNull();
  });

  // Every field, left by a change of selection or by the selection ending (the editor closes).
  const EDITS: Array<[string, () => Promise<void> | void, unknown]> = [
    ['description', () => { fireEvent.change(screen.getByTestId('bulk-description'), { target: { value: 'warm' } }); }, 'warm'],
    ['notes', () => typeInto(screen.getByRole('textbox', { name: 'Notes' }), 'see'), 'see'],
    ['contentTags', () => chooseTag('green'), '["t3"]'],
    ['favourite', () => { fireEvent.click(screen.getByTestId('bulk-favourite')); }, true],
    ['isNSFW', () => { fireEvent.click(screen.getByTestId('bulk-nsfw')); }, true],
    ['rating', () => { fireEvent.click(screen.getByRole('button', { name: 'Rate 4 out of 5' })); }, 4],
    ['colorLabel', () => { fireEvent.click(screen.getByRole('button', { name: 'Set color to teal' })); }, 'teal'],
    ['creator', () => { fireEvent.change(screen.getByTestId('bulk-creator'), { target: { value: 'Cy' } }); }, 'Cy'],
    ['sourceName', () => { fireEvent.change(screen.getByTestId('bulk-source-name'), { target: { value: 'Book' } }); }, 'Book'],
    ['sourceUrl', () => { fireEvent.change(screen.getByTestId('bulk-source-url'), { target: { value: 'https://a.test/' } }); }, 'https://a.test/'],
  ];
  it.each(EDITS.flatMap(([field, edit, want]) => [[field, 'another selection', edit, want], [field, 'no selection', edit, want]] as const))(
    '%s typed, then %s: written once to the items it was typed for', async (field, next, edit, want) => {
      mount();
      await waitFor(() => expect(screen.getByTestId('bulk-creator')).toHaveAttribute('placeholder', 'Multiple values'));
      await edit();
      await waitFor(() => expect(screen.getByTestId('bulk-savebar')).toBeTruthy());
      act(() => { if (next === 'no selection') selectionStore.getState().clear(); else selectionStore.getState().setAll(['b']); });
      await waitFor(() => expect(bridge.callsOf('db_bulk_update_metadata')).toHaveLength(1));
      const call = bridge.callsOf('db_bulk_update_metadata')[0]!;
      expect(call.ids).toEqual(['a', 'b', 'c']);
      expect(call.fields).toEqual({ [field]: want });
      if (next === 'another selection') {
        await waitFor(() => expect(screen.getByTestId('bulk-count').textContent).toBe('1'));
        expect(screen.queryByTestId('bulk-savebar')).toBeNull();
      }
    });

  it.each<[string, string]>([['Tags', '["t9"]'], ['Notes', 'see #violet ']])('a tag created in %s after the selection changed lands on the items it was typed for', async (box, want) => {
    mount();
    await waitFor(() => expect(screen.getByTestId('bulk-creator')).toHaveAttribute('placeholder', 'Multiple values'));
    if (box === 'Tags') {
      const input = screen.getByRole('combobox', { name: 'Tags' });
      fireEvent.focus(input);
      fireEvent.change(input, { target: { value: 'violet' } });
      fireEvent.keyDown(input, { key: 'Enter' });
    } else {
      const notes = screen.getByRole('textbox', { name: 'Notes' });
      typeInto(notes, 'see #violet');
      fireEvent.keyDown(notes, { key: ' ', ctrlKey: true });
    }
    await waitFor(() => expect(creation.answer).not.toBeNull());
    act(() => { selectionStore.getState().setAll(['c']); });
    await waitFor(() => expect(bridge.callsOf('db_get_bulk_field_states').at(-1)).toEqual({ ids: ['c'] }));
    await act(async () => { creation.answer!(tag('t9', 'violet')); });
    const field = box === 'Tags' ? 'contentTags' : 'notes';
    await waitFor(() => expect(bridge.callsOf('db_bulk_update_metadata').some((c) => (c.fields as Record<string, unknown>)[field] === want)).toBe(true));
    // Only ever to the first selection; the one shown now has nothing pending.
    for (const c of bridge.callsOf('db_bulk_update_metadata')) expect(c.ids).toEqual(['a', 'b', 'c']);
    expect(screen.queryByTestId('bulk-savebar')).toBeNull();
    expect(document.querySelector('[data-testid="bulk-editor"] [data-tag-id="t9"], [data-testid="bulk-editor"] .tag-editor__chip')).toBeNull();
  });

  it('a new selection shows none of the previous one\'s values, and takes no edit, until its own are read', async () => {
    act(() => { selectionStore.getState().setAll(['a']); });
    mount();
    await waitFor(() => expect(screen.getByTestId('bulk-creator')).toHaveProperty('value', 'Ann'));
    expect(screen.getByTestId('bulk-favourite').getAttribute('aria-label')).toBe('Unfavourite all');
    let answer: () => void = () => {};
    bridge.on('db_get_bulk_field_states', ({ ids }) => new Promise((r) => { answer = () => r(fieldStatesOf(library, ids as string[])); }));
    act(() => { selectionStore.getState().setAll(['c']); });
    await waitFor(() => expect(bridge.callsOf('db_get_bulk_field_states').at(-1)).toEqual({ ids: ['c'] }));
    expect(screen.getByTestId('bulk-creator')).toHaveProperty('value', '');
    expect(screen.getByTestId('bulk-creator')).toHaveProperty('disabled', true);
    expect(screen.getByTestId('bulk-favourite')).toHaveProperty('disabled', true);
    expect(screen.getByRole('combobox', { name: 'Tags' })).toHaveProperty('disabled', true);
    await act(async () => { answer(); });
    await waitFor(() => expect(screen.getByTestId('bulk-creator')).toHaveProperty('value', 'Bo'));
    expect(screen.getByTestId('bulk-favourite').getAttribute('aria-label')).toBe('Favourite all');
    expect(screen.getByTestId('bulk-creator')).toHaveProperty('disabled', false);
  });

  it('favourite on a mixed selection sets all; a save that fails keeps the edit for a retry and unlocks', async () => {
    mount();
    await waitFor(() => expect(screen.getByTestId('bulk-favourite').getAttribute('aria-label')).toBe('Mixed — click to favourite all'));
    fireEvent.click(screen.getByTestId('bulk-favourite'));
    expect(screen.getByTestId('bulk-favourite').getAttribute('aria-label')).toBe('Unfavourite all');
    fireEvent.change(screen.getByTestId('bulk-creator'), { target: { value: 'Cy' } });
    failSave = true;
    await act(async () => { fireEvent.click(saveButton()); });
    await waitFor(() => expect(vi.mocked(toast.error)).toHaveBeenCalledWith('Failed to save'));
    expect(selectionStore.getState().isLocked).toBe(false);
    expect(screen.getByTestId('bulk-creator')).toHaveProperty('value', 'Cy');
    failSave = false;
    await act(async () => { fireEvent.click(saveButton()); });
    await waitFor(() => expect(library.rows.get('c')!.creator).toBe('Cy'));
    expect(bridge.callsOf('db_bulk_update_metadata').at(-1)!.fields).toEqual({ favourite: true, creator: 'Cy' });
  });

  it('changing the tag mode drops tags typed in the previous one; Discard reads the states again', async () => {
    mount();
    await waitFor(() => expect(bridge.callsOf('db_get_bulk_field_states')).toHaveLength(1));
    await chooseTag('green');
    fireEvent.click(screen.getByRole('radio', { name: 'Remove' }));
    expect(screen.queryByTestId('bulk-savebar')).toBeNull();
    fireEvent.change(screen.getByTestId('bulk-description'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(bridge.callsOf('db_get_bulk_field_states')).toHaveLength(2));
    expect(screen.getByTestId('bulk-description')).toHaveProperty('value', '');
  });

  it('wipe auto tags: asks with the selected count, clears the expanded ids, says how many had any', async () => {
    serveAiReview(library);
    for (const id of ['a', 'c']) library.rows.set(id, { ...library.rows.get(id)!, inferredTags: '[{"t":"sky","c":0.9}]', inferredOcrText: 'EXIT' });
    mount();
    render(<OverlayHost />);
    const wipe = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Wipe auto tags' }));
      const ask = await screen.findByRole('alertdialog', { name: 'Wipe auto tags?' });
      await act(async () => { fireEvent.click(within(ask).getByRole('button', { name: 'Wipe auto tags' })); });
      return ask;
    };
    const ask = await wipe();
    expect(ask.textContent).toContain('generated for the 2 selected items, and drops them from search by meaning.');
    await waitFor(() => expect(vi.mocked(toast.success)).toHaveBeenCalledWith('Auto tags wiped from 2 items'));
    expect(bridge.callsOf('ai_clear_inferred')).toEqual([{ workspaceId: 'ws', entityIds: ['a', 'b', 'c'] }]);
    expect(library.rows.get('c')!.inferredOcrText).toBeNull();
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    await wipe();
    await waitFor(() => expect(vi.mocked(toast.success)).toHaveBeenCalledWith('No auto-tagged content to wipe'));
  });
});
