import { test, type CDPSession } from '@playwright/test';
import { join } from 'node:path';
import { start } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { frameLine, frameProbe, pictureUrls, slowLine, staticReference, steadyPass, takeFrames, wheelTo } from './scrollPass';
import { profiled, traced } from './trace';

// The item grid on a seeded workspace whose top folder holds IMAGES images
// (default 100000: 50,000 shown, then the cap band), 1280×800, image size 200,
// against `lumora --serve`. In the page: the layout answer (sent, fully read),
// the interface's JSON decode of it (JSON.parse timed on texts over 1 MB),
// the first frame with tiles and with resolved tiles, the frame from which no
// tile in the view is pending, DOM tiles per frame, then a 5 s steady wheel and a mouse.wheel
// pass to the bottom and back (FLING_MS each way) with long tasks (PerformanceObserver
// 'longtask'), frame gaps and long animation frames (where their time went). Picture requests
// in flight are counted from the browser's request events; JS heap by CDP.
// The same layout call is then timed raw from Node.
// Thumbnails are not generated (100,000 would take the run's time), so cards
// take the original after the thumbnail's failure, as they do for any missing one;
// THUMBS=1 makes them while seeding.
// Run: IMAGES=100000 LUMORA_BIN=... LUMORA_E2E_DIST=$PWD/dist taskset -c 6,7 npx playwright test -c bench browse-grid
// (SHOTS=<dir> then saves the first screen, light, and a screen after a long jump, dark).
const IMAGES = Number(process.env.IMAGES ?? 100_000);
// The fling: this long to the bottom, and as long back.
const FLING_MS = Number(process.env.FLING_MS ?? 4000);

interface Probe {
  answers: Array<{ sent: number; t: number; bytes: number }>;
  decodes: Array<{ chars: number; ms: number; t: number }>;
  frames: Array<{ t: number; tiles: number; ready: number }>;
  firstTile: number; firstReady: number; viewResolved: number;
  longTasks: number[]; sampling: boolean;
}

const ms = (v: number) => `${v.toFixed(0)} ms`;
const mb = (v: number) => `${(v / 1048576).toFixed(1)} MB`;

async function heap(cdp: CDPSession): Promise<number> {
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

test('grid of a 100,000-image folder against the real back end', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const t0 = Date.now();
    const seeded = await seedWorkspace(backend, { images: IMAGES, name: 'Grid', thumbnails: process.env.THUMBS === '1' });
    console.log(`seeded ${IMAGES} images in one folder in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);

    const pictures = { inFlight: 0, most: 0, total: 0 };
    const isPicture = (url: string) => { const p = new URL(url).pathname; return p.startsWith('/thumb/') || p.startsWith('/original/'); };
    page.on('request', (r) => { if (!isPicture(r.url())) return; pictures.inFlight++; pictures.total++; pictures.most = Math.max(pictures.most, pictures.inFlight); });
    const done = (r: { url(): string }) => { if (isPicture(r.url())) pictures.inFlight--; };
    page.on('requestfinished', done);
    page.on('requestfailed', done);
    let layoutArgs: Record<string, unknown> | null = null;
    page.on('request', (r) => { if (!r.url().includes('/ipc/db_get_layout_descriptors')) return; const a = r.postDataJSON() as Record<string, unknown>; if (!a.limit) layoutArgs = a; });

    await page.addInitScript(frameProbe);
    await page.addInitScript(() => {
      const w = window as unknown as { probe: Probe };
      const probe: Probe = { answers: [], decodes: [], frames: [], firstTile: 0, firstReady: 0, viewResolved: 0, longTasks: [], sampling: true };
      w.probe = probe;
      const fetch0 = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
        if (!url.includes('/ipc/db_get_layout_descriptors')) return fetch0(input, init);
        const sent = performance.now();
        const res = await fetch0(input, init);
        const body = await res.clone().arrayBuffer().catch(() => new ArrayBuffer(0));
        probe.answers.push({ sent, t: performance.now(), bytes: body.byteLength });
        return res;
      };
      const parse0 = JSON.parse;
      JSON.parse = function parse(text: string, reviver?: (this: unknown, key: string, value: unknown) => unknown) {
        if (typeof text !== 'string' || text.length < 1_000_000) return parse0(text, reviver);
        const t = performance.now();
        const value = parse0(text, reviver) as unknown;
        probe.decodes.push({ chars: text.length, ms: performance.now() - t, t: performance.now() });
        return value;
      };
      new PerformanceObserver((l) => { for (const e of l.getEntries()) probe.longTasks.push(e.duration); }).observe({ type: 'longtask', buffered: true });
      const tick = (t: number) => {
        const tiles = document.querySelectorAll<HTMLElement>('[data-testid="folder-page"] [data-testid="grid-tile"]');
        let ready = 0;
        for (const el of tiles) if (el.dataset.state === 'ready') ready++;
        probe.frames.push({ t, tiles: tiles.length, ready });
        if (tiles.length > 0 && !probe.firstTile) probe.firstTile = t;
        if (ready > 0 && !probe.firstReady) probe.firstReady = t;
        // Until the view has resolved once: is any tile inside the window still pending?
        if (ready > 0 && !probe.viewResolved) {
          let pending = 0;
          for (const el of tiles) {
            if (el.dataset.state !== 'pending') continue;
            const r = el.getBoundingClientRect();
            if (r.bottom > 0 && r.top < innerHeight) pending++;
          }
          if (pending === 0) probe.viewResolved = t;
        }
        if (probe.sampling) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const cdp = await page.context().newCDPSession(page);
    await openApp(page, backend.baseURL, backend.token);
    await page.getByTestId('navigator').waitFor({ timeout: 600_000 });
    await page.getByTestId('nav-first-load').waitFor({ state: 'detached', timeout: 600_000 });
    await page.waitForTimeout(3000);

    const navigated = await page.evaluate(() => {
      history.pushState(null, '', '/?path=%2F');
      dispatchEvent(new PopStateEvent('popstate'));
      return performance.now();
    });
    await page.waitForFunction(() => (window as unknown as { probe: Probe }).probe.firstTile > 0, undefined, { timeout: 300_000, polling: 16 });
    const heapAtFirstPaint = await heap(cdp);
    await page.waitForFunction(() => (window as unknown as { probe: Probe }).probe.viewResolved > 0, undefined, { timeout: 300_000, polling: 50 });
    if (IMAGES >= 50_000) await page.getByTestId('grid-cap').waitFor({ state: 'attached', timeout: 60_000 });
    await page.waitForTimeout(1000);

    const before = await page.evaluate(() => {
      const p = (window as unknown as { probe: Probe }).probe;
      const copy = { ...p, frames: p.frames.length };
      p.longTasks = [];
      p.frames = [];
      return copy;
    });
    const scroller = page.locator('[data-testid="folder-page"] [data-overlayscrollbars-viewport]');
    await page.mouse.move(640, 420);
    // A steady wheel first, from the top, then back to the top for the fling.
    const steady = await steadyPass(page, scroller);
    let down = { steps: 0, reached: false };
    let up = { steps: 0, reached: false };
    let capVisible = false;
    // TRACE=scroll: where the page's main thread spends the wheel pass
    // PROFILE=scroll: the page's busiest functions in it
    await traced(browser, page, 'scroll', join(seeded.rootPath, '..', 'scroll-trace.json'), () => profiled(page, 'scroll', async () => {
      down = await wheelTo(page, scroller, true, FLING_MS);
      capVisible = await page.getByTestId('grid-cap').isVisible();
      up = await wheelTo(page, scroller, false, FLING_MS);
    }));
    const flung = await takeFrames(page);
    const scroll = await page.evaluate(() => {
      const p = (window as unknown as { probe: Probe }).probe;
      p.sampling = false;
      return { mostTiles: Math.max(0, ...p.frames.map((f) => f.tiles)) };
    });
    await page.waitForTimeout(1500);
    const inFlightAfter = pictures.inFlight;
    const heapAfter = await heap(cdp);
    await cdp.send('HeapProfiler.collectGarbage');
    const heapAfterGc = await heap(cdp);
    const domTiles = await page.getByTestId('grid-tile').count();

    // The same call raw, from Node, three times.
    const raw: number[] = [];
    let rows = 0;
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      const list = await ipc<unknown[]>(backend, 'db_get_layout_descriptors', layoutArgs ?? {});
      raw.push(performance.now() - t);
      rows = list.length;
    }

    // The reference: the same files as a static page of lazy images, from the same server.
    const list = await ipc<Array<{ id: string; width?: number; height?: number }>>(backend, 'db_get_layout_descriptors', layoutArgs ?? {});
    const thumbsIn = process.env.THUMBS === '1' ? seeded.dataPath ?? seeded.rootPath : null;
    const urls = await pictureUrls(backend, list.map((d) => d.id), seeded.rootPath, thumbsIn);
    const still = await staticReference(browser, backend, urls, FLING_MS);

    // The grid's first-screen call raw, three times.
    const rawFirst: number[] = [];
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      await ipc<unknown[]>(backend, 'db_get_layout_descriptors', { ...(layoutArgs ?? {}), limit: 1000 });
      rawFirst.push(performance.now() - t);
    }

    const answer = before.answers.find((a) => a.sent >= navigated) ?? before.answers.at(-1);
    const decode = before.decodes.find((d) => answer && d.t >= answer.sent);
    console.log(`images: ${IMAGES}, descriptors in the answer: ${rows}, layout call args: ${JSON.stringify(layoutArgs)}`);
    console.log(`raw db_get_layout_descriptors from Node: ${raw.map(ms).join(' / ')}; with limit 1000: ${rawFirst.map(ms).join(' / ')}`);
    if (answer) {
      console.log(`in the page: layout call sent → answer read ${ms(answer.t - answer.sent)} (${mb(answer.bytes)}); JSON decode ${decode ? `${ms(decode.ms)} (${(decode.chars / 1e6).toFixed(1)} M chars)` : 'not seen'}`);
      console.log(`answer → first tiles ${ms(before.firstTile - answer.t)} (target < 300 ms); → first resolved tile ${ms(before.firstReady - answer.t)}; → every tile in view resolved ${ms(before.viewResolved - answer.t)} (target < 1 s)`);
    }
    const firstAnswer = before.answers.find((a) => a.sent >= navigated);
    console.log(`layout answers after the navigation: ${before.answers.filter((a) => a.sent >= navigated).map((a) => `${mb(a.bytes)} in ${ms(a.t - a.sent)}`).join(', ')}${firstAnswer ? '' : ' (none seen)'}`);
    console.log(`navigation → first tiles ${ms(before.firstTile - navigated)}; → first resolved tile ${ms(before.firstReady - navigated)}; → every tile in view resolved ${ms(before.viewResolved - navigated)}`);
    console.log(`static page of ${urls.length} lazy images, navigation → first picture ${ms(still.first)} (grid's first resolved tile ${((before.firstReady - navigated) / still.first).toFixed(2)}× it, target ≤ 2×; ${still.failed} failed requests)`);
    console.log(frameLine('steady 5 s wheel, grid', steady));
    console.log(frameLine('steady 5 s wheel, static page', still.steady));
    console.log(frameLine('fling down and back, static page', still.fling));
    console.log(`wheel down: ${down.steps} steps, end reached by the wheel: ${down.reached}; cap band visible at the bottom: ${capVisible}; wheel up: ${up.steps} steps, reached: ${up.reached}`);
    console.log(`DOM tiles at most during the scroll: ${scroll.mostTiles}, at the end: ${domTiles} (target ≤ 400)`);
    console.log(frameLine(`fling down and back (${FLING_MS / 1000} s each way), grid`, flung));
    console.log(slowLine('steady wheel, grid', steady));
    console.log(slowLine('fling, grid', flung));
    console.log(slowLine('fling, static page', still.fling));
    console.log(`picture requests: ${pictures.total}, in flight at most ${pictures.most}, 1.5 s after the scroll ${inFlightAfter} (target ≤ 64)`);
    console.log(`JS heap at first paint ${mb(heapAtFirstPaint)}, after the scroll ${mb(heapAfter)} (${(heapAfter / heapAtFirstPaint).toFixed(2)}×, target < 2×), after a forced GC ${mb(heapAfterGc)}`);
    if (process.env.SHOTS) {
      // The seeded profile's theme is "system": the page follows the emulated scheme.
      const shown = (theme: string) => page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme, { timeout: 10_000 });
      // The pointer off the grid: a hovered card shows its name and check box.
      await page.mouse.move(140, 700);
      await page.emulateMedia({ colorScheme: 'light' });
      await shown('light');
      await scroller.evaluate((el) => el.scrollTo({ top: 0 }));
      await page.waitForTimeout(1500);
      await page.screenshot({ path: join(process.env.SHOTS, 'perf-grid-first-light-1280.png') });
      await page.emulateMedia({ colorScheme: 'dark' });
      await shown('dark');
      await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight * 0.6 }));
      await page.waitForTimeout(1500);
      await page.screenshot({ path: join(process.env.SHOTS, 'perf-grid-scrolled-dark-1280.png') });
    }
    await page.close();
  } finally {
    await stop();
  }
});
