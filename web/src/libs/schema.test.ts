import { describe, expect, it } from 'vitest';
import { HEX_COLOR, MetadataPreset, UserPreferences, defaultPreferences, parseInferredTags } from './schema';
import { computePresetUpdates, isFieldEmpty, parsePreset, unionContentTags } from './metadataPreset';

describe('user preferences', () => {
  it('fills every default from an empty object', () => {
    expect(defaultPreferences()).toMatchObject({ theme: 'system', wheelSensitivity: 100, treeIndentSize: 14, quickPreview: true, tabBehavior: 'preview' });
    expect(defaultPreferences()).not.toHaveProperty('screenshotHotkey');
  });

  it.each([
    ['wheelSensitivity', 24, false], ['wheelSensitivity', 25, true], ['wheelSensitivity', 200, true], ['wheelSensitivity', 201, false],
    ['wheelSensitivity', 100.5, false], ['treeIndentSize', 3, false], ['treeIndentSize', 4, true], ['treeIndentSize', 25, false],
    ['theme', 'sepia', false], ['quickPreview', null, true], ['closeToTray', 'yes', false],
  ])('%s = %j valid: %s', (field, value, ok) => {
    expect(UserPreferences.safeParse({ [field]: value }).success).toBe(ok);
  });
});

describe('small documents', () => {
  it('checks hex colours', () => {
    expect(['#fff', '#A0b1C2'].map((v) => HEX_COLOR.safeParse(v).success)).toEqual([true, true]);
    const bad = HEX_COLOR.safeParse('#abcd');
    expect(bad.success).toBe(false);
    expect(bad.error?.issues[0]?.message).toBe('Invalid hex color');
  });

  it.each([
    ['', []], ['not json', []], ['{"t":"a"}', []],
    ['[{"t":"sky","c":0.9},{"t":5,"c":1},{"t":"sea","c":0.5,"s":["x"]}]', [{ t: 'sky', c: 0.9, s: [] }, { t: 'sea', c: 0.5, s: ['x'] }]],
  ])('inferred tags from %j', (text, expected) => {
    expect(parseInferredTags(text)).toEqual(expected);
  });
});

describe('metadata presets', () => {
  const preset = (fields: Record<string, unknown>, mergeMode: 'fill' | 'overwrite' = 'fill', enabled = true) =>
    MetadataPreset.parse({ fields, mergeMode, enabled });

  it.each([
    ['fill keeps a rating', 'fill', { rating: 2 }, null],
    ['fill rates an unrated item', 'fill', { rating: null }, { rating: 4 }],
    ['overwrite replaces a rating', 'overwrite', { rating: 2 }, { rating: 4 }],
    ['overwrite finds equal values', 'overwrite', { rating: 4 }, null],
  ] as const)('%s', (_name, mode, entity, expected) => {
    expect(computePresetUpdates(entity, preset({ rating: 4 }, mode))).toEqual(expected);
  });

  it('unions content tags keeping existing ids first, and is idempotent', () => {
    const p = preset({ contentTags: '["a","b"]' });
    const first = computePresetUpdates({ contentTags: '["b","c"]' }, p);
    expect(first).toEqual({ contentTags: '["b","c","a"]' });
    expect(computePresetUpdates({ contentTags: first!.contentTags }, p)).toBeNull();
  });

  it.each([
    [null, '["a"]', '["a"]'], ['[]', '["a"]', '["a"]'], ['["x"]', null, '["x"]'], [undefined, undefined, null], ['{bad', '["a"]', '{bad'],
  ])('unionContentTags(%j, %j) = %j', (existing, added, expected) => {
    expect(unionContentTags(existing as string | null, added as string | null)).toBe(expected);
  });

  it('reads presets from directories, refusing bad text', () => {
    expect(parsePreset({ metadataPreset: '{"fields":{"rating":3},"mergeMode":"fill"}' })).toEqual({ fields: { rating: 3 }, mergeMode: 'fill', enabled: true });
    expect(parsePreset({ metadataPreset: '{"fields":{},"mergeMode":"merge"}' })).toBeNull();
    expect(parsePreset({ metadataPreset: 'nope' })).toBeNull();
    expect(parsePreset({})).toBeNull();
  });

  it('counts null, absent, "" and "[]" as empty', () => {
    expect([null, undefined, '', '[]', 0, '[1]'].map(isFieldEmpty)).toEqual([true, true, true, true, false, false]);
  });
});
