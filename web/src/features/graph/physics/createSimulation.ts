// The layout simulation a graph host gets: the worker on shared memory where
// the page allows it, else the same simulation on the interface thread.
import { wrap, type Remote } from 'comlink';
import { logger } from '../../../libs/logger';
import type { GraphEdge, GraphNode } from '../prepare';
import { bufferCapacity, buildSabNodeViews, META, simulationBufferLayout, simulationViews, toImmutableNode, type SimulationViews } from './buffer';
import { DEFAULT_GRAPH_SIMULATION_CONFIG, GraphSimulation, type GraphConfigPatch, type GraphSimulationConfig } from './simulation';
import type { SimulationWorkerApi } from './simulationWorker';

type SettleOptions = Parameters<GraphSimulation['warmupUntilSettled']>[0];

export interface HostSimulation {
  readonly kind: 'worker' | 'in-process';
  getNodes(): GraphNode[];
  runFrame(budgetMs: number): { stepsRun: number; ke: number };
  warmup(steps?: number): unknown;
  warmupUntilSettled(o?: SettleOptions): unknown;
  setNodes(nodes: GraphNode[]): unknown;
  setEdges(edges: GraphEdge[]): unknown;
  patchConfig(partial: GraphConfigPatch): unknown;
  wake(): unknown;
  dispose(): unknown;
  /** The layout is at rest (the worker's last publish said so). */
  isAsleep(): boolean;
}

export class InProcessGraphSimulation implements HostSimulation {
  readonly kind = 'in-process' as const;
  private sim: GraphSimulation | null;
  constructor(private nodes: GraphNode[], edges: GraphEdge[], config: GraphSimulationConfig, warmupSteps: number) {
    this.sim = new GraphSimulation(nodes, edges, config);
    if (warmupSteps > 0) this.sim.warmup(warmupSteps);
  }
  getNodes(): GraphNode[] { return this.nodes; }
  runFrame(budgetMs: number): { stepsRun: number; ke: number } { return this.sim ? this.sim.runFrame(budgetMs) : { stepsRun: 0, ke: 0 }; }
  warmup(steps = 200): void { this.sim?.warmup(steps); }
  warmupUntilSettled(o?: SettleOptions): { stepsRun: number; settled: boolean } { return this.sim ? this.sim.warmupUntilSettled(o) : { stepsRun: 0, settled: true }; }
  setNodes(nodes: GraphNode[]): void { if (this.sim) { this.nodes = nodes; this.sim.setNodes(nodes); } }
  setEdges(edges: GraphEdge[]): void { this.sim?.setEdges(edges); }
  patchConfig(partial: GraphConfigPatch): void { this.sim?.patchConfig(partial); }
  wake(): void { this.sim?.wake(); }
  dispose(): void { this.sim = null; }
  isAsleep(): boolean { return this.sim ? this.sim.isAsleep() : true; }
  get simulation(): GraphSimulation | null { return this.sim; }
}

export type WorkerFactory = () => Worker;

export const defaultWorkerFactory: WorkerFactory = () =>
  new Worker(new URL('./simulationWorker.ts', import.meta.url), { type: 'module', name: 'simulationWorker' });

export class WorkerGraphSimulation implements HostSimulation {
  readonly kind = 'worker' as const;
  private views: SimulationViews;
  private nodes: GraphNode[];
  private worker: Worker;
  private remote: Remote<SimulationWorkerApi>;
  private ready: Promise<unknown>;
  private disposed = false;
  /** Set when the worker failed after starting; the host then moves to the in-process schedule. */
  onFailure: ((error: unknown) => void) | null = null;

  constructor(nodes: GraphNode[], edges: GraphEdge[], config: GraphSimulationConfig, warmupSteps: number, factory: WorkerFactory = defaultWorkerFactory) {
    const capacity = bufferCapacity(nodes.length);
    this.views = simulationViews(new SharedArrayBuffer(simulationBufferLayout(capacity).byteLength), capacity);
    this.views.meta[META.capacity] = capacity;
    this.views.meta[META.running] = 1;
    const immutable = nodes.map(toImmutableNode);
    this.nodes = buildSabNodeViews(this.views, immutable);
    this.worker = factory();
    this.worker.addEventListener('error', (e) => this.fail(e.message || e));
    this.remote = wrap<SimulationWorkerApi>(this.worker);
    this.ready = this.remote.init({ buffer: this.views.pos.buffer as SharedArrayBuffer, capacity, immutableNodes: immutable, edges, config, warmupSteps });
    this.ready.catch((e: unknown) => this.fail(e));
  }

  private fail(error: unknown): void {
    if (this.disposed) return;
    logger.warn('[graph sim] worker failed, falling back to in-process', error);
    this.onFailure?.(error);
  }

  getNodes(): GraphNode[] { return this.nodes; }

  runFrame(): { stepsRun: number; ke: number } {
    if (this.disposed) return { stepsRun: 0, ke: 0 };
    return { stepsRun: this.views.meta[META.publish]!, ke: this.views.meta[META.ke]! };
  }

  isAsleep(): boolean { return this.disposed || this.views.meta[META.asleep] === 1; }

  private call<T>(run: () => Promise<T>): Promise<T | undefined> {
    if (this.disposed) return Promise.resolve(undefined);
    return this.ready.then(() => (this.disposed ? undefined : run()));
  }

  warmup(steps = 200) { return this.call(() => this.remote.warmup({ steps })); }
  warmupUntilSettled(o?: SettleOptions) { return this.call(() => this.remote.warmupUntilSettled(o ?? {})); }
  setEdges(edges: GraphEdge[]) { return this.call(() => this.remote.setEdges(edges)); }
  patchConfig(partial: GraphConfigPatch) { return this.call(() => this.remote.patchConfig(partial)); }
  counters() { return this.call(() => this.remote.counters()); }

  setNodes(nodes: GraphNode[]) {
    if (this.disposed) return Promise.resolve(undefined);
    let capacity = this.views.layout.capacity;
    const immutable = nodes.map(toImmutableNode);
    if (nodes.length > capacity) {
      capacity = bufferCapacity(nodes.length, capacity);
      const meta = this.views.meta;
      this.views = simulationViews(new SharedArrayBuffer(simulationBufferLayout(capacity).byteLength), capacity);
      this.views.meta.set(meta);
      this.views.meta[META.capacity] = capacity;
    }
    this.nodes = buildSabNodeViews(this.views, immutable);
    this.views.meta[META.count] = nodes.length;
    const buffer = this.views.pos.buffer as SharedArrayBuffer;
    return this.call(() => this.remote.setTopology({ buffer, capacity, immutableNodes: immutable, edges: [] }));
  }

  wake() {
    if (this.disposed) return Promise.resolve(undefined);
    this.views.meta[META.wake] = 1;
    return this.call(() => this.remote.wake());
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.views.meta[META.running] = 0;
    this.remote.dispose().catch(() => undefined);
    // Give the dispose message a moment to land before the worker goes.
    setTimeout(() => this.worker.terminate(), 0);
  }
}

/** Shared memory works here: the type exists and the page is cross-origin isolated (or cannot say). */
export function sharedMemoryUsable(): boolean {
  if (typeof SharedArrayBuffer === 'undefined') return false;
  const g = globalThis as { crossOriginIsolated?: boolean };
  return g.crossOriginIsolated === undefined || g.crossOriginIsolated === true;
}

export interface CreateOptions { warmupSteps?: number; workerFactory?: WorkerFactory; forceInProcess?: boolean }

export function createGraphSimulation(nodes: GraphNode[], edges: GraphEdge[], config: GraphSimulationConfig = DEFAULT_GRAPH_SIMULATION_CONFIG, options: CreateOptions = {}): { simulation: HostSimulation; nodes: GraphNode[] } {
  const warmupSteps = options.warmupSteps ?? 0;
  if (!options.forceInProcess && sharedMemoryUsable() && typeof Worker !== 'undefined') {
    try {
      const simulation = new WorkerGraphSimulation(nodes, edges, config, warmupSteps, options.workerFactory);
      return { simulation, nodes: simulation.getNodes() };
    } catch (error) {
      logger.warn('[graph sim] worker spawn failed, falling back to in-process', error);
    }
  }
  const simulation = new InProcessGraphSimulation(nodes, edges, config, warmupSteps);
  return { simulation, nodes };
}
