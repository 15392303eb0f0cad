// One layout tick at 5,000 nodes and 20,000 edges: ours over plain node
// objects (the fallback without shared memory) and over the live records of
// a shared buffer (what the worker steps), beside one d3-force-3d tick of the
// reference layout on the same graph; median of 20 after a warm-up.
// Run: npx vitest run -c bench/vitest.config.ts graph-tick
import { expect, it } from 'vitest';
import { forceSimulation, forceLink, forceManyBody, forceCenter } from 'd3-force-3d';
import { prepareGraph } from '../src/features/graph/prepare';
import { bufferCapacity, buildSabNodeViews, simulationBufferLayout, simulationViews, toImmutableNode } from '../src/features/graph/physics/buffer';
import { DEFAULT_GRAPH_SIMULATION_CONFIG, GraphSimulation } from '../src/features/graph/physics/simulation';
import { benchSkeleton } from './graphFixture';

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
function timeTicks(tick: () => void, runs = 20): number {
  for (let i = 0; i < 5; i++) tick();
  const out: number[] = [];
  for (let i = 0; i < runs; i++) { const t = performance.now(); tick(); out.push(performance.now() - t); }
  return median(out);
}

it("one tick at 5,000 nodes beside one d3-force-3d tick", { timeout: 600_000 }, () => {
  const skeleton = benchSkeleton(5000, 20000);
  const plain = prepareGraph(skeleton);
  const fallback = new GraphSimulation(plain.nodes, plain.edges, DEFAULT_GRAPH_SIMULATION_CONFIG);
  const ours = timeTicks(() => fallback.tick(1 / 30));

  const shared = prepareGraph(skeleton);
  const cap = bufferCapacity(shared.nodes.length);
  const live = buildSabNodeViews(simulationViews(new SharedArrayBuffer(simulationBufferLayout(cap).byteLength), cap), shared.nodes.map(toImmutableNode));
  const worker = new GraphSimulation(live, shared.edges, DEFAULT_GRAPH_SIMULATION_CONFIG);
  const sab = timeTicks(() => worker.tick(1 / 30));

  const refNodes = skeleton.nodes.map((n) => ({ id: n.id }));
  const refLinks = skeleton.edges.map((e) => ({ source: e.fromId, target: e.toId }));
  const ref = forceSimulation(refNodes, 3).force('link', forceLink(refLinks).id((d) => (d as { id: string }).id)).force('charge', forceManyBody()).force('center', forceCenter()).stop();
  const reference = timeTicks(() => ref.tick());

  console.log(`graph tick, 5000 nodes / 20000 edges: ours (plain objects, the fallback) ${ours.toFixed(2)} ms, ours over the shared buffer (the worker) ${sab.toFixed(2)} ms, d3-force-3d ${reference.toFixed(2)} ms`);
  expect(ours).toBeGreaterThan(0);
});
