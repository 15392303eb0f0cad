// One layout tick at 5,000 nodes beside one d3-force-3d tick, in Node (the
// same figures inside a browser page: graph-tick.bench.ts).
// Run: npx vitest run -c bench/vitest.config.ts graph-tick
import { expect, it } from 'vitest';
import { tickFigures, tickLine } from './graphTick';

it('one tick at 5,000 nodes beside one d3-force-3d tick', { timeout: 600_000 }, () => {
  const f = tickFigures();
  console.log(tickLine('in Node', f));
  expect(f.fallback).toBeGreaterThan(0);
});
