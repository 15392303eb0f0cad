import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from '@playwright/test';
import { start } from '../e2e/backend';
import { ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';

// The frame's change poll over 4 content folders: the page's main-thread time
// per poll. Chromium's TaskDuration over SECONDS of the idle frame, once
// polling and once with the change check held unanswered (one poll at a
// time, so no further polls start); the difference over the polls seen.
// Run: SECONDS=30 LUMORA_BIN=... npx playwright test -c bench shell-poll
const SECONDS = Number(process.env.SECONDS ?? 30);

test('change poll over 4 roots', async ({ browser }) => {
  test.setTimeout(300_000);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: 200, folders: 4, name: 'Poll', separateData: true });
    for (let i = 2; i <= 4; i += 1) {
      const path = join(backend.home, 'pictures', `Poll-root-${i}`);
      await mkdir(path, { recursive: true });
      await ipc(backend, 'db_register_workspace_root', { workspaceId: seeded.workspaceId, path });
    }
    const page = await browser.newPage();
    await rememberWorkspace(page, seeded);
    // Requests counted from the page's own resource timing: a Playwright
    // request listener turns on network reporting, whose per-request work in
    // the renderer would be counted as the poll's.
    await page.addInitScript(() => performance.setResourceTimingBufferSize(1_000_000));
    const requests = async (): Promise<Record<string, number>> => page.evaluate(() => {
      const out: Record<string, number> = {};
      for (const e of performance.getEntriesByType('resource')) {
        const name = new URL(e.name).pathname;
        out[name] = (out[name] ?? 0) + 1;
      }
      return out;
    });
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await page.getByTestId('app-shell').waitFor({ timeout: 120_000 });
    await page.waitForTimeout(5000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const task = async () => ((await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration')?.value ?? NaN);
    const window = async () => {
      const before = await requests();
      const t0 = await task();
      await page.waitForTimeout(SECONDS * 1000);
      const ms = ((await task()) - t0) * 1000;
      const after = await requests();
      const calls = Object.fromEntries(Object.entries(after).map(([k, n]) => [k, n - (before[k] ?? 0)]).filter(([, n]) => (n as number) > 0));
      return { ms, polls: ((calls['/ipc/check_fs_changes'] as number | undefined) ?? 0) / 4, calls };
    };
    // PROFILE=1: the page's JavaScript during the polling window, by self time.
    if (process.env.PROFILE) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    const polling = await window();
    if (process.env.PROFILE) {
      const { profile } = await cdp.send('Profiler.stop');
      const self = new Map<string, number>();
      const dt = new Map<number, number>();
      profile.samples?.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas?.[i] ?? 0)));
      for (const n of profile.nodes) {
        const f = n.callFrame;
        const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + (dt.get(n.id) ?? 0) / 1000);
      }
      for (const [k, ms] of [...self.entries()].filter(([k]) => !/^\((idle|program|garbage collector)\)/.test(k)).sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`profile: ${ms.toFixed(1)} ms ${k}`);
    }
    await page.route('**/ipc/check_fs_changes', () => undefined);  // never answered
    await page.waitForTimeout(3000);
    const idle = await window();
    // The same number of bare requests from the page, four at a time: what
    // Chromium's main thread spends on the fetches alone.
    const b0 = await task();
    await page.evaluate(async () => {
      for (let i = 0; i < 10; i += 1) {
        await Promise.all([0, 1, 2, 3].map(() => fetch('/ipc/get_system_info', {
          method: 'POST', credentials: 'same-origin', body: '{}',
          headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'main' },
        }).then((r) => r.text())));
        await new Promise((r) => setTimeout(r, 200));
      }
    });
    const bare = ((await task()) - b0) * 1000;
    console.log(`roots: 4, seconds: ${SECONDS} per window`);
    console.log(`polling: ${polling.ms.toFixed(1)} ms main thread, ${polling.polls} polls, requests ${JSON.stringify(polling.calls)}`);
    console.log(`held: ${idle.ms.toFixed(1)} ms main thread, requests ${JSON.stringify(idle.calls)}`);
    console.log(`per poll: ${((polling.ms - idle.ms) / polling.polls).toFixed(2)} ms`);
    console.log(`bare: 10 rounds of 4 fetches from the page, ${bare.toFixed(1)} ms main thread, ${(bare / 10).toFixed(2)} ms a round`);
  } finally {
    await stop();
  }
});
