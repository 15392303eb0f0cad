import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Entity } from '../../libs/schema';
import { STORAGE_KEYS } from '../../stores/persisted';
import { TagEditor } from './TagEditor';
import {
  buildTagMacros, canCreateTag, completeTags, matchMacros, readRecentTagIds, sanitizeTagName, saveRecentTagId, tagName,
  type ContentSegment, type TagMacro,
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

  it('ranks prefix matches by length then weight, then the others by weight', () => {
    const tags = [tag('1', 'dog', 0), tag('2', 'do', 1), tag('3', 'undone', 9), tag('4', 'doe', 5), tag('5', 'cat')];
    const found = completeTags('do', tags);
    expect(names(found.tags)).toEqual(['do', 'doe', 'dog', 'undone']);
    expect(found.suggestion?.id).toBe('2');
    expect(found.ghost).toBe('');
    expect(completeTags('DO', tags).suggestion?.id).toBe('2');
    expect(completeTags('ca', tags).ghost).toBe('t');
    expect(completeTags('und-', [tag('6', 'und-x')]).ghost).toBe('x');
    expect(completeTags('red sky', [tag('7', 'red-sky-at')]).ghost).toBe('-at');
    expect(names(completeTags('', tags).tags)).toEqual(names(tags));
    expect(completeTags('zz', tags)).toEqual({ tags: [], suggestion: null, ghost: '' });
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

  it('scores a typed text against labels, tag names and descriptions', () => {
    const m = (type: TagMacro['type'], label: string, tagIds: string[], description = ''): TagMacro => ({ type, label, description, tagIds, sourceId: label });
    const list = [m('group', 'Pets', ['d', 'p']), m('group', 'dogs', ['d']), m('link', 'dog', ['d', 'p', 'a', 's']), m('group', 'Misc', ['s'], 'has a dog'), m('group', 'None', ['s'])];
    expect(matchMacros('dog', list, tags).map((x) => x.label)).toEqual(['dog', 'dogs', 'Pets', 'Misc']);
    expect(matchMacros('', list, tags)).toEqual(list);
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
