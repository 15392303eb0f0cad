import { describe, expect, it } from 'vitest';
import {
  NO_IMAGES_TEXT, NO_METADATA_TEXT, importWebCollection, isPlainName, parseCsvLine, parseWebCollection, safeName,
  targetFileName, webCollectionToast, type ImageRecord, type WebCollectionDeps,
} from './webCollection';

/** A disk of text files and a database of rows, enough for one import. */
function fakeDeps(files: Record<string, string>, tags: Array<{ id: string; name: string }> = []) {
  const disk = new Map(Object.entries(files));
  const dirs = new Set<string>();
  const rows = { tags: [] as Array<Record<string, unknown>>, dirs: [] as Array<Record<string, unknown>>, images: [] as Array<Record<string, unknown>> };
  const calls = { guarded: [] as string[][], finished: 0, copies: [] as Array<[string, string]> };
  let ids = 0;
  const failCopy = new Set<string>();
  const deps: WebCollectionDeps = {
    exists: async (p) => disk.has(p) || dirs.has(p),
    readText: async (p) => { const t = disk.get(p); if (t === undefined) throw new Error('no such file'); return t; },
    mkdir: async (p) => { dirs.add(p); },
    copyFile: async (from, to) => {
      if (failCopy.has(from)) throw new Error('disk full');
      if (!disk.has(from)) throw new Error('no source');
      calls.copies.push([from, to]);
      disk.set(to, disk.get(from) ?? '');
    },
    // The back end's rule in small: dot-files and lumora's own folder names are refused.
    freeNames: async (names) => names.map((n) => (/^\.|^lumora-(thumbnails|backups)$/i.test(n) ? `image_${++ids}` : n)),
    fileFacts: async () => ({ size: 10, width: 4, height: 3 }),
    listTags: async () => tags,
    createTag: async (f) => { rows.tags.push(f); return { id: `tag-${String(f.name)}` }; },
    createDirectory: async (f) => { rows.dirs.push(f); },
    createImage: async (f) => { rows.images.push(f); },
    newId: () => `id-${++ids}`,
    guarded: async (_root, expected, task) => { calls.guarded.push(expected); return task(); },
    finish: async () => { calls.finished += 1; },
  };
  return { deps, disk, dirs, rows, calls, failCopy };
}

const req = (over: Partial<{ folder: string; onProgress: (i: number, n: number) => void }> = {}) =>
  ({ folder: '/in/col', userId: 'u1', workspaceId: 'w1', workspaceRoot: '/ws', ...over });

const image = (over: Partial<ImageRecord>): ImageRecord => ({
  id: 'a1', originalFileName: '', fileType: 'png', name: '', description: '', sourceName: '', sourceUrl: '', tags: [], isNSFW: false, ...over,
});

const jsonCollection = (collection: Record<string, unknown>, images: Array<Partial<ImageRecord>>, pictures: string[] = images.map((i) => `${i.id}.${i.fileType ?? 'png'}`)): Record<string, string> => ({
  '/in/col/collection_metadata.json': JSON.stringify(collection),
  '/in/col/image_metadata.json': JSON.stringify(images.map((i) => image(i))),
  ...Object.fromEntries(pictures.map((p) => [`/in/col/${p}`, 'bytes'])),
});

describe('plain names and safe names', () => {
  it.each([
    ['abc123', true], ['a b.c', true], ['', false], ['.', false], ['..', false], ['../x', false], ['a/b', false],
    ['a\\b', false], ['/etc/passwd', false], ['a\u0000b', false], ['line\nbreak', false], ['...', true],
  ])('isPlainName(%j) is %s', (name, plain) => expect(isPlainName(name)).toBe(plain));

  it.each([
    ['a:b?', 'a_b_'], ['  .My/Refs.. ', 'My_Refs'], ['x<>|*"y', 'x_y'], ['...', 'Imported Collection'], ['', 'Imported Collection'],
  ])('safeName(%j) is %j', (name, safe) => expect(safeName(name, 'Imported Collection')).toBe(safe));

  it.each([
    [{ originalFileName: 'download.png', id: 'r1', fileType: 'png' }, 'r1.png'],
    [{ originalFileName: 'Capture.JPG', id: 'r2', fileType: 'jpg' }, 'r2.jpg'],
    [{ originalFileName: 'cat.jpg', id: 'r3', fileType: 'jpeg' }, 'cat.jpg'],
    [{ originalFileName: 'cat', id: 'r4', fileType: 'webp' }, 'cat.webp'],
    [{ originalFileName: '', id: 'r5', fileType: 'gif' }, 'r5.gif'],
    [{ originalFileName: '../../etc/passwd.png', id: 'r6', fileType: 'png' }, '_.._etc_passwd.png'],
    [{ originalFileName: 'a.png/../../b', id: 'r7', fileType: 'png' }, 'a.png_.._._b'],
    [{ originalFileName: '::.png', id: 'r8', fileType: 'png' }, '_.png'],
  ])('target name of %j is %j, a plain name', (over, name) => {
    expect(targetFileName(image(over))).toBe(name);
    expect(isPlainName(name)).toBe(true);
  });
});

describe('parsing', () => {
  it('CSV: quoted fields with commas and doubled quotes', () => {
    expect(parseCsvLine('a,"b, c","say ""hi""",,d')).toEqual(['a', 'b, c', 'say "hi"', '', 'd']);
  });

  it('CSV records: the collection from line two, images from every non-blank line after the header', () => {
    const collection = 'id,name,description,tags\r\nc1,"My, refs",Desc,sky  sea\r\nignored,line,,\r\n';
    const images = 'id,originalFileName,fileType,name,description,sourceName,sourceUrl,tags,isNSFW\ni1,cat.jpg,jpg,Cat,,Site,https://x.test/a,sky,true\n\n i2 ,b.png,png,,,,,,TRUE\n';
    const parsed = parseWebCollection('csv', collection, images);
    expect(parsed.collection).toEqual({ id: 'c1', name: 'My, refs', description: 'Desc', tags: ['sky', 'sea'] });
    expect(parsed.images.map((i) => [i.id, i.tags, i.isNSFW])).toEqual([['i1', ['sky'], true], [' i2 ', [], false]]);
  });

  it.each([
    ['csv', 'id,name,description,tags', 'h\ni1,a.png,png', 'Invalid collection CSV: missing data row'],
    ['csv', 'h\nc1,n,,', 'header only', NO_IMAGES_TEXT],
    ['json', '{not json', '[]', 'Failed to parse JSON metadata files. The files may be corrupted.'],
    ['json', '{}', '[]', NO_IMAGES_TEXT],
  ] as const)('%s: %j / %j fails with %j', (format, c, i, text) => {
    expect(() => parseWebCollection(format, c, i)).toThrow(text);
  });
});

describe('the import', () => {
  it('skips and counts records whose id or file type is not a plain name; nothing is read or written outside the two folders', async () => {
    const files = {
      ...jsonCollection({ name: 'Trip', tags: [] }, [
        { id: 'good', fileType: 'png' },
        { id: '../escape', fileType: 'png' },
        { id: '..', fileType: 'png' },
        { id: 'sub/dir', fileType: 'png' },
        { id: 'ok2', fileType: 'png/../../x' },
        { id: '', fileType: 'png' },
        { id: 'nul\u0000', fileType: 'png' },
      ], ['good.png']),
      // Pictures at the places a bad id would reach.
      '/in/escape.png': 'outside', '/in/col/sub/dir.png': 'nested',
    };
    const { deps, rows, calls } = fakeDeps(files);
    const result = await importWebCollection(req(), deps);
    expect(result).toMatchObject({ importedCount: 1, skippedCount: 6, invalidIdCount: 6, errors: [], collectionName: 'Trip' });
    expect(calls.copies).toEqual([['/in/col/good.png', '/ws/Trip/good.png']]);
    expect(rows.images.map((r) => r.name)).toEqual(['good.png']);
    expect(webCollectionToast(result)).toBe('Imported "Trip": 1 images imported, 6 skipped');
  });

  it('builds the folder, names, tags and rows as the records say', async () => {
    const files = jsonCollection({ name: 'a:b?', description: 'Refs', tags: ['Sky', ' '] }, [
      { id: 'i1', originalFileName: 'cat.jpg', fileType: 'jpg', tags: ['sky', 'Sea'], sourceName: 'Site', sourceUrl: 'https://x.test/1', isNSFW: true, description: 'd' },
      { id: 'i2', originalFileName: 'cat.jpg', fileType: 'jpg', tags: [] },
      { id: 'i3', originalFileName: 'download.png', fileType: 'png' },
      { id: 'i4', fileType: 'psd' },
      { id: 'i5', fileType: 'png' },
    ], ['i1.jpg', 'i2.jpg', 'i3.png', 'i4.psd']);
    files['/in/col/collection_metadata.csv'] = 'broken';
    files['/in/col/image_metadata.csv'] = 'broken';
    const { deps, rows, calls } = fakeDeps(files, [{ id: 'tag-old', name: 'SKY' }]);
    const progress: Array<[number, number]> = [];
    const result = await importWebCollection(req({ onProgress: (i, n) => progress.push([i, n]) }), deps);
    // JSON wins over CSV; the missing i5 and the unsupported psd are skipped, not errors.
    expect(result).toEqual({ importedCount: 3, skippedCount: 2, tagCount: 1, collectionName: 'a_b_', errors: [], invalidIdCount: 0 });
    expect(rows.tags.map((t) => [t.name, t.weight, t.backgroundColor, t.textColor])).toEqual([['Sea', 0, '#808080', '#ffffff']]);
    expect(rows.dirs).toEqual([expect.objectContaining({ name: 'a_b_', path: '/', parentId: null, description: 'Refs', contentTags: '["tag-old"]' })]);
    expect(rows.images.map((r) => r.name)).toEqual(['cat.jpg', 'cat (2).jpg', 'i3.png']);
    expect(rows.images[0]).toMatchObject({
      path: '/a_b_', parentId: rows.dirs[0]?.id, extension: 'jpg', sizeInBytes: 10, width: 4, height: 3, description: 'd',
      sourceName: 'Site', sourceUrl: 'https://x.test/1', contentTags: '["tag-old","tag-Sea"]', colorLabel: 'red', isNSFW: true,
    });
    expect(rows.images[1]).toMatchObject({ contentTags: null, isNSFW: null, sourceName: null, description: null });
    expect(progress).toEqual([[1, 5], [2, 5], [3, 5], [4, 5], [5, 5]]);
    expect(calls.guarded).toEqual([['/ws/a_b_', '/ws/a_b_/cat.jpg', '/ws/a_b_/cat (2).jpg', '/ws/a_b_/i3.png']]);
    expect(calls.finished).toBe(1);
    expect(webCollectionToast(result)).toBe('Imported "a_b_": 3 images imported, 2 skipped, 1 tags created');
  });

  it('a second import of the same name gets "(2)"; one failing copy is an error and the rest go on', async () => {
    const { deps, failCopy } = fakeDeps(jsonCollection({ name: 'a:b?' }, [{ id: 'x1' }, { id: 'x2' }]));
    expect((await importWebCollection(req(), deps)).collectionName).toBe('a_b_');
    failCopy.add('/in/col/x1.png');
    const second = await importWebCollection(req(), deps);
    expect(second).toMatchObject({ collectionName: 'a_b_ (2)', importedCount: 1, errors: ['x1: disk full'] });
    expect(webCollectionToast(second)).toBe('Imported "a_b_ (2)": 1 images imported, 1 errors');
  });

  it('a collection named like one of lumora\'s own folders lands in the default folder', async () => {
    for (const name of ['lumora-thumbnails', 'LUMORA-BACKUPS']) {
      const { deps, dirs, rows } = fakeDeps(jsonCollection({ name }, [{ id: 'x1' }]));
      expect(await importWebCollection(req(), deps)).toMatchObject({ collectionName: 'Imported Collection', importedCount: 1 });
      expect([...dirs]).toEqual(['/ws/Imported Collection']);
      expect(rows.dirs).toMatchObject([{ name: 'Imported Collection', path: '/' }]);
    }
  });

  it('CSV folders are read; bad folders fail with their texts and write nothing', async () => {
    const csv = fakeDeps({
      '/in/col/collection_metadata.csv': 'id,name,description,tags\nc,,,',
      '/in/col/image_metadata.csv': 'h\nz1,,png,,,,,,',
      '/in/col/z1.png': 'bytes',
    });
    expect(await importWebCollection(req(), csv.deps)).toMatchObject({ collectionName: 'Imported Collection', importedCount: 1 });

    const none = fakeDeps({ '/in/col/collection_metadata.json': '{}', '/in/col/image_metadata.csv': 'h\n' });
    await expect(importWebCollection(req(), none.deps)).rejects.toThrow(NO_METADATA_TEXT);
    const corrupt = fakeDeps({ '/in/col/collection_metadata.json': '{', '/in/col/image_metadata.json': '[]' });
    await expect(importWebCollection(req(), corrupt.deps)).rejects.toThrow('Failed to parse JSON metadata files. The files may be corrupted.');
    for (const f of [none, corrupt]) {
      expect(f.dirs.size).toBe(0);
      expect(f.calls.finished).toBe(0);
    }
  });

  it('a failure midway still refreshes, so what came in shows', async () => {
    const { deps, calls } = fakeDeps(jsonCollection({ name: 'C' }, [{ id: 'k1' }]));
    deps.createDirectory = async () => { throw new Error('database is locked'); };
    await expect(importWebCollection(req(), deps)).rejects.toThrow('database is locked');
    expect(calls.finished).toBe(1);
  });
});
