// What the renderer draws of a prepared graph: the focal neighbourhood, the
// kinds the user left on, the revealed nodes; and the sizes and fades of it.
import type { GraphEdgeKind, GraphNodeKind } from '../../stores/graphPreferencesStore';
import { stringHash31, tagAspectDivisor, type GraphEdge, type GraphNode } from './prepare';

export interface VisibleSet {
  hops: Map<string, number>;
  nodes: GraphNode[];
  edges: GraphEdge[];
  degree: Map<string, number>;
}

function undirected(edges: readonly GraphEdge[]): Map<string, string[]> {
  const adj = new Map<string, string[]>();
  const add = (a: string, b: string) => { const l = adj.get(a); if (l) l.push(b); else adj.set(a, [b]); };
  for (const e of edges) { add(e.fromId, e.toId); add(e.toId, e.fromId); }
  return adj;
}

/** Hops from the focal over every edge, expanding only nodes nearer than `degrees`. */
export function hopMap(nodes: readonly GraphNode[], edges: readonly GraphEdge[], focalId: string | null, degrees: number): Map<string, number> {
  const hops = new Map<string, number>();
  if (!focalId || !nodes.some((n) => n.id === focalId)) {
    for (const n of nodes) hops.set(n.id, 0);
    return hops;
  }
  const adj = undirected(edges);
  hops.set(focalId, 0);
  const queue = [focalId];
  for (let q = 0; q < queue.length; q++) {
    const id = queue[q]!;
    const h = hops.get(id)!;
    if (h >= degrees) continue;
    for (const n of adj.get(id) ?? []) if (!hops.has(n)) { hops.set(n, h + 1); queue.push(n); }
  }
  return hops;
}

export function visibleSet(o: {
  nodes: readonly GraphNode[]; edges: readonly GraphEdge[]; focalId: string | null; degrees: number;
  nodeKinds: readonly GraphNodeKind[] | null; edgeKinds: readonly GraphEdgeKind[] | null; revealed: Set<string> | null;
}): VisibleSet {
  const hops = hopMap(o.nodes, o.edges, o.focalId, o.degrees);
  const focal = o.focalId && hops.has(o.focalId);
  const nk = o.nodeKinds ? new Set(o.nodeKinds) : null;
  const ek = o.edgeKinds ? new Set(o.edgeKinds) : null;
  const nodes = o.nodes.filter((n) => (!focal || hops.has(n.id)) && (!nk || nk.has(n.kind)) && (!o.revealed || o.revealed.has(n.id)));
  const shown = new Set(nodes.map((n) => n.id));
  const edges = o.edges.filter((e) => (!ek || ek.has(e.kind)) && shown.has(e.fromId) && shown.has(e.toId));
  const degree = new Map<string, number>();
  for (const e of edges) { degree.set(e.fromId, (degree.get(e.fromId) ?? 0) + 1); degree.set(e.toId, (degree.get(e.toId) ?? 0) + 1); }
  return { hops, nodes, edges, degree };
}

export interface SizePrefs { nodeBaseSize: number; nodeDegreeSizeFactor: number; nodeMinSize: number; nodeMaxSize: number }

export function nodeSize(deg: number, p: SizePrefs): number {
  return Math.min(p.nodeMaxSize, Math.max(p.nodeMinSize, p.nodeBaseSize * (1 + p.nodeDegreeSizeFactor * Math.log2(1 + deg))));
}

export function nodeAspect(n: Pick<GraphNode, 'kind' | 'initialWidth' | 'initialHeight' | 'name'>): [number, number] {
  if (n.kind === 'image' && n.initialWidth && n.initialHeight && n.initialWidth > 0 && n.initialHeight > 0) {
    const a = n.initialWidth / n.initialHeight, m = Math.max(a, 1);
    return [a / m, 1 / m];
  }
  if (n.kind === 'tag') return [1, 1 / tagAspectDivisor(n.name)];
  return [1, 1];
}

/** Resting opacity of an edge that does not touch the anchor. */
export function edgeAlpha(h1: number | undefined, h2: number | undefined, hasFocal: boolean, degrees: number, restingAlpha: number): number {
  if (!hasFocal) return restingAlpha;
  const r = Math.max(h1 ?? Infinity, h2 ?? Infinity);
  if (r > degrees) return 0;
  const A = 0.05 + (0.02 - 0.05) * Math.min(1, Math.max(0, (r - 1) / Math.max(1, degrees - 1)));
  return A * restingAlpha / 0.05;
}

export const revealBatchSize = (count: number): number => Math.min(64, Math.max(1, Math.ceil(count / 180)));

/** Breadth-first order from the seeds, each node with the node it was reached from. */
export function revealOrder(nodes: readonly GraphNode[], edges: readonly GraphEdge[], focalId: string | null, mode: 'global' | 'local'): { seeds: string[]; order: Array<{ id: string; parent: string | null }> } {
  if (nodes.length === 0) return { seeds: [], order: [] };
  let seeds: string[];
  if (focalId && nodes.some((n) => n.id === focalId)) seeds = [focalId];
  else if (mode === 'global') {
    const ids = new Set(nodes.map((n) => n.id));
    seeds = nodes.filter((n) => !n.parentId || !ids.has(n.parentId)).map((n) => n.id);
    if (seeds.length === 0) seeds = [nodes[0]!.id];
  } else seeds = [nodes[0]!.id];
  const adj = undirected(edges);
  const seen = new Set(seeds);
  const order: Array<{ id: string; parent: string | null }> = [];
  const queue = [...seeds];
  for (let q = 0; q < queue.length; q++) {
    const id = queue[q]!;
    for (const n of adj.get(id) ?? []) if (!seen.has(n)) { seen.add(n); order.push({ id: n, parent: id }); queue.push(n); }
  }
  for (const n of nodes) if (!seen.has(n.id)) order.push({ id: n.id, parent: null });
  return { seeds, order };
}

/** Where a revealed node first appears beside the node it was reached from. */
export function revealOffset(id: string): [number, number] {
  const h = stringHash31(id);
  const angle = (h & 0xffff) * 2 * Math.PI / 65535;
  const t = ((h >>> 16) & 0xffff) / 65535;
  const d = 1.5 + (28 - 1.5) * t * t;
  return [d * Math.cos(angle), d * Math.sin(angle)];
}

/** The pill's label: "#" and the name, cut after 23 characters when longer than 24. */
export function tagLabel(name: string): string {
  return '#' + (name.length > 24 ? name.slice(0, 23) + '...' : name);
}

/**
 * The camera zoom at which the focal node fills `fraction` of the shorter
 * side: three world units, or the node's own larger side when that is bigger
 * (a node of degree one is already 4.5 units, so three units at half the side
 * would push it past the view's edges).
 */
export const fractionZoom = (w: number, h: number, fraction: number, extent = 3): number =>
  clampZoom(Math.min(w, h) * fraction / Math.max(3, Number.isFinite(extent) ? extent : 3));

/**
 * The camera that shows the whole graph with a margin. The box spans the
 * nodes from the 1st to the 99th percentile on each axis, widened by a tenth
 * on each side, so a few nodes flung far out do not shrink everything else to
 * a speck; the nodes inside that box count with their radius. Without `trim`
 * every node counts.
 */
export function frameAll(nodes: readonly { x: number; y: number; radius: number }[], w: number, h: number, trim = true): { x: number; y: number; zoom: number } {
  const n = nodes.length;
  const xs = new Float64Array(n), ys = new Float64Array(n);
  for (let i = 0; i < n; i++) { xs[i] = nodes[i]!.x; ys[i] = nodes[i]!.y; }
  xs.sort(); ys.sort();
  const cut = trim && n >= 100 ? Math.floor(n * 0.01) : 0;
  const span = (v: Float64Array): [number, number] => {
    const lo = v[cut]!, hi = v[n - 1 - cut]!, pad = (hi - lo) * 0.1;
    return cut === 0 ? [lo, hi] : [Math.max(v[0]!, lo - pad), Math.min(v[n - 1]!, hi + pad)];
  };
  const [ax, bx] = span(xs), [ay, by] = span(ys);
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const o of nodes) {
    if (o.x < ax || o.x > bx || o.y < ay || o.y > by) continue;
    x0 = Math.min(x0, o.x - o.radius); x1 = Math.max(x1, o.x + o.radius);
    y0 = Math.min(y0, o.y - o.radius); y1 = Math.max(y1, o.y + o.radius);
  }
  if (!(x1 >= x0 && y1 >= y0)) return { x: 0, y: 0, zoom: clampZoom(Math.min(w, h) / (6 * 1.2)) };
  const rx = Math.max(3, (x1 - x0) / 2), ry = Math.max(3, (y1 - y0) / 2);
  return { x: (x0 + x1) / 2, y: (y0 + y1) / 2, zoom: clampZoom(Math.min(w / (rx * 2 * 1.2), h / (ry * 2 * 1.2))) };
}

export const clampZoom = (z: number): number => Math.min(200, Math.max(0.01, z));

/**
 * The camera after zooming by `factor` about a point `px`, `py` pixels from the
 * view's top left (y down on screen, up in the world): the world point under
 * it stays under it, also when the zoom meets its limits.
 */
export function zoomAbout(cam: { x: number; y: number; zoom: number }, px: number, py: number, width: number, height: number, factor: number): { x: number; y: number; zoom: number } {
  const wx = cam.x + (px - width / 2) / cam.zoom;
  const wy = cam.y - (py - height / 2) / cam.zoom;
  const zoom = clampZoom(cam.zoom * factor);
  return { x: wx - (px - width / 2) / zoom, y: wy + (py - height / 2) / zoom, zoom };
}

/** A selected name for the control bar: the last eight characters are never cut. */
export function shortenName(name: string, max = 32): string {
  if (name.length <= max) return name;
  const tail = name.slice(-8);
  return name.slice(0, Math.max(1, max - 9)) + '…' + tail;
}
