import { test } from '@playwright/test';
import { start } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { frameLine, frameProbe, pictureUrls, slowLine, staticReference, steadyPass, takeFrames, wheelTo } from './scrollPass';

// Search as you type in the overlay on a seeded workspace of ENTITIES images
// (default 100000): bursts of keys 40 ms apart, each followed by a wait for
// the answer to its last key. Per burst: the layout calls sent, the answers that came in
// while it was typed,
// the time from the last key to the frame that shows the new tiles, and that
// call's own time on the wire, as the page saw it; the tile
// count is sampled every frame and must never drop to 0 between answers.
// The same queries are then timed raw through `db_search` and
// `db_get_layout_descriptors` from Node.
// Run: ENTITIES=100000 LUMORA_BIN=... LUMORA_E2E_DIST=$PWD/dist taskset -c 6,7 npx playwright test -c bench search-type
// (SEARCH_SHOTS=<dir> adds a screenshot of the common word's results, scrolled).
// Then FLING_QUERY (default image-000, 999 results at 100,000) is typed afresh and its result
// grid gets a 5 s steady wheel and a fling to the bottom and back (FLING_MS each way), long
// tasks and frames beside the static page of the same results' pictures (FLING=0 skips it).
const ENTITIES = Number(process.env.ENTITIES ?? 100_000);
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 1000);
const BURSTS = ['image-0', '0', '0', '1', '2'];
const FLING_QUERY = process.env.FLING_QUERY ?? 'image-000';
const FLING_MS = Number(process.env.FLING_MS ?? 4000);

interface Call { command: string; sent: number; t: number; bytes: number }
interface Probe { keys: number[]; frames: Array<{ t: number; n: number; first: string }>; answers: Array<{ sent: number; t: number }>; mutations: number[]; calls: Call[]; longTasks: Array<{ t: number; d: number }> }
interface Net { sent: number; requestStart: number; responseStart: number; responseEnd: number; bytes: number }

const median = (xs: number[]) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)]! : NaN; };

test('search as you type', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const t0 = Date.now();
    const seeded = await seedWorkspace(backend, { images: ENTITIES, folders: 100, name: 'Typing', thumbnails: false });
    console.log(`seeded ${ENTITIES} images in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await page.addInitScript(frameProbe);
    await page.addInitScript(() => {
      const w = window as unknown as { probe: Probe };
      w.probe = { keys: [], frames: [], answers: [], mutations: [], calls: [], longTasks: [] };
      performance.setResourceTimingBufferSize(1_000_000);
      new PerformanceObserver((list) => { for (const e of list.getEntries()) w.probe.longTasks.push({ t: e.startTime, d: e.duration }); }).observe({ type: 'longtask', buffered: true });
      addEventListener('keydown', () => w.probe.keys.push(performance.now()), true);
      // Layout answers as the page receives them: when, how many, and their time on the wire.
      const fetch0 = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
        if (!url.includes('/ipc/')) return fetch0(input, init);
        const sent = performance.now();
        const res = await fetch0(input, init);
        // The whole body in, not parsed twice: the count is read from the page once it settles.
        const body = await res.clone().arrayBuffer().catch(() => null);
        const t = performance.now();
        const command = url.slice(url.indexOf('/ipc/') + 5);
        w.probe.calls.push({ command, sent, t, bytes: body?.byteLength ?? 0 });
        if (command === 'db_get_layout_descriptors') w.probe.answers.push({ sent, t });
        return res;
      };
      addEventListener('DOMContentLoaded', () => {
        new MutationObserver(() => {
          const t = performance.now();
          if (t - (w.probe.mutations.at(-1) ?? 0) > 1) w.probe.mutations.push(t);
        }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-id'] });
      });
      const tick = (t: number) => {
        const tiles = document.querySelectorAll<HTMLElement>('[data-testid="search-overlay"] [data-testid="grid-tile"]');
        w.probe.frames.push({ t, n: tiles.length, first: tiles[0]?.dataset.id ?? '' });
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await openApp(page, backend.baseURL, backend.token);
    await page.getByTestId('app-shell').waitFor({ timeout: 600_000 });
    // Let the frame's first reads settle before timing anything.
    await page.waitForTimeout(5000);

    await page.keyboard.press('Control+k');
    const field = page.getByRole('combobox', { name: 'Search' });
    await field.waitFor();

    // Each burst waits for the answer to the call its last key started, then settles.
    const bursts: Array<{ query: string; first: number; last: number; results: string }> = [];
    let typed = '';
    for (const burst of BURSTS) {
      const first = await page.evaluate(() => performance.now());
      await field.pressSequentially(burst, { delay: 40 });
      typed += burst;
      const last = await page.evaluate(() => { const k = (window as unknown as { probe: Probe }).probe.keys; return k[k.length - 1]!; });
      await page.waitForFunction((last) => (window as unknown as { probe: Probe }).probe.answers.some((a) => a.sent >= last), last, { timeout: 120_000, polling: 50 });
      await page.waitForTimeout(SETTLE_MS);
      bursts.push({ query: typed, first, last, results: (await page.getByTestId('search-count').textContent()) ?? '' });
    }
    const rows = await page.evaluate((bursts) => {
      const p = (window as unknown as { probe: Probe }).probe;
      return bursts.map((b, i) => {
        const end = bursts[i + 1]?.first ?? Infinity;
        const sent = p.answers.filter((a) => a.sent >= b.first && a.sent < end);
        const answer = sent.find((a) => a.sent >= b.last);
        // Answers that came in while the burst was still being typed (the results refreshing as one types).
        const whileTyping = p.answers.filter((a) => a.t >= b.first && a.t < b.last).length;
        const none = { whileTyping, pause: NaN, server: NaN, receipt: NaN, bytes: NaN, paint: NaN, others: '', long: 0 };
        if (!answer) return { query: b.query, calls: sent.length, results: b.results, keyToPaint: NaN, wire: NaN, ...none };
        // Painted: the first frame after the first change of the page once the answer is in.
        const change = p.mutations.find((m) => m >= answer.t) ?? answer.t;
        const frame = p.frames.find((f) => f.t >= change);
        // The network's own view of the same call: request out, first byte, last byte.
        const net = (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
          .filter((e) => e.name.includes('/ipc/db_get_layout_descriptors') && e.startTime >= answer.sent - 1 && e.startTime <= answer.t)[0];
        // Other calls in flight while this one was.
        const others = p.calls.filter((c) => c.command !== 'db_get_layout_descriptors' && c.sent < answer.t && c.t > b.last)
          .map((c) => c.command).reduce<Record<string, number>>((m, c) => ({ ...m, [c]: (m[c] ?? 0) + 1 }), {});
        const long = p.longTasks.filter((l) => l.t + l.d > b.last && l.t < (frame?.t ?? Infinity)).reduce((sum, l) => sum + l.d, 0);
        return {
          query: b.query, calls: sent.length, results: b.results, keyToPaint: frame ? frame.t - b.last : NaN, wire: answer.t - answer.sent,
          whileTyping, pause: answer.sent - b.last,
          server: net ? net.responseStart - net.requestStart : NaN,
          receipt: net ? answer.t - net.responseEnd : NaN,
          bytes: net ? net.encodedBodySize : NaN,
          paint: frame ? frame.t - answer.t : NaN,
          others: Object.entries(others).map(([c, n]) => `${c}×${n}`).join(' '),
          long,
        };
      });
    }, bursts);
    const probe = await page.evaluate(() => (window as unknown as { probe: Probe }).probe);
    // A frame without tiles while the answer it shows had results is a frame the old results should have filled.
    const firstShown = probe.frames.findIndex((f) => f.n > 0);
    const blank = firstShown < 0 ? -1 : probe.frames.slice(firstShown).filter((f) => f.n === 0).length;
    const frames = probe.frames;

    // The same searches raw, from Node, against the open workspace.
    const raw: Array<{ query: string; search: number; layout: number }> = [];
    for (const r of rows) {
      const sort = { field: 'relevance', direction: 'desc' };
      let t = performance.now();
      await ipc(backend, 'db_search', { workspaceId: seeded.workspaceId, query: r.query, filters: [], sort, limit: 200 });
      const search = performance.now() - t;
      t = performance.now();
      await ipc(backend, 'db_get_layout_descriptors', { workspaceId: seeded.workspaceId, query: r.query, filters: [], sort, flattenLinks: true });
      raw.push({ query: r.query, search, layout: performance.now() - t });
    }

    console.log(`entities: ${ENTITIES}, settle after each answer: ${SETTLE_MS} ms, frames sampled: ${frames.length}, frames with 0 tiles after the first results: ${blank}`);
    console.log('query | results | layout calls in the burst | answers in while typing it | last key to painted tiles | that call on the wire | raw db_search | raw layout call | goal 1.5× raw db_search + 16.7 ms');
    for (const [i, r] of rows.entries()) {
      const goal = 1.5 * raw[i]!.search + 16.7;
      console.log(`${r.query} | ${r.results} | ${r.calls} | ${r.whileTyping} | ${r.keyToPaint.toFixed(0)} ms | ${r.wire.toFixed(0)} ms | ${raw[i]!.search.toFixed(0)} ms | ${raw[i]!.layout.toFixed(0)} ms | ${goal.toFixed(0)} ms ${r.keyToPaint <= goal ? 'met' : 'not met'}`);
    }
    // Where the time from the last key went: to the call being sent, request to first byte,
    // last byte to the page holding the body, and from there to the painted frame.
    console.log('query | last key to call sent | request to first byte | last byte to body in the page | body in to paint | answer bytes | long tasks | other calls meanwhile');
    for (const r of rows) {
      console.log(`${r.query} | ${r.pause.toFixed(0)} ms | ${r.server.toFixed(0)} ms | ${r.receipt.toFixed(0)} ms | ${r.paint.toFixed(0)} ms | ${r.bytes} | ${r.long.toFixed(0)} ms | ${r.others || '–'}`);
    }
    const share = rows.map((r) => r.keyToPaint - r.pause - r.wire).filter(Number.isFinite);
    console.log(`median: last key to paint ${median(rows.map((r) => r.keyToPaint)).toFixed(0)} ms, the interface's share beyond the wait for the call and the call ${median(share).toFixed(0)} ms`);
    // The overlay's grid of about 1,000 results: a steady wheel, then a fling down and back.
    if (process.env.FLING !== '0') {
      await field.fill('');
      await field.pressSequentially(FLING_QUERY, { delay: 40 });
      await page.waitForFunction(() => !!document.querySelector('[data-testid="search-overlay"] [data-testid="grid-tile"][data-state="ready"]'), undefined, { timeout: 120_000, polling: 50 });
      await page.waitForTimeout(2000);
      const count = (await page.getByTestId('search-count').textContent()) ?? '';
      const results = page.locator('.search-overlay__results');
      const box = (await results.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + Math.min(300, box.height / 2));
      const steady = await steadyPass(page, results);
      const down = await wheelTo(page, results, true, FLING_MS);
      const up = await wheelTo(page, results, false, FLING_MS);
      const flung = await takeFrames(page);
      const height = await results.evaluate((el) => el.scrollHeight);
      const sort = { field: 'relevance', direction: 'desc' };
      const list = await ipc<Array<{ id: string }>>(backend, 'db_get_layout_descriptors', { workspaceId: seeded.workspaceId, query: FLING_QUERY, filters: [], sort, flattenLinks: true });
      const still = await staticReference(browser, backend, await pictureUrls(backend, list.map((d) => d.id), seeded.rootPath, null), FLING_MS);
      console.log(`overlay grid of "${FLING_QUERY}" (${count}, ${height} px tall): wheel down ${down.steps} steps (end reached: ${down.reached}), up ${up.steps} (${up.reached})`);
      console.log(frameLine('steady 5 s wheel, overlay grid', steady));
      console.log(frameLine('steady 5 s wheel, static page', still.steady));
      console.log(frameLine(`fling down and back (${FLING_MS / 1000} s each way), overlay grid`, flung));
      console.log(frameLine('fling down and back, static page', still.fling));
      console.log(slowLine('steady wheel, overlay grid', steady));
      console.log(slowLine('fling, overlay grid', flung));
      console.log(slowLine('fling, static page', still.fling));
    }
    // SEARCH_SHOTS=<dir>: the common word typed afresh, the result grid scrolled, one screenshot.
    if (process.env.SEARCH_SHOTS) {
      await page.emulateMedia({ colorScheme: 'light' });
      await field.fill('');
      await field.pressSequentially(BURSTS[0]!, { delay: 40 });
      // The overlay may answer a query it has seen from memory, with no call: wait for its count.
      await page.waitForFunction((want) => document.querySelector('[data-testid="search-count"]')?.textContent === want, bursts[0]!.results, { timeout: 120_000, polling: 50 })
        .catch(() => console.log('screenshot: the count did not come back to the first burst\'s'));
      await page.waitForTimeout(SETTLE_MS);
      const tile = page.locator('[data-testid="search-overlay"] [data-testid="grid-tile"]').first();
      const box = await tile.boundingBox();
      if (box) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 10; i++) { await page.mouse.wheel(0, 600); await page.waitForTimeout(100); }
      await page.waitForTimeout(1500);
      await page.screenshot({ path: `${process.env.SEARCH_SHOTS}/perf-search-light-1280.png` });
    }
  } finally {
    await stop();
  }
});
