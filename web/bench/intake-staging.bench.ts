import { execFile } from 'node:child_process';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { expect, test } from '@playwright/test';
import { start } from '../e2e/backend';
import { injectDrop, uriList } from '../e2e/intakeSupport';
import { rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { seededJpeg } from '../e2e/jpeg';
import { openApp } from '../e2e/localBuild';
import { tileBound } from '../src/features/intake/stagedGrid';

// Staging a drop of FILES files (HEIC of them HEIC, RAW of them DNG) against vipsthumbnail, same run:
// 1. the drop goes through the back end's test injection, as a drag from a file manager would;
//    timed from the drop until every tile of the first screen shows its preview;
// 2. vipsthumbnail makes the previews of the same first-screen files (one process, as it is
//    used from a shell), at the tile's size.
// Asserted: conversions in flight never above their limit, built grid tiles never above the bound
// the viewport gives.
// Fixtures are made here, into the run's temporary folder: JPEGs by the test writer (1600×1200),
// HEIC from those by `vips copy`, DNG-like files holding a 1600×1200 JPEG preview in a SubIFD.
// Run: cd web && npm run build && LUMORA_BIN=<release lumora, rebuilt after the web build> npx playwright test -c bench intake-staging
const FILES = Number(process.env.FILES ?? 500);
const HEIC = Number(process.env.HEIC ?? 20);
const RAW = Number(process.env.RAW ?? 20);
const SIDE = [1600, 1200] as const;
const run = promisify(execFile);
const ms = (v: number) => `${v.toFixed(0)} ms`;

/** A DNG-like file: IFD0 a 16×16 thumbnail, its SubIFD the JPEG preview as one strip. */
function dngLike(preview: Buffer, width: number, height: number): Buffer {
  const out: number[] = [];
  const put16 = (v: number) => out.push(v & 255, (v >> 8) & 255);
  const put32 = (v: number) => { put16(v & 0xffff); put16((v >>> 16) & 0xffff); };
  const align = () => { if (out.length % 2) out.push(0); };
  const blob = (b: Uint8Array) => { align(); const at = out.length; for (const x of b) out.push(x); return at; };
  const ifd = (entries: Array<[number, number, number, number]>) => {
    align();
    const at = out.length;
    put16(entries.length);
    for (const [tag, type, count, value] of entries) {
      put16(tag); put16(type); put32(count);
      if (type === 3) { put16(value); put16(0); } else put32(value);
    }
    put32(0);
    return at;
  };
  out.push(0x49, 0x49); put16(42); put32(0);
  const thumb = new Uint8Array(16 * 16 * 3).fill(90);
  const thumbAt = blob(thumb);
  const previewAt = blob(preview);
  const sub = ifd([[254, 4, 1, 0], [256, 3, 1, width], [257, 3, 1, height], [258, 3, 1, 8], [259, 3, 1, 7], [262, 3, 1, 1],
    [273, 4, 1, previewAt], [277, 3, 1, 1], [278, 3, 1, height], [279, 4, 1, preview.length]]);
  const ifd0 = ifd([[254, 4, 1, 1], [256, 3, 1, 16], [257, 3, 1, 16], [259, 3, 1, 1], [273, 4, 1, thumbAt], [279, 4, 1, thumb.length], [330, 4, 1, sub]]);
  const b = Buffer.from(out);
  b.writeUInt32LE(ifd0, 4);
  return b;
}

/** Where the HEIC and RAW files sit among the drop: spread evenly, so the first screen holds some of each. */
function kindOf(i: number): 'heic' | 'dng' | 'jpg' {
  const every = Math.floor(FILES / Math.max(HEIC, RAW, 1));
  const slot = Math.floor(i / every);
  if (i % every === 3 && slot < HEIC) return 'heic';
  if (i % every === Math.floor(every / 2) + 3 && slot < RAW) return 'dng';
  return 'jpg';
}

async function makeFixtures(dir: string): Promise<string[]> {
  await mkdir(dir, { recursive: true });
  const paths: string[] = [];
  const heic: Array<[string, string]> = [];
  for (let i = 0; i < FILES; i++) {
    const kind = kindOf(i);
    const path = join(dir, `drop-${String(i + 1).padStart(4, '0')}.${kind}`);
    const jpeg = seededJpeg(2000 + i, SIDE[0], SIDE[1]);
    if (kind === 'jpg') await writeFile(path, jpeg);
    else if (kind === 'dng') await writeFile(path, dngLike(jpeg, SIDE[0], SIDE[1]));
    else {
      const src = join(dir, `.src-${i}.jpg`);
      await writeFile(src, jpeg);
      heic.push([src, path]);
    }
    paths.push(path);
  }
  // Four encoders at a time: HEVC is slow to write.
  for (let i = 0; i < heic.length; i += 4) {
    await Promise.all(heic.slice(i, i + 4).map(([src, dst]) => run('vips', ['copy', src, dst])));
  }
  await Promise.all(heic.map(([src]) => rm(src)));
  return paths;
}

interface Watch { maxTiles: number; samples: number }

test('staging a drop of 500 files: first-screen previews against vipsthumbnail', async ({ browser }) => {
  test.setTimeout(1_200_000);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: 20, folders: 2, depth: 1, name: 'Staging' });
    // The back end's temporary folder is readable to the interface, like a download.
    const dir = join(dirname(backend.home), 'tmp', 'staging-bench');
    const f0 = performance.now();
    const paths = await makeFixtures(dir);
    const fixturesMs = performance.now() - f0;

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    // Counts the built tiles on every frame from the page's start.
    await page.addInitScript(() => {
      const w = window as unknown as { stagingWatch: Watch };
      w.stagingWatch = { maxTiles: 0, samples: 0 };
      const tick = () => {
        const n = document.querySelectorAll('[data-testid="staged-tile"]').length;
        w.stagingWatch.maxTiles = Math.max(w.stagingWatch.maxTiles, n);
        if (n > 0) w.stagingWatch.samples += 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      // When each kind of command ran, for the breakdown.
      const calls: Record<string, { n: number; first: number; last: number; busy: number }> = {};
      (window as unknown as { stagingCalls: typeof calls }).stagingCalls = calls;
      const fetch0 = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
        const name = new URL(url, location.href).pathname.replace(/^\/ipc\//, '');
        const sent = Date.now();
        const res = await fetch0(input, init);
        if (/^(get_file_metadata|convert_)/.test(name)) {
          await res.clone().arrayBuffer();
          const c = (calls[name] ??= { n: 0, first: sent, last: 0, busy: 0 });
          c.n += 1;
          c.last = Date.now();
          c.busy += c.last - sent;
        }
        return res;
      };
    });
    await rememberWorkspace(page, seeded);
    await openApp(page, backend);
    await page.waitForTimeout(3000);

    // 1. The drop, until the first screen shows every preview.
    const t0 = Date.now();
    await injectDrop(backend, { step: 'drop', data: { 'text/uri-list': uriList(paths) } });
    const handle = await page.waitForFunction((total) => {
      const scroller = document.querySelector('[data-testid="staging-grid-scroller"]');
      if (!scroller) return null;
      const view = scroller.getBoundingClientRect();
      const tiles = [...document.querySelectorAll<HTMLElement>('[data-testid="staged-tile"]')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom;
      });
      if (tiles.length === 0) return null;
      // The first screen is full: every place in view holds a tile (files still being read come later).
      const top = tiles[0]!.getBoundingClientRect();
      const columns = tiles.filter((t) => t.getBoundingClientRect().top === top.top).length;
      const places = columns * Math.ceil((view.bottom - top.top) / (top.height + 8));
      if (tiles.length < Math.min(total, places)) return null;
      const shown = tiles.every((t) => {
        if (t.dataset.preview === 'pending') return false;
        const img = t.querySelector('img');
        return img ? img.complete && img.naturalWidth > 0 : t.querySelector('.intake-tile__nopreview') != null;
      });
      if (!shown) return null;
      return {
        at: Date.now(),
        names: tiles.map((t) => t.querySelector('.intake-tile__name')?.textContent ?? ''),
        fallbacks: tiles.filter((t) => !t.querySelector('img')).length,
        blobs: tiles.filter((t) => t.querySelector('img')?.src.startsWith('blob:')).length,
        tileWidth: tiles[0]!.getBoundingClientRect().width,
        rowPitch: tiles.length > 1 ? Math.max(...tiles.map((t) => t.getBoundingClientRect().top)) - Math.min(...tiles.map((t) => t.getBoundingClientRect().top)) : 0,
        columns: new Set(tiles.map((t) => Math.round(t.getBoundingClientRect().left))).size,
        rows: new Set(tiles.map((t) => Math.round(t.getBoundingClientRect().top))).size,
        viewHeight: view.height,
      };
    }, FILES, { timeout: 900_000, polling: 'raf' });
    const first = (await handle.jsonValue())!;
    const lumoraMs = first.at - t0;
    // Every file read, then the whole grid scrolled through, so the bounds are checked beyond the first screen.
    await expect(page.getByTestId('staging-screen').locator('.bulk-editor__count')).toHaveText(String(FILES), { timeout: 600_000 });
    await page.getByTestId('staging-grid-scroller').evaluate(async (el) => {
      for (let y = 0; y <= el.scrollHeight; y += el.clientHeight / 2) {
        el.scrollTop = y;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
    });
    // Wait for the conversions the scroll asked for, then read the counters.
    await page.waitForFunction(() => {
      const p = (window as unknown as { lumoraIntakeProbe: { conversions: () => { inFlight: number; started: number } } }).lumoraIntakeProbe;
      return p.conversions().inFlight === 0;
    }, undefined, { timeout: 600_000, polling: 200 });
    const probe = await page.evaluate(() => {
      const p = (window as unknown as { lumoraIntakeProbe: { limit: number; conversions: () => { inFlight: number; peakInFlight: number; started: number; finished: number } } }).lumoraIntakeProbe;
      return { limit: p.limit, ...p.conversions() };
    });
    const watch = await page.evaluate(() => (window as unknown as { stagingWatch: Watch }).stagingWatch);
    const calls = await page.evaluate(() => (window as unknown as { stagingCalls: Record<string, { n: number; first: number; last: number; busy: number }> }).stagingCalls);
    const pitch = first.rows > 1 ? first.rowPitch / (first.rows - 1) : first.tileWidth * 0.75 + 23;
    const bound = tileBound(first.columns, first.viewHeight, pitch);
    await page.close();

    // 2. vipsthumbnail on the same first-screen files, at the tile's size.
    const byName = new Map(paths.map((p) => [p.split('/').pop()!, p]));
    const files = first.names.map((n) => byName.get(n)!);
    const args = files.map((p) => (p.endsWith('.dng') ? `${p}[subifd=0]` : p));
    const out = join(dir, 'vips');
    await mkdir(out, { recursive: true });
    const size = String(Math.ceil(first.tileWidth));
    const v0 = performance.now();
    await run('vipsthumbnail', ['-s', `${size}x${size}`, '-o', `${out}/%s.jpg`, ...args]);
    const vipsMs = performance.now() - v0;

    const kinds = (ext: string) => files.filter((f) => f.endsWith(ext)).length;
    console.log(JSON.stringify({ files: FILES, heic: HEIC, raw: RAW, fixturesMs: Math.round(fixturesMs), firstScreen: first.names.length, columns: first.columns, rows: first.rows, probe, watch, bound }));
    console.log(`first screen: ${first.names.length} tiles (${kinds('.heic')} HEIC, ${kinds('.dng')} RAW, ${first.blobs} converted previews, ${first.fallbacks} without preview)`);
    console.log(`lumora: drop → first-screen previews shown: ${ms(lumoraMs)}`);
    console.log(`vipsthumbnail: the same ${files.length} previews at ${size} px: ${ms(vipsMs)}`);
    console.log(`ratio lumora ÷ vipsthumbnail: ${(lumoraMs / vipsMs).toFixed(2)}× (target ≤ 1.5×)`);
    for (const [name, c] of Object.entries(calls)) console.log(`  ${name}: ${c.n} calls, ${ms(c.first - t0)} → ${ms(c.last - t0)} after the drop`);
    console.log(`conversions: peak ${probe.peakInFlight} in flight (limit ${probe.limit}), ${probe.finished} made; grid tiles built: at most ${watch.maxTiles} (bound ${bound})`);
    expect(probe.peakInFlight).toBeLessThanOrEqual(probe.limit);
    expect(watch.maxTiles).toBeLessThanOrEqual(bound);
  } finally {
    await stop();
  }
});
