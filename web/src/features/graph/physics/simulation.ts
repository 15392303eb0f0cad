// The force layout: near-neighbour repulsion through a spatial hash, cluster
// repulsion between centroids, springs per edge kind, weak gravity and
// damping, then sleep once the layout is quiet.
import type { GraphEdgeKind } from '../../../stores/graphPreferencesStore';

export interface EdgeConfig { restLength: number; stiffness: number }

export interface GraphSimulationConfig {
  repulsionStrength: number;
  repulsionRadius: number;
  minSeparation2D: number;
  penetrationStrength2D: number;
  clusterRepulsionStrength: number;
  clusterRepulsionRadius: number;
  clusterWeightExponent: number;
  gravityStrength: number;
  damping: number;
  slowDamping?: number;
  dampingSpeedCutoff?: number;
  restSpeedThreshold: number;
  maxNodeSpeed: number;
  keSleepThreshold: number;
  sleepFrames: number;
  fixedDt: number;
  dragSpringStiffnessMultiplier?: number;
  dragMaxStretchRatio?: number;
  dragGlobalDampingMultiplier?: number;
  /** Awake ticks without a drag after which the forces cool; absent: they never cool. */
  coolingDelayTicks?: number;
  /** Factor on the force scale every tick once cooling has begun. */
  coolingDecay?: number;
  /** Below this force scale the forces stop, so the layout comes to rest and sleeps. */
  coolingMinScale?: number;
  edgeConfigs: Record<GraphEdgeKind, EdgeConfig>;
}

export const DEFAULT_GRAPH_SIMULATION_CONFIG: GraphSimulationConfig = {
  repulsionStrength: 12,
  repulsionRadius: 12,
  minSeparation2D: 3.5,
  penetrationStrength2D: 90,
  clusterRepulsionStrength: 4000,
  clusterRepulsionRadius: 500,
  clusterWeightExponent: 1,
  gravityStrength: 0.0005,
  damping: 0.98,
  slowDamping: 0.97,
  dampingSpeedCutoff: 2,
  restSpeedThreshold: 0.01,
  maxNodeSpeed: 50,
  keSleepThreshold: 0.001,
  sleepFrames: 90,
  fixedDt: 1 / 30,
  dragSpringStiffnessMultiplier: 5,
  dragMaxStretchRatio: 2.5,
  dragGlobalDampingMultiplier: 0.85,
  // Large graphs never come to rest on damping alone: thousands of cross-links
  // pull against the cluster repulsion and the layout keeps drifting (5,000
  // nodes still had a kinetic energy of 20-50 after 7,600 ticks), and small ones
  // creep on below the settle energy without ever sleeping. 600 awake ticks
  // (20 s) after a wake the forces cool; small graphs have settled by then.
  coolingDelayTicks: 600,
  coolingDecay: 0.99,
  coolingMinScale: 0.001,
  edgeConfigs: {
    containment: { restLength: 6, stiffness: 0.18 },
    'member-of': { restLength: 3.5, stiffness: 0.3 },
    'derived-from': { restLength: 4, stiffness: 0.22 },
    'placed-in-canvas': { restLength: 7, stiffness: 0.12 },
    'cross-ref': { restLength: 6, stiffness: 0.14 },
    'tagged-with': { restLength: 8, stiffness: 0.08 },
  },
};

const ALL_EDGE_KINDS: GraphEdgeKind[] = ['containment', 'member-of', 'derived-from', 'placed-in-canvas', 'cross-ref', 'tagged-with'];

/** Used only when a topology reaches the worker before its start-up message. */
export const FALLBACK_GRAPH_SIMULATION_CONFIG: GraphSimulationConfig = {
  repulsionStrength: 0, repulsionRadius: 1, minSeparation2D: 1, penetrationStrength2D: 0,
  clusterRepulsionStrength: 0, clusterRepulsionRadius: 1, clusterWeightExponent: 1, gravityStrength: 0,
  damping: 0.9, restSpeedThreshold: 0, maxNodeSpeed: 1, keSleepThreshold: 0.001, sleepFrames: 30, fixedDt: 1 / 60,
  edgeConfigs: Object.fromEntries(ALL_EDGE_KINDS.map((k) => [k, { restLength: 1, stiffness: 0.1 }])) as Record<GraphEdgeKind, EdgeConfig>,
};

export const PATCHABLE_KEYS = [
  'damping', 'slowDamping', 'dampingSpeedCutoff', 'restSpeedThreshold', 'maxNodeSpeed', 'gravityStrength',
  'repulsionStrength', 'repulsionRadius', 'minSeparation2D', 'penetrationStrength2D', 'clusterRepulsionStrength',
  'clusterRepulsionRadius', 'clusterWeightExponent', 'keSleepThreshold', 'sleepFrames', 'dragSpringStiffnessMultiplier',
  'dragMaxStretchRatio', 'dragGlobalDampingMultiplier',
] as const;
export type GraphConfigPatch = Partial<Pick<GraphSimulationConfig, (typeof PATCHABLE_KEYS)[number]>>;

/** What the simulation reads and writes of a node. */
export interface SimNode {
  id: string;
  x: number; y: number; z: number;
  vx: number; vy: number; vz: number;
  pinned: boolean;
  radius: number;
  clusterId: string;
}
export interface SimEdge { kind: string; fromId: string; toId: string }

export class SpatialHash<T extends { x: number; y: number; z: number }> {
  private buckets = new Map<number, T[]>();
  private out: T[] = [];
  constructor(readonly cellSize: number) {
    if (!(cellSize > 0)) throw new Error(`SpatialHash: cellSize must be > 0, got ${cellSize}`);
  }
  private key(fx: number, fy: number, fz: number): number {
    return (fx + 65536) + (fy + 65536) * 131072 + (fz + 65536) * 131072 * 131072;
  }
  clear(): void { for (const b of this.buckets.values()) b.length = 0; }
  insert(item: T): void {
    const c = this.cellSize;
    const k = this.key(Math.floor(item.x / c), Math.floor(item.y / c), Math.floor(item.z / c));
    const b = this.buckets.get(k);
    if (b) b.push(item); else this.buckets.set(k, [item]);
  }
  /** The items of the 27 cells around the item's own (itself included); the array is reused. */
  neighbors(item: { x: number; y: number; z: number }): T[] {
    const c = this.cellSize;
    const fx = Math.floor(item.x / c), fy = Math.floor(item.y / c), fz = Math.floor(item.z / c);
    const out = this.out;
    out.length = 0;
    for (let dz = -1; dz <= 1; dz++) for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) {
      const b = this.buckets.get(this.key(fx + dx, fy + dy, fz + dz));
      if (b) for (let i = 0; i < b.length; i++) out.push(b[i]!);
    }
    return out;
  }
  bucketCount(): number { let n = 0; for (const b of this.buckets.values()) if (b.length > 0) n += 1; return n; }
}

interface Cluster { members: number[]; count: number; cx: number; cy: number; idealRadius: number; fx: number; fy: number }
interface Spring { a: number; b: number; rest: number; stiffness: number; dragRest: number | null }

const EPS = 0.000001;
/** Settled: kinetic energy below SETTLE_KE for SETTLE_TICKS ticks in a row (the renderer's test too). */
export const SETTLE_KE = 1;
export const SETTLE_TICKS = 30;

export class GraphSimulation {
  private nodes: SimNode[] = [];
  private edges: SimEdge[] = [];
  private index = new Map<string, number>();
  private clusters: Cluster[] = [];
  private clusterOfNode: number[] = [];
  private springs: Spring[] = [];
  private hash: SpatialHash<SimNode>;
  private fx = new Float64Array(0);
  private fy = new Float64Array(0);
  private quiet = 0;
  /** Ticks since the last wake without a pinned node; drives the cooling. */
  private awakeTicks = 0;
  private forceScale = 1;
  private lastKe = 0;
  private lastDragged = -1;
  private config: GraphSimulationConfig;

  constructor(nodes: SimNode[], edges: SimEdge[], config: GraphSimulationConfig = DEFAULT_GRAPH_SIMULATION_CONFIG) {
    this.config = { ...config, edgeConfigs: { ...config.edgeConfigs } };
    this.hash = new SpatialHash(this.config.repulsionRadius);
    this.edges = edges;
    this.setNodes(nodes);
  }

  getConfig(): GraphSimulationConfig { return this.config; }
  isAsleep(): boolean { return this.quiet > this.config.sleepFrames; }
  getLastKe(): number { return this.lastKe; }
  getFramesAsleep(): number { return Math.max(0, this.quiet - this.config.sleepFrames); }
  wake(): void { this.quiet = 0; this.awakeTicks = 0; this.forceScale = 1; }
  /** 1 until cooling begins, then falling towards 0. */
  getForceScale(): number { return this.forceScale; }

  setNodes(nodes: SimNode[]): void {
    this.nodes = nodes;
    this.index = new Map(nodes.map((n, i) => [n.id, i]));
    const byCluster = new Map<string, number[]>();
    nodes.forEach((n, i) => { const l = byCluster.get(n.clusterId); if (l) l.push(i); else byCluster.set(n.clusterId, [i]); });
    this.clusters = [];
    this.clusterOfNode = new Array<number>(nodes.length);
    for (const members of byCluster.values()) {
      const count = members.length;
      const ci = this.clusters.length;
      this.clusters.push({ members, count, cx: 0, cy: 0, idealRadius: count >= 2 ? Math.max(6, Math.sqrt(count) * 1.2) : 0, fx: 0, fy: 0 });
      for (const m of members) this.clusterOfNode[m] = ci;
    }
    this.buildSprings();
    this.wake();
  }

  setEdges(edges: SimEdge[]): void {
    this.edges = edges;
    this.buildSprings();
    this.wake();
  }

  private buildSprings(): void {
    this.springs = [];
    this.lastDragged = -1;
    for (const e of this.edges) {
      const a = this.index.get(e.fromId), b = this.index.get(e.toId);
      const ec = this.config.edgeConfigs[e.kind as GraphEdgeKind];
      if (a === undefined || b === undefined || !ec) continue;
      let rest = ec.restLength;
      if (e.kind === 'containment') {
        const r = Math.max(this.clusters[this.clusterOfNode[a]!]!.idealRadius, this.clusters[this.clusterOfNode[b]!]!.idealRadius);
        if (r > rest) rest = r;
      }
      this.springs.push({ a, b, rest, stiffness: ec.stiffness, dragRest: null });
    }
  }

  /** True when any key was copied (the simulation is then woken). */
  patchConfig(partial: GraphConfigPatch): boolean {
    let changed = false;
    for (const k of PATCHABLE_KEYS) {
      const v = (partial as Record<string, unknown>)[k];
      if (typeof v === 'number') { (this.config as unknown as Record<string, number>)[k] = v; changed = true; }
    }
    if (changed) this.wake();
    return changed;
  }

  tick(dt: number): void {
    const cfg = this.config;
    const nodes = this.nodes;
    const n = nodes.length;
    let dragged = -1;
    for (let i = 0; i < n; i++) if (nodes[i]!.pinned) { dragged = i; break; }
    const m = dragged >= 0 ? cfg.dragSpringStiffnessMultiplier ?? 5 : 1;
    const q = dragged >= 0 ? cfg.dragMaxStretchRatio ?? 2.5 : Infinity;
    const g = dragged >= 0 ? cfg.dragGlobalDampingMultiplier ?? 0.85 : 1;

    if (dragged !== this.lastDragged) {
      for (const s of this.springs) {
        s.dragRest = null;
        if (dragged >= 0 && (s.a === dragged || s.b === dragged)) {
          const A = nodes[s.a]!, B = nodes[s.b]!;
          s.dragRest = Math.hypot(A.x - B.x, A.y - B.y);
        }
      }
      this.lastDragged = dragged;
    }

    this.hash.clear();
    for (let i = 0; i < n; i++) this.hash.insert(nodes[i]!);
    if (this.fx.length < n) { const size = Math.max(n, this.fx.length * 2); this.fx = new Float64Array(size); this.fy = new Float64Array(size); }
    const fx = this.fx, fy = this.fy;
    fx.fill(0, 0, n); fy.fill(0, 0, n);

    const rr2 = cfg.repulsionRadius * cfg.repulsionRadius;
    for (let i = 0; i < n; i++) {
      const a = nodes[i]!;
      if (a.pinned) continue;
      const near = this.hash.neighbors(a);
      let ax = 0, ay = 0;
      for (let k = 0; k < near.length; k++) {
        const b = near[k]!;
        if (b === a) continue;
        const dx = a.x - b.x, dy = a.y - b.y;
        const d2 = dx * dx + dy * dy;
        if (d2 > rr2) continue;
        const c = d2 + EPS, l = Math.sqrt(c);
        let f = cfg.repulsionStrength / (c * l);
        const h = a.radius !== 0 && b.radius !== 0 ? (a.radius + b.radius) * 1.15 : cfg.minSeparation2D;
        if (h > 0 && d2 < h * h) f += cfg.penetrationStrength2D * ((h - l) / h) / l;
        ax += dx * f; ay += dy * f;
      }
      fx[i]! += ax - a.x * cfg.gravityStrength;
      fy[i]! += ay - a.y * cfg.gravityStrength;
    }

    const clusters = this.clusters;
    if (cfg.clusterRepulsionStrength > 0 && clusters.length >= 2) {
      for (const c of clusters) {
        let sx = 0, sy = 0;
        for (const mi of c.members) { sx += nodes[mi]!.x; sy += nodes[mi]!.y; }
        c.cx = sx / c.count; c.cy = sy / c.count;
        c.fx = 0; c.fy = 0;
      }
      const cr2 = cfg.clusterRepulsionRadius * cfg.clusterRepulsionRadius;
      const strength = cfg.clusterRepulsionStrength;
      const expo = cfg.clusterWeightExponent * 0.5;
      for (let i = 0; i < clusters.length; i++) {
        const A = clusters[i]!;
        if (A.count < 2) continue;
        for (let j = i + 1; j < clusters.length; j++) {
          const B = clusters[j]!;
          if (B.count < 2) continue;
          const dx = A.cx - B.cx, dy = A.cy - B.cy;
          const d2 = dx * dx + dy * dy;
          if (d2 > cr2) continue;
          const s = d2 + EPS, c = Math.sqrt(s);
          const w = Math.pow(A.count * B.count, expo);
          let u = strength * w / (s * c);
          const D = A.idealRadius + B.idealRadius + 8;
          if (c < D) u += strength * w * ((D - c) / D) / c;
          const px = dx * u, py = dy * u;
          A.fx += px / A.count; A.fy += py / A.count;
          B.fx -= px / B.count; B.fy -= py / B.count;
        }
      }
      // Each member's share is handed out once per cluster, not once per pair:
      // walking the members for every pair cost most of a tick at 5,000 nodes.
      for (const c of clusters) {
        if (c.fx === 0 && c.fy === 0) continue;
        for (const mi of c.members) if (!nodes[mi]!.pinned) { fx[mi]! += c.fx; fy[mi]! += c.fy; }
      }
    }

    for (const s of this.springs) {
      const A = nodes[s.a]!, B = nodes[s.b]!;
      const dx = A.x - B.x, dy = A.y - B.y;
      const d2 = dx * dx + dy * dy;
      if (d2 < EPS) continue;
      const u = Math.sqrt(d2);
      const touches = dragged >= 0 && (s.a === dragged || s.b === dragged);
      const rest = touches ? s.dragRest ?? s.rest : s.rest;
      const k = touches ? s.stiffness * m : s.stiffness;
      const p = k * (rest - u) / u;
      if (!A.pinned) { fx[s.a]! += dx * p; fy[s.a]! += dy * p; }
      if (!B.pinned) { fx[s.b]! -= dx * p; fy[s.b]! -= dy * p; }
    }

    if (dragged >= 0 && Number.isFinite(q)) {
      const D = nodes[dragged]!;
      for (const s of this.springs) {
        if (s.a !== dragged && s.b !== dragged) continue;
        const o = nodes[s.a === dragged ? s.b : s.a]!;
        if (o.pinned) continue;
        const cx = o.x - D.x, cy = o.y - D.y;
        const c2 = cx * cx + cy * cy;
        if (c2 < EPS) continue;
        const L = (s.dragRest ?? s.rest) * q;
        const f = Math.sqrt(c2);
        if (f > L) {
          const ux = cx / f, uy = cy / f;
          o.x = D.x + ux * L; o.y = D.y + uy * L;
          const away = o.vx * ux + o.vy * uy;
          if (away > 0) { o.vx -= away * ux; o.vy -= away * uy; }
        }
      }
    }

    const slow = cfg.slowDamping ?? cfg.damping;
    const cutoff = cfg.dampingSpeedCutoff ?? 2;
    const cut2 = cutoff * cutoff;
    const rest2 = cfg.restSpeedThreshold * cfg.restSpeedThreshold;
    const vmax = cfg.maxNodeSpeed;
    // A drag keeps the forces warm: the neighbours must follow the pointer.
    if (dragged >= 0) { this.awakeTicks = 0; this.forceScale = 1; }
    else if (cfg.coolingDelayTicks !== undefined && this.forceScale > 0 && ++this.awakeTicks > cfg.coolingDelayTicks) {
      this.forceScale *= cfg.coolingDecay ?? 0.99;
      if (this.forceScale < (cfg.coolingMinScale ?? 0.001)) this.forceScale = 0;
    }
    const fs = this.forceScale;
    let ke = 0;
    let unpinned = 0, anyPinned = false;
    for (let i = 0; i < n; i++) {
      const a = nodes[i]!;
      if (a.pinned) { a.vx = 0; a.vy = 0; a.vz = 0; anyPinned = true; continue; }
      unpinned += 1;
      let vx = a.vx + fx[i]! * fs * dt, vy = a.vy + fy[i]! * fs * dt;
      const s2 = vx * vx + vy * vy;
      const damp = (slow + (cfg.damping - slow) * Math.min(1, s2 / cut2)) * g;
      vx *= damp; vy *= damp;
      vx = Math.max(-vmax, Math.min(vmax, vx)); vy = Math.max(-vmax, Math.min(vmax, vy));
      if (cfg.restSpeedThreshold > 0 && vx * vx + vy * vy < rest2) { vx = 0; vy = 0; }
      a.vx = vx; a.vy = vy; a.vz = 0; a.z = 0;
      a.x += vx * dt; a.y += vy * dt;
      ke += 0.5 * (vx * vx + vy * vy);
    }
    if (!anyPinned && n > 1 && unpinned >= 2) {
      let mx = 0, my = 0;
      for (const a of nodes) { mx += a.vx; my += a.vy; }
      mx /= unpinned; my /= unpinned;
      for (const a of nodes) { a.vx -= mx; a.vy -= my; }
    }
    if (ke < cfg.keSleepThreshold) this.quiet += 1; else this.quiet = 0;
    this.lastKe = ke;
  }

  warmup(steps = 200): void {
    for (let i = 0; i < steps && !this.isAsleep(); i++) this.tick(this.config.fixedDt);
  }

  warmupUntilSettled(o: { minSteps?: number; maxSteps?: number; keThreshold?: number; settledFrames?: number } = {}): { stepsRun: number; settled: boolean } {
    const min = o.minSteps ?? 200, max = o.maxSteps ?? 2000, th = o.keThreshold ?? SETTLE_KE, frames = o.settledFrames ?? SETTLE_TICKS;
    let settledCount = 0;
    for (let step = 1; step <= max; step++) {
      this.tick(this.config.fixedDt);
      settledCount = this.lastKe < th ? settledCount + 1 : 0;
      if (step >= min && settledCount >= frames) return { stepsRun: step, settled: true };
    }
    return { stepsRun: max, settled: false };
  }

  /** At most two ticks within the budget; nothing while asleep. */
  runFrame(budgetMs: number, now: () => number = () => performance.now()): { stepsRun: number; ke: number } {
    if (this.isAsleep()) return { stepsRun: 0, ke: this.lastKe };
    const start = now();
    let steps = 0;
    do {
      this.tick(this.config.fixedDt);
      steps += 1;
    } while (!this.isAsleep() && steps < 2 && now() - start < budgetMs);
    return { stepsRun: steps, ke: this.lastKe };
  }
}
