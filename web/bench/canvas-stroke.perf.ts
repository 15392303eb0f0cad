// The outline of a 2,000-point pen stroke: lumora's `strokeOutline` (solid,
// dashed and dotted) against perfect-freehand's own `getStroke` on the same
// points with the same parameters, in the same run. Best of five rounds of
// 50 outlines after 20 warm-up outlines each.
// Run: npx vitest run -c bench/vitest.config.ts canvas-stroke
import { getStroke } from 'perfect-freehand';
import { expect, it } from 'vitest';
import { strokeOutline, type StrokePt } from '../src/features/canvas/interaction/stroke';

const POINTS: StrokePt[] = Array.from({ length: 2000 }, (_, i) => [i * 1.5, Math.sin(i / 40) * 120 + Math.cos(i / 7) * 6, 0.3 + 0.4 * Math.abs(Math.sin(i / 90))]);

function best(f: () => unknown): number {
  for (let i = 0; i < 20; i++) f();
  let out = Infinity;
  for (let round = 0; round < 5; round++) {
    const t0 = performance.now();
    for (let i = 0; i < 50; i++) f();
    out = Math.min(out, (performance.now() - t0) / 50);
  }
  return out;
}

it('outlines a 2,000-point stroke about as fast as getStroke', () => {
  const style = { thickness: 8, smoothing: 0.5 };
  const reference = best(() => getStroke(POINTS, { size: 8, smoothing: 0.5, streamline: 0.5, thinning: 0.5, simulatePressure: false, last: true }));
  const solid = best(() => strokeOutline(POINTS, { ...style, dashStyle: 'solid' }, true, true));
  const dashed = best(() => strokeOutline(POINTS, { ...style, dashStyle: 'dashed' }, true, true));
  const dotted = best(() => strokeOutline(POINTS, { ...style, dashStyle: 'dotted' }, true, true));
  console.log(`[canvas] 2,000-point outline: getStroke ${reference.toFixed(3)} ms; strokeOutline solid ${solid.toFixed(3)} ms (${(solid / reference).toFixed(2)}×), dashed ${dashed.toFixed(3)} ms (${(dashed / reference).toFixed(2)}×), dotted ${dotted.toFixed(3)} ms (${(dotted / reference).toFixed(2)}×)`);
  // the solid outline is getStroke and a flattening: within a small margin of it
  expect(solid / reference).toBeLessThan(1.5);
});
