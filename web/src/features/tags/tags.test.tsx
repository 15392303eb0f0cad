import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Entity } from '../../libs/schema';
import { STORAGE_KEYS } from '../../stores/persisted';
import { TagEditor } from './TagEditor';
import { effectiveTagColors, tagColorOverrideStore } from './tagColors';
import {
  buildColorOverrides, buildTagMacros, canCreateTag, completeTags, matchMacros, readRecentTagIds, sanitizeTagName, saveRecentTagId,
  segmentsFromTagIdJson, segmentsFromText, segmentsToTagIdJson, segmentsToText, tagName, withParents, type ContentSegment, type TagMacro,
} from './tagNames';

const tag = (id: string, name: string, weight = 0): Entity => ({ id, kind: 'tag', name, weight } as Entity);
const names = (list: readonly Entity[]) => list.map(tagName);

describe('tag names', () => {
  it.each([
    ['Red Sky!', 'Red-Sky'],
    [' --a-- ', 'a'],
    ['abcdefghijklmnopqrstuvwxyz0123', 'abcdefghijklmnopqrstuvwxy'],
    ['@@@', ''],
    ['a.b,c;d:e/f\\g(h)i{j}k|l<m>n#o$p%q^r&s*t+u=v~w`x', 'abcdefghijklmnopqrstuvwx'],
    ['under_score [x]', 'under_score-[x]'],
  ])('%j sanitizes to %j', (raw, want) => {
    expect(sanitizeTagName(raw)).toBe(want);
  });

  it.each<[string, string, boolean, boolean]>([
    ['a new name', 'sky', true, true],
    ['an existing name in other case', 'DOG', true, false],
    ['nothing usable', '@@', true, false],
    ['empty', '', true, false],
    ['no creator', 'sky', false, false],
  ])('offers creation: %s', (_n, query, creates, want) => {
    expect(canCreateTag(query, [tag('1', 'dog')], creates)).toBe(want);
  });
});

describe('completion and macros for a typed text', () => {
  const tags = [
    tag('d', 'dog', 0), tag('o', 'do', 1), tag('u', 'undone', 9), tag('e', 'doe', 5), tag('c', 'cat'), tag('s', 'sky'),
    tag('r', 'red-sky-at'), tag('x', 'und-x'), tag('a', 'animal'), tag('p', 'puppy'),
  ];
  const byId = new Map(tags.map((t) => [t.id, t]));
  const m = (type: TagMacro['type'], label: string, tagIds: string[], description = ''): TagMacro => ({ type, label, description, tagIds, sourceId: label });
  const macros = [m('group', 'Pets', ['d', 'p']), m('group', 'dogs', ['d']), m('link', 'dog', ['d', 'p', 'a', 's']), m('group', 'Misc', ['s'], 'has a dog'), m('group', 'None', ['s'])];

  // query, ranked tags, suggestion, ghost, macros best first
  it.each<[string, string[], string | null, string, string[]]>([
    ['do', ['do', 'doe', 'dog', 'undone'], 'do', '', ['dogs', 'dog', 'Pets', 'Misc']],
    ['DO', ['do', 'doe', 'dog', 'undone'], 'do', '', ['dogs', 'dog', 'Pets', 'Misc']],
    ['dog', ['dog'], 'dog', '', ['dog', 'dogs', 'Pets', 'Misc']],
    ['ca', ['cat'], 'cat', 't', []],
    ['sky', ['sky', 'red-sky-at'], 'sky', '', ['Misc', 'None', 'dog']],
    ['red sky', ['red-sky-at'], 'red-sky-at', '-at', []],
    ['und-', ['und-x', 'undone'], 'und-x', 'x', []],
    ['pets', [], null, '', ['Pets']],
    ['zz', [], null, '', []],
    ['', names(tags), null, '', macros.map((x) => x.label)],
  ])('%j', (query, listed, suggestion, ghost, matched) => {
    const found = completeTags(query, tags);
    expect(names(found.tags)).toEqual(listed);
    expect(found.suggestion ? tagName(found.suggestion) : null).toBe(suggestion);
    expect(found.ghost).toBe(ghost);
    expect(matchMacros(query, macros, byId).map((x) => x.label)).toEqual(matched);
  });
});

describe('names with spaces, as keywords read from files keep them', () => {
  const tags = [tag('l', 'light study'), tag('t', 'Tokyo 日本'), tag('s', 'sunset'), tag('s', 'sunset'), tag('h', 'high light')];

  // query, ranked tags, suggestion, ghost, creation offered
  it.each<[string, string[], string | null, string, boolean]>([
    ['light st', ['light study'], 'light study', 'udy', true],
    ['light-st', ['light study'], 'light study', 'udy', true],
    ['light study', ['light study'], 'light study', '', false],
    ['Light-Study', ['light study'], 'light study', '', false],
    ['tokyo 日', ['Tokyo 日本'], 'Tokyo 日本', '本', true],
    ['light', ['light study', 'high light'], 'light study', ' study', true],
    ['sun', ['sunset'], 'sunset', 'set', true],
    ['lights', [], null, '', true],
  ])('%j', (query, listed, suggestion, ghost, creates) => {
    const found = completeTags(query, tags);
    expect(names(found.tags)).toEqual(listed);
    expect(found.suggestion ? tagName(found.suggestion) : null).toBe(suggestion);
    expect(found.ghost).toBe(ghost);
    expect(canCreateTag(query, tags, true)).toBe(creates);
  });
});

describe('macros', () => {
  const tags = new Map([tag('a', 'animal'), tag('d', 'dog'), tag('p', 'puppy'), tag('s', 'sky')].map((t) => [t.id, t]));
  const hierarchy = { id: 'h1', kind: 'tagHierarchy', name: 'Beasts', customMetadata: JSON.stringify({ nodes: { a: null, d: 'a', p: 'd', x: 'p' }, childOrder: { root: ['a'] } }) } as Entity;

  it('builds hierarchy chains, groups and link sets over the tags that exist', () => {
    const group = { id: 'g1', kind: 'tagGroup', name: 'Outside', customMetadata: JSON.stringify(['s', 'gone']) } as Entity;
    const oneLeft = { id: 'l1', kind: 'tagLink', name: 'Pair', customMetadata: JSON.stringify(['s', 'gone']) } as Entity;
    const pair = { id: 'l2', kind: 'tagLink', name: 'Friends', customMetadata: JSON.stringify(['d', 'p']) } as Entity;
    const broken = { id: 'h2', kind: 'tagHierarchy', name: 'Bad', customMetadata: '{"nodes": [1]}' } as Entity;
    const loop = { id: 'h3', kind: 'tagHierarchy', name: 'Loop', customMetadata: JSON.stringify({ nodes: { a: 'd', d: 'a' } }) } as Entity;
    const macros = buildTagMacros([hierarchy, broken, loop], [group], [oneLeft, pair], tags);
    expect(macros.map((m) => [m.type, m.label, m.description, m.tagIds.join(',')])).toEqual([
      ['hierarchy', 'dog › animal', 'Beasts — 2 tags', 'd,a'],
      ['hierarchy', 'puppy › dog › animal', 'Beasts — 3 tags', 'p,d,a'],
      ['hierarchy', 'animal › dog', 'Loop — 2 tags', 'a,d'],
      ['hierarchy', 'dog › animal', 'Loop — 2 tags', 'd,a'],
      ['group', 'Outside', '1 tag', 's'],
      ['link', 'Friends', '2 tags', 'd,p'],
    ]);
  });

});

describe('recent tags', () => {
  beforeEach(() => localStorage.clear());

  it('keeps five ids, most recent first, and reads a broken record as none', () => {
    for (const id of ['a', 'b', 'c', 'd', 'e', 'f', 'b']) saveRecentTagId(id);
    expect(readRecentTagIds()).toEqual(['b', 'f', 'e', 'd', 'c']);
    localStorage.setItem(STORAGE_KEYS.recentTags, '{oops');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(readRecentTagIds()).toEqual([]);
    expect(warn.mock.calls.flat().join(' ')).toContain('[Tags] Failed to load recent tags');
  });
});

describe('the tag editor', () => {
  const all = [tag('1', 'dog', 0), tag('2', 'do', 1), tag('3', 'undone', 9), tag('4', 'sky')];
  beforeEach(() => localStorage.clear());

  function Harness({ start = [], onChange, onCreateTag }: { start?: Entity[]; onChange?: (s: ContentSegment[]) => void; onCreateTag?: (n: string) => Promise<Entity | null> }) {
    const [value, setValue] = useState<ContentSegment[]>(start.map((t) => ({ type: 'tag', tag: t })));
    return <TagEditor mode="tags-only" title="Include" placeholder="Type tag name..." tags={all} value={value} onCreateTag={onCreateTag}
      onChange={(v) => { setValue(v); onChange?.(v); }} />;
  }
  const field = () => screen.getByRole('combobox', { name: 'Include' });
  const chipNames = () => [...document.querySelectorAll('.tag-editor__box .tag-chip')].map((c) => c.textContent?.replace(/^# /, ''));

  it('Enter on "light st" takes the tag "light study", never creates "light-st"', () => {
    const onCreateTag = vi.fn(async (n: string) => tag('new', n));
    function Spaced() {
      const [value, setValue] = useState<ContentSegment[]>([]);
      return <TagEditor mode="tags-only" title="Include" tags={[tag('l', 'light study'), ...all]} value={value} onCreateTag={onCreateTag} onChange={setValue} />;
    }
    render(<Spaced />);
    act(() => field().focus());
    fireEvent.change(field(), { target: { value: 'light st' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(chipNames()).toEqual(['light study']);
    expect(onCreateTag).not.toHaveBeenCalled();
  });

  it('picking a child of a hierarchy applies its parents once', () => {
    const tags = [tag('a', 'animal'), tag('d', 'dog'), tag('s', 'shiba-inu'), tag('k', 'sky')];
    const byId = new Map(tags.map((t) => [t.id, t]));
    const macros = buildTagMacros([{ id: 'h', kind: 'tagHierarchy', name: 'Pets', customMetadata: JSON.stringify({ nodes: { a: null, d: 'a', s: 'd' } }) } as Entity], [], [], byId);
    expect(names(withParents(tags[2]!, macros, byId))).toEqual(['shiba-inu', 'dog', 'animal']);
    expect(names(withParents(tags[3]!, macros, byId))).toEqual(['sky']);
    function Tree() {
      const [value, setValue] = useState<ContentSegment[]>([{ type: 'tag', tag: tags[1]! }]);
      return <TagEditor mode="tags-only" title="Include" tags={tags} macros={macros} value={value} onChange={setValue} />;
    }
    render(<Tree />);
    act(() => field().focus());
    fireEvent.change(field(), { target: { value: 'shiba' } });
    fireEvent.click(screen.getAllByRole('option').find((o) => o.textContent?.includes('shiba-inu') && !o.textContent.includes('›'))!);
    expect(chipNames()).toEqual(['dog', 'shiba-inu', 'animal']);
  });

  it('accepts the suggestion with Enter or Tab, never twice, and keeps the list open', () => {
    render(<Harness />);
    act(() => field().focus());
    expect(screen.getByRole('listbox', { name: 'Tag suggestions' })).toBeInTheDocument();
    fireEvent.change(field(), { target: { value: 'un' } });
    expect(document.querySelector('.tag-editor__ghost')).toHaveTextContent('done');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(chipNames()).toEqual(['undone']);
    expect(field()).toHaveValue('');
    fireEvent.change(field(), { target: { value: 'sk' } });
    fireEvent.keyDown(field(), { key: 'Tab' });
    fireEvent.change(field(), { target: { value: 'sky' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(chipNames()).toEqual(['undone', 'sky']);
    expect(screen.getByRole('listbox', { name: 'Tag suggestions' })).toBeInTheDocument();
    fireEvent.keyDown(field(), { key: 'Enter' }); // empty query: nothing
    expect(chipNames()).toEqual(['undone', 'sky']);
  });

  it('takes keys for the n-th tag and recent tag, and Backspace removes the last chip', () => {
    saveRecentTagId('4');
    render(<Harness start={[all[0]!]} />);
    act(() => field().focus());
    expect(screen.getByRole('group', { name: 'Recent (Alt+#)' })).toHaveTextContent('1. sky');
    fireEvent.keyDown(field(), { key: '3', code: 'Digit3', ctrlKey: true });
    expect(chipNames()).toEqual(['dog', 'undone']);
    fireEvent.keyDown(field(), { key: '¡', code: 'Digit1', altKey: true });
    expect(chipNames()).toEqual(['dog', 'undone', 'sky']);
    expect(readRecentTagIds()).toEqual(['4', '3']);
    fireEvent.keyDown(field(), { key: 'Backspace' });
    expect(chipNames()).toEqual(['dog', 'undone']);
  });

  it('cuts typed text at 25 characters; Escape closes the list, then leaves the box', () => {
    render(<Harness />);
    act(() => field().focus());
    fireEvent.change(field(), { target: { value: 'x'.repeat(30) } });
    expect(field()).toHaveValue('x'.repeat(25));
    expect(screen.getByRole('option', { name: 'No tag found' })).toBeInTheDocument();
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(field()).toHaveValue('');
  });

  it('creates a tag once, only when asked for, and shows it as a chip', async () => {
    const made = tag('9', 'new-tag');
    const onCreateTag = vi.fn(async () => made);
    render(<Harness onCreateTag={onCreateTag} />);
    act(() => field().focus());
    fireEvent.change(field(), { target: { value: 'new tag' } });
    expect(screen.getByText('new')).toBeInTheDocument();
    fireEvent.keyDown(field(), { key: 'Enter' });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await screen.findByText('new-tag', { selector: '.tag-editor__box .tag-chip' });
    expect(onCreateTag).toHaveBeenCalledTimes(1);
    expect(onCreateTag).toHaveBeenCalledWith('new-tag');
  });
});

describe('stored forms and colour groups', () => {
  const dog = tag('d', 'dog');
  const sky = tag('s', 'sky');

  it('reads and writes tag id lists and notes text', () => {
    expect(segmentsFromTagIdJson('["s","gone","d"]', [dog, sky])).toEqual([{ type: 'tag', tag: sky }, { type: 'tag', tag: dog }]);
    expect(segmentsFromTagIdJson('{oops', [dog])).toEqual([]);
    expect(segmentsFromTagIdJson('', [dog])).toEqual([]);
    expect(segmentsToTagIdJson([{ type: 'text', value: 'x' }, { type: 'tag', tag: dog }])).toBe('["d"]');
    const notes = segmentsFromText('A #Dog and #cat, mail#dog', [dog, sky]);
    expect(notes).toEqual([{ type: 'text', value: 'A ' }, { type: 'tag', tag: dog }, { type: 'text', value: ' and #cat, mail' }, { type: 'tag', tag: dog }]);
    expect(segmentsToText(notes)).toBe('A #dog and #cat, mail#dog');
    expect(segmentsFromText('', [dog])).toEqual([]);
  });

  it('takes a tag\'s colours from the first colour group listing it', () => {
    const group = (id: string, bg: string, members: string[]) => ({ id, kind: 'tagColorGroup', name: id, backgroundColor: bg, textColor: '#fff', customMetadata: JSON.stringify(members) } as Entity);
    const first = buildColorOverrides([group('g1', '#111', ['d']), group('g2', '#222', ['d', 's'])], new Map());
    expect(first.get('d')?.backgroundColor).toBe('#111');
    expect(first.get('s')?.backgroundColor).toBe('#222');
    const again = buildColorOverrides([group('g1', '#111', ['d']), group('g2', '#333', ['s'])], first);
    expect(again.get('d')).toBe(first.get('d'));
    expect(again.get('s')?.backgroundColor).toBe('#333');
    act(() => tagColorOverrideStore.getState().syncOverrides([group('g1', '#111', ['d'])]));
    expect(effectiveTagColors({ ...dog, backgroundColor: '#999' } as Entity).backgroundColor).toBe('#111');
    expect(effectiveTagColors({ ...sky, backgroundColor: '#999' } as Entity).backgroundColor).toBe('#999');
    act(() => tagColorOverrideStore.getState().syncOverrides([]));
  });
});

describe('the tag editor with free text', () => {
  const all = [tag('1', 'dog', 0), tag('2', 'do', 1), tag('3', 'sky'), tag('4', '<img src=x onerror=alert(1)>')];
  beforeEach(() => localStorage.clear());

  function Harness({ start, onChange, onCreateTag }: { start: ContentSegment[]; onChange: (s: ContentSegment[]) => void; onCreateTag?: (n: string) => Promise<Entity | null> }) {
    const [value, setValue] = useState(start);
    return <TagEditor title="Notes" tags={all} value={value} onCreateTag={onCreateTag} onChange={(v) => { setValue(v); onChange(v); }} />;
  }
  const box = () => screen.getByRole('textbox', { name: 'Notes' });
  /** Types at the end of the box's last text node, as the browser would, then reports the input. */
  function typeAtEnd(text: string) {
    const el = box();
    const nodes = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE) as Text[];
    const node = nodes[nodes.length - 1]!;
    node.data += text;
    const range = document.createRange();
    range.setStart(node, node.data.length);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.input(el);
  }

  it('opens completion on a "#" after a space only, and Enter puts the chip and a space in', () => {
    const onChange = vi.fn();
    render(<Harness start={[]} onChange={onChange} />);
    act(() => box().focus());
    typeAtEnd('mail#do');
    expect(screen.queryByRole('listbox')).toBeNull();
    typeAtEnd(' #do');
    expect(screen.getByRole('listbox', { name: 'Tag suggestions' })).toBeInTheDocument();
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
    const last = onChange.mock.calls.at(-1)![0] as ContentSegment[];
    expect(segmentsToText(last)).toBe('mail#do #do ');
    expect(last[1]).toMatchObject({ type: 'tag', tag: { id: '2' } });
    expect(readRecentTagIds()).toEqual(['2']);
    // Backspace right after the chip's space first deletes text; at the chip it removes the chip.
    const chip = box().querySelector('[data-tag-id="2"]')!;
    const range = document.createRange();
    range.setStart(chip.nextSibling!, 0);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.keyDown(box(), { key: 'Backspace' });
    expect(segmentsToText(onChange.mock.calls.at(-1)![0] as ContentSegment[])).toBe('mail#do  ');
  });

  it.each([['while the box is open', false], ['after the box closed', true]])('a tag created %s is put in as a chip and reported', async (_when, closeFirst) => {
    let answer: (t: Entity) => void = () => {};
    const onChange = vi.fn();
    const { unmount } = render(<Harness start={[]} onChange={onChange} onCreateTag={() => new Promise((r) => { answer = r; })} />);
    act(() => box().focus());
    typeAtEnd('see #violet');
    fireEvent.keyDown(box(), { key: ' ', ctrlKey: true });
    if (closeFirst) unmount();
    await act(async () => { answer(tag('9', 'violet')); });
    const last = onChange.mock.calls.at(-1)![0] as ContentSegment[];
    expect(segmentsToText(last)).toBe('see #violet ');
    expect(last[1]).toMatchObject({ type: 'tag', tag: { id: '9' } });
  });

  it('shows tag names as text, never as markup', () => {
    render(<Harness start={[{ type: 'text', value: 'see ' }, { type: 'tag', tag: all[3]! }]} onChange={() => undefined} />);
    expect(box().querySelector('img')).toBeNull();
    expect(box().querySelector('[data-tag-id="4"]')!.textContent).toBe('# <img src=x onerror=alert(1)>');
  });

  it('Enter outside a query breaks the line, and the value keeps it', () => {
    const onChange = vi.fn();
    render(<Harness start={[{ type: 'text', value: 'ab' }]} onChange={onChange} />);
    act(() => box().focus());
    typeAtEnd('c');
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(segmentsToText(onChange.mock.calls.at(-1)![0] as ContentSegment[])).toBe('abc \n');
  });
});
