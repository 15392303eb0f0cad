import { describe, expect, it } from 'vitest';
import type { Entity } from '../../libs/schema';
import { folderButtonText, parseWhole, searchButtonText, toStudyFolder } from './ConfigPage';
import { summaryItems } from './SummaryPage';

const f = (name: string) => ({ id: name, name, path: `/${name}`, rootId: 'r', isRoot: false });

describe('set-up texts and fields', () => {
  it.each([
    [[], 'Select folders'], [[f('Art')], 'Art'], [[f('Art'), f('Q*')], 'Art, Q*'], [[f('a'), f('b'), f('c')], '3 folders selected'],
  ])('folder button %#', (folders, text) => expect(folderButtonText(folders)).toBe(text));
  it.each([
    [0, '', false, 'Search workspace...'], [12, 'cat tag:x', true, '12 images — "cat tag:x"'], [3, '', true, '3 images (filtered)'], [0, 'zzz', true, '0 images — "zzz"'],
  ])('search button %#', (n, q, chosen, text) => expect(searchButtonText(n, q, chosen)).toBe(text));
  it.each([
    ['1', 3600, 1], ['3600', 3600, 3600], ['3601', 3600, null], ['0', 999, null], ['1.5', 999, null], ['-2', 999, null], ['', 999, null], [' 42 ', 999, 42], ['1e2', 999, null],
  ])('whole number %j up to %i', (text, max, want) => expect(parseWhole(text, max)).toBe(want));
  it('a picked folder keeps its full path; a root has none', () => {
    expect(toStudyFolder({ id: 'd', name: 'sub', path: '/Art', rootId: 'r' })).toEqual({ id: 'd', name: 'sub', path: '/Art/sub', rootId: 'r', isRoot: false });
    expect(toStudyFolder({ id: 'd', name: 'Art', path: '/', rootId: 'r' }).path).toBe('/Art');
    expect(toStudyFolder({ id: 'r', name: 'Pictures', path: '', rootId: 'r', isRoot: true })).toEqual({ id: 'r', name: 'Pictures', path: '', rootId: 'r', isRoot: true });
  });
});

describe('summary tiles', () => {
  it('one tile per viewed image, repeats told apart, 200 by 200 without a size', () => {
    const a = { id: 'a', kind: 'file', width: 640, height: 480 } as Entity;
    const b = { id: 'b', kind: 'file' } as Entity;
    const items = summaryItems([a, b, a, a], (e) => `t/${e.id}`, (e) => `o/${e.id}`);
    expect(items.map((i) => i.id)).toEqual(['a', 'b', 'a#1', 'a#2']);
    expect(items[1]).toMatchObject({ width: 200, height: 200, url: 't/b', originalUrl: 'o/b' });
    expect(items[0]).toMatchObject({ width: 640, height: 480 });
  });
});
