// With LUMORA_WEB_DIST set, the page loads the interface from that folder
// instead of the copy embedded in the back end (commands still go to it).
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import type { Page } from '@playwright/test';
import { clearKeptState, expect, type Backend } from './backend';
import { rememberWorkspace, type Seeded } from './ipc';

const TYPES: Record<string, string> = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json',
};

export async function serveLocalBuild(page: Page, backend: Backend): Promise<void> {
  const dist = process.env.LUMORA_WEB_DIST;
  if (!dist) return;
  await serveDist(page, backend.baseURL, dist);
}

/** Serves the interface's files at `origin` from `dist`; commands, events and pictures still go to
 *  the back end, and so do loads carrying the token unless `tokenLoads` says otherwise. */
export async function serveDist(page: Page, origin: string, dist: string, tokenLoads = false): Promise<void> {
  await page.route((u) => u.origin === origin, async (route) => {
    const url = new URL(route.request().url());
    const skip = route.request().method() !== 'GET' || (!tokenLoads && url.searchParams.has('token')) || /^\/(ipc|events|thumbs?|asset)\b/.test(url.pathname);
    if (skip) return route.fallback();
    const rel = normalize(url.pathname).replace(/^\/+/, '');
    const file = rel.startsWith('assets/') || rel.includes('.') ? join(dist, rel) : join(dist, 'index.html');
    try {
      const body = await readFile(file);
      // The same isolation headers as the back end's own pages (the graph's worker needs shared memory).
      await route.fulfill({ status: 200, body, headers: {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp', 'Cross-Origin-Resource-Policy': 'same-origin',
      } });
    } catch {
      await route.fallback(); // the back end's own scripts (start-theme.js, start-state.js)
    }
  });
}

/** Opens the interface with the run's token, at `path`, once the navigator has loaded its first tree. */
export async function openApp(page: Page, backend: Backend, path = '/'): Promise<void> {
  await serveLocalBuild(page, backend);
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  // A redirected load is not routed: load the page once more from its own address.
  if (process.env.LUMORA_WEB_DIST || path !== '/') await page.goto(`${backend.baseURL}${path}`);
  await expect(page.getByTestId('navigator')).toBeVisible({ timeout: 60_000 });
  await expect(page.getByTestId('nav-first-load')).toHaveCount(0, { timeout: 30_000 });
}

/** The seeded workspace's root grid, from a clean kept state: the previous
 *  test's page may still have written its state back while this one seeded. */
export async function openRootGrid(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await expect(page.locator('[data-testid="grid-tile"][data-kind="image"]').first()).toBeVisible({ timeout: 30_000 });
}
