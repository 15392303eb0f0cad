// @vitest-environment node
// 50,000 cells laid out in each layout, best of three after a warm-up run.
// Run: npx vitest run -c bench/vitest.config.ts grid-layouts
import { expect, it } from 'vitest';
import { computeLayout, type LayoutMode } from '../src/shared/grid/layouts';

const N = 50_000;
const dims = Array.from({ length: N }, (_, i) => ({ width: 200 + ((i * 7919) % 3000), height: 200 + ((i * 104729) % 2000), isNonImage: i % 97 === 0 }));

it.each<LayoutMode>(['vertical', 'horizontal', 'justified'])('%s: 50,000 cells under 50 ms', (mode) => {
  const input = { itemCount: N, getItemDimensions: (i: number) => dims[i]!, containerWidth: 1248, containerHeight: 736, gap: 8, minSize: 200, nonImageHeight: 120, captionHeight: 16 };
  computeLayout(mode, input);
  let best = Infinity;
  for (let run = 0; run < 3; run++) {
    const t = performance.now();
    const res = computeLayout(mode, input);
    best = Math.min(best, performance.now() - t);
    expect(res.positions.length).toBe(N);
  }
  console.log(`[layout] ${mode} ${N}: ${best.toFixed(1)} ms`);
  expect(best).toBeLessThan(50);
});
