import { describe, expect, it, vi } from 'vitest';
import { prepareGraph, type GraphNode } from '../prepare';
import { bufferCapacity, buildSabNodeViews, META, simulationBufferLayout, simulationViews, toImmutableNode } from './buffer';
import { createGraphSimulation, InProcessGraphSimulation, WorkerGraphSimulation } from './createSimulation';
import { DEFAULT_GRAPH_SIMULATION_CONFIG, GraphSimulation, REPULSION_GRID, SETTLE_KE, SETTLE_TICKS, SpatialHash, type GraphSimulationConfig, type SimNode } from './simulation';
import { SimulationWorkerCore, WORKER_DISPOSED, type Scheduler } from './workerCore';
import { benchSkeleton } from '../../../../bench/graphFixture';

const sim = (id: string, x: number, y: number, o: Partial<SimNode> = {}): SimNode =>
  ({ id, x, y, z: 0, vx: 0, vy: 0, vz: 0, pinned: false, radius: 1.5, clusterId: id, ...o });

/** A scheduler whose timers run only when asked, with a clock that advances per call. */
function manualClock(step = 0): Scheduler & { run: (max?: number) => number; delays: number[] } {
  let t = 0;
  const queue: Array<{ fn: () => void; ms: number; id: number }> = [];
  let next = 1;
  const delays: number[] = [];
  return {
    delays,
    now: () => (t += step),
    setTimeout: (fn, ms) => { const id = next++; queue.push({ fn, ms, id }); delays.push(ms); return id; },
    clearTimeout: (h) => { const i = queue.findIndex((q) => q.id === h); if (i >= 0) queue.splice(i, 1); },
    run: (max = 1) => { let n = 0; while (queue.length > 0 && n < max) { queue.shift()!.fn(); n += 1; } return n; },
  };
}

function graph(n = 40) {
  const nodes = [{ id: 'root', kind: 'directory', parentId: null, name: 'root' }, ...[...Array(n)].map((_, i) => ({ id: `n${i}`, kind: 'file', parentId: 'root', name: `n${i}`, fileType: 'image' }))];
  const edges = nodes.slice(1).map((x) => ({ kind: 'containment', fromId: 'root', toId: x.id }));
  return prepareGraph({ nodes, edges });
}

describe('SpatialHash', () => {
  it('refuses a cell size of 0 and finds the 27 cells around', () => {
    expect(() => new SpatialHash(0)).toThrow('SpatialHash: cellSize must be > 0, got 0');
    const h = new SpatialHash<{ x: number; y: number; z: number; id: string }>(10);
    for (const [id, x, y] of [['a', 0, 0], ['b', 15, 0], ['c', 25, 0], ['d', -5, -5]] as const) h.insert({ id, x, y, z: 0 });
    expect(h.neighbors({ x: 1, y: 1, z: 0 }).map((n) => n.id).sort()).toEqual(['a', 'b', 'd']);
    expect(h.bucketCount()).toBe(4);
    h.clear();
    expect(h.bucketCount()).toBe(0);
  });
});

describe('GraphSimulation', () => {
  it.each([
    ['two nodes on the same spot stay finite', [sim('a', 0, 0), sim('b', 0, 0)], []],
    ['a zero-length spring is skipped', [sim('a', 1, 1), sim('b', 1, 1)], [{ kind: 'containment', fromId: 'a', toId: 'b' }]],
  ])('%s', (_n, nodes, edges) => {
    const s = new GraphSimulation(nodes, edges);
    for (let i = 0; i < 10; i++) s.tick(1 / 30);
    for (const n of nodes) expect(Number.isFinite(n.x) && Number.isFinite(n.vx)).toBe(true);
  });

  it('one node sleeps after 91 quiet steps and has no drift removal', () => {
    const s = new GraphSimulation([sim('a', 0, 0)], []);
    let steps = 0;
    while (!s.isAsleep() && steps < 500) { s.tick(1 / 30); steps += 1; }
    expect(steps).toBe(91);
  });

  it.each([
    ['with cluster repulsion', 4000, true],
    ['switched off', 0, false],
  ])('clusters of two push apart %s', (_n, strength, moves) => {
    const nodes = [sim('a1', -20, 0, { clusterId: 'A' }), sim('a2', -20, 1, { clusterId: 'A' }), sim('b1', 20, 0, { clusterId: 'B' }), sim('b2', 20, 1, { clusterId: 'B' })];
    const s = new GraphSimulation(nodes, [], { ...DEFAULT_GRAPH_SIMULATION_CONFIG, gravityStrength: 0, clusterRepulsionStrength: strength });
    s.tick(1 / 30);
    expect(nodes[0]!.vx < 0).toBe(moves);
  });

  it('single-member clusters take no part in cluster repulsion', () => {
    const nodes = [sim('a', -20, 0), sim('b', 20, 0)];
    new GraphSimulation(nodes, [], { ...DEFAULT_GRAPH_SIMULATION_CONFIG, gravityStrength: 0 }).tick(1 / 30);
    expect(nodes[0]!.vx).toBe(0);
  });

  it('a neighbour 2 units away when the drag began trails by at most 5 units', () => {
    const nodes = [sim('d', 0, 0), sim('o', 2, 0)];
    const s = new GraphSimulation(nodes, [{ kind: 'cross-ref', fromId: 'd', toId: 'o' }]);
    nodes[0]!.pinned = true;
    s.tick(1 / 30);
    for (let i = 0; i < 60; i++) { nodes[0]!.x += 10; s.tick(1 / 30); expect(Math.hypot(nodes[1]!.x - nodes[0]!.x, nodes[1]!.y - nodes[0]!.y)).toBeLessThanOrEqual(5 + 1e-9); }
  });

  // Repulsion walks a grid over the layout's box; a layout too wide for the
  // grid goes through the hash, and both must move the nodes alike.
  it.each([['a folder of 40', () => graph(40)], ['200 nodes with links', () => prepareGraph(benchSkeleton(200, 800))]])(
    '%s moves the same through the grid and through the hash', (_n, make) => {
      const run = (maxCells: (n: number) => number) => {
        const g = make(), limit = REPULSION_GRID.maxCells;
        REPULSION_GRID.maxCells = maxCells;
        try {
          const s = new GraphSimulation(g.nodes, g.edges);
          for (let t = 0; t < 60; t++) s.tick(1 / 30);
          return { at: g.nodes.map((n) => [n.x, n.y, n.vx, n.vy]), ke: s.getLastKe() };
        } finally { REPULSION_GRID.maxCells = limit; }
      };
      const grid = run(REPULSION_GRID.maxCells), hashed = run(() => 0);
      expect(grid.ke).toBeGreaterThan(0);
      expect(grid).toEqual(hashed);
    });

  it('warmupUntilSettled never stops before minSteps', () => {
    const s = new GraphSimulation([sim('a', 0, 0)], []);
    expect(s.warmupUntilSettled({ minSteps: 200 })).toEqual({ stepsRun: 200, settled: true });
    expect(new GraphSimulation([sim('a', 0, 0), sim('b', 0.1, 0)], []).warmupUntilSettled({ minSteps: 1, maxSteps: 3, keThreshold: 0, settledFrames: 1 })).toEqual({ stepsRun: 3, settled: false });
  });

  it('runFrame runs at most two ticks and nothing asleep', () => {
    const g = graph();
    const s = new GraphSimulation(g.nodes, g.edges);
    expect(s.runFrame(1000).stepsRun).toBe(2);
    expect(s.runFrame(0).stepsRun).toBe(1);
    while (!s.isAsleep()) s.tick(1 / 30);
    expect(s.runFrame(1000)).toEqual({ stepsRun: 0, ke: s.getLastKe() });
  });

  it('a prepared graph settles and patchConfig wakes', () => {
    const g = graph();
    const s = new GraphSimulation(g.nodes, g.edges);
    expect(s.warmupUntilSettled({ maxSteps: 3000 }).settled).toBe(true);
    while (!s.isAsleep()) s.tick(1 / 30);
    expect(s.patchConfig({})).toBe(false);
    expect(s.isAsleep()).toBe(true);
    expect(s.patchConfig({ damping: 0.9 })).toBe(true);
    expect(s.isAsleep()).toBe(false);
    expect(s.getConfig().damping).toBe(0.9);
  });
});

describe('cooling', () => {
  const warm: GraphSimulationConfig = { ...DEFAULT_GRAPH_SIMULATION_CONFIG, coolingDelayTicks: undefined };
  const twoClusters = () => prepareGraph({
    nodes: [{ id: 'r', kind: 'directory', parentId: null, name: 'r' }, { id: 's', kind: 'directory', parentId: 'r', name: 's' },
      ...[...Array(30)].map((_, i) => ({ id: `f${i}`, kind: 'file', parentId: i % 2 ? 'r' : 's', name: `f${i}`, fileType: 'image' }))],
    edges: [{ kind: 'containment', fromId: 'r', toId: 's' }, ...[...Array(30)].map((_, i) => ({ kind: 'containment', fromId: i % 2 ? 'r' : 's', toId: `f${i}` })),
      { kind: 'cross-ref', fromId: 'f1', toId: 'f2' }, { kind: 'cross-ref', fromId: 'f3', toId: 'f8' }],
  });

  /** Ticks to the renderer's settle test, the positions then, and whether it sleeps within 3,000 more. */
  const run = (make: () => ReturnType<typeof prepareGraph>, config: GraphSimulationConfig) => {
    const g = make();
    const s = new GraphSimulation(g.nodes, g.edges, config);
    let below = 0, settled = 0, steps = 0;
    while (!settled && steps < 5000) { s.tick(1 / 30); steps += 1; below = s.getLastKe() < SETTLE_KE ? below + 1 : 0; if (below === SETTLE_TICKS) settled = steps; }
    const at = g.nodes.map((n) => [n.x, n.y]);
    const scale = s.getForceScale();
    for (let i = 0; i < 3000 && !s.isAsleep(); i++) s.tick(1 / 30);
    return { settled, at, scale, asleep: s.isAsleep() };
  };

  // Small graphs settle before the forces cool, along the very same path; then,
  // instead of creeping on below the settle energy, they fall asleep.
  it.each([['three images in a folder', () => graph(3)], ['a folder of 40', () => graph(40)], ['30 nodes with groups and links', () => prepareGraph(benchSkeleton(30, 60))]])(
    '%s settles as without cooling, then sleeps', (_n, make) => {
      const cooled = run(make, DEFAULT_GRAPH_SIMULATION_CONFIG), plain = run(make, warm);
      expect(cooled.scale).toBe(1);
      expect({ ...cooled, asleep: null }).toEqual({ ...plain, asleep: null });
      expect(cooled.settled).toBeLessThanOrEqual(DEFAULT_GRAPH_SIMULATION_CONFIG.coolingDelayTicks!);
      expect(cooled.asleep).toBe(true);
    });

  it.each([['two folders with links', twoClusters], ['200 nodes', () => prepareGraph(benchSkeleton(200, 800))]])(
    '%s, not settled by the delay, settles sooner cooled and sleeps', (_n, make) => {
      const cooled = run(make, DEFAULT_GRAPH_SIMULATION_CONFIG), plain = run(make, warm);
      expect(cooled.settled).toBeGreaterThan(DEFAULT_GRAPH_SIMULATION_CONFIG.coolingDelayTicks!);
      expect(cooled.settled).toBeLessThan(plain.settled || Infinity);
      expect(cooled.asleep).toBe(true);
    });

  it('an unsettled layout cools after the delay, its forces stop below the least scale, and a wake or a drag warms them again', () => {
    const g = graph(3);
    const s = new GraphSimulation(g.nodes, g.edges, { ...DEFAULT_GRAPH_SIMULATION_CONFIG, coolingDelayTicks: 5, coolingDecay: 0.5, coolingMinScale: 0.1 });
    const scales = [...Array(10)].map(() => { s.tick(1 / 30); return s.getForceScale(); });
    expect(scales).toEqual([1, 1, 1, 1, 1, 0.5, 0.25, 0.125, 0, 0]);
    s.wake();
    expect(s.getForceScale()).toBe(1);
    for (let i = 0; i < 8; i++) s.tick(1 / 30);
    g.nodes[1]!.pinned = true;
    for (let i = 0; i < 20; i++) { s.tick(1 / 30); expect(s.getForceScale()).toBe(1); }
  });

  // 5,000 nodes and 20,000 edges (15,000 of them random cross-links): on damping
  // alone the kinetic energy was still 20-50 after 7,600 ticks. Stepped by the
  // worker over its shared buffer, as the page runs it.
  it('5,000 nodes settle within 1,200 ticks in the worker', { timeout: 600_000 }, () => {
    const g = prepareGraph(benchSkeleton(5000, 20000));
    const capacity = bufferCapacity(g.nodes.length);
    const buffer = new SharedArrayBuffer(simulationBufferLayout(capacity).byteLength);
    const core = new SimulationWorkerCore(manualClock());
    core.init({ buffer, capacity, immutableNodes: g.nodes.map(toImmutableNode), edges: g.edges, config: DEFAULT_GRAPH_SIMULATION_CONFIG, warmupSteps: 0 });
    // The renderer's settle test: kinetic energy below 1 for 30 ticks in a row.
    const r = core.warmupUntilSettled({ minSteps: 0, maxSteps: 1200, keThreshold: 1, settledFrames: 30 });
    expect(r.settled).toBe(true);
    const meta = simulationViews(buffer, capacity).meta;
    expect(meta[META.ke]).toBeLessThan(1);
    // And it goes on to sleep, so the worker stops stepping.
    const s = core.simulation!;
    let more = 0;
    while (!s.isAsleep() && more < 600) { s.tick(1 / 30); more += 1; }
    expect(s.isAsleep()).toBe(true);
    core.dispose();
  });
});

describe('shared buffer', () => {
  it.each([[10, 1024], [1100, 1280], [5000, 5120]])('%d nodes get capacity %d', (n, c) => expect(bufferCapacity(n)).toBe(c));
  it('growing 1,280 to 1,500 nodes gives 2,048', () => expect(bufferCapacity(1500, 1280)).toBe(2048));
  it('layout offsets and node views read and write the slots', () => {
    const l = simulationBufferLayout(1025);
    expect(l.flags).toBe(1025 * 36);
    expect(l.meta).toBe(1025 * 36 + 1028);
    expect(l.byteLength).toBe(l.meta + 64);
    const g = graph(3);
    const views = simulationViews(new ArrayBuffer(simulationBufferLayout(4).byteLength), 4);
    const live = buildSabNodeViews(views, g.nodes.map(toImmutableNode));
    expect(live[1]!.x).toBeCloseTo(g.nodes[1]!.x, 3);
    live[1]!.x = 7; live[1]!.pinned = true;
    expect(views.pos[3]).toBe(7); expect(views.flags[1]).toBe(1);
    expect(live[1]!.id).toBe('n0');
    expect(() => buildSabNodeViews(views, graph(5).nodes.map(toImmutableNode))).toThrow('buildSabNodeViews: node count 6 exceeds SAB capacity 4');
  });
});

describe('worker operations', () => {
  const initArgs = (n = 20) => {
    const g = graph(n);
    const capacity = bufferCapacity(g.nodes.length);
    const buffer = new ArrayBuffer(simulationBufferLayout(capacity).byteLength);
    return { g, capacity, buffer, args: { buffer, capacity, immutableNodes: g.nodes.map(toImmutableNode), edges: g.edges, config: DEFAULT_GRAPH_SIMULATION_CONFIG, warmupSteps: 120 } };
  };

  it('init publishes, runs warm-up in batches of 50, then frames of at most two ticks', () => {
    const clock = manualClock();
    const core = new SimulationWorkerCore(clock);
    const { args, buffer, capacity } = initArgs();
    const meta = simulationViews(buffer, capacity).meta;
    expect(core.init(args)).toEqual({ ok: true });
    expect(meta[META.count]).toBe(21); expect(meta[META.running]).toBe(1); expect(meta[META.warmup]).toBe(120); expect(meta[META.publish]).toBe(1);
    clock.run(); expect(meta[META.warmup]).toBe(70);
    clock.run(); clock.run(); expect(meta[META.warmup]).toBe(0);
    clock.run();
    expect(core.counters().maxTicks).toBeLessThanOrEqual(2);
    expect(core.counters().maxLastStartMs).toBeLessThan(12);
    expect(meta[META.publish]).toBe(meta[META.publish2]);
    expect(clock.delays.slice(0, 4)).toEqual([0, 0, 0, 0]);
  });

  // each call of the manual clock moves it on by the tick's length
  it.each([[3, 2], [6, 2], [7, 1], [13, 1]])('ticks of %d ms: %d a frame, a second only when it ends within 12 ms', (ms, ticks) => {
    const clock = manualClock(ms);
    const core = new SimulationWorkerCore(clock);
    core.init({ ...initArgs().args, warmupSteps: 0 });
    clock.run();
    expect(core.counters().maxTicks).toBe(ticks);
  });

  it('a frame stops after 12 ms and a sleeping simulation polls every 100 ms', () => {
    const clock = manualClock(13);
    const core = new SimulationWorkerCore(clock);
    const { args } = initArgs();
    core.init({ ...args, warmupSteps: 0 });
    clock.run();
    expect(core.counters()).toMatchObject({ maxTicks: 1, maxLastStartMs: 0 });
    core.simulation!.warmup(5000);
    while (!core.simulation!.isAsleep()) core.simulation!.tick(1 / 30);
    clock.run();
    expect(clock.delays.at(-1)).toBe(100);
  });

  it('the wake slot wakes the loop before the message', () => {
    const clock = manualClock();
    const core = new SimulationWorkerCore(clock);
    const { args, buffer, capacity } = initArgs();
    core.init({ ...args, warmupSteps: 0 });
    while (!core.simulation!.isAsleep()) core.simulation!.tick(1 / 30);
    const meta = simulationViews(buffer, capacity).meta;
    meta[META.wake] = 1;
    clock.run();
    expect(meta[META.wake]).toBe(0);
    expect(core.simulation!.isAsleep()).toBe(false);
  });

  it.each([
    ['warmup', (c: SimulationWorkerCore) => c.warmup({ steps: 5 }), { scheduled: 0 }],
    ['warmupUntilSettled', (c: SimulationWorkerCore) => c.warmupUntilSettled({}), { stepsRun: 0, settled: true }],
  ])('%s before init replies with nothing done', (_n, op, want) => expect(op(new SimulationWorkerCore(manualClock()))).toEqual(want));

  it('setTopology before init uses the fallback configuration', () => {
    const core = new SimulationWorkerCore(manualClock());
    const { args } = initArgs();
    core.setTopology(args);
    expect(core.simulation!.getConfig().fixedDt).toBe(1 / 60);
  });

  it('after dispose init and setTopology fail with "worker disposed" and the loop stops', () => {
    const clock = manualClock();
    const core = new SimulationWorkerCore(clock);
    const { args } = initArgs();
    core.init(args);
    expect(core.dispose()).toEqual({ ok: true });
    expect(() => core.init(args)).toThrow(WORKER_DISPOSED);
    expect(() => core.setTopology(args)).toThrow(WORKER_DISPOSED);
    expect(clock.run(10)).toBe(0);
  });
});

describe('createGraphSimulation', () => {
  it('falls back to the in-process simulation without shared memory', () => {
    vi.stubGlobal('crossOriginIsolated', false);
    const g = graph();
    const { simulation, nodes } = createGraphSimulation(g.nodes, g.edges, DEFAULT_GRAPH_SIMULATION_CONFIG, { warmupSteps: 30 });
    vi.unstubAllGlobals();
    expect(simulation).toBeInstanceOf(InProcessGraphSimulation);
    expect(nodes).toBe(g.nodes);
    expect(simulation.runFrame(100).stepsRun).toBe(2);
    simulation.dispose();
    expect(simulation.runFrame(100)).toEqual({ stepsRun: 0, ke: 0 });
  });

  it('a worker that fails to start falls back and logs', async () => {
    const { logger } = await import('../../../libs/logger');
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    vi.stubGlobal('crossOriginIsolated', true);
    vi.stubGlobal('Worker', class {});
    const g = graph();
    const { simulation } = createGraphSimulation(g.nodes, g.edges, DEFAULT_GRAPH_SIMULATION_CONFIG, { workerFactory: () => { throw new Error('no worker'); } });
    vi.unstubAllGlobals();
    expect(simulation.kind).toBe('in-process');
    expect(warn).toHaveBeenCalledWith('[graph sim] worker spawn failed, falling back to in-process', expect.any(Error));
    warn.mockRestore();
  });

  it('the worker-backed simulation over an in-page channel: runFrame reads progress, late calls after dispose do nothing', async () => {
    const { port1, port2 } = new MessageChannel();
    const { expose } = await import('comlink');
    const core = new SimulationWorkerCore();
    expose({
      init: (a: Parameters<SimulationWorkerCore['init']>[0]) => core.init(a), setTopology: (a: Parameters<SimulationWorkerCore['setTopology']>[0]) => core.setTopology(a),
      setEdges: (e: never) => core.setEdges(e), warmup: (a: { steps: number }) => core.warmup(a), warmupUntilSettled: (o: object) => core.warmupUntilSettled(o),
      patchConfig: (p: object) => core.patchConfig(p), wake: () => core.wake(), dispose: () => core.dispose(), counters: () => core.counters(),
    }, port2);
    const fakeWorker = Object.assign(port1, { terminate: () => port1.close() }) as unknown as Worker;
    vi.stubGlobal('crossOriginIsolated', true);
    vi.stubGlobal('Worker', class {});
    const g = graph(1100);
    const s = createGraphSimulation(g.nodes, g.edges, DEFAULT_GRAPH_SIMULATION_CONFIG, { warmupSteps: 30, workerFactory: () => fakeWorker });
    vi.unstubAllGlobals();
    expect(s.simulation).toBeInstanceOf(WorkerGraphSimulation);
    const w = s.simulation as WorkerGraphSimulation;
    await w.warmup(0);
    expect(w.runFrame().stepsRun).toBeGreaterThan(0);
    expect(s.nodes[0]!.id).toBe('root');
    expect(Number.isFinite((s.nodes[5] as GraphNode).x)).toBe(true);
    await w.setNodes(graph(1499).nodes);
    expect(w.getNodes()).toHaveLength(1500);
    w.dispose();
    expect(w.runFrame()).toEqual({ stepsRun: 0, ke: 0 });
    expect(await w.wake()).toBeUndefined();
    port1.close(); port2.close();
    core.dispose();
  });
});
