// A workspace-shaped graph for the graph benchmarks: a folder tree, images in
// it, groups, and cross-links up to the edge count; the same every run.
export interface BenchSkeleton {
  nodes: Array<{ id: string; kind: string; parentId: string | null; name: string; fileType: string | null; width: number; height: number; thumbnailExt: string | null; primaryColor: string | null; tagBackgroundColor: null; tagTextColor: null }>;
  edges: Array<{ kind: string; fromId: string; toId: string }>;
}

export function benchSkeleton(nodeCount = 5000, edgeCount = 20000): BenchSkeleton {
  let x = 12345;
  const rand = () => { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; return (x >>> 0) / 4294967296; };
  const nodes: BenchSkeleton['nodes'] = [];
  const edges: BenchSkeleton['edges'] = [];
  const folders = Math.max(1, Math.round(nodeCount / 50));
  for (let i = 0; i < folders; i++) {
    const parent = i === 0 ? null : `d${Math.floor(rand() * i)}`;
    nodes.push({ id: `d${i}`, kind: 'directory', parentId: parent, name: `Folder ${i}`, fileType: null, width: 0, height: 0, thumbnailExt: null, primaryColor: null, tagBackgroundColor: null, tagTextColor: null });
    if (parent) edges.push({ kind: 'containment', fromId: parent, toId: `d${i}` });
  }
  const groups = Math.round(nodeCount / 100);
  for (let i = 0; i < groups; i++) nodes.push({ id: `g${i}`, kind: 'linkContainer', parentId: null, name: `Group ${i}`, fileType: null, width: 0, height: 0, thumbnailExt: null, primaryColor: null, tagBackgroundColor: null, tagTextColor: null });
  const images = nodeCount - folders - groups;
  for (let i = 0; i < images; i++) {
    const parent = `d${Math.floor(rand() * folders)}`;
    nodes.push({ id: `i${i}`, kind: 'file', parentId: parent, name: `image-${i}.jpg`, fileType: 'image', width: 800 + Math.floor(rand() * 800), height: 800, thumbnailExt: 'webp', primaryColor: '#' + Math.floor(rand() * 0xffffff).toString(16).padStart(6, '0'), tagBackgroundColor: null, tagTextColor: null });
    edges.push({ kind: 'containment', fromId: parent, toId: `i${i}` });
    if (i < groups * 5) edges.push({ kind: 'member-of', fromId: `i${i}`, toId: `g${i % groups}` });
  }
  while (edges.length < edgeCount) {
    const a = Math.floor(rand() * images), b = Math.floor(rand() * images);
    if (a !== b) edges.push({ kind: 'cross-ref', fromId: `i${a}`, toId: `i${b}` });
  }
  return { nodes, edges };
}
