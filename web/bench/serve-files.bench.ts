import { createServer, get } from 'node:http';
import type { AddressInfo } from 'node:net';
import { test } from '@playwright/test';
import { start } from '../e2e/backend';

// What the window waits for before its first paint, as the server sends it:
// the entry page, its scripts and style sheet, asked for with the encodings a
// browser accepts ("gzip, deflate, br"), time to the last byte, median of
// RUNS fetches each. The reference, in the same run: a Node server handing
// out the same bytes (as the back end sent them, headers and all) from memory.
// Run: LUMORA_BIN=... RUNS=15 npx playwright test -c bench serve-files
const RUNS = Number(process.env.RUNS ?? 15);
const ACCEPT = 'gzip, deflate, br';
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;

// The answer's bytes as they came over the wire (fetch would decode them).
function rawGet(url: string, headers: Record<string, string>): Promise<{ body: Buffer; headers: Record<string, string> }> {
  return new Promise((resolve, reject) => {
    get(url, { headers }, (res) => {
      const parts: Buffer[] = [];
      res.on('data', (c: Buffer) => parts.push(c));
      res.on('end', () => {
        const h: Record<string, string> = { 'content-type': String(res.headers['content-type'] ?? 'text/plain') };
        if (res.headers['content-encoding']) h['content-encoding'] = String(res.headers['content-encoding']);
        resolve({ body: Buffer.concat(parts), headers: h });
      });
    }).on('error', reject);
  });
}

test('the start page files as served', async () => {
  const { backend, stop } = await start();
  const reference = createServer();
  try {
    const headers = { 'X-Lumora-Token': backend.token, 'Accept-Encoding': ACCEPT };
    const page = await (await fetch(`${backend.baseURL}/`, { headers })).text();
    const paths = ['/', ...[...page.matchAll(/(?:src|href)="(\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]!)];
    // The bytes each answer carried, for the reference to send as they were.
    const raw = new Map<string, { body: Buffer; headers: Record<string, string> }>();
    for (const path of paths) raw.set(path, await rawGet(`${backend.baseURL}${path}`, headers));
    reference.on('request', (req, res) => {
      const entry = raw.get(req.url ?? '');
      if (!entry) return void res.writeHead(404).end();
      res.writeHead(200, { ...entry.headers, 'content-length': entry.body.length }).end(entry.body);
    });
    await new Promise<void>((resolve) => reference.listen(0, '127.0.0.1', resolve));
    const referenceURL = `http://127.0.0.1:${(reference.address() as AddressInfo).port}`;
    const timed = async (url: string): Promise<{ ms: number; bytes: number; encoding: string }> => {
      const t = performance.now();
      const r = await fetch(url, { headers });
      const bytes = (await r.arrayBuffer()).byteLength;
      return { ms: performance.now() - t, bytes, encoding: r.headers.get('content-encoding') ?? 'none' };
    };
    let lumoraTotal = 0;
    let referenceTotal = 0;
    for (const path of paths) {
      const ours: number[] = [];
      const theirs: number[] = [];
      let last = { ms: 0, bytes: 0, encoding: '' };
      for (let i = 0; i < RUNS; i += 1) {
        last = await timed(`${backend.baseURL}${path}`);
        ours.push(last.ms);
        theirs.push((await timed(`${referenceURL}${path}`)).ms);
      }
      lumoraTotal += median(ours);
      referenceTotal += median(theirs);
      console.log(`${path}: ${median(ours).toFixed(1)} ms (encoding ${last.encoding}, ${last.bytes} bytes decoded), reference ${median(theirs).toFixed(1)} ms`);
    }
    console.log(`all ${paths.length} files, sum of medians: ${lumoraTotal.toFixed(1)} ms against ${referenceTotal.toFixed(1)} ms (${(lumoraTotal / referenceTotal).toFixed(2)}x)`);
  } finally {
    reference.close();
    await stop();
  }
});
