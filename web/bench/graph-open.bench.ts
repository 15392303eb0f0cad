// The graph page on a seeded workspace of 5,000 nodes (100 folders, 4,850
// images with thumbnails, 50 groups of five) and 20,000 edges (the rest
// cross-links), beside the reference showing the skeleton the command
// answered, in the same browser (graphOpen.ts: what is measured and
// asserted); the skeleton command's own time beside. The faked skeleton:
// graph-open.fake.bench.ts.
// Run: LUMORA_BIN=$PWD/../build/release/lumora npx playwright test -c bench graph-open.bench
import { expect, test } from '@playwright/test';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { openApp } from '../e2e/localBuild';
import type { BenchSkeleton } from './graphFixture';
import { LONG_TASKS, measureOurs, measureReference, printOurs, report } from './graphOpen';

const IMAGES = 4850, FOLDERS = 100, GROUPS = 50, EDGES = 20000;

test('graph page against 3d-force-graph on a seeded workspace, 5,000 nodes and 20,000 edges', async ({ browser }) => {
  test.setTimeout(1_500_000);
  const { backend, stop } = await start();
  try {
    const t0 = performance.now();
    const seeded = await seedWorkspace(backend, { images: IMAGES, folders: FOLDERS, depth: 1, name: 'GraphBench' });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await ipc<Array<{ id: string; parentId: string | null }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } });
    const at = new Date().toISOString();
    const byFolder = new Map<string | null, string[]>();
    for (const e of images) { const l = byFolder.get(e.parentId); if (l) l.push(e.id); else byFolder.set(e.parentId, [e.id]); }
    // Groups are folder-local: five images of one folder each.
    const folders = [...byFolder.values()].filter((l) => l.length >= 5);
    for (let g = 0; g < GROUPS; g++) {
      const members = folders[g % folders.length]!.slice(5 * Math.floor(g / folders.length), 5 * Math.floor(g / folders.length) + 5);
      const container = { id: crypto.randomUUID(), kind: 'linkContainer', workspaceId: seeded.workspaceId, name: `Group ${g}`, createdAt: at, updatedAt: at };
      await ipc(backend, 'db_create_group_from_members', { args: { container, memberIds: members, linkIds: members.map(() => crypto.randomUUID()), now: at } });
    }
    const skeletonNow = () => ipc<BenchSkeleton>(backend, 'db_get_workspace_graph_skeleton', { args: { workspaceId: seeded.workspaceId } });
    // Cross-links up to the edge count, the same pairs every run.
    let x = 12345;
    const rand = () => { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; return (x >>> 0) / 4294967296; };
    const missing = EDGES - (await skeletonNow()).edges.length;
    const seen = new Set<string>();
    const links: unknown[] = [];
    while (links.length < missing) {
      const a = images[Math.floor(rand() * images.length)]!.id, b = images[Math.floor(rand() * images.length)]!.id;
      if (a === b || seen.has(`${a}|${b}`) || seen.has(`${b}|${a}`)) continue;
      seen.add(`${a}|${b}`);
      links.push({ id: crypto.randomUUID(), workspaceId: seeded.workspaceId, fromId: a, toId: b, kind: 'cross-ref', position: null, createdAt: at, updatedAt: at });
    }
    for (let i = 0; i < links.length; i += 2000) await ipc(backend, 'db_create_links_many', { workspaceId: seeded.workspaceId, links: links.slice(i, i + 2000) });
    const seedMs = performance.now() - t0;

    const times: number[] = [];
    let skeleton: BenchSkeleton | null = null;
    for (let i = 0; i < 5; i++) { const t = performance.now(); skeleton = await skeletonNow(); times.push(performance.now() - t); }
    const command = [...times].sort((a, b) => a - b)[2]!;
    await ipc(backend, 'db_close_workspace', {});

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(LONG_TASKS);
    await rememberWorkspace(page, seeded);
    await openApp(page, backend);
    const ours = await measureOurs(page);
    await page.close();
    printOurs(ours);
    expect(skeleton!.edges.length).toBeGreaterThanOrEqual(EDGES);
    report(`graph open (seeded workspace, ${skeleton!.nodes.length} nodes / ${skeleton!.edges.length} edges)`, ours, await measureReference(browser, skeleton!), [
      `seeding ${Math.round(seedMs / 1000)} s; db_get_workspace_graph_skeleton: median of 5 from the test ${command.toFixed(1)} ms`,
    ]);
  } finally {
    await stop();
  }
});
