// The 200-character query with ten operators that bench/search-query.perf.ts times.
import { expect, it } from 'vitest';
import { parseSearchQuery } from './query';
import { QUERY } from './query.fixture';

it('has ten valid operators in 200 characters', () => {
  expect(QUERY.length).toBe(200);
  const parsed = parseSearchQuery(QUERY);
  expect(parsed.tokens.filter((t) => t.type === 'operator' && t.validation.status === 'valid')).toHaveLength(10);
  expect(parsed.query).toBe('sunset over the old harbour warm evenings!');
});
