// Shared by the folder-page and grid tests: screenshots, axe, geometry.
import { readFile } from 'node:fs/promises';
import { extname, join } from 'node:path';
import type { Page, TestInfo } from '@playwright/test';
import { expect, type Backend } from './backend';
import { screenshots } from './screenshots';

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json', '.wasm': 'application/wasm' };

/**
 * With LUMORA_E2E_DIST set, the page and its assets come from that built
 * interface instead of the one embedded in the binary (commands still go to
 * the back end), so an interface change can be tried before a C++ relink.
 */
export async function openApp(page: Page, baseURL: string, token: string): Promise<void> {
  const dist = process.env.LUMORA_E2E_DIST;
  if (!dist) {
    await page.goto(`${baseURL}/?token=${token}`);
    return;
  }
  // The cookie first (its redirect is not routed), then the page from the folder.
  await page.request.get(`${baseURL}/?token=${token}`, { maxRedirects: 0 });
  await page.route((url) => url.pathname === '/' || url.pathname.startsWith('/assets/'), async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (request.method() !== 'GET' || url.search.includes('token=') || !['document', 'script', 'stylesheet', 'font'].includes(request.resourceType())) {
      await route.fallback();
      return;
    }
    const file = url.pathname === '/' ? '/index.html' : url.pathname;
    try {
      const body = await readFile(join(dist, file));
      await route.fulfill({ status: 200, body, contentType: TYPES[extname(file)] ?? 'application/octet-stream' });
    } catch {
      await route.fallback();
    }
  });
  await page.goto(`${baseURL}/`);
}

/** The app opened on the shell, then at `route`. */
export async function openAt(page: Page, backend: Backend, route: string): Promise<void> {
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await go(page, route);
}

/** An in-app navigation, as the app's own links make it. */
export async function go(page: Page, route: string): Promise<void> {
  await page.evaluate((r) => { history.pushState(null, '', r); dispatchEvent(new PopStateEvent('popstate')); }, route);
}

export const tiles = (page: Page) => page.getByTestId('grid-tile');
export const readyTiles = (page: Page) => page.locator('[data-testid="grid-tile"][data-state="ready"]');

export { SIZES } from './screenshots';

/** browse-<screen>-<light|dark>-<1280|800>.png. */
export const shots = screenshots('browse', process.env.BROWSE_SHOTS);

export { axe } from './axe';

export interface TileBox { id: string; x: number; y: number; w: number; h: number }

/** The mounted tiles and the grid box, in page pixels. */
export async function tileBoxes(page: Page): Promise<{ tiles: TileBox[]; box: { x: number; y: number; w: number; h: number }; cap: { y: number; h: number } | null }> {
  return page.evaluate(() => {
    const box = document.querySelector('.item-grid__box')!.getBoundingClientRect();
    const tiles = [...document.querySelectorAll<HTMLElement>('[data-testid="grid-tile"]')].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.id ?? '', x: r.x, y: r.y, w: r.width, h: r.height };
    });
    const capEl = document.querySelector('[data-testid="grid-cap"]');
    const cap = capEl ? { y: capEl.getBoundingClientRect().y, h: capEl.getBoundingClientRect().height } : null;
    return { tiles, box: { x: box.x, y: box.y, w: box.width, h: box.height }, cap };
  });
}

/** No two tiles overlap and every tile lies inside the grid box. */
export function checkGeometry(g: Awaited<ReturnType<typeof tileBoxes>>): string[] {
  const faults: string[] = [];
  const eps = 0.5;
  for (const t of g.tiles) {
    if (t.x < g.box.x - eps || t.x + t.w > g.box.x + g.box.w + eps) faults.push(`${t.id} outside the columns`);
  }
  const sorted = [...g.tiles].sort((a, b) => a.x - b.x);
  for (let i = 0; i < sorted.length; i++) {
    for (let j = i + 1; j < sorted.length && sorted[j]!.x < sorted[i]!.x + sorted[i]!.w - eps; j++) {
      const a = sorted[i]!; const b = sorted[j]!;
      if (a.y < b.y + b.h - eps && b.y < a.y + a.h - eps) faults.push(`${a.id} overlaps ${b.id}`);
    }
  }
  return faults;
}
