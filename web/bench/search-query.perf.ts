// Parsing a 200-character query with ten operators, best of five rounds of
// 5,000 parses after 500 warm-up parses.
// Run: npx vitest run -c bench/vitest.config.ts search-query
import { expect, it } from 'vitest';
import { parseSearchQuery } from '../src/libs/search/query';
import { QUERY } from '../src/libs/search/query.fixture';

it('parses it in under 1 ms', () => {
  for (let i = 0; i < 500; i++) parseSearchQuery(QUERY);
  const runs = 5000;
  let best = Infinity;
  for (let round = 0; round < 5; round++) {
    const started = performance.now();
    for (let i = 0; i < runs; i++) parseSearchQuery(QUERY);
    best = Math.min(best, (performance.now() - started) / runs);
  }
  console.log(`[search] parseSearchQuery ${QUERY.length} chars, 10 operators: ${(best * 1000).toFixed(1)} µs per parse (best of 5 × ${runs})`);
  expect(best).toBeLessThan(1);
});
