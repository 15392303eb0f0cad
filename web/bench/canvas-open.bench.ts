import { test } from '@playwright/test';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { serveLocalBuild } from '../e2e/localBuild';
import { traced } from './trace';

// A canvas of ITEMS image elements (default 1000, one per seeded image) on a
// seeded workspace:
//  - raw db_get_entities_by_ids for the same ids from Node, same run;
//  - route → editor ready (the loading overlay gone);
//  - the most thumbnail and original-file requests in flight at once (a
//    batched request of many thumbnails counts once);
//  - the same thumbnails from Node, 8 single requests at a time (the
//    reference) and through the batched route;
//  - frames drawn and WebGL draw calls during 2 s of idle after ready (should be 0);
//  - live textures and their level-0 pixels once ready;
//  - a 2 s pointer drag panning the view over all images: frames drawn and
//    the animation-frame interval p50/p95;
//  - one edit → "Saved" (autosave).
// With PROFILE=1, the page's main thread is sampled from the route to the
// last thumbnail and over the pan, and the functions taking most of it are
// printed (self time; the sampling itself slows the page a little).
// With TRACE=open or TRACE=pan, a browser trace of that phase is summed by
// event name for the page's main thread and the GPU process's main thread
// (top-level events, and those inside the costliest kind).
// Run: ITEMS=1000 LUMORA_BIN=... npx playwright test -c bench canvas-open
const ITEMS = Number(process.env.ITEMS ?? 1000);
const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
// "c" heads a 3-digit integer key, so keys of one length sort by number
const orderKey = (i: number) => 'c' + DIGITS[Math.floor(i / 3844) % 62] + DIGITS[Math.floor(i / 62) % 62] + DIGITS[i % 62];

test('canvas of many images to ready', async ({ browser }) => {
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: ITEMS, canvases: 1, name: 'CanvasBench' });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await ipc<Array<{ id: string }>>(backend, 'db_get_many_image', {});
    const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    const ids = images.map((r) => r.id);
    let raw = NaN;
    try {
      const t0 = performance.now();
      await ipc(backend, 'db_get_entities_by_ids', { ids, projection: null, omit: null });
      raw = performance.now() - t0;
    } catch (error) {
      console.log(`db_get_entities_by_ids: ${(error as Error).message.slice(0, 80)}`);
    }
    await ipc(backend, 'db_close_workspace', {});
    const cols = Math.ceil(Math.sqrt(ids.length));
    const doc = {
      version: 7, viewport: { x: 0, y: 0, zoom: 1 }, showGrid: true,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }],
      elements: ids.map((id, i) => ({
        id: `e${i}`, type: 'image', imageEntityId: id, layerId: 'default', x: (i % cols) * 220, y: -Math.floor(i / cols) * 220,
        width: 200, height: 150, rotation: 0, index: orderKey(i), locked: false, opacity: 1,
      })),
    };
    await writeFile(join(seeded.rootPath, canvases[0]!.name), JSON.stringify(doc));

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await serveLocalBuild(page, backend);
    await page.addInitScript(() => {
      const w = window as unknown as { draws: number; textures: Map<WebGLTexture, number>; frames: Array<[number, number]> };
      w.draws = 0;
      performance.setResourceTimingBufferSize(100_000);
      w.textures = new Map();
      w.frames = [];
      const proto = WebGL2RenderingContext.prototype as unknown as Record<string, (...a: unknown[]) => unknown>;
      const wrap = (name: string, before: (self: WebGL2RenderingContext, a: unknown[]) => void) => {
        const orig = proto[name]!;
        proto[name] = function (this: WebGL2RenderingContext, ...a: unknown[]) { before(this, a); return orig.apply(this, a); };
      };
      for (const name of ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced']) wrap(name, () => { w.draws += 1; });
      // level-0 size of each live 2D texture, by the texture bound at upload
      const bound = new WeakMap<WebGL2RenderingContext, WebGLTexture | null>();
      wrap('bindTexture', (gl, a) => { if (a[0] === gl.TEXTURE_2D) bound.set(gl, a[1] as WebGLTexture | null); });
      wrap('deleteTexture', (_gl, a) => { w.textures.delete(a[0] as WebGLTexture); });
      wrap('texStorage2D', (gl, a) => { const t = bound.get(gl); if (t && a[0] === gl.TEXTURE_2D) w.textures.set(t, (a[3] as number) * (a[4] as number)); });
      wrap('texImage2D', (gl, a) => {
        const t = bound.get(gl);
        if (!t || a[0] !== gl.TEXTURE_2D || a[1] !== 0) return;
        if (typeof a[3] === 'number' && typeof a[4] === 'number' && a.length >= 8) w.textures.set(t, a[3] * a[4]);
        else { const src = a[5] as { width?: number; height?: number; displayWidth?: number; displayHeight?: number }; w.textures.set(t, (src.width ?? src.displayWidth ?? 0) * (src.height ?? src.displayHeight ?? 0)); }
      });
      // every animation frame: its time and the draw calls so far
      const tick = (t: number) => { w.frames.push([t, w.draws]); requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    type Probe = { draws: number; textures: Map<WebGLTexture, number>; frames: Array<[number, number]> };
    /** Frames drawn (a frame with draw calls) and the frame intervals since `from` (ms on the page clock). */
    const framesSince = (from: number) => page.evaluate((f) => {
      const fr = (window as unknown as Probe).frames.filter((x) => x[0] >= f);
      let drawn = 0;
      const gaps: number[] = [];
      for (let i = 1; i < fr.length; i++) { if (fr[i]![1] > fr[i - 1]![1]) drawn++; gaps.push(fr[i]![0] - fr[i - 1]![0]); }
      gaps.sort((a, b) => a - b);
      const q = (p: number) => (gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))]! : NaN);
      return { drawn, ticks: fr.length, p50: q(0.5), p95: q(0.95) };
    }, from);
    const pageNow = () => page.evaluate(() => performance.now());
    const inFlight = { thumb: 0, full: 0, peakThumb: 0, peakFull: 0 };
    // A batched request ("/thumbs?d=<folder>&f=<file>...") counts as one request of many thumbnails.
    const batchFiles = (url: string): string[] | null => {
      const u = new URL(url);
      if (u.pathname !== '/thumbs') return null;
      const d = u.searchParams.get('d') ?? '';
      return u.searchParams.getAll('f').map((f) => `${u.origin}/thumb/${encodeURIComponent(`${d}/${f}`)}`);
    };
    const kind = (url: string) => (batchFiles(url) || (url.includes('/thumb/') && url.includes('lumora-thumbnails')) ? 'thumb' : url.includes('/original/') ? 'full' : null);
    const thumbUrls: string[] = [];
    let batchRequests = 0;

    page.on('request', (r) => { const k = kind(r.url()); if (!k) return; inFlight[k] += 1; if (k === 'thumb') inFlight.peakThumb = Math.max(inFlight.peakThumb, inFlight.thumb); else inFlight.peakFull = Math.max(inFlight.peakFull, inFlight.full); });
    let thumbsDone = 0;
    const thumbsIn = new Set<string>();
    let filesIn = 0;
    // when each thumbnail request started and ended (ms since the route change)
    const thumbStarts: number[] = [];
    const thumbEnds: number[] = [];
    page.on('request', (r) => {
      if (kind(r.url()) !== 'thumb') return;
      const files = batchFiles(r.url());
      if (files) batchRequests += 1;
      for (const u of files ?? [r.url()]) { thumbUrls.push(u); thumbStarts.push(Date.now()); }
    });
    const done = (r: { url: () => string }) => {
      const k = kind(r.url());
      if (k) inFlight[k] -= 1;
      if (k !== 'thumb') return;
      const files = batchFiles(r.url()) ?? [r.url()];
      // A thumbnail asked for twice is in once.
      for (const f of files) { filesIn += 1; if (!thumbsIn.has(f)) { thumbsIn.add(f); thumbEnds.push(Date.now()); } }
      thumbsDone = thumbsIn.size;
    };
    page.on('requestfinished', done);
    page.on('requestfailed', done);
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    // the token's redirect is not routed: load the local build once the cookie is set
    if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
    await page.getByTestId('app-shell').waitFor({ timeout: 120_000 });
    const cdp = process.env.PROFILE ? await page.context().newCDPSession(page) : null;
    type Node = { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; hitCount?: number };
    const profile = async (what: string, phase: () => Promise<void>) => {
      if (!cdp) return phase();
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 500 });
      await cdp.send('Profiler.start');
      await phase();
      const { profile: prof } = (await cdp.send('Profiler.stop')) as unknown as { profile: { nodes: Node[]; samples: number[]; startTime: number; endTime: number } };
      const self = new Map<string, number>();
      const byId = new Map(prof.nodes.map((n) => [n.id, n]));
      for (const id of prof.samples) {
        const n = byId.get(id)!;
        const f = n.callFrame;
        const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').at(-1) ?? ''}:${f.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + 1);
      }
      const total = prof.samples.length;
      const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 14);
      console.log(`profile ${what}: ${((prof.endTime - prof.startTime) / 1000).toFixed(0)} ms, ${total} samples`);
      for (const [k, v] of top) console.log(`  ${((100 * v) / total).toFixed(1)}%  ${k}`);
    };
    const trace = (phase: string, run: () => Promise<void>) => traced(browser, page, phase, join(seeded.rootPath, '..', `${phase}-trace.json`), run);
    // The start page's own pictures (the folder grid behind it) are not the canvas's loads.
    const routeAt = await pageNow();
    inFlight.peakThumb = inFlight.thumb;
    inFlight.peakFull = inFlight.full;
    const t0 = Date.now();
    let ready = 0;
    let allThumbs = 0;
    let thumbsAtReady = 0;
    let opened = { peakThumb: 0, peakFull: 0, filesIn: 0 };
    let openedAt = Infinity;
    await trace('open', () => profile('route → every thumbnail in', async () => {
    await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvases[0]!.id}`);
    await page.getByTestId('canvas-editor').waitFor({ timeout: 60_000 });
    await page.getByRole('status').filter({ hasText: 'Loading canvas' }).waitFor({ state: 'detached', timeout: 120_000 });
    ready = Date.now() - t0;
    thumbsAtReady = thumbsDone;
    // Every image's thumbnail in (ready may come first: it waits at most 5 s for them).
    while (thumbsDone < ids.length && Date.now() - t0 < 600_000) await page.waitForTimeout(100);
    allThumbs = Date.now() - t0;
    // The canvas's own loads end here: the reference fetches below go 8 at a time from the page.
    opened = { peakThumb: inFlight.peakThumb, peakFull: inFlight.peakFull, filesIn };
    openedAt = await pageNow();
    }));
    await page.waitForTimeout(1500);
    const before = await page.evaluate(() => (window as unknown as { draws: number }).draws);
    const idleFrom = await pageNow();
    await page.waitForTimeout(2000);
    const idle = (await page.evaluate(() => (window as unknown as { draws: number }).draws)) - before;
    const idleFrames = await framesSince(idleFrom);
    // SHOTS=<dir>: the canvas as it stands once ready and idle, light.
    if (process.env.SHOTS) { await page.emulateMedia({ colorScheme: 'light' }); await page.waitForTimeout(500); await page.screenshot({ path: join(process.env.SHOTS, 'perf-canvas-ready-light-1280.png') }); }
    const textures = await page.evaluate(() => { const m = (window as unknown as Probe).textures; let px = 0; let max = 0; for (const v of m.values()) { px += v; max = Math.max(max, v); } return { count: m.size, px, max }; });
    const surface = page.getByRole('application');
    // pan: press on the empty margin beside the fitted content and drag for 2 s
    const box = (await surface.boundingBox())!;
    const sx = box.x + 12;
    const sy = box.y + box.height / 2;
    await page.mouse.move(sx, sy);
    await page.mouse.down();
    const dragFrom = await pageNow();
    await trace('pan', () => profile('pan drag', async () => {
      const dragStart = Date.now();
      for (let i = 1; Date.now() - dragStart < 2000; i++) await page.mouse.move(sx + 300 * Math.sin(i / 15), sy + 150 * Math.cos(i / 15));
    }));
    await page.mouse.up();
    const drag = await framesSince(dragFrom);
    await surface.focus();
    await page.keyboard.press('r');
    const t1 = Date.now();
    await page.mouse.click(640, 400);
    await page.getByText('Saved', { exact: true }).waitFor({ timeout: 30_000 });
    const save = Date.now() - t1;
    // The same thumbnails straight from the back end, 8 at a time, without a page.
    const queue = [...new Set(thumbUrls)];
    const thumbRequests = thumbsDone;
    const tr = performance.now();
    await Promise.all(Array.from({ length: 8 }, async () => {
      for (let u = queue.pop(); u; u = queue.pop()) await (await fetch(u, { headers: { 'X-Lumora-Token': backend.token } })).arrayBuffer();
    }));
    const rawThumbs = performance.now() - tr;
    // And through the batched route, 4 requests of up to 64 at a time, as the page asks.
    const byFolder = new Map<string, string[]>();
    for (const u of new Set(thumbUrls)) {
      const path = decodeURIComponent(new URL(u).pathname.slice('/thumb/'.length));
      const at = path.lastIndexOf('/lumora-thumbnails/') + '/lumora-thumbnails'.length;
      byFolder.set(path.slice(0, at), [...(byFolder.get(path.slice(0, at)) ?? []), path.slice(at + 1)]);
    }
    const batches: string[] = [];
    for (const [d, files] of byFolder) for (let i = 0; i < files.length; i += 64) batches.push(`${backend.baseURL}/thumbs?d=${encodeURIComponent(d)}${files.slice(i, i + 64).map((f) => '&f=' + encodeURIComponent(f)).join('')}`);
    const tb = performance.now();
    await Promise.all(Array.from({ length: 4 }, async () => {
      for (let u = batches.pop(); u; u = batches.pop()) await (await fetch(u, { headers: { 'X-Lumora-Token': backend.token } })).arrayBuffer();
    }));
    const rawBatched = performance.now() - tb;
    // The same from the idle page itself: the fetches alone, then each decoded as the canvas does.
    const inPage = await page.evaluate(async (urls) => {
      urls = urls.map((u) => new URL(u).pathname + new URL(u).search);
      const run = async (decode: boolean) => {
        const q = [...urls];
        const t = performance.now();
        await Promise.all(Array.from({ length: 8 }, async () => {
          for (let u = q.pop(); u; u = q.pop()) {
            const b = await (await fetch(u, { credentials: 'include', cache: 'no-store' })).blob();
            if (decode) (await createImageBitmap(b, { imageOrientation: 'flipY' })).close();
          }
        }));
        return performance.now() - t;
      };
      return { fetchOnly: await run(false), decoded: await run(true) };
    }, [...new Set(thumbUrls)]);
    // The browser's own view of the same requests: Playwright's events arrive after the page has
    // moved on, so a request counted as still in flight there may have ended in the page.
    const overlap = await page.evaluate(([from, to]) => {
      const most = (batched: boolean) => {
        const marks: Array<[number, number]> = [];
        for (const e of performance.getEntriesByType('resource') as PerformanceResourceTiming[]) {
          const path = new URL(e.name).pathname;
          if (e.startTime < from! || e.startTime > to! || (batched ? path !== '/thumbs' : !path.startsWith('/thumb/'))) continue;
          marks.push([e.startTime, 1], [e.responseEnd, -1]);
        }
        marks.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
        let now = 0; let top = 0;
        for (const [, d] of marks) { now += d; top = Math.max(top, now); }
        return top;
      };
      return `batched ${most(true)}, single ${most(false)}`;
    }, [routeAt, openedAt]);
    console.log(`images: ${ids.length}`);
    console.log(`raw db_get_entities_by_ids (${ids.length} ids): ${raw.toFixed(0)} ms`);
    console.log(`route → ready: ${ready} ms (${thumbsAtReady} thumbnails in by then)`);
    if (thumbStarts.length) {
      const first = thumbStarts[0]! - t0;
      const at = (s: number) => thumbEnds.filter((t) => t - t0 <= first + s * 1000).length;
      console.log(`route → first thumbnail request: ${first} ms; thumbnails in 1, 2, 3, 4 s after it: ${at(1)}, ${at(2)}, ${at(3)}, ${at(4)}`);
    }
    console.log(`route → every thumbnail in: ${allThumbs} ms (${thumbRequests} distinct thumbnails in, ${opened.filesIn} in all)`);
    console.log(`raw thumbnail fetches from Node, 8 at a time (${new Set(thumbUrls).size}): ${rawThumbs.toFixed(0)} ms; ready ÷ that: ${(ready / rawThumbs).toFixed(2)}×, every thumbnail in ÷ that: ${(allThumbs / rawThumbs).toFixed(2)}×`);
    console.log(`the same from Node through the batched route, 4 requests at a time: ${rawBatched.toFixed(0)} ms; the page's batched requests: ${batchRequests}`);
    console.log(`the same from the idle page, 8 at a time: fetched ${inPage.fetchOnly.toFixed(0)} ms, fetched and decoded ${inPage.decoded.toFixed(0)} ms`);
    console.log(`most loads at once from the route to the last thumbnail (Playwright's request events): thumbnails ${opened.peakThumb}, originals ${opened.peakFull}`);
    console.log(`thumbnail requests at once from the route to the last thumbnail, by the page's own resource timing (fetch called → last byte): ${overlap}`);
    console.log(`idle 2 s: frames drawn ${idleFrames.drawn} of ${idleFrames.ticks} animation frames, WebGL draw calls ${idle}`);
    console.log(`textures: ${textures.count} live, ${(textures.px / 1e6).toFixed(1)} Mpx in all, largest ${textures.max} px`);
    console.log(`pan drag 2 s: frames drawn ${drag.drawn} of ${drag.ticks}, frame interval p50 ${drag.p50.toFixed(1)} ms, p95 ${drag.p95.toFixed(1)} ms`);
    console.log(`edit → Saved: ${save} ms`);
    await page.close();
  } finally {
    await stop();
  }
});
