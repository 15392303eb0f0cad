import { describe, expect, it } from 'vitest';
import { batchUrl, readBatch, thumbAddress, ThumbBatcher } from './thumbBatch';

// The back end's wire form, built the way encode_thumb_batch builds it.
function wire(items: Array<{ status: number; body?: string; type?: string }>): ArrayBuffer {
  const enc = new TextEncoder();
  const index = enc.encode(JSON.stringify({ items: items.map((i) => (i.status === 200 ? { status: 200, type: i.type ?? 'image/webp', length: enc.encode(i.body ?? '').length } : { status: i.status })) }));
  const bodies = items.filter((i) => i.status === 200).map((i) => enc.encode(i.body ?? ''));
  const out = new Uint8Array(4 + index.length + bodies.reduce((n, b) => n + b.length, 0));
  new DataView(out.buffer).setUint32(0, index.length);
  out.set(index, 4);
  let at = 4 + index.length;
  for (const b of bodies) { out.set(b, at); at += b.length; }
  return out.buffer;
}

const folder = '/d/Ann Refs/lumora-thumbnails';
const url = (file: string) => '/thumb/' + encodeURIComponent(`${folder}/${file}`) + '?v=2024-01-01';
const files = (u: string) => new URL(u, 'http://x').searchParams.getAll('f');

/** A fake server: answers each batch from `answer`, records every request. */
function server(answer: (file: string) => { status: number; body?: string }) {
  const seen: string[] = [];
  const fetch = async (u: string) => {
    seen.push(u);
    if (u.startsWith('/thumbs?')) return new Response(wire(files(u).map(answer)));
    const a = thumbAddress(u);
    const r = answer(a?.file ?? u);
    return new Response(r.body ?? '', { status: r.status === 413 ? 200 : r.status });
  };
  return { seen, fetch };
}

describe('thumbnail addresses', () => {
  it.each([
    [url('ab/cd/abcd.webp'), { folder, file: 'ab/cd/abcd.webp' }],
    ['/thumb/' + encodeURIComponent('/a/lumora-thumbnails/b/lumora-thumbnails/x.jpg'), { folder: '/a/lumora-thumbnails/b/lumora-thumbnails', file: 'x.jpg' }],
    ['/original/' + encodeURIComponent('/a/lumora-thumbnails/x.jpg'), null],
    ['/thumb/' + encodeURIComponent('/a/other/x.jpg'), null],
    ['/thumb/%E0%A4%A', null],
  ])('%s', (u, want) => { expect(thumbAddress(u)).toEqual(want); });

  it('a batch address carries the folder once and every file, decodable back', () => {
    const u = batchUrl(folder, ['ab/cd/a b.webp', '100%.gif']);
    const q = new URL(u, 'http://x').searchParams;
    expect(q.get('d')).toBe(folder);
    expect(q.getAll('f')).toEqual(['ab/cd/a b.webp', '100%.gif']);
  });
});

describe('reading a batch answer', () => {
  it('gives each item its bytes and type or its status, in order', async () => {
    const items = readBatch(wire([{ status: 200, body: 'one', type: 'image/gif' }, { status: 404 }, { status: 200, body: '' }, { status: 403 }, { status: 200, body: 'three' }]));
    expect(items.map((i) => i.status)).toEqual([200, 404, 200, 403, 200]);
    expect(await items[0]!.blob!.text()).toBe('one');
    expect(items[0]!.blob!.type).toBe('image/gif');
    expect(await items[2]!.blob!.text()).toBe('');
    expect(await items[4]!.blob!.text()).toBe('three');
  });

  it.each([
    ['too short', new Uint8Array([0, 0]).buffer],
    ['index past the end', (() => { const b = new Uint8Array(6); new DataView(b.buffer).setUint32(0, 100); return b.buffer; })()],
    ['item past the end', wire([{ status: 200, body: 'abc' }]).slice(0, -1)],
  ])('refuses a malformed answer: %s', (_what, buffer) => {
    expect(() => readBatch(buffer)).toThrow(/thumbnail batch/);
  });
});

describe('thumbnail batcher', () => {
  it('asks for many thumbnails in few requests, a few at a time, each caller getting its own answer', async () => {
    const s = server((f) => (f.startsWith('missing') ? { status: 404 } : { status: 200, body: `px:${f}` }));
    const b = new ThumbBatcher({ fetch: s.fetch, maxItems: 10, atOnce: 2 });
    const names = Array.from({ length: 45 }, (_, i) => (i === 7 ? 'missing.webp' : `f${i}.webp`));
    const results = await Promise.allSettled(names.map((n) => b.load(url(n)).then((blob) => blob.text())));
    expect(s.seen.length).toBe(5);
    expect(s.seen.every((u) => u.startsWith('/thumbs?'))).toBe(true);
    expect(b.peakActive).toBe(2);
    results.forEach((r, i) => {
      if (i === 7) expect(r).toMatchObject({ status: 'rejected', reason: expect.objectContaining({ status: 404 }) });
      else expect(r).toEqual({ status: 'fulfilled', value: `px:f${i}.webp` });
    });
  });

  it('fetches alone what is not a thumbnail and what the answer had no room for', async () => {
    const s = server((f) => (f === 'big.webp' ? { status: 413, body: 'BIG' } : { status: 200, body: f }));
    const b = new ThumbBatcher({ fetch: s.fetch });
    const original = '/original/' + encodeURIComponent('/d/Ann Refs/a.png');
    const got = await Promise.all([b.load(url('a.webp')), b.load(url('big.webp')), b.load(original)].map((p) => p.then((x) => x.text())));
    expect(got).toEqual(['a.webp', 'BIG', original]);
    expect(s.seen.filter((u) => u.startsWith('/thumbs?'))).toHaveLength(1);
    expect(s.seen).toContain(url('big.webp'));
    expect(s.seen).toContain(original);
  });

  it('a failed request fails its own items only, and a later load asks again', async () => {
    let down = true;
    const s = server((f) => ({ status: 200, body: f }));
    const b = new ThumbBatcher({ fetch: async (u) => (down && u.includes('a.webp') ? new Response('', { status: 503 }) : s.fetch(u)), maxItems: 1 });
    const [a, c] = await Promise.allSettled([b.load(url('a.webp')), b.load(url('c.webp'))]);
    expect(a!.status).toBe('rejected');
    expect(c!.status).toBe('fulfilled');
    down = false;
    expect(await (await b.load(url('a.webp'))).text()).toBe('a.webp');
  });

  it('keeps each request under the query cap however long the names', async () => {
    const s = server((f) => ({ status: 200, body: f }));
    const b = new ThumbBatcher({ fetch: s.fetch });
    const long = (i: number) => `${String(i).padStart(4, '0')}-${'é'.repeat(200)}.webp`;
    await Promise.all(Array.from({ length: 40 }, (_, i) => b.load(url(long(i)))));
    expect(s.seen.length).toBeGreaterThan(1);
    for (const u of s.seen) expect(u.length).toBeLessThanOrEqual(6000);
    expect(s.seen.flatMap(files)).toEqual(Array.from({ length: 40 }, (_, i) => long(i)));
  });
});

describe('thumbnail batcher under a steady trickle', () => {
  it('what is asked for while every request is out goes in the next request together', async () => {
    const s = server((f) => ({ status: 200, body: f }));
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => { release = r; });
    const b = new ThumbBatcher({ fetch: async (u) => { await gate; return s.fetch(u); }, atOnce: 1 });
    const first = b.load(url('first.webp'));
    await Promise.resolve();
    // Asked for one by one, in separate tasks, while the first request is out.
    const later: Array<Promise<Blob>> = [];
    for (let i = 0; i < 10; i++) { later.push(b.load(url(`later${i}.webp`))); await new Promise((r) => setTimeout(r, 0)); }
    release();
    await Promise.all([first, ...later]);
    expect(s.seen.map((u) => files(u).length)).toEqual([1, 10]);
  });
});
