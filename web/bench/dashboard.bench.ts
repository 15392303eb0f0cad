import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { test, type Page } from '@playwright/test';
import { clearKeptState, start, type Backend } from '../e2e/backend';
import { rememberWorkspace, seedWorkspace, type Seeded } from '../e2e/ipc';
import { curlRuns } from './curl';

// Opening a seeded workspace of ITEMS images (default 2000; 100000 for the
// full figure) in a fresh page, in the same run:
//  1. to the dashboard painted with its counts and recent files, against the
//     same open to the first folder page with its first tiles (as
//     shell-open.bench.ts opens it): target 1.2x;
//  2. the dashboard's count and recent-list commands as the page sent them,
//     against the same bodies through curl: target 1.3x each;
//  3. the floor of any call from the page: the cheapest command and a small
//     static file fetched from the settled page against curl of the same, with
//     the page's resource timing of them; and the engine's plan of the recent
//     list's statement (sqlite3 on the seeded database).
// Run: ITEMS=100000 RUNS=3 LUMORA_BIN=<release lumora> npx playwright test -c bench dashboard
const ITEMS = Number(process.env.ITEMS ?? 2000);
const RUNS = Number(process.env.RUNS ?? 3);
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
const run = promisify(execFile);
const FLOOR_RUNS = 15;

async function curlGet(backend: Backend, path: string): Promise<number> {
  const { stdout } = await run('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', '-H', `X-Lumora-Token: ${backend.token}`, `${backend.baseURL}${path}`]);
  const [code, secs] = stdout.trim().split(' ');
  if (code !== '200') throw new Error(`${path} through curl answered ${code}`);
  return Number(secs) * 1000;
}

type Floor = Record<'command' | 'file', { ms: number[]; queued: number[]; server: number[]; body: number[] }>;


// The first frame after `done()` holds, in page time (from the navigation's start).
async function watch(page: Page, kind: 'dashboard' | 'folder'): Promise<void> {
  await page.addInitScript((k) => {
    const w = window as unknown as { painted?: number };
    const done = k === 'dashboard'
      ? () => {
        const tiles = [...document.querySelectorAll('[data-testid="dashboard-tile"]')];
        return tiles.length === 4 && tiles.every((t) => /^\d/.test(t.textContent ?? ''))
          && document.querySelector('[data-testid="dashboard-recent"] [data-testid="grid-tile"][data-state="ready"]') !== null;
      }
      : () => document.querySelector('[data-testid="folder-page"] [data-testid="grid-tile"][data-state="ready"]') !== null;
    new MutationObserver((_, observer) => {
      if (!done()) return;
      observer.disconnect();
      requestAnimationFrame(() => { w.painted = performance.now(); });
    }).observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  }, kind);
}

async function openOnce(backend: Backend, page: Page, seeded: Seeded, route: string, kind: 'dashboard' | 'folder'): Promise<number> {
  // The back end keeps the interface's state (the last route among it) between pages.
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await watch(page, kind);
  // The open lands on "/" (the token's redirect drops any address): a folder is
  // reached as a reopened workspace reaches it, by its stored last route.
  if (route !== '/') {
    await page.addInitScript(({ key, value }) => {
      localStorage.setItem('lumora-app-storage', JSON.stringify({ state: { data: { [key]: value } }, version: 0 }));
    }, { key: `lastRoute_${seeded.workspaceId}`, value: route });
  }
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await page.waitForFunction(() => (window as unknown as { painted?: number }).painted !== undefined, undefined, { timeout: 300_000 });
  return page.evaluate(() => (window as unknown as { painted: number }).painted);
}

test('dashboard open beside the first folder page, its commands beside curl', async ({ browser }) => {
  test.setTimeout(3_600_000);  // seeding 100,000 images takes minutes
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: ITEMS, folders: 20, depth: 2, canvases: 2, tags: 20, name: 'Bench', thumbnails: ITEMS <= 5000 });
    const folder = seeded.folders[0]!;
    const dashboard: number[] = [];
    const folderPage: number[] = [];
    const sent = new Map<string, { body: string; ms: number[]; quiet?: number[] }>();
    let floor: Floor | null = null;
    for (let i = 0; i < RUNS; i += 1) {
      // Folder first, then the dashboard, each in a fresh page (no stored route).
      const f = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      folderPage.push(await openOnce(backend, f, seeded, `/?path=${encodeURIComponent('/' + folder)}`, 'folder'));
      await f.close();

      const d = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      d.on('request', (r) => {
        const m = /\/ipc\/(db_count_by_workspace|db_get_layout_descriptors)$/.exec(r.url());
        if (m) {
          const key = `${m[1]} ${r.postData() ?? ''}`;
          if (!sent.has(key)) sent.set(key, { body: r.postData() ?? '{}', ms: [] });
        }
      });
      let opening = true;
      d.on('requestfinished', (r) => {
        if (!opening) return;
        const m = /\/ipc\/(db_count_by_workspace|db_get_layout_descriptors)$/.exec(r.url());
        if (!m) return;
        const t = r.timing();
        sent.get(`${m[1]} ${r.postData() ?? ''}`)?.ms.push(t.responseEnd - t.requestStart);
      });
      dashboard.push(await openOnce(backend, d, seeded, '/', 'dashboard'));
      if (i === RUNS - 1) {
        // The same calls again from the settled page, one at a time as curl sends them.
        opening = false;
        await d.waitForTimeout(1500);
        for (const [key, s] of sent) {
          const command = key.split(' ')[0]!;
          s.quiet = await d.evaluate(async ({ command, body, times }) => {
            const out: number[] = [];
            for (let k = 0; k < times; k += 1) {
              const t0 = performance.now();
              const r = await fetch(`/ipc/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'main' }, body, credentials: 'same-origin' });
              await r.text();
              if (r.status !== 200) throw new Error(`${command}: ${r.status}`);
              out.push(performance.now() - t0);
            }
            return out;
          }, { command, body: s.body, times: Math.max(RUNS, 5) });
        }
        // The floor: a command that only answers a constant, and a 1.3 KB file, one at a time.
        floor = await d.evaluate(async (times) => {
          const out = {} as Floor;
          const time = async (name: keyof Floor, url: string, init: RequestInit) => {
            performance.clearResourceTimings();
            const ms: number[] = [];
            for (let k = 0; k < times; k += 1) {
              const t0 = performance.now();
              const r = await fetch(url, init);
              await r.text();
              if (r.status !== 200) throw new Error(`${url}: ${r.status}`);
              ms.push(performance.now() - t0);
            }
            const rt = (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).filter((e) => e.name.endsWith(url));
            out[name] = { ms, queued: rt.map((e) => e.requestStart - e.startTime), server: rt.map((e) => e.responseStart - e.requestStart), body: rt.map((e) => e.responseEnd - e.responseStart) };
          };
          await time('command', '/ipc/backup_current_schema_version', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'main' }, body: '{}', credentials: 'same-origin' });
          await time('file', '/boot-theme.js', { cache: 'no-store', credentials: 'same-origin' });
          return out;
        }, FLOOR_RUNS);
      }
      await d.close();
    }

    const line = (name: string, v: number[]) => `${name}: median ${median(v).toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`;
    console.log(`items: ${ITEMS}`);
    console.log(line('open → first folder page with tiles (its stored last route)', folderPage));
    console.log(line('open → dashboard with counts and recent files', dashboard));
    console.log(`ratio: ${(median(dashboard) / median(folderPage)).toFixed(2)} (target ≤ 1.2)`);
    // The page's calls once more through curl, each body as the page sent it.
    for (const [key, s] of sent) {
      const command = key.split(' ')[0]!;
      const c = median(await curlRuns(backend, command, s.body, Math.max(RUNS, 5)));
      const during = s.ms.length ? median(s.ms) : NaN;
      const quiet = s.quiet?.length ? median(s.quiet) : NaN;
      console.log(`${command} ${s.body.replace(/"workspaceId":"[^"]+",?/, '').slice(0, 120)}: curl ${c.toFixed(1)} ms; `
        + `settled page ${quiet.toFixed(1)} ms, ratio ${(quiet / c).toFixed(2)} (target ≤ 1.3); during the open ${during.toFixed(1)} ms (${s.ms.length} calls, beside the open's other calls)`);
    }
    if (floor) {
      const f = floor as Floor;
      const curlCommand = median(await curlRuns(backend, 'backup_current_schema_version', '{}', FLOOR_RUNS));
      const files: number[] = [];
      for (let k = 0; k < FLOOR_RUNS; k += 1) files.push(await curlGet(backend, '/boot-theme.js'));
      const curlFile = median(files);
      const parts = (x: Floor['command']) => `queued ${median(x.queued).toFixed(1)}, request to first byte ${median(x.server).toFixed(1)}, body ${median(x.body).toFixed(1)} ms`;
      console.log(`floor, backup_current_schema_version: curl ${curlCommand.toFixed(1)} ms; page ${median(f.command.ms).toFixed(1)} ms, ratio ${(median(f.command.ms) / curlCommand).toFixed(2)} (${parts(f.command)})`);
      console.log(`floor, GET /boot-theme.js: curl ${curlFile.toFixed(1)} ms; page ${median(f.file.ms).toFixed(1)} ms, ratio ${(median(f.file.ms) / curlFile).toFixed(2)} (${parts(f.file)})`);
    }
    // The recent list's statement as the engine plans it (the file half; the folder half differs only in its kind).
    const order = "ORDER BY (CASE WHEN kind = 'directory' THEN 0 WHEN fileType = 'canvas' THEN 1 ELSE 2 END) ASC, updatedAt DESC LIMIT 10";
    const where = `WHERE deletedAt IS NULL AND workspaceId = '${seeded.workspaceId}' AND (kind = 'file' OR kind = 'directory') AND kind != 'directory'`;
    const { stdout: plan } = await run('sqlite3', ['-readonly', join(seeded.rootPath, 'lumora-db.sqlite'), `EXPLAIN QUERY PLAN SELECT id FROM entities ${where} ${order}`,
      `SELECT count(*) FROM (SELECT id FROM entities ${where} ${order})`, `SELECT count(*) FROM entities ${where}`]);
    console.log(`recent list, the file half: ${plan.replace(/\n+/g, ' | ')}`);
  } finally {
    await stop();
  }
});
