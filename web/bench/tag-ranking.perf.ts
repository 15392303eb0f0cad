// @vitest-environment jsdom
// The tag editor's completion over 3,000 tags after each key of a typed
// query, beside a plain filter + localeCompare sort of the same names, in
// the same process; best of five after a warm-up.
// Run: npx vitest run -c bench/vitest.config.ts tag-ranking
import { expect, it } from 'vitest';
import type { Entity } from '../src/libs/schema';
import { completeTags } from '../src/features/tags/tagNames';

const N = 3000;
const WORDS = ['dog', 'door', 'dome', 'doodle', 'figure', 'fabric', 'forest', 'hand', 'hair', 'light', 'lineart', 'pose', 'portrait', 'sky', 'sketch', 'water'];
const tags: Entity[] = Array.from({ length: N }, (_, i) => ({ id: `t${i}`, kind: 'tag', name: `${WORDS[i % WORDS.length]}-${(i * 7919) % 10007}` } as Entity));
const names = tags.map((t) => String(t.name));
const QUERIES = ['d', 'do', 'doo', 'dood', 'f', 'fo', 'for', 'p', 'po', 'por'];

function best(run: () => void): number {
  run();
  let b = Infinity;
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    run();
    b = Math.min(b, performance.now() - t);
  }
  return b;
}

it('ranking 3,000 tags per key is within 2x a plain filter and sort', () => {
  const ours = best(() => { for (const q of QUERIES) completeTags(q, tags); });
  const plain = best(() => { for (const q of QUERIES) names.filter((n) => n.toLowerCase().includes(q)).sort((a, b) => a.localeCompare(b)); });
  const perKeyOurs = ours / QUERIES.length;
  const perKeyPlain = plain / QUERIES.length;
  console.log(`[tags] ${N} tags, per key: completion ${perKeyOurs.toFixed(3)} ms, filter+localeCompare ${perKeyPlain.toFixed(3)} ms, ratio ${(ours / plain).toFixed(2)}`);
  expect(ours / plain).toBeLessThanOrEqual(2);
});
