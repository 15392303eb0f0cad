// The grid against a fake of its three commands (descriptors, entities,
// groups) and of the thumbnails, on a real shell: 100,000 items, the cap
// band, windowing, a retried thumbnail, badges and long names. With
// LUMORA_GRID_BENCH=1 it also prints the interface's own timings.
import type { Page, Route } from '@playwright/test';
import { expect, test } from './backend';
import { checkGeometry, openApp, shots, tileBoxes } from './browseSupport';
import { rememberWorkspace, seedWorkspace } from './ipc';
import { join } from 'node:path';
import { saveShot, screenshots } from './screenshots';
import { seededJpeg } from './jpeg';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

const N = Number(process.env.LUMORA_GRID_ITEMS ?? 50_000);
const id = (i: number) => `f-${String(i).padStart(6, '0')}`;
const index = (s: string) => Number(s.slice(2));
const LONG = 'a-very-long-file-name-that-goes-on-and-on-past-any-tile-width-reference-sheet-final-final-2.jpg';

function descriptor(i: number) {
  if (i === 3) return { id: 'group-1', itemType: 'group', width: 1, height: 1, memberCount: 3, memberIds: [id(100), id(101), id(102)], previews: [] };
  // Flags only where set: the answer crosses the test driver, so it stays small.
  const d: Record<string, unknown> = { id: id(i), itemType: 'image', width: 400 + ((i * 37) % 900), height: 300 + ((i * 53) % 700) };
  if (i % 7 === 0) d.hasAnyLink = true;
  if (i === 1) Object.assign(d, { hasDerivedFromLink: true, hasPlacedInCanvasLink: true, isInGroup: true });
  if (i % 3 === 0) d.primaryColor = `hsl(${(i * 29) % 360} 40% 60%)`;
  return d;
}
function entity(key: string, workspaceId: string) {
  const i = index(key);
  return {
    id: key, kind: 'file', fileType: 'image', workspaceId, name: i % 10 === 2 ? LONG : `image-${i}.jpg`, path: '/', extension: 'jpg',
    width: 400 + ((i * 37) % 900), height: 300 + ((i * 53) % 700), sizeInBytes: 1000 * i, thumbnailExt: i === 1 ? 'gif' : 'jpg',
    favourite: i === 1, rating: i === 1 ? 4 : null, createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
  };
}

interface Fake { descriptorCalls: number; entityCalls: number; thumbs: number; inFlight: number; maxInFlight: number; retried: string[] }

/** `whole`: resolves true to send the first whole list, false to fail it. */
async function fake(page: Page, workspaceId: string, whole?: Promise<boolean>): Promise<Fake> {
  const state: Fake = { descriptorCalls: 0, entityCalls: 0, thumbs: 0, inFlight: 0, maxInFlight: 0, retried: [] };
  const list = Array.from({ length: N }, (_, i) => descriptor(i));
  const body = JSON.stringify(list);
  // A capped call (the grid's first screenful) gets the start of the list; `whole` may hold the rest back.
  await page.route('**/ipc/db_get_layout_descriptors', async (route) => {
    const { limit, sort } = route.request().postDataJSON() as { limit?: number; sort?: { field?: string } };
    // The dashboard's recent files (by last edit): none, so the folder page is the first to ask for item 5's pictures.
    if (sort?.field === 'updatedAt') return route.fulfill({ status: 200, contentType: 'application/json', body: '[]' });
    state.descriptorCalls++;
    if (limit) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(list.slice(0, limit)) });
    // The held answer is the first whole call's; later ones (a retry) answer at once.
    const gate = whole;
    whole = undefined;
    const fail = gate ? !(await gate) : false;
    if (fail) return route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('database is closed') });
    await route.fulfill({ status: 200, contentType: 'application/json', body });
  });
  // The header counts the folder's files and folders directly, as the back end does.
  await page.route('**/ipc/db_count_by_parent', async (route) => {
    const { kinds } = route.request().postDataJSON() as { kinds: string[] };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(kinds.includes('directory') ? 0 : N) });
  });
  await page.route('**/ipc/db_get_entities_by_ids', async (route) => {
    state.entityCalls++;
    const ids = (route.request().postDataJSON() as { ids: string[] }).ids;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ids.map((k) => entity(k, workspaceId))) });
  });
  await page.route('**/ipc/db_get_link_container_items_by_ids', async (route) => {
    const ids = (route.request().postDataJSON() as { containerIds: string[] }).containerIds;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ids.map((g) => ({ id: g, name: 'Poses', memberCount: 3, memberIds: [id(100), id(101), id(102)], workspaceId, previews: [entity(id(100), workspaceId), entity(id(101), workspaceId), entity(id(102), workspaceId)] }))) });
  });
  let failures = 0;
  // Thumbnails and originals alike; item 5's first three pictures are missing.
  await page.route((url) => url.pathname.startsWith('/thumb/') || url.pathname.startsWith('/original/'), async (route: Route) => {
    const url = route.request().url();
    state.thumbs++;
    state.inFlight++;
    state.maxInFlight = Math.max(state.maxInFlight, state.inFlight);
    try {
      const m = /f-(\d{6})|image-(\d+)\.jpg/.exec(url);
      const i = m ? Number(m[1] ?? m[2]) : 0;
      if ((url.includes('f-000005') || url.includes('image-5.jpg')) && failures < 3) {
        failures++;
        if (url.includes('retry=')) state.retried.push(url);
        await route.fulfill({ status: 404, body: '' });
        return;
      }
      if (url.includes('retry=')) state.retried.push(url);
      await route.fulfill({ status: 200, contentType: 'image/jpeg', body: seededJpeg(i) });
    } finally {
      state.inFlight--;
    }
  });
  return state;
}

test('50,000 descriptors and more: windowed tiles, the cap band, a retried thumbnail, badges, long names', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Fake' });
  await page.setViewportSize({ width: 1280, height: 800 });
  const state = await fake(page, seeded.workspaceId);
  await page.addInitScript(() => {
    const w = window as unknown as { __longTasks: number[]; __frames: number[] };
    w.__longTasks = [];
    w.__frames = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) w.__longTasks.push(e.duration); }).observe({ type: 'longtask', buffered: true });
  });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  const t0 = Date.now();
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2F'); dispatchEvent(new PopStateEvent('popstate')); });
  const ready = page.locator('[data-testid="grid-tile"][data-state="ready"]');
  await expect(ready.first()).toBeVisible({ timeout: 90_000 });
  const firstTile = Date.now() - t0;
  await expect(page.getByTestId('folder-count')).toHaveText(`${N.toLocaleString('en-US')} items`);

  // Every tile in the view resolves; the mounted set stays small.
  await expect.poll(async () => page.locator('[data-testid="grid-tile"][data-state="pending"]').evaluateAll((els) =>
    els.filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).length), { timeout: 30_000 }).toBe(0);
  const resolved = Date.now() - t0;
  const dom = () => page.getByTestId('grid-tile').count();
  expect(await dom()).toBeLessThanOrEqual(400);
  expect(checkGeometry(await tileBoxes(page))).toEqual([]);

  // Badges, a GIF, a group fan, the retried thumbnail.
  const tile = (k: string) => page.locator(`[data-testid="grid-tile"][data-id="${k}"]`);
  for (const tip of ['Cropped from another image', 'Used in a canvas', 'Belongs to a group', 'Animated GIF']) await expect(tile(id(1)).getByLabel(tip)).toHaveCount(1);
  await expect(tile(id(7)).getByLabel('Linked')).toHaveCount(1);
  await expect(tile('group-1')).toHaveAttribute('data-kind', 'group');
  await expect(tile('group-1').locator('[data-badge="members"]')).toHaveText('3');
  await expect(tile(id(5)).locator('img.is-loaded')).toHaveCount(1, { timeout: 15_000 });
  // thumbnail, then the original, then the original again with a retry count
  expect(state.retried.some((u) => u.includes('image-5.jpg') && u.includes('retry='))).toBe(true);
  await tile(id(2)).hover();
  await shots(page, info, 'long-names');

  // Scroll to the bottom and back with the wheel; frames and long tasks sampled.
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __sampling: boolean };
    w.__sampling = true;
    let last = performance.now();
    const tick = (t: number) => { w.__frames.push(t - last); last = t; if (w.__sampling) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    (window as unknown as { __longTasks: number[] }).__longTasks.length = 0;
  });
  await page.mouse.move(640, 420);
  const scroller = page.locator('[data-testid="folder-page"] [data-overlayscrollbars-viewport]');
  const started = Date.now();
  while (Date.now() - started < 5000) { await page.mouse.wheel(0, 4000); await page.waitForTimeout(16); }
  await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
  await expect(page.getByTestId('grid-cap')).toBeVisible({ timeout: 15_000 });
  await expect(page.getByTestId('grid-cap')).toContainText('Showing the first 50,000 items');
  const g = await tileBoxes(page);
  const lastBottom = Math.max(...g.tiles.map((t) => t.y + t.h));
  expect(g.cap!.y).toBeGreaterThanOrEqual(lastBottom - 0.5);
  expect(await dom()).toBeLessThanOrEqual(400);
  // A narrower window lays the tiles out again: back to the bottom for each size.
  await shots(page, info, 'cap-band', () => scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight })));
  const back = Date.now();
  while (Date.now() - back < 5000) { await page.mouse.wheel(0, -4000); await page.waitForTimeout(16); }
  await scroller.evaluate((el) => el.scrollTo({ top: 0 }));
  const metrics = await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __longTasks: number[]; __sampling: boolean };
    w.__sampling = false;
    const frames = [...w.__frames].sort((a, b) => a - b);
    const heap = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
    return { rafP95: frames[Math.floor(frames.length * 0.95)] ?? 0, longTasks: w.__longTasks.length, longestTask: Math.max(0, ...w.__longTasks), heapMB: heap / 1048576 };
  });
  await page.waitForTimeout(1500);
  const report = { items: N, firstTileMs: firstTile, visibleResolvedMs: resolved, domTiles: await dom(), inFlightAfter: state.inFlight, maxThumbsInFlight: state.maxInFlight, entityCalls: state.entityCalls, ...metrics };
  console.log('[grid-fake]', JSON.stringify(report));
  expect(state.inFlight).toBeLessThanOrEqual(64);
});

const perfShots = screenshots('perf', process.env.BROWSE_SHOTS);

/** Each tile's id and box in the grid's own box (an error banner above moves the grid), in DOM order. */
const boxes = (page: Page) => page.locator('[data-testid="folder-page"] [data-testid="grid-tile"]').evaluateAll((els) => els.map((e) => {
  const r = e.getBoundingClientRect();
  const o = e.closest('.item-grid__box')!.getBoundingClientRect();
  return { id: (e as HTMLElement).dataset.id, state: (e as HTMLElement).dataset.state, x: r.x - o.x, y: r.y - o.y, w: r.width, h: r.height, seen: r.bottom - o.top > 0 && r.top - o.top < 600 };
}).filter((b) => b.seen));

test('the first screenful before the whole answer, kept beside the error when the whole fails; a long jump fills over frames', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Fake' });
  await page.setViewportSize({ width: 1280, height: 800 });
  let send!: (ok: boolean) => void;
  const state = await fake(page, seeded.workspaceId, new Promise<boolean>((ok) => { send = ok; }));
  await rememberWorkspace(page, seeded);
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2F'); dispatchEvent(new PopStateEvent('popstate')); });

  // The first screen resolves from the capped answer alone.
  const pendingInView = () => page.locator('[data-testid="folder-page"] [data-testid="grid-tile"][data-state="pending"]').evaluateAll((els) =>
    els.filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).length);
  await expect(page.locator('[data-testid="grid-tile"][data-state="ready"]').first()).toBeVisible({ timeout: 60_000 });
  await expect.poll(pendingInView, { timeout: 30_000 }).toBe(0);
  expect(await page.getByTestId('grid-cap').count()).toBe(0);
  const first = await boxes(page);
  expect(first.length).toBeGreaterThan(4);
  await perfShots(page, info, 'grid-first');
  await expect.poll(pendingInView, { timeout: 30_000 }).toBe(0);

  // The whole answer fails: the first screen stays as it was, with the error.
  send(false);
  await expect(page.getByRole('alert').filter({ hasText: 'Failed to load items.' })).toBeVisible({ timeout: 30_000 });
  expect(await boxes(page)).toEqual(first);

  // Retry brings the whole answer: the same tiles in the same places, then the cap band at the end.
  await page.getByRole('button', { name: 'Retry' }).click();
  await expect(page.getByRole('alert')).toHaveCount(0, { timeout: 30_000 });
  await expect(page.getByTestId('grid-cap')).toBeAttached({ timeout: 30_000 });
  await expect.poll(pendingInView, { timeout: 30_000 }).toBe(0);
  expect(await boxes(page)).toEqual(first);
  expect(state.descriptorCalls).toBeGreaterThanOrEqual(3);

  // A jump of a million pixels: placeholders at once, tiles mounted at most twelve a frame.
  await page.evaluate(() => {
    const w = window as unknown as { __mounts: number[]; __sampling: boolean };
    w.__mounts = [];
    w.__sampling = true;
    let before: Set<string> | null = null;
    const tick = () => {
      const now = new Set([...document.querySelectorAll<HTMLElement>('[data-testid="folder-page"] [data-testid="grid-tile"]:not([data-state="pending"])')].map((e) => e.dataset.id!));
      let fresh = 0;
      for (const k of now) if (before && !before.has(k)) fresh++;
      if (before) w.__mounts.push(fresh);
      before = now;
      if (w.__sampling) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const scroller = page.locator('[data-testid="folder-page"] [data-overlayscrollbars-viewport]');
  // What the jump's first frame paints: read after the grid's own handling of that frame (its
  // scroll listener came first), before the paint. Tiles or placeholders in view, never a blank view.
  const firstFrame = await scroller.evaluate((el) => new Promise<number>((resolve) => {
    el.addEventListener('scroll', () => requestAnimationFrame(() => resolve([...document.querySelectorAll('[data-testid="folder-page"] [data-testid="grid-tile"]')]
      .filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).length)), { once: true });
    el.scrollTo({ top: 1_000_000 });
  }));
  expect(firstFrame).toBeGreaterThan(4);
  // The frames right after the jump, placeholders and all, for people to look at.
  await saveShot(page, process.env.BROWSE_SHOTS ? join(process.env.BROWSE_SHOTS, 'perf-grid-jump-light-1280.png') : info.outputPath('perf-grid-jump-light-1280.png'));
  await expect.poll(pendingInView, { timeout: 30_000 }).toBe(0);
  const mounts = await page.evaluate(() => { const w = window as unknown as { __mounts: number[]; __sampling: boolean }; w.__sampling = false; return w.__mounts; });
  expect(Math.max(...mounts)).toBeLessThanOrEqual(12);
  expect(mounts.filter((n) => n > 0).length).toBeGreaterThan(1);
  // Settled, the window holds every tile in view, none left as a placeholder.
  const readyInView = await page.locator('[data-testid="folder-page"] [data-testid="grid-tile"][data-state="ready"]').evaluateAll((els) =>
    els.filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).length);
  expect(readyInView).toBeGreaterThan(10);
  expect(checkGeometry(await tileBoxes(page))).toEqual([]);
  await perfShots(page, info, 'grid-scrolled');
});
