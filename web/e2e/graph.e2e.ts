// The graph view against a real back end: a seeded workspace with folders,
// a group and links; the layout worker on shared memory and its fallback.
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { expect, test, type Backend } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

const shots = screenshots('graph', process.env.GRAPH_SHOTS);

interface Probe { settled: boolean; simulationKind: string; visibleIds: string[]; zoom: number; camera: { x: number; y: number } }

async function probe(page: Page): Promise<Probe> {
  return page.evaluate(() => {
    const p = window.lumoraGraphProbe!;
    return { settled: p.settled, simulationKind: p.simulationKind, visibleIds: p.visibleIds(), zoom: p.zoom(), camera: p.camera() };
  });
}
const screenOf = (page: Page, id: string) => page.evaluate((i) => window.lumoraGraphProbe!.screenOf(i), id);

async function seedGraph(backend: Backend): Promise<Seeded & { images: Array<{ id: string; name: string; parentId: string | null }> }> {
  const seeded = await seedWorkspace(backend, { images: 24, folders: 3, depth: 2, name: 'Graph' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const images = (await ipc<Array<{ id: string; name: string; parentId: string | null }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } }))
    .sort((a, b) => a.name.localeCompare(b.name));
  const at = new Date().toISOString();
  const container = { id: crypto.randomUUID(), kind: 'linkContainer', workspaceId: seeded.workspaceId, name: 'Poses', createdAt: at, updatedAt: at };
  // Groups are folder-local: three images of the root.
  const members = images.filter((e) => e.parentId === images[0]!.parentId).slice(0, 3).map((e) => e.id);
  await ipc(backend, 'db_create_group_from_members', { args: { container, memberIds: members, linkIds: members.map(() => crypto.randomUUID()), now: at } });
  const link = (fromId: string, toId: string, kind: string) => ({ id: crypto.randomUUID(), workspaceId: seeded.workspaceId, fromId, toId, kind, position: null, createdAt: at, updatedAt: at });
  await ipc(backend, 'db_create_links_many', { workspaceId: seeded.workspaceId, links: [link(images[4]!.id, images[9]!.id, 'cross-ref'), link(images[5]!.id, images[6]!.id, 'derived-from')] });
  await ipc(backend, 'db_close_workspace', {});
  return { ...seeded, images };
}

async function openGraph(page: Page, backend: Backend, seeded: Seeded, path = '/graph'): Promise<void> {
  if (process.env.E2E_DEBUG) page.on('console', (m) => console.log('[page]', m.type(), m.text().slice(0, 300)));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  if (path === '/graph') await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Graph', exact: true }).click();
  else await page.evaluate((to) => { history.pushState(null, '', to); dispatchEvent(new PopStateEvent('popstate')); }, path);
  await expect(page.getByTestId('graph-page')).toBeVisible();
}

async function waitSettled(page: Page): Promise<void> {
  await expect(page.getByTestId('graph-canvas')).toHaveAttribute('data-settled', 'true', { timeout: 60_000 });
  // The reveal is over once every node is visible.
  await expect.poll(async () => page.evaluate(() => !!window.lumoraGraphProbe), { timeout: 10_000 }).toBe(true);
}

let seeded: Awaited<ReturnType<typeof seedGraph>>;

test('the graph renders on WebGL2 with the worker on shared memory, settles, and picking selects', async ({ page, backend }, info) => {
  seeded = await seedGraph(backend);
  await openGraph(page, backend, seeded);
  expect(await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'))).toBe(true);
  expect(await page.evaluate(() => crossOriginIsolated)).toBe(true);
  await expect(page.getByRole('img', { name: 'Workspace graph' })).toBeVisible();
  await waitSettled(page);
  await expect(page.getByTestId('graph-page')).toHaveAttribute('data-simulation', 'worker');
  const p = await probe(page);
  // Folders (root, 3 + 3 nested), 24 images, one group.
  expect(p.visibleIds.length).toBeGreaterThanOrEqual(30);
  const target = seeded.images[10]!;
  const at = (await screenOf(page, target.id))!;
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 2, at.y + 1);
  await page.mouse.up();
  await expect(page.locator('.graph-selected-name')).toHaveText(target.name);
  await shots(page, info, 'whole');
});
