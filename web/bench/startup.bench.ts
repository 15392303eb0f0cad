import { cp, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, type Browser, type Page } from '@playwright/test';
import { setKeptState, start } from '../e2e/backend';
import { seedWorkspace } from '../e2e/ipc';
import { serveDist } from '../e2e/localBuild';

// Start-up figures against `lumora --serve`, median of RUNS fresh starts:
//  - spawn → first screen: process start until the profile screen is visible
//    (onboarding on a first start, the selector once a profile exists);
//  - navigation → first paint (the boot spinner in index.html), first
//    contentful paint, and first screen, from the page's own clock.
const RUNS = Number(process.env.RUNS ?? 5);

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

// A data folder holding one profile, made once through onboarding, so that
// every measured start reaches the profile selector as a returning user's does.
async function dataFolderWithProfile(browser: Browser): Promise<string> {
  const saved = await mkdtemp(join(tmpdir(), 'lumora-bench-data-'));
  const { backend, stop } = await start({
    afterExit: async (root) => {
      await cp(join(root, 'data'), saved, { recursive: true });
    },
  });
  const page = await browser.newPage();
  try {
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
    await page.getByLabel('Username*').fill('ann');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForURL(/\/onboarding\/workspace$/, { timeout: 30_000 });
  } finally {
    await page.close();
    await stop();
  }
  return saved;
}

// LUMORA_WEB_DISTS=before=/a/dist,after=/b/dist loads the interface from those builds in
// turn (run i from build i mod n) instead of the one embedded in the back end, and prints
// each build's figures: two builds compared in one run, on the same machine load.
const DISTS = (process.env.LUMORA_WEB_DISTS ?? '').split(',').filter(Boolean).map((d) => {
  const at = d.indexOf('=');
  return { label: d.slice(0, at), dir: d.slice(at + 1) };
});
// Opens the interface from `dir` (a build served by the route) or, without one, the back end's own.
// `dir` "embedded" is the back end's own build (its entry page with the start scripts written in)
// behind a route that passes every request on, so that it pays the routing a build from disk pays.
async function openFrom(page: Page, backend: { baseURL: string; token: string }, dir: string): Promise<void> {
  if (!dir) {
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    return;
  }
  // The token's cookie first, then a navigation the route serves from the build.
  await page.request.get(`${backend.baseURL}/?token=${backend.token}`, { maxRedirects: 0 });
  if (dir === 'embedded') await page.route((u) => u.origin === backend.baseURL, (route) => route.fallback());
  else await serveDist(page, backend.baseURL, dir, true);
  await page.goto(`${backend.baseURL}/`);
}

test('start-up', async ({ browser }) => {
  const builds = DISTS.length ? DISTS : [{ label: '', dir: '' }];
  const figures = builds.map(() => ({ spawnToScreen: [] as number[], navToPaint: [] as number[], navToScreen: [] as number[], scriptLoaded: [] as number[], navToFirstPaint: [] as number[] }));
  let screen = '';
  const profileData = await dataFolderWithProfile(browser);
  for (let i = 0; i < RUNS * builds.length; i += 1) {
    const build = builds[i % builds.length]!;
    const f = figures[i % builds.length]!;
    let t0 = 0;
    const { backend, stop } = await start({
      prepare: async (root) => {
        await cp(profileData, join(root, 'data'), { recursive: true });
        t0 = performance.now();
      },
    });
    const page = await browser.newPage();
    try {
      await openFrom(page, backend, build.dir);
      const first = page.locator('[data-testid="onboarding"], [data-testid="profile-selector"], [data-testid="startup-failed"]');
      await first.first().waitFor({ timeout: 30_000 });
      f.spawnToScreen.push(performance.now() - t0);
      screen = (await first.first().getAttribute('data-testid')) ?? '';
      const seen = await page.evaluate(() => ({
        firstPaint: performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN,
        paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
        now: performance.now(),
        script: (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).find((e) => e.name.endsWith('.js'))?.responseEnd ?? NaN,
      }));
      f.scriptLoaded.push(seen.script);
      f.navToPaint.push(seen.paint);
      f.navToFirstPaint.push(seen.firstPaint);
      f.navToScreen.push(seen.now);
    } finally {
      await page.close();
      await stop();
    }
  }
  await rm(profileData, { recursive: true, force: true });
  const line = (name: string, v: number[]) => `${name}: median ${median(v).toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`;
  console.log(`first screen: ${screen}`);
  builds.forEach((b, k) => {
    const f = figures[k]!;
    const at = b.label ? `[${b.label}] ` : '';
    console.log(at + line('spawn → first screen', f.spawnToScreen));
    console.log(at + line('navigation → first paint', f.navToFirstPaint));
    console.log(at + line('navigation → first contentful paint', f.navToPaint));
    console.log(at + line('navigation → entry script received', f.scriptLoaded));
    console.log(at + line('navigation → first screen (upper bound)', f.navToScreen));
  });
});

// First paint with /start-state.js carrying FLAGS tree flags (the app data of
// a navigator after "Expand all" on 20,000 folders) against the same start
// without them, runs alternating in one run. Target: at most 1.05x.
const FLAGS = Number(process.env.FLAGS ?? 20_000);

test('first paint with the kept tree flags', async ({ browser }) => {
  const profileData = await dataFolderWithProfile(browser);
  const data: Record<string, boolean> = {};
  for (let i = 0; i < FLAGS; i += 1) data[`expanded-${randomUUID()}`] = true;
  const kept = JSON.stringify({ 'lumora-app-storage': JSON.stringify({ state: { data }, version: 0 }) });
  const firstPaint: Record<'without' | 'with', number[]> = { without: [], with: [] };
  const screen: Record<'without' | 'with', number[]> = { without: [], with: [] };
  let scriptBytes = 0;
  for (let i = 0; i < RUNS * 2; i += 1) {
    const which = i % 2 === 0 ? 'without' : 'with';
    const { backend, stop } = await start({
      prepare: async (root) => {
        await cp(profileData, join(root, 'data'), { recursive: true });
        if (which === 'with') await writeFile(join(root, 'data', 'com.lumoraapp.lumora', 'interface-state.json'), kept);
      },
    });
    const page = await browser.newPage();
    try {
      await page.goto(`${backend.baseURL}/?token=${backend.token}`);
      await page.locator('[data-testid="onboarding"], [data-testid="profile-selector"]').first().waitFor({ timeout: 30_000 });
      const f = await page.evaluate(() => ({
        firstPaint: performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN,
        now: performance.now(),
        state: (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).find((e) => e.name.endsWith('/start-state.js'))?.decodedBodySize ?? 0,
      }));
      firstPaint[which].push(f.firstPaint);
      screen[which].push(f.now);
      if (which === 'with') scriptBytes = f.state;
    } finally {
      await page.close();
      await stop();
    }
  }
  await rm(profileData, { recursive: true, force: true });
  const line = (name: string, v: number[]) => `${name}: median ${median(v).toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`;
  console.log(`/start-state.js with ${FLAGS} flags: ${scriptBytes} bytes`);
  console.log(line('first paint without the flags', firstPaint.without));
  console.log(line('first paint with the flags', firstPaint.with));
  console.log(`ratio: ${(median(firstPaint.with) / median(firstPaint.without)).toFixed(3)}x (target at most 1.05x)`);
  console.log(line('first screen without the flags', screen.without));
  console.log(line('first screen with the flags', screen.with));
});

// A returning user's start: the kept state names the last profile and workspace.
// Each run opens the interface in a fresh page and, in turn, an empty page of the
// same server and a static page from `python3 -m http.server` (the references).
// "content" is the navigator with its first tree loaded; every screen seen on
// the way is noted (the selector must not be among them).
test('returning user', async ({ browser }) => {
  const builds = DISTS.length ? DISTS : [{ label: '', dir: '' }];
  const { backend, stop } = await start();
  const staticDir = await mkdtemp(join(tmpdir(), 'lumora-bench-static-'));
  const EMPTY = '<!doctype html><title>lumora</title><p>lumora</p>\n';
  const ISOLATION = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp', 'Cross-Origin-Resource-Policy': 'same-origin' };
  await writeFile(join(staticDir, 'index.html'), EMPTY);
  await mkdir(join(staticDir, 'x'), { recursive: true });
  const port = 20000 + Math.floor(Math.random() * 20000);
  const http = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', staticDir], { stdio: 'ignore' });
  const figures = builds.map(() => ({ paint: [] as number[], content: [] as number[], selector: 0 }));
  const empty: number[] = [];
  const isolated: number[] = [];
  const pyPaint: number[] = [];
  const watch = () => {
    const seen: string[] = [];
    (window as unknown as { seen: string[] }).seen = seen;
    new MutationObserver(() => {
      for (const id of ['profile-selector', 'switching-card', 'navigator']) if (!seen.includes(id) && document.querySelector(`[data-testid="${id}"]`)) seen.push(id);
    }).observe(document, { childList: true, subtree: true });
  };
  // TRACE=1: where a page's time to its first paint went, from its navigation entry.
const navigationTimes = () => {
  const n = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming;
  const paint = performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN;
  return [['request', n.requestStart], ['first byte', n.responseStart], ['last byte', n.responseEnd], ['parsed', n.domInteractive], ['DOMContentLoaded', n.domContentLoadedEventStart], ['first paint', paint]].map(([k, v]) => `${k} ${Number(v).toFixed(1)}`).join(', ');
};
const paintOf = (page: Page) => page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime, undefined, { polling: 'raf' }).then((h) => h.jsonValue() as Promise<number>);
  try {
    const seeded = await seedWorkspace(backend, { images: 6, folders: 2, name: 'Studio' });
    await setKeptState(backend, { 'lumora-selected-user-id': seeded.userId, 'lumora-selected-workspace-id': seeded.workspaceId });
    for (let ok = false, tries = 0; !ok && tries < 50; tries += 1) ok = await fetch(`http://127.0.0.1:${port}/`).then((r) => r.ok, () => false) || (await new Promise((r) => setTimeout(r, 100)), false);
    for (let i = 0; i < (RUNS + 1) * builds.length; i += 1) {
      const k = i % builds.length;
      const build = builds[k]!;
      const page = await browser.newPage();
      try {
        await page.addInitScript(watch);
        // TRACE_FILE=<path>: the browser's timeline of the first counted start of the first build.
        const tracing = process.env.TRACE_FILE && i === builds.length;
        if (tracing) await browser.startTracing(page, { path: process.env.TRACE_FILE, categories: ['devtools.timeline', 'blink.user_timing', 'v8.execute'] });
        await openFrom(page, backend, build.dir);
        const content = await page.waitForFunction(() => document.querySelector('[data-testid="navigator"]') && !document.querySelector('[data-testid="nav-first-load"]') ? performance.now() : 0, undefined, { polling: 'raf', timeout: 60_000 }).then((h) => h.jsonValue() as Promise<number>);
        if (tracing) await browser.stopTracing();
        const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
        if (i < builds.length) continue; // the first start of each build warms the workspace
        figures[k]!.content.push(content);
        figures[k]!.paint.push(await paintOf(page));
        if (seen.includes('profile-selector')) figures[k]!.selector += 1;
        if (i === builds.length * 1 + k) console.log(`${build.label || 'build'}: screens seen ${seen.join(' → ')}`);
        // TRACE=1: the requests of the first counted start, in the page's clock.
        if (process.env.TRACE && i === builds.length * 1 + k) {
          const rows = await page.evaluate(() => (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).map((e) => `${e.startTime.toFixed(0).padStart(5)} → ${e.responseEnd.toFixed(0).padStart(5)}  ${new URL(e.name).pathname}`));
          console.log(`${build.label || 'build'}: requests\n  ${rows.join('\n  ')}`);
          console.log(`${build.label || 'build'}: document ${await page.evaluate(navigationTimes)}`);
        }
      } finally {
        await page.close();
      }
      if (k !== builds.length - 1) continue;
      const ref = await browser.newPage();
      try {
        await ref.route(`${backend.baseURL}/bench-empty.html`, (r) => r.fulfill({ status: 200, contentType: 'text/html', body: EMPTY }));
        await ref.goto(`${backend.baseURL}/bench-empty.html`);
        empty.push(await paintOf(ref));
        await ref.goto(`http://127.0.0.1:${port}/`);
        pyPaint.push(await paintOf(ref));
        if (process.env.TRACE && i === builds.length * 2 - 1) console.log(`static page: document ${await ref.evaluate(navigationTimes)}`);
      } finally {
        await ref.close();
      }
      // The empty page with the interface's isolation headers, in a fresh page as the interface's
      // starts are: the browser moves an isolated page to a process of its own.
      const iso = await browser.newPage();
      try {
        await iso.route(`${backend.baseURL}/bench-isolated.html`, (r) => r.fulfill({ status: 200, contentType: 'text/html', body: EMPTY, headers: ISOLATION }));
        await iso.goto(`${backend.baseURL}/bench-isolated.html`);
        isolated.push(await paintOf(iso));
      } finally {
        await iso.close();
      }
    }
  } finally {
    http.kill();
    await rm(staticDir, { recursive: true, force: true });
    await stop();
  }
  const line = (name: string, v: number[]) => `${name}: median ${median(v).toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`;
  console.log(line('empty page of the same server, first paint', empty));
  console.log(line('empty page with the isolation headers, first paint', isolated));
  console.log(line('python3 -m http.server static page, first paint', pyPaint));
  builds.forEach((b, k) => {
    const f = figures[k]!;
    const at = b.label ? `[${b.label}] ` : '';
    console.log(at + line('navigation → first paint', f.paint) + ` = ${(median(f.paint) / median(pyPaint)).toFixed(2)}× the static page, ${(median(f.paint) / median(isolated)).toFixed(2)}× the isolated empty page`);
    console.log(at + line('navigation → content', f.content) + ` = ${(median(f.content) / median(empty)).toFixed(2)}× the empty page, ${(median(f.content) / median(pyPaint)).toFixed(2)}× the static page`);
    console.log(at + `starts that showed the selector: ${f.selector} of ${f.paint.length}`);
  });
});

// START_SHOTS=<dir>: pictures of a returning user's start every 0.25 s until the content is
// up (and one after), at 1280 × 800 and 800 × 600, light and dark, as
// start-<theme>-<width>-<n>.png; the screens seen on the way are printed.
test('returning user, pictures of the start', async ({ browser }) => {
  const dir = process.env.START_SHOTS;
  test.skip(!dir, 'START_SHOTS names the folder for the pictures');
  await mkdir(dir!, { recursive: true });
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: 6, folders: 2, name: 'Studio' });
    await setKeptState(backend, { 'lumora-selected-user-id': seeded.userId, 'lumora-selected-workspace-id': seeded.workspaceId });
    for (const colorScheme of ['light', 'dark'] as const) {
      for (const [width, height] of [[1280, 800], [800, 600]] as const) {
        const context = await browser.newContext({ viewport: { width, height }, colorScheme });
        const page = await context.newPage();
        try {
          const loading = page.goto(`${backend.baseURL}/?token=${backend.token}`);
          const content = () => page.evaluate(() => Boolean(document.querySelector('[data-testid="navigator"]') && !document.querySelector('[data-testid="nav-first-load"]'))).catch(() => false);
          const seen: string[] = [];
          let n = 0;
          for (let done = false, after = 0; after < 2 && n < 40; n += 1) {
            const due = performance.now() + 250;
            await page.screenshot({ path: join(dir!, `start-${colorScheme}-${width}-${String(n).padStart(2, '0')}.png`) }).catch(() => undefined);
            const at = await page.evaluate(() => ['profile-selector', 'switching-card', 'startup-loading', 'navigator'].filter((id) => document.querySelector(`[data-testid="${id}"]`)).join('+') || (document.getElementById('boot') ? 'boot' : 'none')).catch(() => 'not loaded');
            if (seen.at(-1) !== at) seen.push(at);
            done = done || (await content());
            if (done) after += 1;
            await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now())));
          }
          await loading;
          console.log(`${colorScheme} ${width}×${height}: ${n} pictures; ${seen.join(' → ')}`);
        } finally {
          await context.close();
        }
      }
    }
  } finally {
    await stop();
  }
});
