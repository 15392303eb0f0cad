// The page's rules without the screen: components and experts, the run's
// parameters from stored settings, suggestions and the deck's undo stack.
import { describe, expect, it } from 'vitest';
import type { AiStatus, ReviewItem } from '../../libs/aiApi';
import {
  acceptCurrent, appendPage, downloadFailureText, emptyDeck, enabledExperts, etaText, HISTORY_MAX, initialTags, letterTargets, nearestChip, normalizeRuleTag, readRunSettings,
  recommendedToInstall, reviewFolderLabel, runParams, skipCurrent, suggestTags, undoLast, type Deck,
} from './model';

const comp = (id: string, installed = false) => ({ id, name: id, description: '', approxSizeMb: 10, files: [], installed });
const status = (tier: 'basic' | 'standard' | 'full', installed: string[]): AiStatus => ({
  runtimeInstalled: installed.includes('runtime'),
  components: ['runtime', 'embeddings', 'ocr', 'tagger-art', 'captions'].map((id) => comp(id, installed.includes(id))),
  device: { cpuCores: 8, totalRamMb: 16384, suggestedTier: tier },
});
const item = (id: string, extra: Partial<ReviewItem> = {}): ReviewItem => ({
  id, kind: 'file', name: id, fileType: 'image', thumbnailExt: 'webp', width: 1, height: 1, inferredTags: null, inferredTagsText: null,
  inferredDescription: null, inferredOcrText: null, inferredAt: null, ...extra,
});

describe('components and experts', () => {
  it('a full device recommends four downloads, never the captions', () => {
    expect(recommendedToInstall(status('full', []), []).map((c) => c.id)).toEqual(['runtime', 'embeddings', 'ocr', 'tagger-art']);
    expect(recommendedToInstall(status('basic', ['runtime']), [{ componentId: 'ocr', phase: 'downloading', receivedBytes: 0, totalBytes: 0, currentFile: '', error: null }])
      .map((c) => c.id)).toEqual(['embeddings']);
  });
  it('only installed visible components with an expert are experts', () => {
    expect(enabledExperts(status('full', ['runtime']))).toEqual([]);
    expect(enabledExperts(status('full', ['runtime', 'embeddings', 'captions']))).toEqual(['clip']);
    expect(enabledExperts(status('full', ['runtime', 'tagger-art', 'embeddings', 'ocr']))).toEqual(['clip', 'ocr', 'wd']);
  });
  it.each([[59, '~59s left'], [61, '~1m left'], [5400, '~1.5h left'], [null, '']] as const)('eta %s reads %s', (s, text) => {
    expect(etaText(s)).toBe(text);
  });
});

describe('run settings per workspace', () => {
  const target = { workspaceId: 'w1', workspaceRoot: '/r', dataDir: '/d' };
  it('defaults, and Descriptions off for every workspace', () => {
    const s = readRunSettings({}, 'w1');
    expect(s).toEqual({ threshold: 0.5, refreshOutdated: false, retagTagged: false, disabledExperts: ['cap'], scopeMode: 'all', scopeFolders: [], scopeExcluded: [] });
    expect(runParams(target, s, ['clip', 'cap'])).toEqual({ ...target, experts: ['clip'], threshold: 0.5, refreshOutdated: false, retagTagged: false });
  });
  it('reads each workspace under its own keys', () => {
    const data = { 'aiThreshold-w1': 0.75, 'aiThreshold-w2': 0.3, 'aiScopeMode-w1': 'folders', 'aiDisabledExperts-w2': [] };
    expect(readRunSettings(data, 'w1')).toMatchObject({ threshold: 0.75, scopeMode: 'folders', disabledExperts: ['cap'] });
    expect(readRunSettings(data, 'w2')).toMatchObject({ threshold: 0.3, scopeMode: 'all', disabledExperts: [] });
    expect(readRunSettings({ 'aiThreshold-w1': 'high' }, 'w1').threshold).toBe(0.5);
  });
  it('folder scopes: a root whole, a folder by its own path, exclusions inside', () => {
    const s = readRunSettings({
      'aiScopeMode-w1': 'folders',
      'aiScopeFolders-w1': [{ id: 'r2', name: 'Second', path: '/', rootId: 'r2', isRoot: true }, { id: 'f', name: 'Refs', path: '/', rootId: '' }],
      'aiScopeExcludedFolders-w1': [{ id: 'g', name: 'Old', path: '/Refs', rootId: 'w1' }],
    }, 'w1');
    expect(runParams(target, s, ['wd'])).toMatchObject({
      folderScopes: [{ rootId: 'r2' }, { rootId: 'w1', path: '/Refs' }], excludeScopes: [{ rootId: 'w1', path: '/Refs/Old' }],
    });
    // Folder mode without folders runs nothing in particular: no scopes at all.
    expect(runParams(target, { ...s, scopeFolders: [] }, ['wd'])).not.toHaveProperty('folderScopes');
    expect(runParams(target, { ...s, disabledExperts: ['wd'] }, ['wd'])).toBeNull();
  });
});

describe('tag suggestions', () => {
  const tags = ['sky', 'sky_blue', 'blue_sky', 'night-sky', 'skyline', 'husky', 'asky', 'Sky'].map((name) => ({ name, source: 'general' as const }));
  it('prefix first, then after a separator, then inside a word; the text itself and blocked tags left out', () => {
    expect(suggestTags('sky', tags, ['skyline']).map((t) => t.name)).toEqual(['sky_blue', 'blue_sky', 'night-sky', 'husky', 'asky']);
    expect(suggestTags('  ', tags, [])).toEqual([]);
  });
  it('at most eight, prefix matches stopping the collection at eight', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ name: `a${i}`, source: 'art' as const }));
    expect(suggestTags('a', [...many, { name: 'x_a', source: 'art' }], []).map((t) => t.name)).toEqual(many.slice(0, 8).map((t) => t.name));
  });
  it('normalises typed rule tags', () => {
    expect(normalizeRuleTag('  dark  sky ')).toBe('dark-sky');
  });
});

describe('review deck', () => {
  const deck = (...ids: string[]): Deck => ({ ...emptyDeck(), items: ids.map((id) => item(id)) });
  it('starts with the tags text, or the tags at the threshold', () => {
    const tags = JSON.stringify([{ t: 'sky', c: 0.9 }, { t: 'tree', c: 0.4 }]);
    expect(initialTags(item('a', { inferredTags: tags }), 0.5).kept).toEqual(['sky']);
    expect(initialTags(item('a', { inferredTags: tags, inferredTagsText: 'tree\n' }), 0.5).kept).toEqual(['tree']);
  });
  it('accept, skip and undo walk back in order', () => {
    let d = deck('a', 'b', 'c');
    d = skipCurrent(d); // at b
    d = acceptCurrent(d, d.items[1]!); // b gone, at c
    expect([d.items.map((i) => i.id), d.pos, d.reviewed]).toEqual([['a', 'c'], 1, 1]);
    d = acceptCurrent(d, d.items[1]!); // c gone, wraps to a
    expect([d.items.map((i) => i.id), d.pos, d.reviewed]).toEqual([['a'], 0, 2]);
    let u = undoLast(d)!;
    expect([u.unaccepted?.id, u.deck.items.map((i) => i.id), u.deck.pos, u.deck.reviewed]).toEqual(['c', ['c', 'a'], 0, 1]);
    u = undoLast(u.deck)!;
    expect([u.unaccepted?.id, u.deck.items.map((i) => i.id), u.deck.pos]).toEqual(['b', ['b', 'c', 'a'], 0]);
    u = undoLast(u.deck)!;
    expect([u.unaccepted, u.deck.pos, u.deck.history]).toEqual([null, 2, []]);
    expect(undoLast(u.deck)).toBeNull();
  });
  it('the last accept empties the deck and its undo brings it back; the history keeps 200', () => {
    let d = acceptCurrent(deck('a'), item('a'));
    expect([d.items, d.pos]).toEqual([[], 0]);
    expect(undoLast(d)!.deck.items.map((i) => i.id)).toEqual(['a']);
    d = deck('a', 'b');
    for (let i = 0; i < HISTORY_MAX + 5; i++) d = skipCurrent(d);
    expect(d.history).toHaveLength(HISTORY_MAX);
  });
  it('drops ids already seen from a new page', () => {
    const seen = new Set(['a']);
    const d = appendPage(deck('a'), [item('a'), item('b')], seen);
    expect(d.items.map((i) => i.id)).toEqual(['a', 'b']);
  });
  it('quick-mode letters: the last nine kept chips, the first hidden ones', () => {
    expect(letterTargets(12, 'kept')).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11]);
    expect(letterTargets(3, 'hidden')).toEqual([0, 1, 2]);
  });
});

describe('deck details', () => {
  // Two rows of chips: a wide one on top, three below; a third row only 4 px lower does not count as a row.
  const boxes = [
    { x: 0, y: 0, width: 200, height: 24 }, { x: 210, y: 0, width: 60, height: 24 },
    { x: 0, y: 30, width: 60, height: 24 }, { x: 70, y: 30, width: 60, height: 24 }, { x: 240, y: 30, width: 60, height: 24 },
    { x: 300, y: 34, width: 60, height: 24 },
  ];
  it.each([
    [0, 1, 3, 'down from the wide chip: the centre nearest by 3 × vertical + horizontal'],
    [1, 1, 4, 'down from the narrow chip'],
    [4, -1, 1, 'up'],
    [2, -1, 0, 'up to the wide chip'],
    [0, -1, 0, 'no row above: stays'],
    [5, 1, 5, 'a chip 4 px lower is the same row: stays'],
  ] as const)('from %i going %i reaches %i (%s)', (from, dir, to, why) => {
    expect(nearestChip(boxes, from, dir), why).toBe(to);
  });
  const roots = [{ id: 'r1', label: 'Pictures' }, { id: 'r2', label: 'Drive' }];
  it.each([
    ['r2', '/Refs/Old', roots, '[Drive] Old', '[Drive] /Refs/Old'],
    ['gone', '/Sea', roots, '[Pictures] Sea', '[Pictures] /Sea'],
    ['r1', '/', roots, '[Pictures]', '[Pictures] Top level'],
    ['r1', '/', [], 'Top level', 'Top level'],
    ['r1', '/Sea', [], 'Sea', '/Sea'],
  ] as const)('folder %s %s reads %s', (rootId, path, list, label, hint) => {
    expect(reviewFolderLabel(rootId, path, list)).toEqual({ label, hint });
  });
});

describe('downloadFailureText', () => {
  it.each([
    ['download https://mirror.test/models/ocr/rec.onnx: HTTP 404 Not Found', 'Download failed: the server refused rec.onnx (HTTP 404 Not Found).'],
    ['download http://127.0.0.1:9/m/a%20b.onnx: HTTP 403 Forbidden', 'Download failed: the server refused a b.onnx (HTTP 403 Forbidden).'],
    ['download https://m.test/x/y.bin: HTTP 599 <unknown status code>', 'Download failed: the server refused y.bin (HTTP 599 <unknown status code>).'],
    // Nothing answered, or the body broke off: the connection may be the cause.
    ['request https://m.test/x: connection refused', 'Download failed. Check your connection and retry.'],
    ['stream https://m.test/x: the body ended after 3 of 9 bytes', 'Download failed. Check your connection and retry.'],
    [null, 'Download failed. Check your connection and retry.'],
  ])('%s', (error, text) => {
    expect(downloadFailureText(error)).toBe(text);
  });
});
