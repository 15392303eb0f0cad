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
    const checks: number[] = [];
    const calls = new Map<string, number>();
    page.on('request', (r) => {
      const name = new URL(r.url()).pathname;
      calls.set(name, (calls.get(name) ?? 0) + 1);
      if (name === '/ipc/check_fs_changes') checks.push(Date.now());
    });
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await page.getByTestId('app-shell').waitFor({ timeout: 120_000 });
    await page.waitForTimeout(5000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const task = async () => ((await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration')?.value ?? NaN);
    const window = async () => {
      const before = checks.length;
      calls.clear();
      const t0 = await task();
      await page.waitForTimeout(SECONDS * 1000);
      return { ms: ((await task()) - t0) * 1000, polls: (checks.length - before) / 4, calls: Object.fromEntries(calls) };
    };
    const polling = await window();
    await page.route('**/ipc/check_fs_changes', () => undefined);  // never answered
    await page.waitForTimeout(3000);
    const idle = await window();
    console.log(`roots: 4, seconds: ${SECONDS} per window`);
    console.log(`polling: ${polling.ms.toFixed(1)} ms main thread, ${polling.polls} polls, requests ${JSON.stringify(polling.calls)}`);
    console.log(`held: ${idle.ms.toFixed(1)} ms main thread, requests ${JSON.stringify(idle.calls)}`);
    console.log(`per poll: ${((polling.ms - idle.ms) / polling.polls).toFixed(2)} ms`);
  } finally {
    await stop();
  }
});
