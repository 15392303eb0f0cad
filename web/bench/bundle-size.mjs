// Prints the brotli size of the JavaScript the first screen loads (the entry
// chunk and what index.html preloads), and of every lazy chunk.
// Run after `npx vite build`: node bench/bundle-size.mjs
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = new URL('../dist/', import.meta.url).pathname;
const html = await readFile(join(dist, 'index.html'), 'utf8');
const initial = new Set([...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]));
const size = async (file) => {
  const bytes = await readFile(join(dist, file));
  return { raw: bytes.length, br: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length };
};
let total = 0;
for (const file of (await readdir(join(dist, 'assets'))).filter((f) => f.endsWith('.js')).sort()) {
  const s = await size('assets/' + file);
  const first = initial.has('assets/' + file);
  if (first) total += s.br;
  console.log(`${first ? 'initial' : 'lazy   '} ${file}: ${(s.raw / 1024).toFixed(1)} KB raw, ${(s.br / 1024).toFixed(1)} KB brotli`);
}
console.log(`initial JavaScript: ${(total / 1024).toFixed(1)} KB brotli`);
