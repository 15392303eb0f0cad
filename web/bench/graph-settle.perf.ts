// How many layout ticks the 5,000-node, 20,000-edge graph needs before its
// kinetic energy stays below the renderer's settle threshold (1, for 30 ticks
// in a row), from the prepared start; the energy, the fastest node and the
// nodes still moving faster than 0.02 units a second every 500 ticks; then
// the ticks until the simulation sleeps (the worker stops stepping), and how
// far the rested layout drifts in the 900 ticks after a wake.
// Run: npx vitest run -c bench/vitest.config.ts graph-settle
import { expect, it } from 'vitest';
import { prepareGraph } from '../src/features/graph/prepare';
import { DEFAULT_GRAPH_SIMULATION_CONFIG, GraphSimulation } from '../src/features/graph/physics/simulation';
import { benchSkeleton } from './graphFixture';

const MAX_TICKS = Number(process.env.GRAPH_SETTLE_TICKS ?? 8000);

it('ticks to settle at 5,000 nodes', { timeout: 1_800_000 }, () => {
  const g = prepareGraph(benchSkeleton(5000, 20000));
  const sim = new GraphSimulation(g.nodes, g.edges, DEFAULT_GRAPH_SIMULATION_CONFIG);
  let below = 0, settledAt = 0;
  const t0 = performance.now();
  for (let i = 1; i <= MAX_TICKS && !settledAt; i++) {
    sim.tick(1 / 30);
    below = sim.getLastKe() < 1 ? below + 1 : 0;
    if (below === 30) settledAt = i;
    if (i % 500 === 0 || settledAt) {
      let fastest = 0, moving = 0;
      for (const n of g.nodes) { const v = Math.hypot(n.vx, n.vy); if (v > 0.02) moving += 1; fastest = Math.max(fastest, v); }
      console.log(`tick ${i}: kinetic energy ${sim.getLastKe().toFixed(2)}, fastest ${fastest.toFixed(2)}, moving ${moving}, ${((performance.now() - t0) / i).toFixed(1)} ms a tick`);
    }
  }
  console.log(settledAt ? `settled after ${settledAt} ticks` : `not settled within ${MAX_TICKS} ticks`);
  let ticks = settledAt || MAX_TICKS;
  while (settledAt && !sim.isAsleep() && ticks < MAX_TICKS) { sim.tick(1 / 30); ticks += 1; }
  console.log(sim.isAsleep() ? `asleep after ${ticks} ticks` : `not asleep within ${ticks} ticks`);
  // A wake (a click or drag on a node) gives the forces back in full: how far the rested layout drifts.
  if (sim.isAsleep()) {
    const at = g.nodes.map((n) => [n.x, n.y] as const);
    sim.wake();
    for (let i = 1; i <= 900; i++) {
      sim.tick(1 / 30);
      if (i % 150 === 0) {
        let most = 0, sum = 0;
        g.nodes.forEach((n, k) => { const d = Math.hypot(n.x - at[k]![0], n.y - at[k]![1]); most = Math.max(most, d); sum += d; });
        console.log(`woken, tick ${i}: kinetic energy ${sim.getLastKe().toFixed(2)}, moved at most ${most.toFixed(1)} units, ${(sum / g.nodes.length).toFixed(2)} on average`);
      }
    }
  }
  expect(sim.getLastKe()).toBeGreaterThanOrEqual(0);
});
