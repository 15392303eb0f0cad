import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Entity } from '../../libs/schema';
import { hasSuggestions, InferredSuggestions, suggestionLists, type InferredSuggestionsProps } from './InferredSuggestions';

vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const TAGS = JSON.stringify([{ t: 'Sunset', c: 0.914, s: ['tagger'] }, { t: 'beach', c: 0.4 }, { t: 'dog', c: 0.7 }, { c: 1 }]);
const item = (extra: Partial<Entity> = {}): Entity => ({ id: 'i', kind: 'file', inferredTags: TAGS, inferredTagsText: ' sunset \n\nbeach', ...extra });

describe('suggestion lists', () => {
  it.each<[string, Partial<Entity>, string[], string[]]>([
    ['searchable lines trimmed, hidden = the rest, without case', {}, ['sunset', 'beach'], ['dog']],
    ['nothing searchable', { inferredTagsText: null }, [], ['Sunset', 'beach', 'dog']],
    ['a searchable name the tagger never suggested', { inferredTagsText: 'kite' }, ['kite'], ['Sunset', 'beach', 'dog']],
    ['unreadable tags', { inferredTags: '{oops', inferredTagsText: 'a' }, ['a'], []],
  ])('%s', (_, extra, searchable, hidden) => {
    const l = suggestionLists(item(extra));
    expect([l.searchable, l.hidden]).toEqual([searchable, hidden]);
  });
});

function mount(extra: Partial<Entity> = {}, applied: string[] = []) {
  const cb = {
    onUseDescription: vi.fn(), onApplyTag: vi.fn(), onPromoteToSearchable: vi.fn(), onDemote: vi.fn(),
    onDeleteInferred: vi.fn(), onSaveOcrText: vi.fn(), onWipeAll: vi.fn(),
  } satisfies Omit<InferredSuggestionsProps, 'entity' | 'appliedTagNames'>;
  const view = render(<InferredSuggestions entity={item(extra)} appliedTagNames={new Set(applied)} {...cb} />);
  return { cb, view };
}
const group = (id: string) => within(document.querySelector(`[data-group="${id}"]`) as HTMLElement);

describe('suggested description', () => {
  it.each<[string, Partial<Entity>, boolean]>([
    ['a folder\'s summary', { kind: 'directory' }, true],
    ['a canvas\'s summary', { fileType: 'canvas' }, true],
    ['an image\'s caption (no captions model in this build)', { fileType: 'image' }, false],
  ])('%s', (_, extra, shown) => {
    const { cb } = mount({ inferredTags: null, inferredTagsText: null, inferredDescription: ' Studies of hands. ', ...extra });
    expect(hasSuggestions(item({ inferredTags: null, inferredTagsText: null, inferredDescription: 'Studies of hands.', ...extra }))).toBe(shown);
    if (!shown) { expect(screen.queryByTestId('inferred-suggestions')).toBeNull(); return; }
    expect(group('description').getByText('Studies of hands.')).toBeTruthy();
    fireEvent.click(group('description').getByRole('button', { name: 'Use as description' }));
    expect(cb.onUseDescription).toHaveBeenCalledWith('Studies of hands.');
  });
});

describe('suggestion chips', () => {
  it('outside edit mode: confidence as a whole percentage, "Already a tag", nothing clickable', () => {
    mount({}, ['beach']);
    expect(screen.getByTitle('91%').textContent).toBe('sunset');
    expect(screen.getByTitle('Already a tag').textContent).toBe('beach');
    expect(screen.getByTitle('70%').textContent).toBe('dog');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Edit']);
  });

  it('edit mode: a click promotes one step, the arrow demotes, × deletes; a real tag only offers ×', () => {
    const { cb } = mount({}, ['beach']);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(screen.getByText(/^Click a tag to promote it: hidden becomes searchable/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
    fireEvent.click(screen.getByTitle('Promote to a real tag'));
    expect(cb.onApplyTag).toHaveBeenCalledWith('sunset');
    fireEvent.click(group('hidden').getByTitle('Make searchable'));
    expect(cb.onPromoteToSearchable).toHaveBeenCalledWith('dog');
    // beach is already a tag: not clickable, no demote, still deletable.
    expect(screen.getByTitle('Already a tag').tagName).toBe('SPAN');
    expect(group('searchable').getAllByRole('button', { name: 'Hide from search' })).toHaveLength(1);
    fireEvent.click(group('searchable').getByRole('button', { name: 'Hide from search' }));
    expect(cb.onDemote).toHaveBeenCalledWith('sunset');
    expect(screen.getAllByRole('button', { name: 'Delete suggestion' })).toHaveLength(3);
    fireEvent.click(group('hidden').getByRole('button', { name: 'Delete suggestion' }));
    expect(cb.onDeleteInferred).toHaveBeenCalledWith('dog');
    fireEvent.click(group('searchable').getByRole('button', { name: 'Wipe all' }));
    expect(cb.onWipeAll).toHaveBeenCalledTimes(1);
    expect(cb.onApplyTag).toHaveBeenCalledTimes(1);
  });

  it('renders nothing without suggestions or text; text alone has no Edit toggle for chips', () => {
    const { view } = mount({ inferredTags: null, inferredTagsText: null });
    expect(view.container.innerHTML).toBe('');
    view.unmount();
    mount({ inferredTags: null, inferredTagsText: null, inferredOcrText: 'EXIT' });
    expect(screen.getByText('Text in image')).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Copy', 'Edit']);
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
  });

  it('recognised text: saved trimmed on leaving, null when emptied, not when unchanged or after Escape', () => {
    const { cb } = mount({ inferredOcrText: 'EXIT' });
    const edit = () => { fireEvent.click(group('ocr').getByRole('button', { name: 'Edit recognized text' })); return screen.getByRole('textbox', { name: 'Recognized text' }); };
    fireEvent.blur(edit());
    expect(cb.onSaveOcrText).not.toHaveBeenCalled();
    let box = edit();
    fireEvent.change(box, { target: { value: '  EXIT 12 ' } });
    fireEvent.blur(box);
    expect(cb.onSaveOcrText).toHaveBeenLastCalledWith('EXIT 12');
    box = edit();
    fireEvent.change(box, { target: { value: '   ' } });
    fireEvent.blur(box);
    expect(cb.onSaveOcrText).toHaveBeenLastCalledWith(null);
    box = edit();
    fireEvent.change(box, { target: { value: 'typo' } });
    fireEvent.keyDown(box, { key: 'Escape' });
    fireEvent.blur(box);
    expect(cb.onSaveOcrText).toHaveBeenCalledTimes(2);
  });
});
