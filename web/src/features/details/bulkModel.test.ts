import { beforeEach, describe, expect, it } from 'vitest';
import { containerEntryStore } from '../../stores/groupStores';
import { deriveFieldStates, expandSelection, mergeTagIdLists, saveRequest, toggleNext, toggleShown, type BulkField, type ContentTagsMode } from './bulkModel';
import { countPresetFields, presetDirty, presetSummary, readPreset, withPresetField } from './presetModel';

describe('mergeTagIdLists', () => {
  it.each<[unknown, unknown, ContentTagsMode, string]>([
    ['["a","b"]', '["c"]', 'replace', '["c"]'],
    ['["a"]', 42, 'replace', '[]'],
    ['["a","b"]', '["b","c","c"]', 'add', '["a","b","c"]'],
    ['not json', '["x"]', 'add', '["x"]'],
    ['{"a":1}', '["x"]', 'add', '["x"]'],
    ['["a",3,"b"]', '["b"]', 'remove', '["a"]'],
    ['["a"]', 'garbage', 'remove', '["a"]'],
    [null, null, 'add', '[]'],
  ])('%j with %j in %s gives %s', (existing, incoming, mode, want) => {
    expect(mergeTagIdLists(existing, incoming, mode)).toBe(want);
  });
});

describe('field states', () => {
  it('a field left out or sent without a value is common null; mixed stays mixed', () => {
    const s = deriveFieldStates({ rating: { type: 'common', value: 3 }, creator: { type: 'mixed' }, notes: { type: 'common' }, junk: 1 });
    expect(s.rating).toEqual({ type: 'common', value: 3 });
    expect(s.creator).toEqual({ type: 'mixed' });
    expect(s.notes).toEqual({ type: 'common', value: null });
    expect(s.description).toEqual({ type: 'common', value: null });
    expect(Object.keys(deriveFieldStates(null))).toHaveLength(11);
  });
});

describe('quick toggles', () => {
  it.each<[string, Parameters<typeof toggleShown>, true | null]>([
    ['mixed sets all', [{ type: 'mixed' }, undefined, false], true],
    ['set clears all', [{ type: 'common', value: 1 }, undefined, false], null],
    ['clear sets all', [{ type: 'common', value: null }, undefined, false], true],
    ['false sets all', [{ type: 'common', value: false }, undefined, false], true],
    ['a touched set value wins over mixed', [{ type: 'mixed' }, true, true], null],
  ])('%s', (_n, args, want) => {
    expect(toggleNext(toggleShown(...args))).toBe(want);
  });
});

describe('save request', () => {
  const touched = (...f: BulkField[]) => new Set<BulkField>(f);
  it.each<[string, Parameters<typeof saveRequest>, ReturnType<typeof saveRequest>]>([
    ['tags with their mode', [{ contentTags: '["t"]', rating: 2 }, touched('contentTags', 'rating'), 'remove', false], { fields: { contentTags: '["t"]', rating: 2 }, mode: 'remove' }],
    ['no tags: no mode', [{ rating: 2 }, touched('rating'), 'add', false], { fields: { rating: 2 }, mode: null }],
    ['clear all tags replaces with nothing', [{ rating: 2 }, touched('rating'), 'add', true], { fields: { rating: 2, contentTags: '[]' }, mode: 'replace' }],
    ['untouched pending values are not sent', [{ creator: 'x' }, touched(), 'add', false], { fields: {}, mode: null }],
  ])('%s', (_n, args, want) => {
    expect(saveRequest(...args)).toEqual(want);
  });
});

describe('selection expansion', () => {
  beforeEach(() => {
    containerEntryStore.getState().reset();
    containerEntryStore.getState().upsert([{ containerId: 'g', memberIds: ['m1', 'm2'] }]);
  });
  it.each<[string, Iterable<string>, string[]]>([
    ['a list', ['a', 'g', 'm2', 'b'], ['a', 'm1', 'm2', 'b']],
    ['a set with the group', new Set(['a', 'g', 'm2', 'b']), ['a', 'm1', 'm2', 'b']],
    ['a set without it', new Set(['b', 'm2', 'a']), ['b', 'm2', 'a']],
  ])('keeps the order of %s with a group\'s members in its place, once each', (_n, ids, want) => {
    expect(expandSelection(ids)).toEqual(want);
  });
});

describe('folder preset', () => {
  it.each<[string, unknown, string]>([
    ['none', null, 'Configure auto-metadata for incoming items'],
    ['unreadable', '{oops', 'Configure auto-metadata for incoming items'],
    ['disabled, empty', JSON.stringify({ fields: { contentTags: '[]' }, mergeMode: 'fill', enabled: false }), 'Preset disabled'],
    ['disabled, only the adult flag', JSON.stringify({ fields: { isNSFW: true }, mergeMode: 'fill', enabled: false }), 'Preset disabled · 1 property saved'],
    ['enabled, nothing', JSON.stringify({ fields: {}, mergeMode: 'overwrite' }), 'No properties configured'],
    ['fill two', JSON.stringify({ fields: { rating: 3, creator: 'Ann', notes: 'not counted' }, mergeMode: 'fill' }), 'Fill 2 properties'],
    ['overwrite one', JSON.stringify({ fields: { description: 'x', sourceUrl: '' }, mergeMode: 'overwrite', enabled: true }), 'Overwrite 1 property'],
  ])('%s', (_n, stored, want) => {
    expect(presetSummary(readPreset(stored))).toBe(want);
  });

  it('empty values leave the fields; dirtiness ignores key order; no preset is empty "fill"', () => {
    let f = withPresetField({}, 'rating', 4);
    f = withPresetField(f, 'creator', 'Ann');
    expect(withPresetField(f, 'creator', '')).toEqual({ rating: 4 });
    expect(withPresetField(f, 'isNSFW', false)).toEqual(f);
    expect(countPresetFields(f)).toBe(2);
    expect(presetDirty({ fields: { creator: 'Ann', rating: 4 }, mergeMode: 'fill', enabled: true }, f, 'fill')).toBe(false);
    expect(presetDirty(null, {}, 'fill')).toBe(false);
    expect(presetDirty(null, {}, 'overwrite')).toBe(true);
  });
});
