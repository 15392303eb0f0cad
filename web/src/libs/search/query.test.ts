import { describe, expect, it } from 'vitest';
import {
  completionsAt, describeSearchFilter, mergeSearchFilters, parseSearchQuery, PartialOperatorError, resolveSearchSort,
  searchOperatorRegistry, stripOperatorTokens, syntaxGuideLines, type SearchFilter, type SearchSort,
} from './query';

// Wednesday 2026-03-18, late in the UTC day.
const NOW = new Date('2026-03-18T23:30:00.000Z');
const U = '1B4E28BA-2FA1-11D2-883F-0016D3CCA427';
const u = U.toLowerCase();

type Outcome =
  | { filter: SearchFilter }
  | { sort: SearchSort }
  | { partial: string }
  | { invalid: true }
  | { text: true };

// Every operator of the registry: valid, negated, partial and invalid values.
const OPERATOR_CASES: Array<[string, Outcome]> = [
  ['type:image,folder', { filter: { type: 'fileType', values: ['image', 'directory'] } }],
  ['type:IMAGE,gif', { filter: { type: 'fileType', values: ['image'] } }],
  ['-type:image', { text: true }],
  ['type:', { partial: 'image, video, canvas, document, directory' }],
  ['type:gif', { invalid: true }],
  ['tag:Landscape', { filter: { type: 'tags', include: ['Landscape'], exclude: [] } }],
  ['tag:ALL:a,,b', { filter: { type: 'tags', mode: 'all', include: ['a', 'b'], exclude: [] } }],
  ['tag:"digital art"', { filter: { type: 'tags', include: ['digital art'], exclude: [] } }],
  ['-tag:nsfw,gore', { filter: { type: 'tags', include: [], exclude: ['nsfw', 'gore'] } }],
  ['-tag:all:a', { filter: { type: 'tags', include: [], exclude: ['all:a'] } }],
  ['tag:', { partial: 'tag name' }],
  ['tag:none:', { partial: 'tag name after mode' }],
  ['tag:,,', { partial: 'tag name' }],
  ['rating:>4', { filter: { type: 'rating', operator: 'gte', value: 4 } }],
  ['rating:<=2', { filter: { type: 'rating', operator: 'lte', value: 2 } }],
  ['rating:5', { filter: { type: 'rating', operator: 'eq', value: 5 } }],
  ['-rating:3', { text: true }],
  ['rating:', { partial: '>=3, =5, 4' }],
  ['rating:9', { invalid: true }],
  ['rating:>=0', { invalid: true }],
  ['rating:four', { invalid: true }],
  ['is:fav', { filter: { type: 'favourite', value: true } }],
  ['-is:favorite', { filter: { type: 'favourite', value: false } }],
  ['is:untagged', { filter: { type: 'tags', mode: 'untagged', include: [], exclude: [] } }],
  ['-is:untagged', { invalid: true }],
  ['is:nsfw', { filter: { type: 'isNSFW', value: true } }],
  ['is:safe', { filter: { type: 'isNSFW', value: false } }],
  ['-is:safe', { filter: { type: 'isNSFW', value: true } }],
  ['-is:dup', { filter: { type: 'duplicate', value: false } }],
  ['is:', { partial: 'favourite, fav, untagged, nsfw, safe, duplicate' }],
  ['is:shiny', { invalid: true }],
  ['has:desc', { filter: { type: 'hasDescription', value: true } }],
  ['has:notes', { filter: { type: 'hasNotes', value: true } }],
  ['-has:notes', { text: true }],
  ['has:', { partial: 'description, notes' }],
  ['has:tags', { invalid: true }],
  ['no:description', { filter: { type: 'hasDescription', value: false } }],
  ['no:note', { filter: { type: 'hasNotes', value: false } }],
  ['no:', { partial: 'description, notes' }],
  ['no:x', { invalid: true }],
  ['label:red,Blue,mauve', { filter: { type: 'colorLabel', values: ['red', 'blue'] } }],
  ['-label:red', { text: true }],
  ['label:', { partial: 'red, orange, amber, yellow, lime, green, emerald, teal, cyan, blue, indigo, purple, fuchsia, pink, brown, gray, white, black' }],
  ['label:mauve', { invalid: true }],
  ['added:2026-01-05..2026-02-01', { filter: { type: 'dateAdded', from: '2026-01-05', to: '2026-02-01' } }],
  ['added:<2026-01-01', { filter: { type: 'dateAdded', from: null, to: '2026-01-01' } }],
  ['added:>=2026-01-01', { filter: { type: 'dateAdded', from: '2026-01-01', to: null } }],
  ['added:2026-01-01', { filter: { type: 'dateAdded', from: '2026-01-01', to: '2026-01-01' } }],
  ['added:today', { filter: { type: 'dateAdded', from: '2026-03-18', to: '2026-03-18' } }],
  ['added:ThisWeek', { filter: { type: 'dateAdded', from: '2026-03-16', to: '2026-03-18' } }],
  ['-added:today', { text: true }],
  ['added:', { partial: 'today, thisweek, thismonth, >date, date..date' }],
  ['added:2026-01..2026-03', { invalid: true }],
  ['added:2026-02-30', { invalid: true }],
  ['modified:thismonth', { filter: { type: 'dateModified', from: '2026-03-01', to: '2026-03-18' } }],
  ['modified:', { partial: 'today, thisweek, thismonth, >date, date..date' }],
  ['modified:yesterday', { invalid: true }],
  ['source:"Art Station"', { filter: { type: 'source', value: 'Art Station' } }],
  ['-source:x', { text: true }],
  ['source:', { partial: 'source name' }],
  ['creator:John', { filter: { type: 'creator', value: 'John' } }],
  ['creator:', { partial: 'creator name' }],
  ['color:#FFF', { filter: { type: 'color', hex: '#ffffff' } }],
  ['color:3B82F6', { filter: { type: 'color', hex: '#3b82f6' } }],
  ['-color:#fff', { text: true }],
  ['color:', { partial: '#hex color' }],
  ['color:#ggg', { invalid: true }],
  ['color:#', { invalid: true }],
  ['in:/References', { filter: { type: 'location', path: '/References' } }],
  ['in:"My Folder"', { filter: { type: 'location', path: 'My Folder' } }],
  ['in:', { partial: 'folder path' }],
  ['derived:crop', { filter: { type: 'derived' } }],
  ['derived:', { partial: 'any, crop' }],
  ['derived:no', { invalid: true }],
  ['grouped:yes', { filter: { type: 'link', mode: 'has', kind: 'member-of' } }],
  ['grouped:0', { filter: { type: 'link', mode: 'none', kind: 'member-of' } }],
  ['grouped:', { partial: 'true, false' }],
  ['grouped:maybe', { invalid: true }],
  [`group:${U}`, { filter: { type: 'link', mode: 'exact-container', kind: 'member-of', containerId: u } }],
  ['group:', { partial: 'container UUID' }],
  ['group:1234', { invalid: true }],
  ['linked:true', { filter: { type: 'link', mode: 'has', kind: '', kindExclude: 'member-of' } }],
  ['linked:no', { filter: { type: 'link', mode: 'none', kind: '', kindExclude: 'member-of' } }],
  ['linked:', { partial: 'true, false' }],
  ['linked:x', { invalid: true }],
  [`linked-to:${U}`, { filter: { type: 'link', mode: 'exact-container', kind: 'cross-ref', containerId: u } }],
  ['linked-to:', { partial: 'entity UUID' }],
  ['linked-to:abc', { invalid: true }],
  ['sort:name', { sort: { field: 'name', direction: 'asc' } }],
  ['sort:rating', { sort: { field: 'rating', direction: 'desc' } }],
  ['sort:added-asc', { sort: { field: 'createdAt', direction: 'asc' } }],
  ['sort:color', { sort: { field: 'colorMatch', direction: 'asc' } }],
  ['-sort:name', { text: true }],
  ['sort:', { partial: 'name, rating, added, modified, relevance, color' }],
  ['sort:size', { invalid: true }],
  ['foo:bar', { text: true }],
  ['https://example.com/a', { text: true }],
];

describe('the operator registry', () => {
  it.each(OPERATOR_CASES)('%s', (text, outcome) => {
    const p = parseSearchQuery(text, NOW);
    if ('filter' in outcome) {
      expect(p.filters).toEqual([outcome.filter]);
      expect(p.query).toBe('');
      expect(p.hasErrors).toBe(false);
    } else if ('sort' in outcome) {
      expect(p.sortOverride).toEqual(outcome.sort);
      expect(p.filters).toEqual([]);
    } else if ('partial' in outcome) {
      expect(p.partials.map((t) => t.validation)).toEqual([{ status: 'partial', hint: outcome.partial }]);
      expect(p.query).toBe('');
      expect(p.filters).toEqual([]);
    } else if ('invalid' in outcome) {
      const keyword = text.replace(/^-/, '').split(':')[0]!;
      expect(p.errors.map((t) => t.validation)).toEqual([{ status: 'invalid', reason: `Invalid value for ${keyword}:` }]);
      expect(p.query).toBe(text);
      expect(p.filters).toEqual([]);
    } else {
      expect(p.hasOperators).toBe(false);
      expect(p.query).toBe(text);
    }
  });

  it('covers every keyword in the table above', () => {
    const seen = new Set(OPERATOR_CASES.map(([t]) => t.replace(/^-/, '').split(':')[0]!.toLowerCase()));
    for (const k of searchOperatorRegistry.keywords()) expect(seen.has(k), k).toBe(true);
  });

  it('looks keywords up case-blind and offers completions only for its own', () => {
    expect(searchOperatorRegistry.lookup('TAG')?.keyword).toBe('tag');
    expect(searchOperatorRegistry.getCompletions('rating')).toEqual(['>=3', '=5', '>=4', '<=2', '1', '2', '3', '4', '5']);
    expect(searchOperatorRegistry.getCompletions('nope')).toEqual([]);
    expect(searchOperatorRegistry.getAll().filter((o) => !o.isFilter).map((o) => o.keyword)).toEqual(['sort']);
    const e = new PartialOperatorError('tag name');
    expect([e.name, e.message, e.hint]).toEqual(['PartialOperatorError', 'Partial operator: tag name', 'tag name']);
  });
});

describe('parseSearchQuery', () => {
  it('parses blank text to nothing', () => {
    expect(parseSearchQuery('  \t ')).toMatchObject({ tokens: [], filters: [], query: '', sortOverride: null, hasOperators: false, hasErrors: false });
  });

  it.each<[string, { query: string; filters: SearchFilter[]; sort?: SearchSort | null }]>([
    ['sunset -tag:nsfw rating:>4 sort:name', {
      query: 'sunset',
      filters: [{ type: 'rating', operator: 'gte', value: 4 }, { type: 'tags', include: [], exclude: ['nsfw'] }],
      sort: { field: 'name', direction: 'asc' },
    }],
    ['tag:all:a,b tag:c -tag:a', { query: '', filters: [{ type: 'tags', mode: 'all', include: ['b', 'c'], exclude: ['a'] }] }],
    ['type:image type:canvas,folder', { query: '', filters: [{ type: 'fileType', values: ['image', 'canvas', 'directory'] }] }],
    ['is:untagged tag:x', { query: '', filters: [{ type: 'tags', mode: 'untagged', include: [], exclude: [] }] }],
    ['rating:2 sky rating:4', { query: 'sky', filters: [{ type: 'rating', operator: 'eq', value: 4 }] }],
    ['sort:name sort:rating-asc', { query: '', filters: [], sort: { field: 'rating', direction: 'asc' } }],
    ['tag: landscape', { query: '', filters: [{ type: 'tags', include: ['landscape'], exclude: [] }] }],
    ['tag:  landscape', { query: 'landscape', filters: [] }],
    ['in:"My Folder and more', { query: '', filters: [{ type: 'location', path: '"My Folder and more' }] }],
    ['"red car" -blue', { query: 'red car -blue', filters: [] }],
    ['- dash', { query: '- dash', filters: [] }],
    ['label:red tag:a label:blue,red', {
      query: '', filters: [{ type: 'colorLabel', values: ['red', 'blue'] }, { type: 'tags', include: ['a'], exclude: [] }],
    }],
  ])('%s', (text, want) => {
    const p = parseSearchQuery(text, NOW);
    expect(p.query).toBe(want.query);
    expect(p.filters).toEqual(want.filters);
    if (want.sort !== undefined) expect(p.sortOverride).toEqual(want.sort);
  });

  it('keeps offsets and the typed text of each token', () => {
    const text = 'a  -tag:"x y" b';
    const p = parseSearchQuery(text, NOW);
    expect(p.tokens.map((t) => [t.type, t.start, t.end, t.raw])).toEqual([
      ['text', 0, 1, 'a'], ['operator', 3, 13, '-tag:"x y"'], ['text', 14, 15, 'b'],
    ]);
    expect(p.tokens[1]).toMatchObject({ keyword: 'tag', rawValue: '"x y"', negated: true });
  });
});

describe('mergeSearchFilters', () => {
  const rating = (operator: 'gte' | 'eq' | 'lte', value: number): SearchFilter => ({ type: 'rating', operator, value });
  it.each<[string, SearchFilter[], SearchFilter[], SearchFilter[]]>([
    ['no chips: the typed ones', [rating('eq', 5)], [], [rating('eq', 5)]],
    ['nothing typed: the chips', [], [rating('lte', 2)], [rating('lte', 2)]],
    ['the chip wins', [rating('eq', 5)], [rating('lte', 2)], [rating('lte', 2)]],
    ['file types united, chip first', [{ type: 'fileType', values: ['canvas'] }], [{ type: 'fileType', values: ['image'] }], [{ type: 'fileType', values: ['image', 'canvas'] }]],
    ['labels united', [{ type: 'colorLabel', values: ['red', 'blue'] }], [{ type: 'colorLabel', values: ['blue'] }], [{ type: 'colorLabel', values: ['blue', 'red'] }]],
    ['tags: chip mode, union minus excludes',
      [{ type: 'tags', mode: 'any', include: ['b', 'c'], exclude: ['d'] }],
      [{ type: 'tags', mode: 'all', include: ['a', 'd'], exclude: [] }],
      [{ type: 'tags', mode: 'all', include: ['a', 'b', 'c'], exclude: ['d'] }]],
    ['typed types without a chip appended', [{ type: 'derived' }, rating('eq', 1)], [rating('gte', 3)], [rating('gte', 3), { type: 'derived' }]],
  ])('%s', (_name, typed, chips, want) => {
    expect(mergeSearchFilters(typed, chips)).toEqual(want);
  });
});

describe('resolveSearchSort', () => {
  const name: SearchSort = { field: 'name', direction: 'asc' };
  const relevance: SearchSort = { field: 'relevance', direction: 'desc' };
  it.each<[string, SearchSort | null, SearchSort | null, boolean, boolean, SearchSort]>([
    ['override first', name, { field: 'rating', direction: 'desc' }, true, true, name],
    ['then the user sort', null, name, false, true, name],
    ['colour match by default with a colour', null, null, true, true, { field: 'colorMatch', direction: 'asc' }],
    ['relevance with free text', null, null, true, false, relevance],
    ['newest first otherwise', null, null, false, false, { field: 'createdAt', direction: 'desc' }],
    ['relevance without free text is newest first', relevance, null, false, false, { field: 'createdAt', direction: 'desc' }],
  ])('%s', (_n, override, user, hasQuery, hasColor, want) => {
    expect(resolveSearchSort(override, user, hasQuery, hasColor)).toEqual(want);
  });
});

describe('stripOperatorTokens', () => {
  it.each<[string, SearchFilter['type'], string]>([
    ['sky rating:5  blue', 'rating', 'sky blue'],
    ['rating:5 rating:2', 'rating', ''],
    ['is:untagged tag:x sea', 'tags', 'sea'],
    ['rating:9 sea', 'rating', 'rating:9 sea'],
    ['type:image sea', 'rating', 'type:image sea'],
  ])('%s without %s', (text, type, want) => {
    expect(stripOperatorTokens(text, parseSearchQuery(text, NOW), type)).toBe(want);
  });
});

describe('describeSearchFilter', () => {
  it.each<[SearchFilter, string]>([
    [{ type: 'fileType', values: ['image', 'directory'] }, 'Type: image, folder'],
    [{ type: 'tags', mode: 'untagged', include: [], exclude: [] }, 'Untagged'],
    [{ type: 'tags', include: ['a'], exclude: [] }, 'Tags: any of 1 tag'],
    [{ type: 'tags', mode: 'exact', include: ['a', 'b'], exclude: ['c'] }, 'Tags: exactly 2 tags, excl. 1'],
    [{ type: 'tags', include: [], exclude: [] }, 'Tags'],
    [{ type: 'rating', operator: 'lte', value: 2 }, 'Rating <= 2'],
    [{ type: 'favourite', value: false }, 'Not favourite'],
    [{ type: 'colorLabel', values: ['red', 'blue'] }, 'Color: red, blue'],
    [{ type: 'dateAdded', from: '2026-01-01', to: null }, 'Added: 2026-01-01 – any'],
    [{ type: 'dateModified', from: null, to: '2026-01-01' }, 'Modified: any – 2026-01-01'],
    [{ type: 'hasNotes', value: false }, 'No notes'],
    [{ type: 'location', path: '/Refs' }, 'In: /Refs'],
    [{ type: 'color', hex: '#ff0000' }, 'Image Color: #ff0000'],
    [{ type: 'isNSFW', value: false }, 'Not NSFW'],
    [{ type: 'duplicate', value: true }, 'Duplicates'],
    [{ type: 'link', mode: 'has', kind: 'member-of' }, 'Grouped'],
    [{ type: 'link', mode: 'exact-container', kind: 'member-of', containerId: u }, 'Group: 1b4e28ba...'],
    [{ type: 'link', mode: 'exact-container', kind: 'member-of' }, 'Group'],
    [{ type: 'link', mode: 'none', kind: '', kindExclude: 'member-of' }, 'Not linked'],
    [{ type: 'link', mode: 'exact-container', kind: 'cross-ref', containerId: 'abc' }, 'Linked to: abc'],
    [{ type: 'link', mode: 'has', kind: '' }, 'Has link'],
  ])('%j', (filter, label) => {
    expect(describeSearchFilter(filter)).toBe(label);
  });
});

describe('the syntax guide', () => {
  it('shows one line per operator, every example parsing without errors', () => {
    const lines = syntaxGuideLines();
    expect(lines.map((l) => l.keyword)).toEqual(searchOperatorRegistry.keywords().map((k) => k + ':'));
    expect(lines.find((l) => l.keyword === 'derived:')?.syntax).toBe('derived:any');
    expect(lines.find((l) => l.keyword === 'group:')?.syntax).toBe('group:value');
    // The date examples are full dates: each one parses as a date filter.
    for (const example of lines.find((l) => l.keyword === 'added:')!.syntax.split(/\s+/)) {
      expect(parseSearchQuery(example, NOW).hasErrors, example).toBe(false);
      expect(parseSearchQuery(example, NOW).filters[0]?.type, example).toBe('dateAdded');
    }
    for (const line of lines) {
      if (line.syntax.endsWith(':value')) continue;
      expect(parseSearchQuery(line.syntax, NOW).hasErrors, line.syntax).toBe(false);
    }
  });
});

describe('completionsAt', () => {
  it('offers keywords, then values', () => {
    expect(completionsAt('sky ra', 6).items.map((c) => c.insert)).toEqual(['rating:']);
    expect(completionsAt('-t', 2).items.map((c) => c.insert)).toEqual(['-tag:']);
    const values = completionsAt('is:f', 4);
    expect([values.start, values.end]).toEqual([0, 4]);
    expect(values.items.map((c) => c.insert)).toEqual(['is:favourite ', 'is:fav ']);
    expect(completionsAt('sky', 3).items).toEqual([]);
  });
});
