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

const EPS = 0.000001;
/** Settled: kinetic energy below SETTLE_KE for SETTLE_TICKS ticks in a row (the renderer's test too). */
export const SETTLE_KE = 1;
export const SETTLE_TICKS = 30;

/** The repulsion between two nodes d2 apart, per unit of their offset: inverse square plus the push apart when they overlap. */
function repulsion(d2: number, ra: number, rb: number, strength: number, minSep: number, pen: number): number {
  const cc = d2 + EPS, len = Math.sqrt(cc);
  const f = strength / (cc * len);
  const hh = ra !== 0 && rb !== 0 ? (ra + rb) * 1.15 : minSep;
  return hh > 0 && d2 < hh * hh ? f + pen * ((hh - len) / hh) / len : f;
}

/** Most cells the repulsion grid may take for n nodes; a wider layout goes through the hash. */
export const REPULSION_GRID = { maxCells: (n: number): number => 16 * n + 4096 };

/** A node's place for the hash when the layout leaves its plane or the grid (never in practice). */
interface HashPoint { x: number; y: number; z: number; i: number }

export class GraphSimulation {
  private nodes: SimNode[] = [];
  private edges: SimEdge[] = [];
  private index = new Map<string, number>();
  private clusters: Cluster[] = [];
  /** The clusters of two or more, in cluster order: only they repel. */
  private multiClusters: Cluster[] = [];
  private clusterOfNode: number[] = [];
  // Springs as parallel arrays; the drag's rest length is set only for the
  // springs that touch the dragged node (springHasDragRest).
  private springA = new Int32Array(0);
  private springB = new Int32Array(0);
  private springRest = new Float64Array(0);
  private springK = new Float64Array(0);
  private springDragRest = new Float64Array(0);
  private springHasDragRest = new Uint8Array(0);
  private readonly cellSize: number;
  private hash: SpatialHash<HashPoint>;
  private points: HashPoint[] = [];
  private fx = new Float64Array(0);
  private fy = new Float64Array(0);
  // Each tick reads the positions once: the worker's node records are accessors
  // over the shared buffer, and the force loops read every position many times.
  private px = new Float64Array(0);
  private py = new Float64Array(0);
  private pz = new Float64Array(0);
  private rad = new Float64Array(0);
  private pin = new Uint8Array(0);
  // The grid of hash cells over the layout's box: nodes sorted by cell, in
  // node order within a cell, so each node meets its neighbours in the order
  // the hash gave them and the sums come out the same.
  private cellOfNode = new Int32Array(0);
  private cellStart = new Int32Array(0);
  private cellNodes = new Int32Array(0);
  private sx = new Float64Array(0);
  private sy = new Float64Array(0);
  private sr = new Float64Array(0);
  private rx = new Float64Array(0);
  private ry = new Float64Array(0);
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
    this.cellSize = this.hash.cellSize;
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
    this.multiClusters = this.clusters.filter((c) => c.count >= 2);
    const n = nodes.length;
    if (this.px.length < n) {
      const size = Math.max(n, this.px.length * 2);
      this.px = new Float64Array(size); this.py = new Float64Array(size); this.pz = new Float64Array(size);
      this.rad = new Float64Array(size); this.pin = new Uint8Array(size);
      this.cellOfNode = new Int32Array(size); this.cellNodes = new Int32Array(size);
      this.sx = new Float64Array(size); this.sy = new Float64Array(size); this.sr = new Float64Array(size);
      this.rx = new Float64Array(size); this.ry = new Float64Array(size);
    }
    this.points = nodes.map((_, i) => ({ x: 0, y: 0, z: 0, i }));
    this.buildSprings();
    this.wake();
  }

  setEdges(edges: SimEdge[]): void {
    this.edges = edges;
    this.buildSprings();
    this.wake();
  }

  private buildSprings(): void {
    this.lastDragged = -1;
    const a: number[] = [], b: number[] = [], rest: number[] = [], k: number[] = [];
    for (const e of this.edges) {
      const ia = this.index.get(e.fromId), ib = this.index.get(e.toId);
      const ec = this.config.edgeConfigs[e.kind as GraphEdgeKind];
      if (ia === undefined || ib === undefined || !ec) continue;
      let r = ec.restLength;
      if (e.kind === 'containment') {
        const ideal = Math.max(this.clusters[this.clusterOfNode[ia]!]!.idealRadius, this.clusters[this.clusterOfNode[ib]!]!.idealRadius);
        if (ideal > r) r = ideal;
      }
      a.push(ia); b.push(ib); rest.push(r); k.push(ec.stiffness);
    }
    this.springA = Int32Array.from(a); this.springB = Int32Array.from(b);
    this.springRest = Float64Array.from(rest); this.springK = Float64Array.from(k);
    this.springDragRest = new Float64Array(a.length); this.springHasDragRest = new Uint8Array(a.length);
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

  /**
   * Sorts the nodes into the grid of hash cells over the layout's box; false
   * when the layout leaves its plane or spreads too far for a grid, and the
   * hash is used instead.
   */
  private buildGrid(n: number): { ok: boolean; minX: number; minY: number; w: number; h: number } {
    const c = this.cellSize, px = this.px, py = this.py, pz = this.pz;
    let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    const z0 = n > 0 ? Math.floor(pz[0]! / c) : 0;
    for (let i = 0; i < n; i++) {
      const gx = Math.floor(px[i]! / c), gy = Math.floor(py[i]! / c);
      if (Math.floor(pz[i]! / c) !== z0) return { ok: false, minX, minY, w: 0, h: 0 };
      if (gx < minX) minX = gx;
      if (gx > maxX) maxX = gx;
      if (gy < minY) minY = gy;
      if (gy > maxY) maxY = gy;
    }
    const w = maxX - minX + 1, h = maxY - minY + 1;
    // NaN and infinite positions fail these tests too.
    if (n === 0 || !(w >= 1 && h >= 1 && w * h <= REPULSION_GRID.maxCells(n))) return { ok: false, minX, minY, w: 0, h: 0 };
    const cells = w * h;
    if (this.cellStart.length < cells + 1) this.cellStart = new Int32Array(Math.max(cells + 1, this.cellStart.length * 2));
    const start = this.cellStart, of = this.cellOfNode, sorted = this.cellNodes;
    start.fill(0, 0, cells + 1);
    for (let i = 0; i < n; i++) {
      const cell = (Math.floor(py[i]! / c) - minY) * w + (Math.floor(px[i]! / c) - minX);
      of[i] = cell;
      start[cell + 1]! += 1;
    }
    for (let k = 0; k < cells; k++) start[k + 1]! += start[k]!;
    // Placed from the end backwards, so each cell keeps node order.
    for (let i = n - 1; i >= 0; i--) { const cell = of[i]!; sorted[--start[cell + 1]!] = i; }
    // start[cell + 1] now holds the cell's first slot; shift back so start[cell] does.
    for (let k = 0; k < cells; k++) start[k] = start[k + 1]!;
    start[cells] = n;
    const sx = this.sx, sy = this.sy, sr = this.sr;
    for (let k = 0; k < n; k++) { const i = sorted[k]!; sx[k] = px[i]!; sy[k] = py[i]!; sr[k] = this.rad[i]!; }
    return { ok: true, minX, minY, w, h };
  }

  tick(dt: number): void {
    const cfg = this.config;
    const nodes = this.nodes;
    const n = nodes.length;
    const px = this.px, py = this.py, pz = this.pz, rad = this.rad, pin = this.pin;
    let dragged = -1;
    for (let i = 0; i < n; i++) {
      const a = nodes[i]!;
      px[i] = a.x; py[i] = a.y; pz[i] = a.z; rad[i] = a.radius;
      const p = a.pinned;
      pin[i] = p ? 1 : 0;
      if (p && dragged < 0) dragged = i;
    }
    const m = dragged >= 0 ? cfg.dragSpringStiffnessMultiplier ?? 5 : 1;
    const q = dragged >= 0 ? cfg.dragMaxStretchRatio ?? 2.5 : Infinity;
    const g = dragged >= 0 ? cfg.dragGlobalDampingMultiplier ?? 0.85 : 1;

    const sa = this.springA, sb = this.springB, sRest = this.springRest, sK = this.springK;
    const sDrag = this.springDragRest, sHasDrag = this.springHasDragRest;
    const springCount = sa.length;
    if (dragged !== this.lastDragged) {
      sHasDrag.fill(0);
      if (dragged >= 0) {
        for (let s = 0; s < springCount; s++) {
          const ia = sa[s]!, ib = sb[s]!;
          if (ia !== dragged && ib !== dragged) continue;
          sDrag[s] = Math.hypot(px[ia]! - px[ib]!, py[ia]! - py[ib]!);
          sHasDrag[s] = 1;
        }
      }
      this.lastDragged = dragged;
    }

    if (this.fx.length < n) { const size = Math.max(n, this.fx.length * 2); this.fx = new Float64Array(size); this.fy = new Float64Array(size); }
    const fx = this.fx, fy = this.fy;
    fx.fill(0, 0, n); fy.fill(0, 0, n);

    const rr2 = cfg.repulsionRadius * cfg.repulsionRadius;
    const strengthR = cfg.repulsionStrength, minSep = cfg.minSeparation2D, pen = cfg.penetrationStrength2D, grav = cfg.gravityStrength;
    const grid = this.buildGrid(n);
    if (grid.ok) {
      // Each pair once, both ends at a time (the force is symmetric): a cell
      // with itself and with the four cells after it (right, and the three
      // below), over the nodes' copies in cell order.
      const start = this.cellStart, sorted = this.cellNodes, sx = this.sx, sy = this.sy, sr = this.sr;
      const rx = this.rx, ry = this.ry;
      rx.fill(0, 0, n); ry.fill(0, 0, n);
      const { w, h } = grid;
      // Node k against the nodes b0..e0 in turn. Its own sum is kept in a local
      // and its position read once (the loads and stores were most of a
      // tick): the same additions in the same order, so the same sums.
      const sweep = (k: number, b0: number, e0: number) => {
        const xk = sx[k]!, yk = sy[k]!, rk = sr[k]!;
        let ax = rx[k]!, ay = ry[k]!;
        for (let l = b0; l < e0; l++) {
          const dx = xk - sx[l]!, dy = yk - sy[l]!;
          const d2 = dx * dx + dy * dy;
          if (d2 > rr2) continue;
          const f = repulsion(d2, rk, sr[l]!, strengthR, minSep, pen);
          const ux = dx * f, uy = dy * f;
          ax += ux; ay += uy;
          rx[l]! -= ux; ry[l]! -= uy;
        }
        rx[k] = ax; ry[k] = ay;
      };
      for (let cy = 0; cy < h; cy++) for (let cx = 0; cx < w; cx++) {
        const own = cy * w + cx;
        const first = start[own]!, last = start[own + 1]!;
        if (first === last) continue;
        for (let k = first; k < last; k++) sweep(k, k + 1, last);
        const right = cx + 1 < w, left = cx > 0, below = cy + 1 < h;
        if (right) { const b0 = start[own + 1]!, e0 = start[own + 2]!; if (b0 < e0) for (let k = first; k < last; k++) sweep(k, b0, e0); }
        if (below) {
          const row = own + w;
          const b0 = start[left ? row - 1 : row]!, e0 = start[right ? row + 2 : row + 1]!;
          // The three cells below are adjacent slots in cell order.
          if (b0 < e0) for (let k = first; k < last; k++) sweep(k, b0, e0);
        }
      }
      for (let k = 0; k < n; k++) {
        const i = sorted[k]!;
        if (pin[i]) continue;
        fx[i]! += rx[k]! - sx[k]! * grav;
        fy[i]! += ry[k]! - sy[k]! * grav;
      }
    } else {
      const points = this.points;
      this.hash.clear();
      for (let i = 0; i < n; i++) { const p = points[i]!; p.x = px[i]!; p.y = py[i]!; p.z = pz[i]!; this.hash.insert(p); }
      for (let i = 0; i < n; i++) {
        if (pin[i]) continue;
        const near = this.hash.neighbors(points[i]!);
        const x = px[i]!, y = py[i]!, ra = rad[i]!;
        let ax = 0, ay = 0;
        for (let k = 0; k < near.length; k++) {
          const j = near[k]!.i;
          if (j === i) continue;
          const dx = x - px[j]!, dy = y - py[j]!;
          const d2 = dx * dx + dy * dy;
          if (d2 > rr2) continue;
          const f = repulsion(d2, ra, rad[j]!, strengthR, minSep, pen);
          ax += dx * f; ay += dy * f;
        }
        fx[i]! += ax - x * grav;
        fy[i]! += ay - y * grav;
      }
    }

    const clusters = this.multiClusters;
    if (cfg.clusterRepulsionStrength > 0 && this.clusters.length >= 2) {
      for (const c of clusters) {
        let sx = 0, sy = 0;
        const members = c.members;
        for (let k = 0; k < members.length; k++) { const mi = members[k]!; sx += px[mi]!; sy += py[mi]!; }
        c.cx = sx / c.count; c.cy = sy / c.count;
        c.fx = 0; c.fy = 0;
      }
      const cr2 = cfg.clusterRepulsionRadius * cfg.clusterRepulsionRadius;
      const strength = cfg.clusterRepulsionStrength;
      const expo = cfg.clusterWeightExponent * 0.5;
      for (let i = 0; i < clusters.length; i++) {
        const A = clusters[i]!;
        for (let j = i + 1; j < clusters.length; j++) {
          const B = clusters[j]!;
          const dx = A.cx - B.cx, dy = A.cy - B.cy;
          const d2 = dx * dx + dy * dy;
          if (d2 > cr2) continue;
          const s = d2 + EPS, c = Math.sqrt(s);
          const w = Math.pow(A.count * B.count, expo);
          let u = strength * w / (s * c);
          const D = A.idealRadius + B.idealRadius + 8;
          if (c < D) u += strength * w * ((D - c) / D) / c;
          const ux = dx * u, uy = dy * u;
          A.fx += ux / A.count; A.fy += uy / A.count;
          B.fx -= ux / B.count; B.fy -= uy / B.count;
        }
      }
      // Each member's share is handed out once per cluster, not once per pair:
      // walking the members for every pair cost most of a tick at 5,000 nodes.
      for (const c of clusters) {
        if (c.fx === 0 && c.fy === 0) continue;
        const members = c.members;
        for (let k = 0; k < members.length; k++) { const mi = members[k]!; if (!pin[mi]) { fx[mi]! += c.fx; fy[mi]! += c.fy; } }
      }
    }

    for (let s = 0; s < springCount; s++) {
      const ia = sa[s]!, ib = sb[s]!;
      const dx = px[ia]! - px[ib]!, dy = py[ia]! - py[ib]!;
      const d2 = dx * dx + dy * dy;
      if (d2 < EPS) continue;
      const u = Math.sqrt(d2);
      const touches = dragged >= 0 && (ia === dragged || ib === dragged);
      const rest = touches && sHasDrag[s] ? sDrag[s]! : sRest[s]!;
      const k = touches ? sK[s]! * m : sK[s]!;
      const p = k * (rest - u) / u;
      if (!pin[ia]) { fx[ia]! += dx * p; fy[ia]! += dy * p; }
      if (!pin[ib]) { fx[ib]! -= dx * p; fy[ib]! -= dy * p; }
    }

    if (dragged >= 0 && Number.isFinite(q)) {
      const D = nodes[dragged]!;
      for (let s = 0; s < springCount; s++) {
        const ia = sa[s]!, ib = sb[s]!;
        if (ia !== dragged && ib !== dragged) continue;
        const o = nodes[ia === dragged ? ib : ia]!;
        if (o.pinned) continue;
        const cx = o.x - D.x, cy = o.y - D.y;
        const c2 = cx * cx + cy * cy;
        if (c2 < EPS) continue;
        const L = (sHasDrag[s] ? sDrag[s]! : sRest[s]!) * q;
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
