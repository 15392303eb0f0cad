import { describe, expect, it } from 'vitest';
import {
  capGraphForDisplay, hashToUnitPair, layoutRings, nodeLocations, parseSkeleton, placeIsolatedNodes, prepareEmbedded, prepareGraph, sampleNeighbourhood,
  seededShuffle, stringHash31, type GraphSkeleton, type SkeletonNode,
} from './prepare';

const node = (id: string, kind = 'file', parentId: string | null = null, extra: Partial<SkeletonNode> = {}): SkeletonNode =>
  ({ id, kind, parentId, name: id, fileType: kind === 'file' ? 'image' : null, ...extra });

describe('hashing', () => {
  it.each([
    ['', 0],
    ['a', 97],
    ['ab', 97 * 31 + 98],
    ['hello', 99162322],
    ['a much longer text that wraps around', stringHash31('a much longer text that wraps around')],
  ])('stringHash31(%j) = %d and stays a signed 32-bit integer', (text, want) => {
    expect(stringHash31(text)).toBe(want);
    expect(stringHash31(text) | 0).toBe(stringHash31(text));
  });

  it('hashToUnitPair is stable, in [0, 1), and differs by text', () => {
    const a = hashToUnitPair('x_anchor');
    expect(hashToUnitPair('x_anchor')).toEqual(a);
    for (const t of ['', 'a', 'x_anchor', 'node-42_member']) {
      const { u, v } = hashToUnitPair(t);
      expect(u).toBeGreaterThanOrEqual(0); expect(u).toBeLessThan(1);
      expect(v).toBeGreaterThanOrEqual(0); expect(v).toBeLessThan(1);
    }
    expect(hashToUnitPair('y_anchor')).not.toEqual(a);
  });

  it('seededShuffle is a permutation fixed by its seed; seed 0 is a seed too', () => {
    const list = [...Array(20).keys()];
    for (const seed of [0, 1, -5, 123456]) {
      const s = seededShuffle(list, seed);
      expect([...s].sort((a, b) => a - b)).toEqual(list);
      expect(seededShuffle(list, seed)).toEqual(s);
    }
    expect(seededShuffle(list, 1)).not.toEqual(seededShuffle(list, 2));
    expect(list).toEqual([...Array(20).keys()]);
  });
});

describe('prepareGraph clusters and anchors', () => {
  const table: Array<{ name: string; skeleton: GraphSkeleton; clusters: Record<string, string> }> = [
    {
      name: 'folder contents cluster under the folder',
      skeleton: { nodes: [node('f', 'directory'), node('a', 'file', 'f'), node('b', 'file', 'f')], edges: [{ kind: 'containment', fromId: 'f', toId: 'a' }, { kind: 'containment', fromId: 'f', toId: 'b' }] },
      clusters: { f: 'f', a: 'f', b: 'f' },
    },
    {
      name: 'group members join the group (last member-of wins)',
      skeleton: {
        nodes: [node('f', 'directory'), node('g1', 'linkContainer'), node('g2', 'linkContainer'), node('a', 'file', 'f'), node('b', 'file', 'f')],
        edges: [{ kind: 'member-of', fromId: 'a', toId: 'g1' }, { kind: 'member-of', fromId: 'a', toId: 'g2' }, { kind: 'member-of', fromId: 'b', toId: 'g1' }],
      },
      clusters: { a: 'g2', b: 'g1', g1: 'g1', g2: 'g2' },
    },
    {
      name: 'one canvas: with that canvas; two canvases: the parent folder',
      skeleton: {
        nodes: [node('f', 'directory'), node('c1', 'file', 'f', { fileType: 'canvas' }), node('c2', 'file', 'f', { fileType: 'canvas' }), node('a', 'file', 'f'), node('b', 'file', 'f')],
        edges: [{ kind: 'placed-in-canvas', fromId: 'a', toId: 'c1' }, { kind: 'placed-in-canvas', fromId: 'b', toId: 'c1' }, { kind: 'placed-in-canvas', fromId: 'b', toId: 'c2' }],
      },
      clusters: { a: 'c1', b: 'f', c1: 'c1', c2: 'c2' },
    },
    {
      name: 'a tag is its own cluster; a loose file is its own',
      skeleton: { nodes: [node('t', 'tag'), node('a')], edges: [{ kind: 'tagged-with', fromId: 'a', toId: 't' }] },
      clusters: { t: 't', a: 'a' },
    },
    {
      name: 'a parent cycle does not hang',
      skeleton: { nodes: [node('x', 'directory', 'y'), node('y', 'directory', 'x'), node('a', 'file', 'x')], edges: [] },
      clusters: { x: 'x', y: 'y', a: 'x' },
    },
  ];
  it.each(table)('$name', ({ skeleton, clusters }) => {
    const g = prepareGraph(skeleton);
    const byId = new Map(g.nodes.map((n) => [n.id, n]));
    for (const [id, c] of Object.entries(clusters)) expect(byId.get(id)!.clusterId, id).toBe(c);
    for (const n of g.nodes) { expect(Number.isFinite(n.x) && Number.isFinite(n.y)).toBe(true); expect(n.z).toBe(0); }
    expect(prepareGraph(skeleton).nodes.map((n) => [n.x, n.y])).toEqual(g.nodes.map((n) => [n.x, n.y]));
  });

  it('two images of one group start next to its anchor; the group sits on it', () => {
    const g = prepareGraph({ nodes: [node('g', 'linkContainer'), node('a'), node('b')], edges: [{ kind: 'member-of', fromId: 'a', toId: 'g' }, { kind: 'member-of', fromId: 'b', toId: 'g' }] });
    const [gr, a, b] = g.nodes;
    expect(Math.hypot(a!.x - gr!.x, a!.y - gr!.y)).toBeLessThanOrEqual(Math.sqrt(3));
    expect(Math.hypot(b!.x - gr!.x, b!.y - gr!.y)).toBeLessThanOrEqual(Math.sqrt(3));
  });

  it.each([
    ['4:1 landscape image', node('i', 'file', null, { width: 400, height: 100 }), 1.5, 0.375],
    ['1:2 portrait image', node('i', 'file', null, { width: 100, height: 200 }), 0.75, 1.5],
    ['image of unknown size', node('i'), 1.5, 1.5],
    ['tag of 30 characters', node('t', 'tag', null, { name: 'x'.repeat(30) }), 1.5, 0.25],
    ['folder', node('f', 'directory'), 1.5, 1.5],
  ])('half extents of a %s without edges', (_n, n, hw, hh) => {
    const [p] = prepareGraph({ nodes: [n], edges: [] }).nodes;
    expect(p!.halfWidth).toBeCloseTo(hw); expect(p!.halfHeight).toBeCloseTo(hh); expect(p!.radius).toBe(1.5);
  });

  it.each([
    [{ kind: 'directory' }, 'directory', 'Untitled'],
    [{ kind: 'linkContainer', name: null }, 'group', 'Group'],
    [{ kind: 'file', fileType: 'canvas' }, 'canvas', 'x'],
    [{ kind: 'file', fileType: 'video' }, 'image', 'x'],
    [{ kind: 'tag' }, 'tag', 'x'],
  ] as const)('kind and name of %j', (raw, kind, name) => {
    const n = { id: 'x', parentId: null, name: raw.kind === 'directory' ? null : 'x', ...raw } as SkeletonNode;
    const [p] = prepareGraph({ nodes: [n], edges: [] }).nodes;
    expect(p!.kind).toBe(kind); expect(p!.name).toBe(name);
  });

  it('colours are normalised and edges need both ends', () => {
    const g = prepareGraph({
      nodes: [node('a', 'file', null, { primaryColor: '#f00' }), node('t', 'tag', null, { tagBackgroundColor: 'ABC', tagTextColor: 'nope' })],
      edges: [{ kind: 'tagged-with', fromId: 'a', toId: 't' }, { kind: 'tagged-with', fromId: 'a', toId: 'gone' }, { kind: 'bogus', fromId: 'a', toId: 't' }],
    });
    expect(g.nodes[0]!.initialColor).toEqual([1, 0, 0]);
    expect(g.nodes[1]!.tagBackgroundColor).toBe('#aabbcc');
    expect(g.nodes[1]!.tagTextColor).toBeNull();
    expect(g.edges).toEqual([{ kind: 'tagged-with', fromId: 'a', toId: 't' }]);
  });
});

describe('capping', () => {
  const star = (n: number): GraphSkeleton => {
    const nodes = [node('hub', 'directory'), ...[...Array(n)].map((_, i) => node(`n${i}`))];
    const edges = [...Array(n)].map((_, i) => ({ kind: 'containment', fromId: i % 10 === 0 ? 'hub' : `n${i - (i % 10)}`, toId: `n${i}` }));
    return { nodes, edges };
  };
  it.each([
    ['under the cap: unchanged', 50, null, 100],
    ['over the cap, no focal', 600, null, 500],
    ['over the cap, focal', 600, 'n10', 500],
  ] as const)('%s', (_n, count, focal, cap) => {
    const s = star(count);
    const out = capGraphForDisplay(s, focal, cap);
    expect(out.nodes.length).toBe(Math.min(cap, s.nodes.length));
    expect(capGraphForDisplay(s, focal, cap)).toEqual(out);
    const kept = new Set(out.nodes.map((n) => n.id));
    for (const e of out.edges) expect(kept.has(e.fromId) && kept.has(e.toId)).toBe(true);
    // Skeleton order is kept.
    const order = s.nodes.map((n) => n.id).filter((id) => kept.has(id));
    expect(out.nodes.map((n) => n.id)).toEqual(order);
    if (focal) for (const id of ['hub', 'n10', ...[...Array(9)].map((_, i) => `n${11 + i}`)]) expect(kept.has(id), id).toBe(true);
  });

  it('sampleNeighbourhood keeps the nearest first', () => {
    const s = star(300);
    const out = sampleNeighbourhood(s, 'hub', 250);
    expect(out.nodes.length).toBe(250);
    const kept = new Set(out.nodes.map((n) => n.id));
    for (let i = 0; i < 300; i += 10) expect(kept.has(`n${i}`)).toBe(true);
  });
});

describe('after settling and opening', () => {
  it('isolated nodes go on a ring around the connected ones', () => {
    const g = prepareGraph({ nodes: [node('f', 'directory'), node('a', 'file', 'f'), node('lone')], edges: [{ kind: 'containment', fromId: 'f', toId: 'a' }] });
    const [f, a, lone] = g.nodes;
    f!.x = -10; f!.y = 0; a!.x = 10; a!.y = 0;
    placeIsolatedNodes(g.nodes, g.edges);
    const r = Math.hypot(lone!.x, lone!.y);
    expect(r).toBeGreaterThanOrEqual(22 - 6); expect(r).toBeLessThanOrEqual(22 + 6);
    const only = prepareGraph({ nodes: [node('x')], edges: [] });
    placeIsolatedNodes(only.nodes, []);
    expect(Math.hypot(only.nodes[0]!.x, only.nodes[0]!.y)).toBeGreaterThanOrEqual(24);
  });

  it('locations walk loaded folders and stop on cycles', () => {
    const g = prepareGraph({ nodes: [node('r', 'directory'), node('s', 'directory', 'r'), node('a', 'file', 's'), node('c1', 'directory', 'c2'), node('c2', 'directory', 'c1'), node('t', 'tag')], edges: [] });
    const loc = nodeLocations(g.nodes);
    expect(loc.get('a')).toEqual({ path: '/r/s', name: 'a' });
    expect(loc.get('r')).toEqual({ path: '/', name: 'r' });
    expect(loc.get('c1')).toEqual({ path: '/c2', name: 'c1' });
    expect(loc.has('t')).toBe(false);
  });

  it('parseSkeleton drops malformed entries', () => {
    const s = parseSkeleton({ nodes: [{ id: 'a', kind: 'file' }, { id: 3 }, null], edges: [{ kind: 'containment', fromId: 'a', toId: 'b' }, { kind: 1 }] });
    expect(s.nodes.map((n) => n.id)).toEqual(['a']);
    expect(s.edges).toHaveLength(1);
    expect(parseSkeleton(null)).toEqual({ nodes: [], edges: [] });
  });
});

describe('embedded view start', () => {
  const edge = (fromId: string, toId: string, kind = 'cross-ref') => ({ kind, fromId, toId });
  // f — a, b (1 hop); a — c (2 hops); z unreachable.
  const sk: GraphSkeleton = {
    nodes: [node('f'), node('a'), node('b'), node('c'), node('z')],
    edges: [edge('f', 'a'), edge('b', 'f'), edge('a', 'c')],
  };
  it.each([
    ['f', 0, 0],
    ['a', 10, 0.5],
    ['b', 10, 0.5 + Math.PI],
    ['c', 20, 1],
    ['z', 40, 0],
  ])('layoutRings puts %s at radius %d, angle %d', (id, radius, angle) => {
    const g = prepareGraph(sk);
    for (const n of g.nodes) { n.vx = 5; n.vy = 5; }
    layoutRings(g.nodes, g.edges, 'f');
    const n = g.nodes.find((x) => x.id === id)!;
    expect(n.x).toBeCloseTo(radius * Math.cos(angle), 9);
    expect(n.y).toBeCloseTo(radius * Math.sin(angle), 9);
    expect([n.z, n.vx, n.vy, n.vz]).toEqual([0, 0, 0, 0]);
  });

  it('a focal missing from the graph leaves every node on the outer ring', () => {
    const g = prepareGraph(sk);
    layoutRings(g.nodes, g.edges, 'gone');
    for (const n of g.nodes) expect(Math.hypot(n.x, n.y)).toBeCloseTo(40, 9);
  });

  it('prepareEmbedded drops tags and their edges and samples 300 neighbours down to 250', () => {
    const nodes = [node('f'), node('t', 'tag'), ...Array.from({ length: 300 }, (_, i) => node(`n${i}`))];
    const edges = [edge('f', 't', 'tagged-with'), ...Array.from({ length: 300 }, (_, i) => edge('f', `n${i}`))];
    const g = prepareEmbedded({ nodes, edges }, 'f');
    expect(g.nodes).toHaveLength(250);
    expect(g.total).toBe(301);
    expect(g.nodes.some((n) => n.kind === 'tag')).toBe(false);
    expect(g.edges.every((e) => e.kind !== 'tagged-with')).toBe(true);
    const f = g.nodes.find((n) => n.id === 'f')!;
    expect([f.x, f.y]).toEqual([0, 0]);
  });
});
