import { beforeEach, describe, expect, it } from 'vitest';
import { tagLookupStore } from '../../stores/tagLookupStore';
import type { Entity } from '../schema';
import { levenshtein, matchTagForWord, resolveSearchTags, type SearchFilter } from './searchTags';

const tag = (id: string, name: string): Entity => ({ id, kind: 'tag', name });
const TAGS = [
  tag('t-sunset', 'Sunset'), tag('t-sun', 'sun'), tag('t-cat', 'cat'), tag('t-catalog', 'catalogue'),
  tag('t-portrait', 'portrait'), tag('t-architecture', 'architecture'), tag('t-ai', 'ai'), tag('t-mood', 'mood'),
];

beforeEach(() => tagLookupStore.getState().setTags(TAGS));

describe('matching a word to a tag', () => {
  it.each<[string, string | null, string]>([
    ['sunse', 't-sunset', 'prefix of a name scores its extra length'],
    ['SUNSET', 't-sunset', 'exact, any case'],
    ['sun', 't-sun', 'exact beats a longer name starting with it'],
    ['suns', 't-sun', 'one letter past a name (1) beats a name two longer (2)'],
    ['sunst', 't-sun', 'two letters past a name (2) beats a near miss (11)'],
    ['cats', 't-cat', 'a word one letter past a name'],
    ['catalo', 't-catalog', 'prefix of the longer name (3) beats nothing closer'],
    ['catxyz', null, 'a word three letters past a name is skipped'],
    ['portriat', 't-portrait', 'a swap is distance 2, allowed for eight letters'],
    ['architectxyz', 't-architecture', 'distance 3 allowed above nine letters'],
    ['architecwxyz', null, 'distance 4 is not'],
    ['moon', 't-mood', 'distance 1 on a short name'],
    ['mxxd', null, 'distance 2 on a short name is too far'],
    ['ai', null, 'two letters never match, not even exactly'],
    ['aim', 't-ai', 'three letters starting with a short name'],
    ['zebra', null, 'nothing near'],
  ])('%s → %s (%s)', (word, expected, _why) => {
    expect(matchTagForWord(word, tagLookupStore.getState().tagsByName)?.id ?? null).toBe(expected);
  });

  it('prefers any prefix match to a near miss, and the first name on ties', () => {
    const map = new Map([['mast', tag('a', 'mast')], ['masts', tag('b', 'masts')], ['mist', tag('c', 'mist')]]);
    expect(matchTagForWord('mas', map)?.id).toBe('a');
    const tie = new Map([['bark', tag('x', 'bark')], ['park', tag('y', 'park')]]);
    expect(matchTagForWord('dark', tie)?.id).toBe('x');
  });

  it.each([['', '', 0], ['abc', '', 3], ['kitten', 'sitting', 3], ['flaw', 'lawn', 2], ['same', 'same', 0]])(
    'levenshtein(%j, %j) = %d', (a, b, d) => {
      expect(levenshtein(a, b)).toBe(d);
      expect(levenshtein(b, a)).toBe(d);
    },
  );
});

describe('resolveSearchTags', () => {
  it('finds sunset for sunst when sunset is the only near name', () => {
    tagLookupStore.getState().setTags([tag('t-sunset', 'sunset'), tag('t-cat', 'cat')]);
    expect(resolveSearchTags('sunst', []).freeTextTagIds).toEqual(['t-sunset']);
    expect(resolveSearchTags('su', []).freeTextTagIds).toEqual([]);
  });

  it.each([
    ['  sunset   cats sunset ', ['t-sunset', 't-cat', 't-sunset']],
    ['ai of', []],
    ['   ', []],
    ['', []],
  ])('free text %j gives %j', (query, ids) => {
    expect(resolveSearchTags(query, []).freeTextTagIds).toEqual(ids);
  });

  it('finds nothing while the lookup is empty', () => {
    tagLookupStore.getState().reset();
    expect(resolveSearchTags('sunset', []).freeTextTagIds).toEqual([]);
  });

  it('replaces tag names in tag filters by ids, case-blind, keeps the rest, and leaves the caller\'s filters alone', () => {
    const filters: SearchFilter[] = [
      { type: 'tags', mode: 'all', include: ['Sunset', 'unknown', 't-cat'], exclude: ['MOOD'] },
      { type: 'rating', operator: 'gte', value: 4 },
      { type: 'tags', mode: 'untagged' },
    ];
    const before = JSON.stringify(filters);
    const { filters: sent } = resolveSearchTags('no match here', filters);
    expect(sent).toEqual([
      { type: 'tags', mode: 'all', include: ['t-sunset', 'unknown', 't-cat'], exclude: ['t-mood'] },
      { type: 'rating', operator: 'gte', value: 4 },
      { type: 'tags', mode: 'untagged' },
    ]);
    expect(JSON.stringify(filters)).toBe(before);
    expect(sent[1]).toBe(filters[1]);
  });
});
