// Turning a loaded skeleton into the graph the view shows: capped to a size the
// renderer keeps fluid, clustered, and given hashed start positions so the
// same workspace always opens in the same shape.
import type { GraphEdgeKind, GraphNodeKind } from '../../stores/graphPreferencesStore';

export const GRAPH_NODE_CAP = 5000;
export const EMBEDDED_GRAPH_NODE_CAP = 250;

export interface SkeletonNode {
  id: string;
  kind: string;
  parentId: string | null;
  name: string | null;
  fileType?: string | null;
  width?: number | null;
  height?: number | null;
  thumbnailExt?: string | null;
  primaryColor?: string | null;
  tagBackgroundColor?: string | null;
  tagTextColor?: string | null;
}
export interface SkeletonEdge { kind: string; fromId: string; toId: string }
export interface GraphSkeleton { nodes: SkeletonNode[]; edges: SkeletonEdge[] }

export interface GraphNode {
  id: string;
  kind: GraphNodeKind;
  name: string;
  parentId: string | null;
  thumbnailExt: string | null;
  initialColor: [number, number, number] | null;
  initialWidth: number | null;
  initialHeight: number | null;
  tagBackgroundColor: string | null;
  tagTextColor: string | null;
  radius: number;
  halfWidth: number;
  halfHeight: number;
  x: number; y: number; z: number;
  vx: number; vy: number; vz: number;
  pinned: boolean;
  clusterId: string;
  degreeFromFocal: number;
}
export interface GraphEdge { kind: GraphEdgeKind; fromId: string; toId: string }
export interface PreparedGraph { nodes: GraphNode[]; edges: GraphEdge[] }

export const EMPTY_SKELETON: GraphSkeleton = { nodes: [], edges: [] };

/** A reply checked into a skeleton; anything malformed is dropped rather than drawn. */
export function parseSkeleton(value: unknown): GraphSkeleton {
  const v = (value ?? {}) as { nodes?: unknown; edges?: unknown };
  const str = (x: unknown): string | null => (typeof x === 'string' ? x : null);
  const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);
  const nodes: SkeletonNode[] = [];
  for (const raw of Array.isArray(v.nodes) ? v.nodes : []) {
    const n = raw as Record<string, unknown>;
    if (!n || typeof n.id !== 'string' || typeof n.kind !== 'string') continue;
    nodes.push({
      id: n.id, kind: n.kind, parentId: str(n.parentId), name: str(n.name), fileType: str(n.fileType),
      width: num(n.width), height: num(n.height), thumbnailExt: str(n.thumbnailExt), primaryColor: str(n.primaryColor),
      tagBackgroundColor: str(n.tagBackgroundColor), tagTextColor: str(n.tagTextColor),
    });
  }
  const edges: SkeletonEdge[] = [];
  for (const raw of Array.isArray(v.edges) ? v.edges : []) {
    const e = raw as Record<string, unknown>;
    if (e && typeof e.kind === 'string' && typeof e.fromId === 'string' && typeof e.toId === 'string') edges.push({ kind: e.kind, fromId: e.fromId, toId: e.toId });
  }
  return { nodes, edges };
}

// ---- hashing ----------------------------------------------------------------

export function stringHash31(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

export function seededShuffle<T>(list: readonly T[], seed: number): T[] {
  const out = list.slice();
  let x = (seed | 0) === 0 ? 0xdeadbeef | 0 : seed | 0;
  for (let i = out.length - 1; i >= 1; i--) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    const r = (x >>> 0) / 4294967295;
    const j = Math.floor(r * (i + 1));
    const t = out[i]!; out[i] = out[j]!; out[j] = t;
  }
  return out;
}

function fmix(x: number): number {
  x ^= x >>> 16; x = Math.imul(x, 0x85ebca6b);
  x ^= x >>> 13; x = Math.imul(x, 0xc2b2ae35);
  x ^= x >>> 16;
  return x >>> 0;
}

export function hashToUnitPair(text: string): { u: number; v: number } {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) { h ^= text.charCodeAt(i); h = Math.imul(h, 16777619); }
  h >>>= 0;
  return { u: fmix(h) / 4294967296, v: fmix((h ^ 0x9e3779b9) >>> 0) / 4294967296 };
}

// ---- capping ----------------------------------------------------------------

function adjacency(edges: readonly SkeletonEdge[]): Map<string, string[]> {
  const adj = new Map<string, string[]>();
  const add = (a: string, b: string) => { const l = adj.get(a); if (l) l.push(b); else adj.set(a, [b]); };
  for (const e of edges) { add(e.fromId, e.toId); add(e.toId, e.fromId); }
  return adj;
}

function bfs(adj: Map<string, string[]>, from: string, maxExpand = Infinity): Map<string, number> {
  const dist = new Map<string, number>([[from, 0]]);
  const queue = [from];
  for (let q = 0; q < queue.length; q++) {
    const id = queue[q]!;
    const d = dist.get(id)!;
    if (d > maxExpand) continue;
    for (const n of adj.get(id) ?? []) if (!dist.has(n)) { dist.set(n, d + 1); queue.push(n); }
  }
  return dist;
}

function keepSubset(skeleton: GraphSkeleton, kept: Set<string>): GraphSkeleton {
  return {
    nodes: skeleton.nodes.filter((n) => kept.has(n.id)),
    edges: skeleton.edges.filter((e) => kept.has(e.fromId) && kept.has(e.toId)),
  };
}

/** At most `cap` nodes: the focal's two-hop neighbourhood first, then hubs, then a seeded sample. */
export function capGraphForDisplay(skeleton: GraphSkeleton, focalId: string | null, cap: number): GraphSkeleton {
  if (skeleton.nodes.length <= cap) return skeleton;
  const adj = adjacency(skeleton.edges);
  const ids = new Set(skeleton.nodes.map((n) => n.id));
  const dist = focalId && adj.has(focalId) ? bfs(adj, focalId, 1) : new Map<string, number>();
  const seed = stringHash31(`${focalId ?? '__noFocal__'}|${skeleton.nodes.length}`);
  const kept = new Set<string>();
  if (focalId && ids.has(focalId)) kept.add(focalId);
  const room = () => cap - kept.size;
  for (const d of [1, 2]) {
    if (room() <= 0) break;
    const group = skeleton.nodes.filter((n) => dist.get(n.id) === d && !kept.has(n.id)).map((n) => n.id);
    const take = group.length <= room() ? group : seededShuffle(group, seed ^ d).slice(0, room());
    for (const id of take) kept.add(id);
  }
  if (room() > 0) {
    const degree = (id: string) => adj.get(id)?.length ?? 0;
    const rest = skeleton.nodes.map((n) => n.id).filter((id) => !kept.has(id));
    rest.sort((a, b) => degree(b) - degree(a) || (a < b ? -1 : a > b ? 1 : 0));
    for (const id of rest.slice(0, Math.ceil(room() * 0.5))) kept.add(id);
  }
  if (room() > 0) {
    const rest = skeleton.nodes.map((n) => n.id).filter((id) => !kept.has(id));
    for (const id of seededShuffle(rest, seed ^ 0xc0ffee).slice(0, room())) kept.add(id);
  }
  return keepSubset(skeleton, kept);
}

/** At most `cap` nodes of the focal's neighbourhood, nearest first. */
export function sampleNeighbourhood(skeleton: GraphSkeleton, focalId: string, cap: number): GraphSkeleton {
  if (skeleton.nodes.length <= cap) return skeleton;
  const dist = bfs(adjacency(skeleton.edges), focalId);
  const h = stringHash31(focalId);
  const kept = new Set<string>();
  if (skeleton.nodes.some((n) => n.id === focalId)) kept.add(focalId);
  const byDistance = new Map<number, string[]>();
  const unreachable: string[] = [];
  for (const n of skeleton.nodes) {
    const d = dist.get(n.id);
    if (d === undefined) unreachable.push(n.id);
    else if (d > 0) { const l = byDistance.get(d); if (l) l.push(n.id); else byDistance.set(d, [n.id]); }
  }
  for (const d of [...byDistance.keys()].sort((a, b) => a - b)) {
    const room = cap - kept.size;
    if (room <= 0) break;
    const group = byDistance.get(d)!;
    for (const id of group.length <= room ? group : seededShuffle(group, h ^ d).slice(0, room)) kept.add(id);
  }
  if (kept.size < cap) for (const id of seededShuffle(unreachable, h ^ 0xdead).slice(0, cap - kept.size)) kept.add(id);
  return keepSubset(skeleton, kept);
}

// ---- preparation ------------------------------------------------------------

export function graphNodeKind(n: Pick<SkeletonNode, 'kind' | 'fileType'>): GraphNodeKind {
  if (n.kind === 'directory') return 'directory';
  if (n.kind === 'linkContainer') return 'group';
  if (n.kind === 'tag') return 'tag';
  if (n.fileType === 'canvas') return 'canvas';
  return 'image';
}

export function parseHexColor(text: string | null | undefined): [number, number, number] | null {
  if (!text) return null;
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const d = m[1]!.length === 3 ? [...m[1]!].map((c) => c + c).join('') : m[1]!;
  const n = parseInt(d, 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

function normaliseHex(text: string | null | undefined): string | null {
  if (!text) return null;
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const d = m[1]!.toLowerCase();
  return '#' + (d.length === 3 ? [...d].map((c) => c + c).join('') : d);
}

const EDGE_KINDS = new Set<string>(['containment', 'member-of', 'derived-from', 'placed-in-canvas', 'cross-ref', 'tagged-with']);

/** The tag's height divisor: longer names make a flatter pill. */
export function tagAspectDivisor(name: string): number {
  return Math.min(6, Math.max(1, Math.min(name.length, 24) * 0.5 + 1.5));
}

export function prepareGraph(skeleton: GraphSkeleton): PreparedGraph {
  const byId = new Map(skeleton.nodes.map((n) => [n.id, n]));
  const memberOf = new Map<string, string>();
  const canvases = new Map<string, string[]>();
  const selfClusters = new Set<string>();
  const degree = new Map<string, number>();
  for (const e of skeleton.edges) {
    if (!byId.has(e.fromId) || !byId.has(e.toId)) continue;
    degree.set(e.fromId, (degree.get(e.fromId) ?? 0) + 1);
    degree.set(e.toId, (degree.get(e.toId) ?? 0) + 1);
    if (e.kind === 'member-of') { memberOf.set(e.fromId, e.toId); selfClusters.add(e.toId); }
    if (e.kind === 'placed-in-canvas') { const l = canvases.get(e.fromId); if (l) l.push(e.toId); else canvases.set(e.fromId, [e.toId]); selfClusters.add(e.toId); }
    if (e.kind === 'tagged-with') selfClusters.add(e.toId);
  }
  for (const n of skeleton.nodes) if (n.parentId && byId.has(n.parentId)) selfClusters.add(n.parentId);

  const clusterOf = new Map<string, string>();
  for (const n of skeleton.nodes) {
    const group = memberOf.get(n.id);
    const placed = canvases.get(n.id);
    let c: string;
    if (group !== undefined) c = group;
    else if (placed && placed.length === 1) c = placed[0]!;
    else if (selfClusters.has(n.id)) c = n.id;
    else c = n.parentId ?? n.id;
    clusterOf.set(n.id, c);
  }

  // Cluster sizes, parents, depths and subtree sizes.
  const size = new Map<string, number>();
  for (const c of clusterOf.values()) size.set(c, (size.get(c) ?? 0) + 1);
  const parentCluster = new Map<string, string | null>();
  for (const c of size.keys()) {
    const node = byId.get(c);
    const p = node?.parentId ? clusterOf.get(node.parentId) : undefined;
    parentCluster.set(c, p !== undefined && p !== c ? p : null);
  }
  const depth = new Map<string, number>();
  const clusters = [...size.keys()];
  for (const c of clusters) {
    if (depth.has(c)) continue;
    const chain: string[] = [];
    const onChain = new Set<string>();
    let cur = c;
    let base: number | null;
    for (;;) {
      const known = depth.get(cur);
      if (known !== undefined) { base = known; break; }
      if (onChain.has(cur)) { base = null; break; }
      chain.push(cur); onChain.add(cur);
      const p = parentCluster.get(cur);
      if (!p) { base = -1; break; }
      cur = p;
    }
    // A cycle of clusters has no top; all of it counts as the top level.
    if (base === null) for (const x of chain) depth.set(x, 0);
    else for (let i = chain.length - 1; i >= 0; i--) { base += 1; depth.set(chain[i]!, base); }
  }
  const ordered = clusters.slice().sort((a, b) => depth.get(a)! - depth.get(b)!);
  const subtree = new Map<string, number>(clusters.map((c) => [c, size.get(c)!]));
  for (let i = ordered.length - 1; i >= 0; i--) {
    const c = ordered[i]!;
    const p = parentCluster.get(c);
    if (p && depth.get(p)! < depth.get(c)!) subtree.set(p, subtree.get(p)! + subtree.get(c)!);
  }

  const anchors = new Map<string, [number, number]>();
  const tops = clusters.filter((c) => depth.get(c) === 0);
  const R = Math.max(400, Math.sqrt(Math.max(1, tops.length)));
  for (const c of ordered) {
    const { u, v } = hashToUnitPair(c + '_anchor');
    const p = parentCluster.get(c);
    const pa = p && depth.get(c)! > 0 ? anchors.get(p) : undefined;
    if (!pa) {
      anchors.set(c, [Math.sqrt(u) * R * Math.cos(v * 2 * Math.PI), Math.sqrt(u) * R * Math.sin(v * 2 * Math.PI)]);
    } else {
      const r = Math.sqrt(u) * Math.max(8, Math.sqrt(Math.max(0, subtree.get(p!)! - size.get(p!)!)) * 1.5);
      anchors.set(c, [pa[0] + r * Math.cos(v * 2 * Math.PI), pa[1] + r * Math.sin(v * 2 * Math.PI)]);
    }
  }

  const nodes: GraphNode[] = skeleton.nodes.map((n) => {
    const kind = graphNodeKind(n);
    const name = n.name ?? (kind === 'group' ? 'Group' : 'Untitled');
    const cluster = clusterOf.get(n.id)!;
    const [ax, ay] = anchors.get(cluster)!;
    let x = ax, y = ay;
    if (cluster !== n.id) {
      const { u, v } = hashToUnitPair(n.id + '_member');
      const r = Math.sqrt(u) * Math.sqrt(size.get(cluster)!);
      x += r * Math.cos(v * 2 * Math.PI); y += r * Math.sin(v * 2 * Math.PI);
    }
    const deg = degree.get(n.id) ?? 0;
    const s = Math.min(12, Math.max(3, 3 * (1 + 0.5 * Math.log2(1 + deg))));
    let halfWidth = s / 2, halfHeight = s / 2;
    const w = n.width ?? 0, h = n.height ?? 0;
    if (kind === 'image' && w > 0 && h > 0) {
      const a = w / h, m = Math.max(a, 1);
      halfWidth = (a / m) * s / 2; halfHeight = (1 / m) * s / 2;
    } else if (kind === 'tag') {
      halfHeight = s / 2 / tagAspectDivisor(name);
    }
    return {
      id: n.id, kind, name, parentId: n.parentId, thumbnailExt: n.thumbnailExt ?? null,
      initialColor: parseHexColor(n.primaryColor),
      initialWidth: w > 0 ? w : null, initialHeight: h > 0 ? h : null,
      tagBackgroundColor: normaliseHex(n.tagBackgroundColor), tagTextColor: normaliseHex(n.tagTextColor),
      radius: s / 2, halfWidth, halfHeight,
      x, y, z: 0, vx: 0, vy: 0, vz: 0, pinned: false, clusterId: cluster, degreeFromFocal: Infinity,
    };
  });
  const edges: GraphEdge[] = skeleton.edges
    .filter((e) => EDGE_KINDS.has(e.kind) && byId.has(e.fromId) && byId.has(e.toId))
    .map((e) => ({ kind: e.kind as GraphEdgeKind, fromId: e.fromId, toId: e.toId }));
  return { nodes, edges };
}

/** Nodes without edges on a ring around the connected ones (once the layout has settled). */
export function placeIsolatedNodes(nodes: GraphNode[], edges: readonly GraphEdge[]): void {
  const touched = new Set<string>();
  for (const e of edges) { touched.add(e.fromId); touched.add(e.toId); }
  const connected = nodes.filter((n) => touched.has(n.id));
  let cx = 0, cy = 0, r0 = 30;
  if (connected.length > 0) {
    for (const n of connected) { cx += n.x; cy += n.y; }
    cx /= connected.length; cy /= connected.length;
    const d = connected.map((n) => Math.hypot(n.x - cx, n.y - cy)).sort((a, b) => a - b);
    r0 = d[Math.floor(0.5 * (d.length - 1))]! + 12;
  }
  for (const n of nodes) {
    if (touched.has(n.id)) continue;
    const { u, v } = hashToUnitPair(n.id + '_perimeter');
    const a = u * 2 * Math.PI;
    const r = r0 + (v - 0.5) * 2 * 6;
    n.x = cx + r * Math.cos(a); n.y = cy + r * Math.sin(a); n.z = 0;
    n.vx = 0; n.vy = 0; n.vz = 0;
  }
}

/** Each folder, canvas and image's place in the library, for opening it from the graph. */
export function nodeLocations(nodes: readonly GraphNode[]): Map<string, { path: string; name: string }> {
  const folders = new Map(nodes.filter((n) => n.kind === 'directory').map((n) => [n.id, n]));
  const out = new Map<string, { path: string; name: string }>();
  for (const n of nodes) {
    if (n.kind !== 'directory' && n.kind !== 'canvas' && n.kind !== 'image') continue;
    const parts: string[] = [];
    const seen = new Set<string>([n.id]);
    let p = n.parentId;
    while (p && folders.has(p) && !seen.has(p)) { seen.add(p); const f = folders.get(p)!; parts.unshift(f.name); p = f.parentId; }
    out.set(n.id, { path: '/' + parts.join('/'), name: n.name });
  }
  return out;
}

/**
 * The embedded view's start: the focal node at the origin, each hop distance on
 * its own circle (radius 10 per hop, evenly spaced, turned 0.5 rad per hop so
 * the rings do not line up), the unreachable ones on an outer circle of 40.
 */
export function layoutRings(nodes: GraphNode[], edges: readonly GraphEdge[], focalId: string): void {
  const adj = new Map<string, string[]>();
  const link = (a: string, b: string) => { const l = adj.get(a); if (l) l.push(b); else adj.set(a, [b]); };
  for (const e of edges) { link(e.fromId, e.toId); link(e.toId, e.fromId); }
  const dist = new Map<string, number>();
  if (nodes.some((n) => n.id === focalId)) {
    dist.set(focalId, 0);
    const queue = [focalId];
    for (let i = 0; i < queue.length; i++) {
      const id = queue[i]!;
      const d = dist.get(id)!;
      for (const o of adj.get(id) ?? []) if (!dist.has(o)) { dist.set(o, d + 1); queue.push(o); }
    }
  }
  const rings = new Map<number, GraphNode[]>();
  for (const n of nodes) {
    const d = dist.get(n.id) ?? -1;
    const r = rings.get(d);
    if (r) r.push(n); else rings.set(d, [n]);
  }
  for (const [d, ring] of rings) {
    const radius = d === 0 ? 0 : d > 0 ? 10 * d : 40;
    const start = d > 0 ? 0.5 * d : 0;
    const step = (2 * Math.PI) / ring.length;
    ring.forEach((n, i) => {
      const a = start + i * step;
      n.x = d === 0 ? 0 : radius * Math.cos(a);
      n.y = d === 0 ? 0 : radius * Math.sin(a);
      n.z = 0; n.vx = 0; n.vy = 0; n.vz = 0;
    });
  }
}

/** The embedded view's graph: the neighbourhood without tags, sampled to its cap, prepared and laid out in rings. */
export function prepareEmbedded(skeleton: GraphSkeleton, focalId: string): PreparedGraph & { total: number } {
  const tags = new Set(skeleton.nodes.filter((n) => n.kind === 'tag').map((n) => n.id));
  const untagged: GraphSkeleton = {
    nodes: skeleton.nodes.filter((n) => !tags.has(n.id)),
    edges: skeleton.edges.filter((e) => !tags.has(e.fromId) && !tags.has(e.toId)),
  };
  const g = prepareGraph(sampleNeighbourhood(untagged, focalId, EMBEDDED_GRAPH_NODE_CAP));
  layoutRings(g.nodes, g.edges, focalId);
  return { ...g, total: untagged.nodes.length };
}
