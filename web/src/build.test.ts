// @vitest-environment node
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// The back end serves the page under `default-src 'self'` (no 'unsafe-inline' or
// 'unsafe-eval' for scripts), so a build that inlines or evals code shows a blank window.
const root = fileURLToPath(new URL('..', import.meta.url));
let outDir = '';

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'lumora-web-build-'));
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
}, 60_000);

afterAll(async () => {
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

describe('production build', () => {
  it('loads every script from a same-origin file', async () => {
    const html = await readFile(join(outDir, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];

    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(body?.trim()).toBe('');
      // The bundle, or the small start-up scripts that hand over the kept state and set the theme before the first paint.
      expect(attributes).toMatch(/\bsrc="\/(assets\/[^"]+|start-state|start-theme|boot-theme)\.js"/);
    }
    // The theme comes before the boot frame; the kept state, which can be large, after it, so the frame paints meanwhile.
    expect(html.indexOf('src="/start-theme.js"')).toBeLessThan(html.indexOf('id="boot"'));
    expect(html.indexOf('src="/start-state.js"')).toBeGreaterThan(html.indexOf('id="boot"'));
    // The boot script is shipped as a file; start-theme.js is the back end's.
    expect(await readFile(join(outDir, 'boot-theme.js'), 'utf8')).toContain('lumora-theme');
    expect(html).not.toMatch(/\son[a-z]+=/i); // inline event handlers
    expect(html).not.toMatch(/(src|href)="(https?:)?\/\//); // nothing off-origin
  });

  it('has no eval in its scripts', async () => {
    const assets = join(outDir, 'assets');
    for (const name of (await readdir(assets)).filter((n) => n.endsWith('.js'))) {
      const code = await readFile(join(assets, name), 'utf8');
      expect(code, name).not.toMatch(/\bnew Function\s*\(|\beval\s*\(/);
    }
  });
});
