import { expect, test, type Page } from '@playwright/test';
import { start } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { pct } from './scrollPass';

// All Content on the seeded workspace of browse-grid.bench.ts (IMAGES images,
// default 100,000, in its top folder; thumbnails not made), 1280×800, against
// `lumora --serve`, with the folder page of the same images as the reference
// in the same run: ROUNDS rounds, each opening the app afresh (empty query
// cache) and navigating once to the folder, once to All Content. Timed in the
// page from the navigation: the first frame with tiles, and the frame from
// which no tile in the view is pending. Then All Content is scrolled to the
// middle and the bottom: the DOM tiles of every frame are counted, and the
// most is asserted to stay bounded.
// Run: IMAGES=100000 LUMORA_BIN=$PWD/../build/release/lumora taskset -c 6,7 npx playwright test -c bench all-content
const IMAGES = Number(process.env.IMAGES ?? 100_000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const MOST_TILES = 400;

interface Probe { root: string; start: number; firstTile: number; viewResolved: number; most: number; sampling: boolean }
const ms = (v: number) => `${v.toFixed(0)} ms`;

async function openFresh(page: Page, baseURL: string, token: string): Promise<void> {
  await openApp(page, baseURL, token);
  await page.getByTestId('navigator').waitFor({ timeout: 600_000 });
  await page.getByTestId('nav-first-load').waitFor({ state: 'detached', timeout: 600_000 });
  // The workspace's own start-up reads settle before the clock starts.
  await page.waitForTimeout(2000);
}

/** Navigates to `route` and times its grid (inside `[data-testid=root]`) to the first tiles and the resolved view. */
async function timeRoute(page: Page, route: string, root: string): Promise<{ firstTile: number; viewResolved: number; tiles: number }> {
  // A page already showing would be timed from its cache.
  if (await page.locator(`[data-testid="${root}"]`).count()) throw new Error(`${root} is already open before the navigation`);
  await page.evaluate(({ route, root }) => {
    const w = window as unknown as { probe: Probe };
    const probe: Probe = { root, start: 0, firstTile: 0, viewResolved: 0, most: 0, sampling: true };
    w.probe = probe;
    const tick = (t: number) => {
      const tiles = document.querySelectorAll<HTMLElement>(`[data-testid="${probe.root}"] [data-testid="grid-tile"]`);
      probe.most = Math.max(probe.most, tiles.length);
      if (tiles.length > 0 && !probe.firstTile) probe.firstTile = t;
      if (probe.firstTile && !probe.viewResolved) {
        let pending = 0;
        let ready = 0;
        for (const el of tiles) {
          const r = el.getBoundingClientRect();
          if (r.bottom <= 0 || r.top >= innerHeight) continue;
          if (el.dataset.state === 'pending') pending++; else ready++;
        }
        if (ready > 0 && pending === 0) probe.viewResolved = t;
      }
      if (probe.sampling) requestAnimationFrame(tick);
    };
    probe.start = performance.now();
    history.pushState(null, '', route);
    dispatchEvent(new PopStateEvent('popstate'));
    requestAnimationFrame(tick);
  }, { route, root });
  await page.waitForFunction(() => (window as unknown as { probe: Probe }).probe.viewResolved > 0, undefined, { timeout: 300_000, polling: 50 });
  const figures = await page.evaluate(() => {
    const p = (window as unknown as { probe: Probe }).probe;
    return { firstTile: p.firstTile - p.start, viewResolved: p.viewResolved - p.start, tiles: p.most };
  });
  return figures;
}

/** Back to the home page, so the next start opens there rather than on the page just timed. */
async function leave(page: Page): Promise<void> {
  await page.evaluate(() => { history.pushState(null, '', '/'); dispatchEvent(new PopStateEvent('popstate')); });
  // The window's last route is kept a moment later.
  await page.waitForTimeout(2000);
}

test('All Content of a 100,000-image workspace against the folder page of the same images', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const t0 = Date.now();
    const seeded = await seedWorkspace(backend, { images: IMAGES, name: 'Grid', thumbnails: false });
    console.log(`seeded ${IMAGES} images in one folder in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);

    const runs: Record<'folder' | 'all', Array<{ firstTile: number; viewResolved: number; tiles: number }>> = { folder: [], all: [] };
    for (let round = 0; round < ROUNDS; round++) {
      // The order alternates, so neither page always comes first after the open.
      const order = round % 2 === 0 ? (['folder', 'all'] as const) : (['all', 'folder'] as const);
      for (const which of order) {
        await openFresh(page, backend.baseURL, backend.token);
        runs[which].push(which === 'folder'
          ? await timeRoute(page, '/?path=%2F', 'folder-page')
          : await timeRoute(page, '/all-content', 'all-content-page'));
        await leave(page);
      }
    }

    // All Content scrolled to the middle and to the bottom: DOM tiles per frame.
    const scroller = page.locator('[data-testid="all-content-page"] [data-overlayscrollbars-viewport]');
    await openFresh(page, backend.baseURL, backend.token);
    await timeRoute(page, '/all-content', 'all-content-page');
    await page.evaluate(() => { const p = (window as unknown as { probe: Probe }).probe; p.most = 0; p.sampling = true; });
    for (const at of [0.5, 1]) {
      await scroller.evaluate((el, f) => el.scrollTo({ top: el.scrollHeight * f }), at);
      await page.waitForTimeout(1500);
    }
    const scrolled = await page.evaluate(() => { const p = (window as unknown as { probe: Probe }).probe; p.sampling = false; return p.most; });
    const total = await page.locator('[data-testid="all-content-page"] .item-grid__box').getAttribute('data-count');

    const med = (xs: number[]) => pct(xs, 0.5);
    const line = (name: string, xs: typeof runs.folder) =>
      `${name}: navigation → first tiles ${xs.map((x) => ms(x.firstTile)).join(' / ')} (median ${ms(med(xs.map((x) => x.firstTile)))}); → every tile in view resolved ${xs.map((x) => ms(x.viewResolved)).join(' / ')} (median ${ms(med(xs.map((x) => x.viewResolved)))}); DOM tiles at most ${Math.max(...xs.map((x) => x.tiles))}`;
    console.log(`images: ${IMAGES}, rounds: ${ROUNDS}, All Content grid cells: ${total}`);
    console.log(line('folder page', runs.folder));
    console.log(line('All Content', runs.all));
    const ratio = med(runs.all.map((x) => x.firstTile)) / med(runs.folder.map((x) => x.firstTile));
    const resolvedRatio = med(runs.all.map((x) => x.viewResolved)) / med(runs.folder.map((x) => x.viewResolved));
    console.log(`All Content ÷ folder page, first tiles: ${ratio.toFixed(2)}× (target ≤ 1.2×); resolved view: ${resolvedRatio.toFixed(2)}×`);
    console.log(`All Content DOM tiles at most while scrolled to the middle and the bottom: ${scrolled} (bound ${MOST_TILES})`);
    expect(Math.max(scrolled, ...runs.all.map((x) => x.tiles))).toBeLessThanOrEqual(MOST_TILES);
    await page.close();
  } finally {
    await stop();
  }
});
