import { test, type CDPSession, type Page } from '@playwright/test';
import { join } from 'node:path';
import { start } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { traced } from './trace';

// The item grid on a seeded workspace whose top folder holds IMAGES images
// (default 100000: 50,000 shown, then the cap band), 1280×800, image size 200,
// against `lumora --serve`. In the page: the layout answer (sent, fully read),
// the interface's JSON decode of it (JSON.parse timed on texts over 1 MB),
// the first frame with tiles and with resolved tiles, the frame from which no
// tile in the view is pending, DOM tiles per frame, then a 10 s mouse.wheel
// pass to the bottom and back with long tasks (PerformanceObserver
// 'longtask') and the requestAnimationFrame interval p95. Picture requests
// in flight are counted from the browser's request events; JS heap by CDP.
// The same layout call is then timed raw from Node.
// Thumbnails are not generated (100,000 would take the run's time), so cards
// take the original after the thumbnail's failure, as they do for any missing one;
// THUMBS=1 makes them while seeding.
// Run: IMAGES=100000 LUMORA_BIN=... LUMORA_E2E_DIST=$PWD/dist taskset -c 6,7 npx playwright test -c bench browse-grid
const IMAGES = Number(process.env.IMAGES ?? 100_000);

interface Probe {
  answers: Array<{ sent: number; t: number; bytes: number }>;
  decodes: Array<{ chars: number; ms: number; t: number }>;
  frames: Array<{ t: number; tiles: number; ready: number }>;
  firstTile: number; firstReady: number; viewResolved: number;
  longTasks: number[]; sampling: boolean;
}

const pct = (xs: number[], p: number) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))]! : NaN; };
const ms = (v: number) => `${v.toFixed(0)} ms`;
const mb = (v: number) => `${(v / 1048576).toFixed(1)} MB`;

async function heap(cdp: CDPSession): Promise<number> {
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

/** Wheel steps toward one end, each sized so the end is reached in about `budget` ms; then the end itself. */
async function wheelTo(page: Page, down: boolean, budget: number): Promise<{ steps: number; reached: boolean }> {
  const scroller = page.locator('[data-testid="folder-page"] [data-overlayscrollbars-viewport]');
  const started = Date.now();
  let steps = 0;
  let reached = false;
  while (Date.now() - started < budget) {
    const { top, max } = await scroller.evaluate((el) => ({ top: el.scrollTop, max: el.scrollHeight - el.clientHeight }));
    const left = down ? max - top : top;
    if (left < 1) { reached = true; break; }
    const per = steps > 0 ? (Date.now() - started) / steps : 40;
    const remaining = Math.max(1, Math.floor((budget - (Date.now() - started)) / per));
    const step = Math.max(400, Math.ceil(left / remaining));
    await page.mouse.wheel(0, down ? step : -step);
    steps++;
    await page.waitForTimeout(16);
  }
  if (!reached) await scroller.evaluate((el, d) => el.scrollTo({ top: d ? el.scrollHeight : 0 }), down);
  return { steps, reached };
}

/** A steady wheel: one 100-pixel step a frame for `budget` ms. */
async function wheelSteady(page: Page, budget: number): Promise<number> {
  const started = Date.now();
  let steps = 0;
  while (Date.now() - started < budget) { await page.mouse.wheel(0, 100); steps++; await page.waitForTimeout(16); }
  return steps;
}

/** Long tasks and frame gaps of the page since the last call (the page's `probe`, or the static page's). */
async function takeFrames(page: Page): Promise<{ longTasks: number[]; gaps: number[] }> {
  return page.evaluate(() => {
    const p = (window as unknown as { probe: { longTasks: number[]; frames: Array<{ t: number }> } }).probe;
    const gaps = p.frames.slice(1).map((f, i) => f.t - p.frames[i]!.t);
    const out = { longTasks: p.longTasks, gaps };
    p.longTasks = [];
    p.frames = [];
    return out;
  });
}

const frameLine = (name: string, f: { longTasks: number[]; gaps: number[] }) =>
  `${name}: long tasks ${f.longTasks.length} (longest ${ms(f.longTasks.length ? Math.max(...f.longTasks) : 0)}, over 50 ms ${f.longTasks.filter((d) => d > 50).length}); frames ${f.gaps.length}, over 16.7 ms ${f.gaps.filter((g) => g > 16.7).length}, p95 ${pct(f.gaps, 0.95).toFixed(1)} ms`;

// The reference page: the same files as plain <img loading=lazy> in a flow of
// fixed-size boxes, frames and long tasks sampled as in the grid's page.
function staticPage(urls: Array<{ src: string; w: number; h: number }>): string {
  const head = `<!doctype html><meta charset=utf-8><style>body{margin:0;display:flex;flex-wrap:wrap;gap:8px;padding:8px}img{object-fit:cover;background:#ddd}</style>
<script>
window.probe={firstPicture:0,longTasks:[],frames:[],sampling:true};
document.addEventListener('load',function(e){if(e.target.tagName==='IMG'&&!probe.firstPicture)probe.firstPicture=performance.now();},true);
new PerformanceObserver(function(l){for(const e of l.getEntries())probe.longTasks.push(e.duration);}).observe({type:'longtask',buffered:true});
requestAnimationFrame(function tick(t){probe.frames.push({t:t});if(probe.sampling)requestAnimationFrame(tick);});
</script>`;
  return head + urls.map((u) => `<img loading=lazy width=200 height=${Math.round((200 * u.h) / Math.max(1, u.w))} src="${u.src}">`).join('');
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
    await page.mouse.move(640, 420);
    // A steady wheel first, from the top, then back to the top for the fling.
    await wheelSteady(page, 5000);
    const steady = await takeFrames(page);
    await page.locator('[data-testid="folder-page"] [data-overlayscrollbars-viewport]').evaluate((el) => el.scrollTo({ top: 0 }));
    await page.waitForTimeout(1000);
    await takeFrames(page);
    let down = { steps: 0, reached: false };
    let up = { steps: 0, reached: false };
    let capVisible = false;
    // TRACE=scroll: where the page's main thread spends the wheel pass
    await traced(browser, page, 'scroll', join(seeded.rootPath, '..', 'scroll-trace.json'), async () => {
      down = await wheelTo(page, true, 5000);
      capVisible = await page.getByTestId('grid-cap').isVisible();
      up = await wheelTo(page, false, 5000);
    });
    const scroll = await page.evaluate(() => {
      const p = (window as unknown as { probe: Probe }).probe;
      p.sampling = false;
      const gaps = p.frames.slice(1).map((f, i) => f.t - p.frames[i]!.t);
      return { longTasks: p.longTasks, gaps, mostTiles: Math.max(0, ...p.frames.map((f) => f.tiles)), frames: p.frames.length };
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
    const urls: Array<{ src: string; w: number; h: number }> = [];
    for (let i = 0; i < list.length; i += 2000) {
      const chunk = list.slice(i, i + 2000).map((d) => d.id);
      const entities = await ipc<Array<{ id: string; path: string; name: string; width?: number; height?: number }>>(backend, 'db_get_entities_by_ids', { ids: chunk, projection: ['id', 'path', 'name', 'width', 'height'] });
      for (const e of entities) {
        const src = process.env.THUMBS === '1'
          ? `/thumb/${encodeURIComponent(join(seeded.dataPath ?? seeded.rootPath, 'lumora-thumbnails', e.id.slice(0, 2), e.id.slice(2, 4), `${e.id}.webp`))}`
          : `/original/${encodeURIComponent(join(seeded.rootPath, e.path, e.name))}`;
        urls.push({ src, w: e.width ?? 1, h: e.height ?? 1 });
      }
    }
    const html = staticPage(urls);
    const still = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await still.request.get(`${backend.baseURL}/?token=${backend.token}`, { maxRedirects: 0 });
    await still.route(`${backend.baseURL}/bench-static.html`, (r) => r.fulfill({ status: 200, contentType: 'text/html', body: html }));
    const failedPictures = { n: 0 };
    still.on('requestfailed', () => failedPictures.n++);
    still.on('response', (r) => { if (r.status() >= 400) failedPictures.n++; });
    await still.goto(`${backend.baseURL}/bench-static.html`, { waitUntil: 'commit' });
    await still.waitForFunction(() => (window as unknown as { probe: { firstPicture: number } }).probe.firstPicture > 0, undefined, { timeout: 120_000, polling: 16 });
    const staticFirst = await still.evaluate(() => (window as unknown as { probe: { firstPicture: number } }).probe.firstPicture);
    await still.waitForTimeout(2000);
    await takeFrames(still);
    await still.mouse.move(640, 420);
    await wheelSteady(still, 5000);
    const staticSteady = await takeFrames(still);
    await still.evaluate(() => scrollTo({ top: 0 }));
    await still.waitForTimeout(1000);
    await takeFrames(still);
    const fling = async (down: boolean) => {
      const started = Date.now();
      while (Date.now() - started < 4000) {
        const left = await still.evaluate((d) => (d ? document.documentElement.scrollHeight - innerHeight - scrollY : scrollY), down);
        if (left < 1) break;
        await still.mouse.wheel(0, (down ? 1 : -1) * Math.max(400, Math.ceil(left / 8)));
        await still.waitForTimeout(16);
      }
    };
    await fling(true);
    await fling(false);
    const staticFling = await takeFrames(still);
    await still.close();

    // The grid's first-screen call raw, three times.
    const rawFirst: number[] = [];
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      await ipc<unknown[]>(backend, 'db_get_layout_descriptors', { ...(layoutArgs ?? {}), limit: 1000 });
      rawFirst.push(performance.now() - t);
    }

    const answer = before.answers.find((a) => a.sent >= navigated) ?? before.answers.at(-1);
    const decode = before.decodes.find((d) => answer && d.t >= answer.sent);
    const longest = scroll.longTasks.length ? Math.max(...scroll.longTasks) : 0;
    console.log(`images: ${IMAGES}, descriptors in the answer: ${rows}, layout call args: ${JSON.stringify(layoutArgs)}`);
    console.log(`raw db_get_layout_descriptors from Node: ${raw.map(ms).join(' / ')}; with limit 1000: ${rawFirst.map(ms).join(' / ')}`);
    if (answer) {
      console.log(`in the page: layout call sent → answer read ${ms(answer.t - answer.sent)} (${mb(answer.bytes)}); JSON decode ${decode ? `${ms(decode.ms)} (${(decode.chars / 1e6).toFixed(1)} M chars)` : 'not seen'}`);
      console.log(`answer → first tiles ${ms(before.firstTile - answer.t)} (target < 300 ms); → first resolved tile ${ms(before.firstReady - answer.t)}; → every tile in view resolved ${ms(before.viewResolved - answer.t)} (target < 1 s)`);
    }
    const firstAnswer = before.answers.find((a) => a.sent >= navigated);
    console.log(`layout answers after the navigation: ${before.answers.filter((a) => a.sent >= navigated).map((a) => `${mb(a.bytes)} in ${ms(a.t - a.sent)}`).join(', ')}${firstAnswer ? '' : ' (none seen)'}`);
    console.log(`navigation → first tiles ${ms(before.firstTile - navigated)}; → first resolved tile ${ms(before.firstReady - navigated)}; → every tile in view resolved ${ms(before.viewResolved - navigated)}`);
    console.log(`static page of ${urls.length} lazy images, navigation → first picture ${ms(staticFirst)} (grid's first resolved tile ${((before.firstReady - navigated) / staticFirst).toFixed(2)}× it, target ≤ 2×; ${failedPictures.n} failed requests)`);
    console.log(frameLine('steady 5 s wheel, grid', steady));
    console.log(frameLine('steady 5 s wheel, static page', staticSteady));
    console.log(frameLine('fling down and back, static page', staticFling));
    console.log(`wheel down: ${down.steps} steps, end reached by the wheel: ${down.reached}; cap band visible at the bottom: ${capVisible}; wheel up: ${up.steps} steps, reached: ${up.reached}`);
    console.log(`DOM tiles at most during the scroll: ${scroll.mostTiles}, at the end: ${domTiles} (target ≤ 400)`);
    console.log(`long tasks during the scroll: ${scroll.longTasks.length} (longest ${ms(longest)}; over 50 ms: ${scroll.longTasks.filter((d) => d > 50).length}); rAF interval p95 ${pct(scroll.gaps, 0.95).toFixed(1)} ms over ${scroll.frames} frames`);
    console.log(frameLine('fling down and back, grid', { longTasks: scroll.longTasks, gaps: scroll.gaps }));
    console.log(`picture requests: ${pictures.total}, in flight at most ${pictures.most}, 1.5 s after the scroll ${inFlightAfter} (target ≤ 64)`);
    console.log(`JS heap at first paint ${mb(heapAtFirstPaint)}, after the scroll ${mb(heapAfter)} (${(heapAfter / heapAtFirstPaint).toFixed(2)}×, target < 2×), after a forced GC ${mb(heapAfterGc)}`);
    await page.close();
  } finally {
    await stop();
  }
});
