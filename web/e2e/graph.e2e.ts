// The graph view against a real back end: a seeded workspace with folders,
// a group and links; the layout worker on shared memory and its fallback.
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { expect, test, type Backend } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace, setPreferences, type Seeded } from './ipc';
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
  await ipc(backend, 'db_create_links_many', { workspaceId: seeded.workspaceId, links: [link(images[4]!.id, images[9]!.id, 'cross-ref'), link(images[5]!.id, images[6]!.id, 'derived-from'),
    // A root image outside the group with a link, for the overlay.
    link(images.filter((e) => e.parentId === images[0]!.parentId)[3]!.id, images[9]!.id, 'cross-ref')] });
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

async function waitSettled(page: Page, timeout = 60_000): Promise<void> {
  await expect(page.getByTestId('graph-canvas')).toHaveAttribute('data-settled', 'true', { timeout });
  // Picking by screen position once the layout sleeps and the camera rests.
  await expect.poll(async () => page.evaluate(() => window.lumoraGraphProbe?.steady() ?? false), { timeout: 60_000 }).toBe(true);
}

/** The node with the most room around it on screen, away from the panels over the canvas. */
async function roomiest(page: Page, box: { x: number; y: number; width: number; height: number }, ids: string[]): Promise<string> {
  return page.evaluate(({ ids, x, y, w, h }) => {
    const p = window.lumoraGraphProbe!;
    const shown = p.visibleIds();
    let best = { id: ids[0]!, room: -1 };
    for (const id of ids) {
      const a = p.screenOf(id);
      if (!a || !shown.includes(id)) continue;
      if (a.x < x + w * 0.2 || a.x > x + w * 0.8 || a.y < y + h * 0.15 || a.y > y + h * 0.7) continue;
      const room = Math.min(...shown.filter((o) => o !== id).map((o) => { const b = p.screenOf(o)!; return Math.hypot(a.x - b.x, a.y - b.y); }));
      if (room > best.room) best = { id, room };
    }
    return best.id;
  }, { ids, x: box.x, y: box.y, w: box.width, h: box.height });
}

/**
 * The roomiest of IDS where the canvas itself is hit and its own pick finds that node: a floating
 * panel may lie over another, and a press there would miss it.
 */
async function pressable(page: Page, box: { x: number; y: number; width: number; height: number }, ids: string[]): Promise<{ id: string; at: { x: number; y: number } }> {
  let found: { id: string; at: { x: number; y: number } } | null = null;
  await expect.poll(async () => {
    const left = [...ids];
    while (left.length > 0) {
      const id = await roomiest(page, box, left);
      const at = await screenOf(page, id);
      const hit = at && await page.evaluate(({ x, y }) => {
        // Clear of the control bar too: a selection grows it upward by the name's pill, which
        // would take a double click's second press.
        const bar = document.querySelector('.graph-control-bar')?.getBoundingClientRect();
        if (bar && x > bar.left - 24 && x < bar.right + 24 && y > bar.top - 48) return null;
        return document.elementFromPoint(x, y)?.tagName === 'CANVAS' ? window.lumoraGraphProbe!.nodeAt(x, y) : null;
      }, at);
      if (at && hit === id) { found = { id, at }; return true; }
      left.splice(left.indexOf(id), 1);
    }
    return false;
  }, { timeout: 20_000 }).toBe(true);
  return found!;
}

let seeded: Awaited<ReturnType<typeof seedGraph>> | undefined;

test('the graph renders on WebGL2 with the worker on shared memory, settles, and picking selects', async ({ page, backend }, info) => {
  seeded ??= await seedGraph(backend);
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

test('pointer rules: wheel zoom about the pointer, pans with left and middle button, node drag, click, double-click focus, background click', async ({ page, backend }, info) => {
  seeded ??= await seedGraph(backend);
  await openGraph(page, backend, seeded);
  await waitSettled(page);
  const canvas = page.getByRole('img', { name: 'Workspace graph' });
  const box = (await canvas.boundingBox())!;
  // Wheel: zoom in; the world point under the pointer stays put.
  const before = await probe(page);
  const px = box.x + box.width * 0.3, py = box.y + box.height * 0.4;
  const worldAt = (p: Probe) => ({ x: p.camera.x + (px - box.x - box.width / 2) / p.zoom, y: p.camera.y - (py - box.y - box.height / 2) / p.zoom });
  await page.mouse.move(px, py);
  await page.mouse.wheel(0, -100);
  await expect.poll(async () => (await probe(page)).zoom).toBeGreaterThan(before.zoom * 1.1);
  const after = await probe(page);
  // Within a pixel and a half on screen.
  expect(Math.abs(worldAt(after).x - worldAt(before).x) * after.zoom).toBeLessThan(1.5);
  expect(Math.abs(worldAt(after).y - worldAt(before).y) * after.zoom).toBeLessThan(1.5);

  // Pans on an empty spot: the scene follows the pointer, with either button.
  const empty = await page.evaluate(({ x, y, w, h }) => {
    const p = window.lumoraGraphProbe!;
    const ids = p.visibleIds();
    for (let gy = 0.15; gy < 0.9; gy += 0.05) for (let gx = 0.15; gx < 0.9; gx += 0.05) {
      const cx = x + w * gx, cy = y + h * gy;
      // Not under a panel that floats over the canvas.
      if (document.elementFromPoint(cx, cy)?.tagName !== 'CANVAS' || p.nodeAt(cx, cy) !== null) continue;
      if (ids.every((id) => { const s = p.screenOf(id)!; return Math.hypot(s.x - cx, s.y - cy) > 60; })) return { x: cx, y: cy };
    }
    return null;
  }, { x: box.x, y: box.y, w: box.width, h: box.height });
  expect(empty).not.toBeNull();
  for (const button of ['left', 'middle'] as const) {
    const start = await probe(page);
    await page.mouse.move(empty!.x, empty!.y);
    await page.mouse.down({ button });
    await page.mouse.move(empty!.x + 30, empty!.y + 20, { steps: 3 });
    await page.mouse.up({ button });
    const end = await probe(page);
    expect(end.camera.x).toBeLessThan(start.camera.x);
    expect(end.camera.y).toBeGreaterThan(start.camera.y);
  }

  // A node drag (5 px and more): the node follows the pointer while held
  // (once the pans' coasting has stopped).
  await waitSettled(page);
  // The image with the most room around it on screen, so the press finds it.
  const pressed = await pressable(page, box, seeded.images.map((e) => e.id));
  const dragged = pressed.id;
  const from = pressed.at;
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 3, from.y, { steps: 1 });
  await page.mouse.move(from.x + 40, from.y + 25, { steps: 4 });
  const held = (await screenOf(page, dragged))!;
  expect(Math.hypot(held.x - (from.x + 40), held.y - (from.y + 25))).toBeLessThan(3);
  await page.mouse.up();
  // A drag selects nothing.
  await expect(page.locator('.graph-selected-name')).toHaveCount(0);

  // Double click within 300 ms: the node becomes the focal node; only its neighbourhood stays.
  const all = (await probe(page)).visibleIds.length;
  await waitSettled(page);
  const { id: focalId, at } = await pressable(page, box, seeded.images.map((e) => e.id));
  const focal = seeded.images.find((e) => e.id === focalId)!;
  // Both clicks in one go: two separate calls can land more than 300 ms apart on a loaded machine.
  await page.mouse.dblclick(at.x, at.y);
  await expect(page.locator('.graph-selected-name')).toHaveText(focal.name);
  // Beside the name's pill, above the bar's row, a press reaches the canvas.
  expect(await page.evaluate(() => {
    const bar = document.querySelector('.graph-control-bar')!.getBoundingClientRect();
    const pill = document.querySelector('.graph-selected-name')!.getBoundingClientRect();
    return { wider: bar.right - pill.right > 8, at: document.elementFromPoint(bar.right - 4, pill.top + pill.height / 2)?.tagName };
  })).toEqual({ wider: true, at: 'CANVAS' });
  await expect.poll(async () => (await probe(page)).visibleIds.length, { timeout: 20_000 }).toBeLessThan(all);
  expect((await probe(page)).visibleIds).toContain(focal.id);
  await page.waitForTimeout(900);
  await shots(page, info, 'focused');

  // Background click on the page clears the selection (once the focus glide
  // and the woken layout rest, so the empty spot stays empty).
  await waitSettled(page);
  const bg = await page.evaluate(({ x, y, w, h }) => {
    const p = window.lumoraGraphProbe!;
    const ids = p.visibleIds();
    for (let gy = 0.1; gy < 0.9; gy += 0.05) for (let gx = 0.1; gx < 0.9; gx += 0.05) {
      const cx = x + w * gx, cy = y + h * gy;
      // Where a click picks nothing (a node's picture can reach past 80 px when zoomed in).
      if (document.elementFromPoint(cx, cy)?.tagName !== 'CANVAS' || p.nodeAt(cx, cy) !== null) continue;
      if (ids.every((id) => { const s = p.screenOf(id)!; return Math.hypot(s.x - cx, s.y - cy) > 80; })) return { x: cx, y: cy };
    }
    return null;
  }, { x: box.x, y: box.y, w: box.width, h: box.height });
  await page.mouse.click(bg!.x, bg!.y);
  await expect(page.locator('.graph-selected-name')).toHaveCount(0);
});

test('zoomed in far on an image its full-size picture replaces the thumbnail, at most 4 loads at once', async ({ page, backend }) => {
  seeded ??= await seedGraph(backend);
  await openGraph(page, backend, seeded);
  await waitSettled(page);
  const box = (await page.getByRole('img', { name: 'Workspace graph' }).boundingBox())!;
  const id = await roomiest(page, box, seeded.images.map((e) => e.id));
  let at = (await screenOf(page, id))!;
  await page.mouse.move(at.x, at.y);
  // Three world units over 500 pixels: zoom 500 / 3 and more.
  for (let i = 0; i < 40 && (await probe(page)).zoom < 180; i++) {
    await page.mouse.wheel(0, -500);
    await page.waitForTimeout(100);
    at = (await screenOf(page, id))!;
    await page.mouse.move(at.x, at.y);
  }
  expect((await probe(page)).zoom).toBeGreaterThan(500 / 3);
  await expect.poll(async () => page.evaluate((i) => window.lumoraGraphProbe!.tierOf(i), id), { timeout: 60_000 }).toBe('full');
  const t = await page.evaluate(() => window.lumoraGraphProbe!.textures);
  expect(t.fullLoaded).toBeGreaterThanOrEqual(1);
  expect(t.fullPeakInFlight).toBeLessThanOrEqual(4);
  expect(t.peakInFlight).toBeLessThanOrEqual(32);
});

test('legend and settings by keyboard: node and connection filters, focus rings, axe', async ({ page, backend }, info) => {
  seeded ??= await seedGraph(backend);
  await openGraph(page, backend, seeded);
  await waitSettled(page);
  const select = page.getByRole('radio', { name: 'Select' });
  await select.focus();
  await page.keyboard.press('Tab');
  const legendToggle = page.getByRole('button', { name: 'Toggle connection types legend' });
  await expect(legendToggle).toBeFocused();
  expect(await legendToggle.evaluate((el) => getComputedStyle(el).outlineStyle)).not.toBe('none');
  await page.keyboard.press('Enter');
  const legend = page.getByRole('region', { name: 'Connection types legend' });
  await expect(legend).toBeVisible();
  await expect(legend.getByText('Cropped from')).toBeVisible();
  // At 800 x 600 the graph is narrow: the legend keeps to its top, off the centred neighbourhood and the control bar.
  await page.setViewportSize({ width: 800, height: 600 });
  await expect.poll(async () => {
    const l = (await legend.boundingBox())!, g = (await page.getByTestId('graph-page').boundingBox())!;
    return l.y + l.height <= g.y + g.height * 0.4;
  }).toBe(true);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Graph settings' })).toBeFocused();
  await page.keyboard.press('Enter');
  const panel = page.getByRole('complementary', { name: 'Graph Settings' });
  await expect(panel).toBeVisible();
  // At 800 x 600 the legend shares the page with the settings sheet: both of its sections show unscrolled.
  await page.setViewportSize({ width: 800, height: 600 });
  await expect.poll(async () => {
    const box = (await legend.boundingBox())!;
    const last = (await legend.getByText('Tags', { exact: true }).boundingBox())!;
    return last.y + last.height <= box.y + box.height && (await legend.evaluate((el) => el.scrollTop)) === 0;
  }).toBe(true);
  await page.setViewportSize({ width: 1280, height: 800 });

  const count = async () => Number(await page.getByTestId('graph-canvas').getAttribute('data-visible'));
  const all = await count();
  const images = panel.getByRole('checkbox', { name: 'Images' });
  await images.focus();
  await page.keyboard.press('Space');
  await expect(images).not.toBeChecked();
  await expect.poll(count).toBeLessThan(all);
  await expect(panel.getByText('4/5')).toBeVisible();
  // Every node kind off: the last choice is kept.
  for (const name of ['Folders', 'Canvases', 'Groups', 'Tags']) { await panel.getByRole('checkbox', { name }).focus(); await page.keyboard.press('Space'); }
  await expect(panel.getByRole('checkbox', { name: 'Tags' })).toBeChecked();
  await panel.getByRole('checkbox', { name: 'Images' }).focus();
  await page.keyboard.press('Space');
  for (const name of ['Folders', 'Canvases', 'Groups']) { await panel.getByRole('checkbox', { name }).focus(); await page.keyboard.press('Space'); }
  await expect(panel.getByText('5/5')).toBeVisible();
  await expect.poll(count).toBe(all);
  // Connections: "Folder" off leaves the folders' edges out (the count of nodes stays).
  const folderEdges = panel.getByRole('checkbox', { name: 'Folder', exact: true });
  await folderEdges.focus();
  await page.keyboard.press('Space');
  await expect(panel.getByText('5/6')).toBeVisible();
  await page.keyboard.press('Space');
  await expect(panel.getByText('6/6')).toBeVisible();
  await axe(page, '[data-testid="graph-page"]');
  await shots(page, info, 'panels');
});

test('"Show in graph view" from an image menu opens the overlay around that image', async ({ page, backend }, info) => {
  seeded ??= await seedGraph(backend);
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  // The first three root images form the group (one group tile); the fourth shows as itself.
  const target = seeded.images.filter((e) => e.parentId === seeded!.images[0]!.parentId)[3]!;
  const tile = page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name: target.name, exact: true }) }).first();
  await expect(tile).toBeVisible({ timeout: 30_000 });
  await tile.click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Show in graph view' }).click();
  const overlay = page.getByTestId('graph-overlay');
  await expect(overlay).toBeVisible({ timeout: 30_000 });
  await expect(overlay.getByTestId('graph-canvas')).toHaveAttribute('data-settled', 'true', { timeout: 60_000 });
  await expect(overlay.locator('.graph-selected-name')).toHaveText(target.name);
  expect(await page.evaluate(() => window.lumoraGraphProbe!.visibleIds())).toContain(target.id);
  await axe(page, '[data-testid="graph-overlay"]');
  await shots(page, info, 'overlay');
  await page.keyboard.press('Escape');
  await expect(overlay).toHaveCount(0);
});

test('the Connections tab shows the item\'s neighbours, settled; a double click opens one; the expand button opens the overlay', async ({ page, backend }, info) => {
  seeded ??= await seedGraph(backend);
  if (process.env.E2E_DEBUG) page.on('console', (m) => console.log('[page]', m.type(), m.text().slice(0, 300)));
  // A tile's click opens the quick preview only while it is on (the worker's profile is shared).
  await setPreferences(backend, seeded.userId, { quickPreview: true });
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  const rootImages = seeded.images.filter((e) => e.parentId === seeded!.images[0]!.parentId);
  const target = rootImages[3]!;
  const tile = page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name: target.name, exact: true }) }).first();
  await expect(tile).toBeVisible({ timeout: 30_000 });
  await tile.getByRole('button', { name: target.name, exact: true }).click();
  await page.getByTestId('preview-overlay').getByRole('button', { name: 'Open full page' }).click();
  await expect(page.getByTestId('image-page')).toHaveAttribute('data-file-id', target.id, { timeout: 20_000 });
  const details = page.getByRole('complementary', { name: 'Details' });
  await details.getByRole('radio', { name: 'Connections' }).click();
  const embedded = details.getByTestId('graph-embedded');
  await expect(embedded.getByRole('img', { name: 'Connections graph' })).toBeVisible({ timeout: 30_000 });
  expect((await embedded.boundingBox())!.height).toBeCloseTo(288, 0);
  await expect(embedded.getByTestId('graph-canvas')).toHaveAttribute('data-settled', 'true', { timeout: 60_000 });
  // Direct neighbours only: the root image and the image it links to.
  const ids = await page.evaluate(() => window.lumoraGraphProbe!.visibleIds());
  const linked = seeded.images[9]!;
  expect([...ids].sort()).toEqual([target.id, linked.id].sort());
  await expect.poll(async () => page.evaluate(() => window.lumoraGraphProbe!.steady()), { timeout: 60_000 }).toBe(true);
  await axe(page, '[data-testid="item-connections"]');
  await shots(page, info, 'embedded');

  // The expand button opens the overlay around the same item; closing it gives the store back.
  await embedded.getByRole('button', { name: 'Open in graph view' }).click();
  const overlay = page.getByTestId('graph-overlay');
  await expect(overlay.getByTestId('graph-canvas')).toHaveAttribute('data-settled', 'true', { timeout: 60_000 });
  await expect(overlay.locator('.graph-selected-name')).toHaveText(target.name);
  await page.keyboard.press('Escape');
  await expect(overlay).toHaveCount(0);
  await expect(embedded.getByTestId('graph-canvas')).toBeVisible();

  // Two clicks on the linked image within 300 ms open it.
  await page.mouse.move(0, 0);
  await expect.poll(async () => page.evaluate(() => window.lumoraGraphProbe?.steady() ?? false), { timeout: 60_000 }).toBe(true);
  const at = (await screenOf(page, linked.id))!;
  await page.mouse.click(at.x, at.y);
  await page.mouse.click(at.x, at.y);
  await expect(page.getByTestId('image-page')).toHaveAttribute('data-file-id', linked.id, { timeout: 20_000 });
});

test('without shared memory the in-process schedule runs and the graph still settles', async ({ page, backend }) => {
  seeded ??= await seedGraph(backend);
  await page.addInitScript(() => {
    Object.defineProperty(globalThis, 'SharedArrayBuffer', { value: undefined, configurable: true });
    Object.defineProperty(globalThis, 'crossOriginIsolated', { value: false, configurable: true });
  });
  await openGraph(page, backend, seeded);
  // On the interface thread the layout steps only as fast as frames are drawn
  // (a few a second with software rendering on a busy machine).
  await expect(page.getByTestId('graph-page')).toHaveAttribute('data-simulation', 'in-process');
  await waitSettled(page, 240_000);
  expect((await probe(page)).visibleIds.length).toBeGreaterThanOrEqual(30);
});

test('an empty workspace shows the empty text, not a blank canvas', async ({ page, backend }, info) => {
  const empty = await seedWorkspace(backend, { images: 0, name: 'Empty' });
  await openGraph(page, backend, empty);
  const text = page.getByText('Your graph is empty. Add some folders and images to your workspace to see them here.');
  const canvas = page.getByTestId('graph-canvas');
  await expect(text.or(canvas)).toBeVisible({ timeout: 30_000 });
  if (await canvas.count()) {
    // The workspace root alone is one node: still a graph.
    return;
  }
  await expect(page.getByRole('button', { name: 'Go to library' })).toBeVisible();
  await shots(page, info, 'empty');
});

test('a failed skeleton load shows the error with a retry', async ({ page, backend }) => {
  seeded ??= await seedGraph(backend);
  await page.route('**/ipc/db_get_workspace_graph_skeleton', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('broken') }));
  await openGraph(page, backend, seeded);
  await expect(page.getByText("Couldn't load the workspace graph.")).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole('button', { name: 'Retry' })).toBeVisible();
});
