// One layout tick at 5,000 nodes beside one d3-force-3d tick on the same graph
// in the same browser page: a cross-origin isolated page (so the shared buffer
// exists, as in the worker) and a page without isolation (the fallback's case).
// Run: npx playwright test -c bench graph-tick
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from '@playwright/test';
import { build } from 'vite';
import { tickLine, type TickFigures } from './graphTick';

test('one tick at 5,000 nodes beside one d3-force-3d tick, in the page', async ({ browser }) => {
  test.setTimeout(600_000);
  const web = fileURLToPath(new URL('..', import.meta.url));
  const outDir = mkdtempSync(join(tmpdir(), 'graph-tick-'));
  await build({
    configFile: false, root: web, logLevel: 'warn',
    build: { outDir, emptyOutDir: true, lib: { entry: join(web, 'bench/graph-tick.entry.ts'), formats: ['iife'], name: 'graphTick', fileName: () => 'tick.js' } },
  });
  const script = readFileSync(join(outDir, 'tick.js'), 'utf8');
  for (const isolated of [true, false]) {
    const page = await browser.newPage();
    const headers: Record<string, string> = isolated ? { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' } : {};
    await page.route('http://localhost:47811/**', (route) => route.fulfill({
      status: 200, headers: { ...headers, 'Content-Type': route.request().url().endsWith('.js') ? 'text/javascript' : 'text/html' },
      body: route.request().url().endsWith('.js') ? script : '<!doctype html><script src="/tick.js"></script>',
    }));
    await page.goto('http://localhost:47811/');
    expect(await page.evaluate(() => crossOriginIsolated)).toBe(isolated);
    const f = await page.evaluate(() => (window as unknown as { graphTickFigures: () => TickFigures }).graphTickFigures());
    console.log(tickLine(isolated ? 'in a cross-origin isolated page' : 'in a page without shared memory', f));
    expect(f.shared === null).toBe(!isolated);
    await page.close();
  }
});
