// What the layout worker does, apart from the messaging: its operations and
// its loop. Kept free of worker globals so it can be driven in tests.
import { buildSabNodeViews, META, simulationViews, type ImmutableNode, type SimulationViews } from './buffer';
import { FALLBACK_GRAPH_SIMULATION_CONFIG, GraphSimulation, type GraphConfigPatch, type GraphSimulationConfig, type SimEdge } from './simulation';
import type { GraphNode } from '../prepare';

export interface InitArgs {
  buffer: SharedArrayBuffer | ArrayBuffer;
  capacity: number;
  immutableNodes: ImmutableNode[];
  edges: SimEdge[];
  config: GraphSimulationConfig;
  warmupSteps: number;
}
export type TopologyArgs = Omit<InitArgs, 'config' | 'warmupSteps'>;

export interface Scheduler {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => number;
}

const defaultScheduler: Scheduler = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

export const WORKER_DISPOSED = 'worker disposed';

/** Frame limits of the worker loop (also read by the benchmark). */
export const WORKER_MAX_TICKS_PER_FRAME = 2;
export const WORKER_FRAME_BUDGET_MS = 12;

export class SimulationWorkerCore {
  private views: SimulationViews | null = null;
  private nodes: GraphNode[] = [];
  private sim: GraphSimulation | null = null;
  private timer: unknown = null;
  private disposed = false;
  /** Ticks per loop frame, most recent last (bounded), for the benchmark's counters. */
  readonly frameTicks: number[] = [];
  readonly frameMs: number[] = [];
  /** When the frame's last tick began, after the frame's start: never past the budget. */
  readonly frameLastStart: number[] = [];

  constructor(private readonly clock: Scheduler = defaultScheduler) {}

  init(a: InitArgs): { ok: true } {
    if (this.disposed) throw new Error(WORKER_DISPOSED);
    this.attach(a);
    this.views!.meta[META.running] = 1;
    this.sim = new GraphSimulation(this.nodes, a.edges, a.config);
    if (a.warmupSteps > 0) this.views!.meta[META.warmup] = a.warmupSteps;
    this.publish();
    this.schedule(0);
    return { ok: true };
  }

  setTopology(a: TopologyArgs): { ok: true } {
    if (this.disposed) throw new Error(WORKER_DISPOSED);
    this.attach(a);
    if (this.sim) { this.sim.setNodes(this.nodes); this.sim.setEdges(a.edges); }
    else this.sim = new GraphSimulation(this.nodes, a.edges, FALLBACK_GRAPH_SIMULATION_CONFIG);
    this.publish();
    return { ok: true };
  }

  private attach(a: TopologyArgs): void {
    this.views = simulationViews(a.buffer, a.capacity);
    this.nodes = buildSabNodeViews(this.views, a.immutableNodes);
    this.views.meta[META.count] = a.immutableNodes.length;
  }

  setEdges(edges: SimEdge[]): { ok: true } {
    this.sim?.setEdges(edges);
    return { ok: true };
  }

  warmup(a: { steps: number }): { scheduled: number } {
    if (!this.sim || !this.views || this.disposed) return { scheduled: 0 };
    const steps = Math.floor(Math.max(0, a.steps));
    this.views.meta[META.warmup] = this.views.meta[META.warmup]! + steps;
    this.sim.wake();
    this.scheduleIfIdle();
    return { scheduled: steps };
  }

  warmupUntilSettled(o: Parameters<GraphSimulation['warmupUntilSettled']>[0]): { stepsRun: number; settled: boolean } {
    if (!this.sim || !this.views || this.disposed) return { stepsRun: 0, settled: true };
    const r = this.sim.warmupUntilSettled(o);
    this.publish();
    return r;
  }

  patchConfig(partial: GraphConfigPatch): { ok: true } {
    this.sim?.patchConfig(partial);
    this.scheduleIfIdle();
    return { ok: true };
  }

  wake(): { ok: true } {
    this.sim?.wake();
    if (this.views) this.views.meta[META.wake] = 0;
    this.scheduleIfIdle();
    return { ok: true };
  }

  dispose(): { ok: true } {
    this.disposed = true;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.sim = null;
    this.views = null;
    this.nodes = [];
    return { ok: true };
  }

  get isDisposed(): boolean { return this.disposed; }
  get simulation(): GraphSimulation | null { return this.sim; }

  private schedule(ms: number): void {
    if (this.disposed) return;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => { this.timer = null; this.loop(); }, ms);
  }

  private scheduleIfIdle(): void {
    if (this.timer === null && !this.disposed && this.sim) this.schedule(0);
  }

  private publish(): void {
    const v = this.views;
    if (!v || !this.sim) return;
    v.meta[META.ke] = this.sim.getLastKe();
    v.meta[META.publish] = v.meta[META.publish]! + 1;
    v.meta[META.publish2] = v.meta[META.publish2]! + 1;
    v.meta[META.asleep] = this.sim.isAsleep() ? 1 : 0;
  }

  private record(ticks: number, ms: number, lastStart: number): void {
    this.frameTicks.push(ticks); this.frameMs.push(ms); this.frameLastStart.push(lastStart);
    if (this.frameTicks.length > 4096) { this.frameTicks.splice(0, 2048); this.frameMs.splice(0, 2048); this.frameLastStart.splice(0, 2048); }
  }

  /** One pass of the loop; schedules the next. */
  loop(): void {
    if (this.disposed) return;
    const v = this.views, sim = this.sim;
    if (!v || !sim) { this.schedule(16); return; }
    if (v.meta[META.running] === 0) { this.schedule(50); return; }
    if (v.meta[META.wake] !== 0) { sim.wake(); v.meta[META.wake] = 0; }
    const pending = v.meta[META.warmup]!;
    const dt = sim.getConfig().fixedDt;
    if (pending > 0) {
      const batch = Math.min(pending, 50);
      for (let i = 0; i < batch; i++) { sim.tick(dt); if (sim.isAsleep()) break; }
      v.meta[META.warmup] = Math.max(0, pending - batch);
      this.publish();
      this.schedule(0);
      return;
    }
    const start = this.clock.now();
    let ticks = 0, lastStart = 0, elapsed = 0, last = 0;
    do {
      lastStart = elapsed;
      sim.tick(dt); ticks += 1;
      const now = this.clock.now() - start;
      last = now - elapsed;
      elapsed = now;
      // another tick only when one as long as the last still ends within the budget: two ticks of
      // 7 ms (5,000 nodes) made frames of 14 ms
    } while (!sim.isAsleep() && ticks < WORKER_MAX_TICKS_PER_FRAME && elapsed + last <= WORKER_FRAME_BUDGET_MS);
    const took = this.clock.now() - start;
    this.record(ticks, took, lastStart);
    this.publish();
    this.schedule(sim.isAsleep() ? 100 : Math.max(0, 16 - took));
  }

  /**
   * Counters for the benchmark: the most ticks, the longest physics time, the latest tick start in one loop frame, the frames
   * over the budget, the ticks in all, and the physics time of the frame at the 99th percentile.
   */
  counters(): { frames: number; maxTicks: number; maxMs: number; maxLastStartMs: number; overBudget: number; ticks: number; p99Ms: number } {
    const max = (v: number[]) => v.reduce((a, b) => Math.max(a, b), 0);
    const sorted = [...this.frameMs].sort((a, b) => a - b);
    return {
      frames: this.frameTicks.length, maxTicks: max(this.frameTicks), maxMs: max(this.frameMs), maxLastStartMs: max(this.frameLastStart),
      overBudget: this.frameMs.filter((ms) => ms > WORKER_FRAME_BUDGET_MS).length,
      ticks: this.frameTicks.reduce((a, b) => a + b, 0), p99Ms: sorted[Math.floor(sorted.length * 0.99)] ?? 0,
    };
  }
}
