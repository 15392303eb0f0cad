// One layout tick at 5,000 nodes and 20,000 edges: ours over plain node
// objects (the fallback without shared memory) and over the live records of a
// shared buffer (what the worker steps), beside one d3-force-3d tick of the
// reference layout on the same graph; median of 20 after a warm-up. Run by
// graph-tick.perf.ts in Node and by graph-tick.bench.ts inside a page.
import { forceCenter, forceLink, forceManyBody, forceSimulation } from 'd3-force-3d';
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

export interface TickFigures { fallback: number; shared: number | null; reference: number }

export function tickFigures(nodes = 5000, edges = 20000): TickFigures {
  const skeleton = benchSkeleton(nodes, edges);
  const plain = prepareGraph(skeleton);
  const fallbackSim = new GraphSimulation(plain.nodes, plain.edges, DEFAULT_GRAPH_SIMULATION_CONFIG);
  const fallback = timeTicks(() => fallbackSim.tick(1 / 30));

  let shared: number | null = null;
  if (typeof SharedArrayBuffer !== 'undefined') {
    const g = prepareGraph(skeleton);
    const cap = bufferCapacity(g.nodes.length);
    const live = buildSabNodeViews(simulationViews(new SharedArrayBuffer(simulationBufferLayout(cap).byteLength), cap), g.nodes.map(toImmutableNode));
    const sim = new GraphSimulation(live, g.edges, DEFAULT_GRAPH_SIMULATION_CONFIG);
    shared = timeTicks(() => sim.tick(1 / 30));
  }

  const refNodes = skeleton.nodes.map((n) => ({ id: n.id }));
  const refLinks = skeleton.edges.map((e) => ({ source: e.fromId, target: e.toId }));
  const ref = forceSimulation(refNodes, 3).force('link', forceLink(refLinks).id((d) => (d as { id: string }).id)).force('charge', forceManyBody()).force('center', forceCenter()).stop();
  const reference = timeTicks(() => ref.tick());
  return { fallback, shared, reference };
}

export const tickLine = (where: string, f: TickFigures) =>
  `graph tick ${where}, 5000 nodes / 20000 edges: ours over the shared buffer (the worker) ${f.shared === null ? '-' : `${f.shared.toFixed(2)} ms`}, ours over plain objects (the fallback) ${f.fallback.toFixed(2)} ms, d3-force-3d ${f.reference.toFixed(2)} ms`;
