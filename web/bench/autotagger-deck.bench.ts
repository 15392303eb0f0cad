import { execFile } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { expect, test, type Page, type Route } from '@playwright/test';
import { installModels } from '../e2e/aiModels';
import { start, type Backend } from '../e2e/backend';
import { ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { openApp } from '../e2e/localBuild';
import { traced } from './trace';

// The Auto Tagger's review deck over DECK_N pending suggestions, beside the same
// commands sent by curl with the page's own bodies, in the same run:
// 1. the first card: from the press on "Review" to the card on the screen, against
//    ai_get_review_queue (target: curl + 300 ms);
// 2. STEPS accepts and STEPS skips by key: from the key press to the next card on
//    the screen, against ai_save_review (target: 1.3 × curl plus one frame), with the long tasks
//    and the deck's DOM nodes (bounded: asserted).
// And the page's polls, counted in windows of WINDOW seconds: idle, while a pass
// runs, while the back end is slow, while the window is hidden and once the page
// is left (hidden and left: none, asserted).
// Run: LUMORA_BIN=... [LUMORA_WEB_DIST=$PWD/dist] npx playwright test -c bench autotagger-deck
// (REDUCED=1: the deck with reduced motion, one card and cross-fades.)
const DECK_N = Number(process.env.DECK_N ?? 5000);
const STEPS = Number(process.env.STEPS ?? 40);
const WINDOW = Number(process.env.WINDOW ?? 20);
const run = promisify(execFile);
const ms = (v: number) => `${v.toFixed(1)} ms`;
const FRAME_MS = 1000 / 60;

interface Call { command: string; sent: number; t: number; body: string }
interface Probe { calls: Call[]; tasks: { start: number; end: number }[]; presses: number[]; cards: { t: number; text: string }[] }

async function curl(backend: Backend, command: string, body: string, times = 5): Promise<{ best: number; all: number[] }> {
  const file = join(backend.home, `curl-${command}.json`);
  await writeFile(file, body);
  const all: number[] = [];
  for (let i = 0; i < times; i++) {
    const { stdout } = await run('curl', ['-sS', '-o', '/dev/null', '-w', '%{time_total}', '-X', 'POST', '-H', 'Content-Type: application/json',
      '-H', `X-Lumora-Token: ${backend.token}`, '--data-binary', `@${file}`, `${backend.baseURL}/ipc/${command}`]);
    all.push(Number(stdout) * 1000);
  }
  return { best: Math.min(...all), all };
}

const probe = (page: Page) => page.evaluate(() => (window as unknown as { probe: Probe }).probe);
const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))]!;

async function instrument(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const w = window as unknown as { probe: Probe };
    w.probe = { calls: [], tasks: [], presses: [], cards: [] };
    window.addEventListener('pointerdown', (e) => w.probe.presses.push(e.timeStamp), true);
    window.addEventListener('keydown', (e) => w.probe.presses.push(e.timeStamp), true);
    new PerformanceObserver((l) => { for (const e of l.getEntries()) w.probe.tasks.push({ start: e.startTime, end: e.startTime + e.duration }); }).observe({ type: 'longtask', buffered: true });
    // The current card's name, each time it changes: the moment it is in the document.
    let last = '';
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="ai-current-card"] figcaption')?.textContent ?? '';
      if (text && text !== last) { last = text; w.probe.cards.push({ t: performance.now(), text }); }
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-testid'] });
    const fetch0 = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      const m = /\/ipc\/([a-z_]+)/.exec(url);
      const sent = performance.now();
      const res = await fetch0(input, init);
      if (m && (m[1] === 'ai_get_review_queue' || m[1] === 'ai_save_review')) {
        await res.clone().arrayBuffer().catch(() => null);
        w.probe.calls.push({ command: m[1], sent, t: performance.now(), body: typeof init?.body === 'string' ? init.body : '' });
      }
      return res;
    };
  });
}

test.describe.configure({ mode: 'serial' });

test('the review deck over 5,000 pending suggestions beside curl', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    // The Review tab opens once a model is installed (the pending count comes with the experts).
    await installModels(backend);
    const seeded = await seedWorkspace(backend, { images: DECK_N, folders: 10, name: 'Deck', thumbnails: false });
    // Suggestions as a pass leaves them, written straight into the closed workspace's database.
    const tags = JSON.stringify([['sky', 0.91], ['tree', 0.44], ['house', 0.73], ['fog', 0.31], ['red', 0.66], ['long-hair', 0.58], ['hero', 0.22], ['blue', 0.81]].map(([t, c]) => ({ t, c })));
    await run('sqlite3', [join(seeded.rootPath, 'lumora-db.sqlite'),
      `UPDATE entities SET inferredTags = '${tags}', inferredOcrText = 'OPEN 24H', inferredAt = '2026-12-19T10:00:00.000Z', inferredReviewedAt = NULL WHERE workspaceId = '${seeded.workspaceId}' AND kind = 'file';`]);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, reducedMotion: process.env.REDUCED ? 'reduce' : 'no-preference' });
    await instrument(page);
    await rememberWorkspace(page, seeded);
    await openApp(page, backend);
    await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Auto Tagger' }).click();
    await page.getByRole('tab', { name: 'Review' }).and(page.locator(':not([aria-disabled])')).waitFor({ timeout: 300_000 });
    await page.getByRole('tab', { name: 'Review' }).click();
    await page.getByTestId('ai-pending').filter({ hasText: `${DECK_N.toLocaleString('en-US')} items awaiting review` }).waitFor({ timeout: 300_000 });
    await page.waitForTimeout(2000);

    const before = (await probe(page)).presses.length;
    await page.getByRole('button', { name: 'Review', exact: true }).click();
    await page.getByTestId('ai-current-card').waitFor();
    let p = await probe(page);
    const press = p.presses[before]!;
    const firstCard = p.cards.find((c) => c.t >= press)!;
    const queueCall = p.calls.find((c) => c.command === 'ai_get_review_queue' && c.sent >= press)!;
    const deckNodes = () => page.evaluate(() => document.querySelectorAll('[data-testid="ai-review"] *').length);
    const nodesAtOpen = await deckNodes();

    // Steps: each key waits for the card it brings, then past the deck's 75 ms guard.
    const steps: { key: string; t: number }[] = [];
    // TRACE=accept: the accepts traced (the skips after them are not).
    for (const key of ['Enter', 'Backspace']) await traced(browser, page, key === 'Enter' ? 'accept' : 'skip', join(process.env.TRACE_DIR ?? backend.home, `${key}-trace.json`), async () => {
      for (let i = 0; i < STEPS; i++) {
        const n = (await probe(page)).cards.length;
        const k = (await probe(page)).presses.length;
        await page.keyboard.press(key);
        await page.waitForFunction((count) => (window as unknown as { probe: Probe }).probe.cards.length > count, n, { timeout: 60_000 });
        p = await probe(page);
        steps.push({ key, t: p.cards[n]!.t - p.presses[k]! });
        await page.waitForTimeout(90);
      }
    });
    const nodesAfter = await deckNodes();
    await page.waitForTimeout(1000);
    const nodesSettled = await deckNodes();
    // Where the saves spent their time: waiting for a connection, in the back end, reading.
    const timing = await page.evaluate(() => (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
      .filter((e) => e.name.includes('/ipc/ai_save_review')).map((e) => ({ queued: e.requestStart - e.startTime, server: e.responseStart - e.requestStart, body: e.responseEnd - e.responseStart })));
    const thumbs = await page.evaluate(() => (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
      .filter((e) => /\/(thumbs?|asset)\b/.test(new URL(e.name).pathname)).map((e) => e.duration));
    p = await probe(page);
    const saves = p.calls.filter((c) => c.command === 'ai_save_review');
    const rawQueue = await curl(backend, 'ai_get_review_queue', queueCall.body);
    const rawSave = await curl(backend, 'ai_save_review', saves.at(-1)!.body);
    // The same save for items still pending (the one above was saved already).
    const fresh = (await ipc<Array<{ id: string }>>(backend, 'ai_get_review_queue', { workspaceId: seeded.workspaceId, limit: 5, offset: 0, folderScopes: null })).map((i) => i.id);
    const freshSaves: number[] = [];
    for (const id of fresh) {
      const body = JSON.parse(saves.at(-1)!.body) as { save: { entityId: string } };
      body.save.entityId = id;
      freshSaves.push((await curl(backend, 'ai_save_review', JSON.stringify(body), 1)).best);
    }
    const accepts = steps.filter((s) => s.key === 'Enter').map((s) => s.t);
    const skips = steps.filter((s) => s.key === 'Backspace').map((s) => s.t);
    const wire = saves.map((c) => c.t - c.sent);
    const longTasks = p.tasks.filter((x) => x.start >= press);
    const firstMs = firstCard.t - press;
    console.log(`pending: ${DECK_N}; first page body: ${queueCall.body}`);
    console.log('step | interface (press to card) | its call on the wire | curl, best of 5 | target');
    console.log(`first card | ${ms(firstMs)} | ${ms(queueCall.t - queueCall.sent)} | ${ms(rawQueue.best)} | ≤ ${ms(rawQueue.best + 300)}: ${firstMs <= rawQueue.best + 300 ? 'met' : 'not met'}`);
    // A step ends when its card is drawn: the target allows one frame past 1.3 × curl.
    const stepTarget = 1.3 * rawSave.best + FRAME_MS;
    console.log(`accept (${accepts.length}) | median ${ms(pct(accepts, 50))}, p95 ${ms(pct(accepts, 95))}, max ${ms(Math.max(...accepts))} | median ${ms(pct(wire, 50))} | ${ms(rawSave.best)} | ≤ ${ms(stepTarget)}: median ${pct(accepts, 50) <= stepTarget ? 'met' : 'not met'}, ratio to curl ${(pct(accepts, 50) / rawSave.best).toFixed(2)}`);
    console.log(`skip (${skips.length}) | median ${ms(pct(skips, 50))}, p95 ${ms(pct(skips, 95))}, max ${ms(Math.max(...skips))} | no call | ${ms(rawSave.best)} | ≤ ${ms(stepTarget)}: median ${pct(skips, 50) <= stepTarget ? 'met' : 'not met'}`);
    console.log(`curl, saves of items still pending: ${freshSaves.map(ms).join(', ')}`);
    console.log(`curl runs: queue ${rawQueue.all.map(ms).join(', ')}; save ${rawSave.all.map(ms).join(', ')}`);
    console.log(`long tasks from the press on Review: ${longTasks.length} (${longTasks.map((x) => ms(x.end - x.start)).join(', ') || 'none'})`);
    const med = (xs: number[]) => (xs.length ? pct(xs, 50) : NaN);
    console.log(`saves from the page, resource timing medians: queued ${ms(med(timing.map((x) => x.queued)))}, request to first byte ${ms(med(timing.map((x) => x.server)))}, body ${ms(med(timing.map((x) => x.body)))}`);
    console.log(`thumbnail and file requests: ${thumbs.length}, median ${ms(med(thumbs))}, max ${ms(Math.max(0, ...thumbs))}`);
    console.log(`deck DOM nodes 1 s after the last step: ${nodesSettled}`);
    console.log(`queue pages loaded: ${p.calls.filter((c) => c.command === 'ai_get_review_queue').length}; deck DOM nodes: ${nodesAtOpen} at open, ${nodesAfter} after ${steps.length} steps`);
    // Bounded: four cards (and one leaving) and one item's chips, whatever the queue's length.
    expect(nodesAfter).toBeLessThanOrEqual(400);
  } finally {
    await stop();
  }
});

test('the progress and download polls: idle, running, slow, hidden and left', async ({ browser }) => {
  test.setTimeout(900_000);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: 4, name: 'Polls' });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const counts = { pipeline: 0, downloads: 0 };
    let mode: 'pass' | 'running' | 'slow' = 'pass';
    const running = { state: 'running', total: 100, processed: 10, containersProcessed: 0, containersTotal: 0, failed: 0, tagsGenerated: 40, currentName: 'a.jpg', etaSeconds: 90, experts: ['clip'], error: null };
    await page.route((u) => u.pathname === '/ipc/ai_get_pipeline_progress', async (route: Route) => {
      counts.pipeline += 1;
      if (mode === 'running') return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(running) });
      if (mode === 'slow') await new Promise((r) => setTimeout(r, 1000));
      return route.fallback();
    });
    await page.route((u) => u.pathname === '/ipc/ai_get_downloads', (route: Route) => { counts.downloads += 1; return route.fallback(); });
    await rememberWorkspace(page, seeded);
    await openApp(page, backend);
    await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Auto Tagger' }).click();
    await page.getByRole('heading', { name: 'Auto Tagger', level: 1 }).waitFor({ timeout: 60_000 });
    await page.waitForTimeout(3000);
    const windowOf = async (label: string, expected: string) => {
      const a = { ...counts };
      await page.waitForTimeout(WINDOW * 1000);
      const per = (k: keyof typeof counts) => ((counts[k] - a[k]) * 60) / WINDOW;
      console.log(`${label} | ${per('pipeline').toFixed(0)} | ${per('downloads').toFixed(0)} | ${expected}`);
      return { pipeline: counts.pipeline - a.pipeline, downloads: counts.downloads - a.downloads };
    };
    console.log(`polls per minute over ${WINDOW} s windows`);
    console.log('window | ai_get_pipeline_progress | ai_get_downloads | by the intervals');
    await windowOf('idle, page open', '40 (1500 ms) | 24 (2500 ms)');
    mode = 'running';
    await page.waitForTimeout(2000);
    await windowOf('a pass running', '200 (300 ms) | 24');
    mode = 'slow';
    await page.waitForTimeout(6000);
    await windowOf('back end answering in 1 s', '≤ 15 (4 × 1 s + the answer) | 24');
    mode = 'pass';
    await page.waitForTimeout(6000);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForTimeout(3000);
    const hidden = await windowOf('window hidden', '0 | 0');
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'All', exact: true }).click();
    await page.getByRole('heading', { name: 'Auto Tagger', level: 1 }).waitFor({ state: 'detached' });
    await page.waitForTimeout(3000);
    const left = await windowOf('page left (All)', '0 | 0');
    expect(hidden).toEqual({ pipeline: 0, downloads: 0 });
    expect(left).toEqual({ pipeline: 0, downloads: 0 });
  } finally {
    await stop();
  }
});
