import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import {
  addImagesToCanvas, canvasJsonSchema, defaultCanvasDocument, loadCanvasDocument, migrateCanvasDocument,
  orderKeyBetween, orderKeysBetween, readCanvasDocument, removeElementsFromCanvas, restoreCanvasText,
  serializeCanvasDocument, setCanvasIo, writeCanvasDocument,
} from '.';
import { memoryIo } from './memoryIo.testkit';

const FIXTURES = join(__dirname, '../../../../tests/fixtures/canvas');
const expected = JSON.parse(readFileSync(join(FIXTURES, 'expected.json'), 'utf8')) as Record<string, { outcome: string; version?: number; reason?: string }>;

afterEach(() => setCanvasIo(null));

describe('shared fixtures', () => {
  const files = readdirSync(FIXTURES).filter((f) => f.endsWith('.lumora-canvas'));
  it('every fixture has an expectation', () => {
    expect(files.sort()).toEqual(Object.keys(expected).sort());
  });
  it.each(files)('%s', (file) => {
    const r = restoreCanvasText(readFileSync(join(FIXTURES, file), 'utf8'));
    const want = expected[file]!;
    if (want.outcome === 'ok') {
      expect(r.status).toBe('ok');
      expect(r.document.version).toBe(want.version);
      // a second round trip changes nothing
      expect(restoreCanvasText(serializeCanvasDocument(r.document)).document).toEqual(r.document);
    } else {
      expect(r.status).toBe(want.reason);
      expect(r.document).toEqual(defaultCanvasDocument());
    }
  });
});

describe('migrations', () => {
  const read = (file: string) => restoreCanvasText(readFileSync(join(FIXTURES, file), 'utf8')).document;
  it('version 1 elements become visible, even a hidden one', () => {
    expect(read('v1.lumora-canvas').elements.map((e) => e.visible)).toEqual([true, true]);
  });
  it('version 5 drawings get a nested outline and a solid dash and lose brushStyle', () => {
    const d = read('v5.lumora-canvas').elements.find((e) => e.type === 'drawing')!;
    expect(d).toMatchObject({ dashStyle: 'solid', outline: [[0, 0, 4, 0, 4, 4]] });
    expect(d).not.toHaveProperty('brushStyle');
    expect(read('v5-drawing-no-outline.lumora-canvas').elements[0]).toMatchObject({ outline: [] });
  });
  it('version 6 keeps its dash style and drops layerType', () => {
    const doc = read('v6.lumora-canvas');
    expect(doc.elements[1]).toMatchObject({ dashStyle: 'dashed' });
    expect(doc.layers[0]).not.toHaveProperty('layerType');
  });
  it('stops at a version without a step', () => {
    expect(migrateCanvasDocument({ version: 2.5 })).toEqual({ version: 2.5 });
    expect(migrateCanvasDocument({ version: 6, layers: [] })).toEqual({ version: 7, layers: [] });
  });
  it('does not change its input', () => {
    const input = { version: 1, elements: [{ id: 'a' }] };
    migrateCanvasDocument(input);
    expect(input).toEqual({ version: 1, elements: [{ id: 'a' }] });
  });
});

describe('unknown keys', () => {
  it('are dropped at every level', () => {
    const doc = restoreCanvasText(readFileSync(join(FIXTURES, 'unknown-keys.lumora-canvas'), 'utf8')).document;
    const text = serializeCanvasDocument(doc);
    for (const k of ['extraDoc', 'tilt', 'colour', 'sparkle', 'feather']) expect(text).not.toContain(k);
  });
});

describe('order keys', () => {
  it.each([
    [null, null, 'a0'], ['a0', null, 'a1'], ['az', null, 'b00'], [null, 'a0', 'Zz'],
    ['a0', 'a1', 'a0V'], ['a0', 'a0V', 'a0G'], ['Zz', 'a0', 'ZzV'],
  ])('between %s and %s is %s', (a, b, k) => {
    expect(orderKeyBetween(a, b)).toBe(k);
  });
  it.each([
    ['a1', 'a0', 'a1 >= a0'], ['a0', 'a0', 'a0 >= a0'], ['a00', null, 'invalid order key: a00'],
    ['A00000000000000000000000000', null, 'invalid order key: A00000000000000000000000000'], ['!0', null, 'invalid order key head: !'],
    ['a0', 'a00', 'invalid order key: a00'],
  ])('%s, %s throws "%s"', (a, b, message) => {
    expect(() => orderKeyBetween(a, b)).toThrow(message);
  });
  it('n keys between two keys ascend strictly inside the bounds', () => {
    for (const [a, b] of [[null, null], ['a0', null], [null, 'a0'], ['a0', 'a1']] as const) {
      const keys = orderKeysBetween(a, b, 7);
      expect(keys).toHaveLength(7);
      for (let i = 1; i < keys.length; i++) expect(keys[i - 1]! < keys[i]!).toBe(true);
      if (a) expect(keys[0]! > a).toBe(true);
      if (b) expect(keys.at(-1)! < b).toBe(true);
    }
  });
});

describe('reading and writing files', () => {
  it('keeps a damaged file aside and reports it, without writing over it', async () => {
    const mem = memoryIo({ '/r/f/bad.lumora-canvas': '{"version":7' });
    setCanvasIo(mem.io);
    const load = await loadCanvasDocument('/r/f/bad.lumora-canvas');
    expect(load.document).toEqual(defaultCanvasDocument());
    expect(load.damaged).toEqual({ reason: 'unreadable', backupPath: '/data/backups/canvas/2026-01-02T03-04-05-000Z-bad.lumora-canvas' });
    expect(mem.store.get(load.damaged!.backupPath!)).toBe('{"version":7');
    expect(mem.store.get('/r/f/bad.lumora-canvas')).toBe('{"version":7');
    // file-level operations refuse to replace it
    expect(await addImagesToCanvas('/r', 'f', 'bad.lumora-canvas', [{ entityId: 'e1', width: 10, height: 10 }])).toEqual({ success: false, newElementIds: [] });
    expect(await removeElementsFromCanvas('/r', 'f', 'bad.lumora-canvas', ['x'])).toBe(false);
    expect(mem.store.get('/r/f/bad.lumora-canvas')).toBe('{"version":7');
  });
  it('a missing file reads as the default and is held', async () => {
    setCanvasIo(memoryIo().io);
    expect(await readCanvasDocument('/nope.lumora-canvas')).toEqual(defaultCanvasDocument());
    expect((await loadCanvasDocument('/nope.lumora-canvas')).damaged?.reason).toBe('unreadable');
  });
  it('a newer valid version is used and saved with its number', async () => {
    const mem = memoryIo({ '/c.lumora-canvas': readFileSync(join(FIXTURES, 'v8-newer.lumora-canvas'), 'utf8') });
    setCanvasIo(mem.io);
    const doc = await readCanvasDocument('/c.lumora-canvas');
    expect(await writeCanvasDocument('/c.lumora-canvas', doc)).toBe(true);
    expect(JSON.parse(mem.store.get('/c.lumora-canvas')!).version).toBe(8);
  });
  it('writes compact JSON without absent optionals; a failed write answers false', async () => {
    const mem = memoryIo();
    setCanvasIo(mem.io);
    expect(await writeCanvasDocument('/a.lumora-canvas', defaultCanvasDocument())).toBe(true);
    const text = mem.store.get('/a.lumora-canvas')!;
    expect(text).not.toMatch(/\s/);
    expect(text).not.toContain('null,"index"'.replace('null', 'undefined'));
    mem.state.failWrites = true;
    expect(await writeCanvasDocument('/a.lumora-canvas', defaultCanvasDocument())).toBe(false);
  });
});

describe('adding images to a closed canvas', () => {
  const five = Array.from({ length: 5 }, (_, i) => ({ entityId: `e${i}`, width: 800, height: 800 }));
  it('fills three columns from the origin on an empty canvas', async () => {
    const mem = memoryIo({ '/r/c.lumora-canvas': serializeCanvasDocument(defaultCanvasDocument()) });
    setCanvasIo(mem.io);
    const r = await addImagesToCanvas('/r', '/', 'c.lumora-canvas', five, { workspaceId: 'w', canvasFileId: 'cv' });
    expect(r.success).toBe(true);
    const doc = await readCanvasDocument('/r/c.lumora-canvas');
    expect(doc.elements.map((e) => [e.x, e.y])).toEqual([[200, -200], [620, -200], [1040, -200], [200, -620], [620, -620]]);
    expect(doc.elements.map((e) => e.index)).toEqual(['a0', 'a1', 'a2', 'a3', 'a4']);
    expect(mem.calls[0]!.command).toBe('db_create_links_many');
    expect((mem.calls[0]!.args.links as unknown[]).length).toBe(5);
  });
  it('starts below and left-aligned with existing content; zero width counts as square', async () => {
    const doc = defaultCanvasDocument();
    doc.elements.push({ id: 'x', type: 'image', imageEntityId: 'q', layerId: 'default', x: -200, y: -450, width: 200, height: 100, rotation: 0, index: 'a5', locked: false, opacity: 1 });
    const mem = memoryIo({ '/r/c.lumora-canvas': serializeCanvasDocument(doc) });
    setCanvasIo(mem.io);
    await addImagesToCanvas('/r', '/', 'c.lumora-canvas', [{ entityId: 'z', width: 0, height: 300 }]);
    const added = (await readCanvasDocument('/r/c.lumora-canvas')).elements[1]!;
    expect([added.x, added.y, added.width, added.height, added.index]).toEqual([-300 + 200, -520 - 200, 400, 400, 'a6']);
  });
  it('a failed link write keeps the images', async () => {
    const mem = memoryIo({ '/r/c.lumora-canvas': '' });
    mem.state.failInvoke = true;
    setCanvasIo(mem.io);
    expect((await addImagesToCanvas('/r', '/', 'c.lumora-canvas', five.slice(0, 1), { workspaceId: 'w', canvasFileId: 'cv' })).success).toBe(true);
  });
  it('empty lists do not write', async () => {
    const mem = memoryIo({ '/r/c.lumora-canvas': '' });
    setCanvasIo(mem.io);
    expect(await addImagesToCanvas('/r', '/', 'c.lumora-canvas', [])).toEqual({ success: false, newElementIds: [] });
    expect(await removeElementsFromCanvas('/r', '/', 'c.lumora-canvas', [])).toBe(true);
    expect(mem.state.writes).toBe(0);
  });
});

describe('JSON Schema', () => {
  it('is made from the schema and names every element kind', () => {
    const text = JSON.stringify(canvasJsonSchema());
    for (const k of ['image', 'text', 'shape', 'colorSwatch', 'drawing']) expect(text).toContain(`"${k}"`);
  });
});

// Canvas files that the back end's board import and link tests leave behind
// must open with the interface's own reader.
describe('back-end golden output', () => {
  const dir = join(FIXTURES, 'golden');
  const files = existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.lumora-canvas')) : [];
  it.skipIf(files.length === 0).each(files.length ? files : ['(none)'])('%s reads without falling back', (file) => {
    expect(restoreCanvasText(readFileSync(join(dir, file), 'utf8')).status).toBe('ok');
  });
});

describe('keeping damaged files aside', () => {
  it('reopening the same damaged file makes no second copy', async () => {
    const mem = memoryIo({ '/r/twice.lumora-canvas': 'not json' });
    setCanvasIo(mem.io);
    const a = await loadCanvasDocument('/r/twice.lumora-canvas');
    const b = await loadCanvasDocument('/r/twice.lumora-canvas');
    expect(b.damaged?.backupPath).toBe(a.damaged?.backupPath);
    expect(mem.state.writes).toBe(1);
  });
});
