import { randomUUID } from 'node:crypto';
import { test } from '@playwright/test';
import { start } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';

// A smart folder whose rule (rating:>=4) matches MATCHED of ENTITIES seeded
// images (defaults 50,000 of 100,000), opened from the frame at 1280×800:
// its layout call as the page saw it, the first frame with tiles after the
// answer, every tile in the view resolved, the DOM tiles, then 5 s of wheel
// down and 5 s back with long tasks and the rAF interval p95, the pictures
// still in flight afterwards and the JS heap. The same rule is then timed raw
// through `db_search` and `db_get_layout_descriptors` from Node.
// Run: ENTITIES=100000 LUMORA_BIN=... flock /tmp/bench67.lock taskset -c 6,7 npx playwright test -c bench smart-folder
const ENTITIES = Number(process.env.ENTITIES ?? 100_000);
const MATCHED = Number(process.env.MATCHED ?? Math.floor(ENTITIES / 2));
const WHEEL_MS = 5000;

interface Probe { frames: Array<{ t: number; n: number; ready: number }>; heapAtFirstTiles: number; layout: Array<{ sent: number; t: number; bytes: number }>; longTasks: Array<{ t: number; d: number }>; sampling: boolean }

const pct = (xs: number[], p: number) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))]! : NaN; };

test('a smart folder of 50,000 results', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const t0 = Date.now();
    const seeded = await seedWorkspace(backend, { images: ENTITIES, folders: 100, name: 'Rated', thumbnails: false });
    console.log(`seeded ${ENTITIES} images in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    const rule = { query: '', filters: [{ type: 'rating', operator: 'gte', value: 4 }], sort: { field: 'createdAt', direction: 'desc' } };
    const id = randomUUID();
    const workspace = (await ipc<Array<Record<string, unknown>>>(backend, 'db_get_many_workspace', {})).find((w) => w.id === seeded.workspaceId)!;
    const stamp = new Date().toISOString();
    await ipc(backend, 'db_update_one', { entity: { ...workspace, smartFolders: JSON.stringify([{ id, name: 'Rated four and up', ...rule, createdAt: stamp, updatedAt: stamp }]) } });

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await page.addInitScript(() => {
      const w = window as unknown as { probe: Probe };
      w.probe = { frames: [], layout: [], longTasks: [], sampling: true, heapAtFirstTiles: 0 };
      performance.setResourceTimingBufferSize(1_000_000);
      new PerformanceObserver((list) => { for (const e of list.getEntries()) w.probe.longTasks.push({ t: e.startTime, d: e.duration }); }).observe({ type: 'longtask', buffered: true });
      const fetch0 = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
        if (!url.includes('/ipc/db_get_layout_descriptors')) return fetch0(input, init);
        const sent = performance.now();
        const res = await fetch0(input, init);
        const body = await res.clone().arrayBuffer().catch(() => null);
        w.probe.layout.push({ sent, t: performance.now(), bytes: body?.byteLength ?? 0 });
        return res;
      };
      const tick = (t: number) => {
        const page = document.querySelector('[data-testid="smart-folder-page"]');
        const tiles = page ? page.querySelectorAll('[data-testid="grid-tile"]') : [];
        const ready = page ? page.querySelectorAll('[data-testid="grid-tile"][data-state="ready"]').length : 0;
        w.probe.frames.push({ t, n: tiles.length, ready });
        if (tiles.length > 0 && !w.probe.heapAtFirstTiles) w.probe.heapAtFirstTiles = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
        if (w.probe.sampling) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    // Pictures asked for by the page: thumbnails or, without one, the original.
    let inFlight = 0;
    let maxInFlight = 0;
    let pictures = 0;
    const isPicture = (url: string) => /\/(thumb|original|asset)\//.test(new URL(url).pathname);
    page.on('request', (r) => { if (isPicture(r.url())) { pictures++; inFlight++; maxInFlight = Math.max(maxInFlight, inFlight); } });
    const done = (r: { url(): string }) => { if (isPicture(r.url())) inFlight--; };
    page.on('requestfinished', done);
    page.on('requestfailed', done);

    await openApp(page, backend.baseURL, backend.token);
    await page.getByTestId('app-shell').waitFor({ timeout: 600_000 });
    // The rule's matches: the first MATCHED images by name get rating 4.
    const images = (await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } })).sort((a, b) => a.name.localeCompare(b.name));
    const ids = images.slice(0, MATCHED).map((i) => i.id);
    for (let i = 0; i < ids.length; i += 5000) await ipc(backend, 'db_bulk_update_metadata', { ids: ids.slice(i, i + 5000), fields: { rating: 4 }, contentTagsMode: null });
    await page.waitForTimeout(5000);

    // Open it the way the navigator does: a route change.
    const opened = await page.evaluate((id) => {
      const t = performance.now();
      history.pushState(null, '', `/?sf=${id}`);
      dispatchEvent(new PopStateEvent('popstate'));
      return t;
    }, id);
    const sfPage = page.getByTestId('smart-folder-page');
    await sfPage.getByTestId('grid-tile').first().waitFor({ timeout: 600_000 });
    const count = await sfPage.getByTestId('smart-folder-count').textContent();
    // Every tile in the view resolved.
    const pending = () => page.locator('[data-testid="smart-folder-page"] [data-testid="grid-tile"][data-state="pending"]').evaluateAll((els) =>
      els.filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).length);
    while ((await pending()) > 0) await page.waitForTimeout(20);
    const resolvedAt = await page.evaluate(() => performance.now());
    const domTiles = await sfPage.getByTestId('grid-tile').count();

    const open = await page.evaluate(({ opened, resolvedAt }) => {
      const p = (window as unknown as { probe: Probe }).probe;
      const call = p.layout.find((c) => c.sent >= opened);
      const firstTiles = p.frames.find((f) => f.t >= (call?.t ?? opened) && f.n > 0);
      const firstReady = p.frames.find((f) => f.t >= opened && f.ready > 0);
      // The network's view of the same call: request out to first byte, last byte to the body in the page.
      const net = call ? (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
        .find((e) => e.name.includes('/ipc/db_get_layout_descriptors') && e.startTime >= call.sent - 1 && e.startTime <= call.t) : undefined;
      return {
        sent: call ? call.sent - opened : NaN, wire: call ? call.t - call.sent : NaN, bytes: call?.bytes ?? NaN,
        server: net ? net.responseStart - net.requestStart : NaN, receipt: net && call ? call.t - net.responseEnd : NaN,
        afterAnswer: call ? resolvedAt - call.t : NaN, heapFirst: p.heapAtFirstTiles / 1048576,
        // What the page fetched between the route change and the layout call.
        before: (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
          .filter((e) => e.startTime >= opened && e.startTime < (call?.sent ?? Infinity))
          .map((e) => `${decodeURIComponent(e.name.slice(e.name.lastIndexOf('/') + 1)).slice(0, 40)} ${(e.startTime - opened).toFixed(0)}+${e.duration.toFixed(0)} ms`),
        firstTiles: firstTiles && call ? firstTiles.t - call.t : NaN, firstReady: firstReady ? firstReady.t - opened : NaN,
        resolved: resolvedAt - opened, longOpen: p.longTasks.filter((l) => l.t >= opened && l.t <= resolvedAt).map((l) => l.d),
      };
    }, { opened, resolvedAt });

    // 5 s of wheel down, 5 s back up, over the grid.
    let bottom = 0;
    const scrollStart = await page.evaluate(() => { const p = (window as unknown as { probe: Probe }).probe; p.longTasks.length = 0; return performance.now(); });
    await page.mouse.move(700, 400);
    for (const dy of [2000, -2000]) {
      const started = Date.now();
      while (Date.now() - started < WHEEL_MS) { await page.mouse.wheel(0, dy); await page.waitForTimeout(16); }
      if (dy > 0) bottom = await page.evaluate(() => document.querySelector('.sf-page__scroll')?.scrollTop ?? 0);
    }
    const scrolled = await page.evaluate((scrollStart) => {
      const p = (window as unknown as { probe: Probe }).probe;
      const frames = p.frames.filter((f) => f.t >= scrollStart);
      const gaps = frames.slice(1).map((f, i) => f.t - frames[i]!.t);
      const max = Math.max(0, ...frames.map((f) => f.n));
      const heap = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
      return { gaps, maxTiles: max, long: p.longTasks.filter((l) => l.d > 50).map((l) => l.d), heapMB: heap / 1048576 };
    }, scrollStart);
    const reached = await page.evaluate(() => document.querySelector('.sf-page__scroll')?.scrollHeight ?? 0);
    await page.waitForTimeout(1500);
    const after = inFlight;
    await page.evaluate(() => { (window as unknown as { probe: Probe }).probe.sampling = false; });

    // The same rule raw, from Node.
    let t = performance.now();
    await ipc(backend, 'db_search', { workspaceId: seeded.workspaceId, query: '', filters: rule.filters, sort: rule.sort, limit: 200 });
    const rawSearch = performance.now() - t;
    t = performance.now();
    const raw = await ipc<unknown[]>(backend, 'db_get_layout_descriptors', { workspaceId: seeded.workspaceId, filters: rule.filters, sort: rule.sort, flattenLinks: true });
    const rawLayout = performance.now() - t;

    console.log(`entities: ${ENTITIES}, rule rating:>=4 on ${MATCHED}; page count "${count}"; raw layout answer ${raw.length} descriptors`);
    console.log(`open → layout call sent ${open.sent.toFixed(0)} ms; that call on the wire ${open.wire.toFixed(0)} ms (${(open.bytes / 1048576).toFixed(1)} MB; request to first byte ${open.server.toFixed(0)} ms, last byte to body in the page ${open.receipt.toFixed(0)} ms); raw db_search (limit 200) ${rawSearch.toFixed(0)} ms; raw layout ${rawLayout.toFixed(0)} ms`);
    console.log(`fetched before the layout call (start after open + duration): ${open.before.join(', ') || 'nothing'}`);
    console.log(`first tiles after the answer ${open.firstTiles.toFixed(0)} ms; first resolved tile ${open.firstReady.toFixed(0)} ms after open; every visible tile resolved ${open.resolved.toFixed(0)} ms after open, ${open.afterAnswer.toFixed(0)} ms after the answer; long tasks while opening ${open.longOpen.length} (longest ${Math.max(0, ...open.longOpen).toFixed(0)} ms)`);
    console.log(`DOM tiles after opening ${domTiles}, at most while scrolling ${scrolled.maxTiles}; wheel reached ${bottom.toFixed(0)} of ${reached} px`);
    console.log(`wheel ${WHEEL_MS / 1000} s down and back: rAF interval p95 ${pct(scrolled.gaps, 0.95).toFixed(1)} ms over ${scrolled.gaps.length} frames; long tasks over 50 ms ${scrolled.long.length} (longest ${Math.max(0, ...scrolled.long).toFixed(0)} ms)`);
    console.log(`pictures requested ${pictures}, in flight at most ${maxInFlight}, 1.5 s after the scroll ${after}; JS heap ${scrolled.heapMB.toFixed(1)} MB after, ${open.heapFirst.toFixed(1)} MB at the first tiles`);
  } finally {
    await stop();
  }
});
