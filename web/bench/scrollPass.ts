import type { Browser, Locator, Page } from '@playwright/test';
import { join } from 'node:path';
import type { Backend } from '../e2e/backend';
import { ipc } from '../e2e/ipc';

// The wheel passes the grid benchmarks share: a steady wheel, a fling to one
// end and back, the long tasks and frame gaps of each, and the reference page
// of the same files as plain lazy images.

export const pct = (xs: number[], p: number) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))]! : NaN; };
const ms = (v: number) => `${v.toFixed(0)} ms`;

/** A long animation frame as the page saw it: where its time went. */
export interface SlowFrame { t: number; d: number; script: number; layout: number; render: number; blocking: number; top: string }
export interface Frames { longTasks: number[]; gaps: number[]; slow: SlowFrame[] }

/**
 * Sampling for a page, as an init script: long tasks, every animation frame's time and, where the
 * browser has them, long animation frames split into script, forced style and layout inside the
 * script, and rendering, with the costliest script named.
 */
export function frameProbe(): void {
  const w = window as unknown as { frames_: { longTasks: number[]; frames: number[]; slow: SlowFrame[]; sampling: boolean } };
  const p = { longTasks: [] as number[], frames: [] as number[], slow: [] as SlowFrame[], sampling: true };
  w.frames_ = p;
  new PerformanceObserver((l) => { for (const e of l.getEntries()) p.longTasks.push(e.duration); }).observe({ type: 'longtask', buffered: true });
  try {
    new PerformanceObserver((l) => {
      for (const e of l.getEntries() as unknown as Array<{ startTime: number; duration: number; renderStart: number; blockingDuration: number;
        scripts: Array<{ duration: number; forcedStyleAndLayoutDuration: number; invoker: string; sourceFunctionName: string; sourceURL: string; sourceCharPosition: number }> }>) {
        let script = 0; let layout = 0; let top = ''; let topD = 0;
        for (const s of e.scripts) {
          script += s.duration; layout += s.forcedStyleAndLayoutDuration;
          if (s.duration > topD) { topD = s.duration; top = `${s.invoker} ${s.sourceFunctionName}@${s.sourceURL.split('/').pop()}:${s.sourceCharPosition} ${s.duration.toFixed(0)} ms`; }
        }
        const render = e.renderStart > 0 ? e.startTime + e.duration - e.renderStart : 0;
        p.slow.push({ t: e.startTime, d: e.duration, script, layout, render, blocking: e.blockingDuration, top });
      }
    }).observe({ type: 'long-animation-frame', buffered: true });
  } catch { /* not in this browser */ }
  requestAnimationFrame(function tick(t) { p.frames.push(t); if (p.sampling) requestAnimationFrame(tick); });
}

/** Long tasks, frame gaps and long frames of the page since the last call. */
export async function takeFrames(page: Page): Promise<Frames> {
  return page.evaluate(() => {
    const p = (window as unknown as { frames_: { longTasks: number[]; frames: number[]; slow: SlowFrame[] } }).frames_;
    const out = { longTasks: p.longTasks, gaps: p.frames.slice(1).map((t, i) => t - p.frames[i]!), slow: p.slow };
    p.longTasks = []; p.frames = []; p.slow = [];
    return out;
  });
}

export const frameLine = (name: string, f: Frames) =>
  `${name}: long tasks ${f.longTasks.length} (longest ${ms(f.longTasks.length ? Math.max(...f.longTasks) : 0)}, over 50 ms ${f.longTasks.filter((d) => d > 50).length}); frames ${f.gaps.length}, over 16.7 ms ${f.gaps.filter((g) => g > 16.7).length}, p95 ${pct(f.gaps, 0.95).toFixed(1)} ms`;

/** Where the long frames' time went: summed, and the five longest. */
export function slowLine(name: string, f: Frames): string {
  const over = f.slow.filter((s) => s.d > 50);
  const sum = (k: 'script' | 'layout' | 'render') => ms(over.reduce((a, s) => a + s[k], 0));
  const worst = [...over].sort((a, b) => b.d - a.d).slice(0, 5)
    .map((s) => `${ms(s.d)} (script ${ms(s.script)}, forced layout ${ms(s.layout)}, render ${ms(s.render)}; ${s.top || 'no script'})`);
  return `${name}: ${over.length} frames over 50 ms, their script ${sum('script')}, forced style and layout in it ${sum('layout')}, rendering ${sum('render')}\n  ${worst.join('\n  ')}`;
}

/** A steady wheel: one 100-pixel step a frame for `budget` ms. */
export async function wheelSteady(page: Page, budget: number): Promise<number> {
  const started = Date.now();
  let steps = 0;
  while (Date.now() - started < budget) { await page.mouse.wheel(0, 100); steps++; await page.waitForTimeout(16); }
  return steps;
}

/** A steady 5 s wheel from where the page is, its frames; then `scroller` back at the top, settled, for a fling. */
export async function steadyPass(page: Page, scroller: Locator): Promise<Frames> {
  await takeFrames(page);
  await wheelSteady(page, 5000);
  const steady = await takeFrames(page);
  await scroller.evaluate((el) => el.scrollTo({ top: 0 }));
  await page.waitForTimeout(1000);
  await takeFrames(page);
  return steady;
}

/** Wheel steps toward one end of `scroller`, each sized so the end is reached in about `budget` ms; then the end itself. */
export async function wheelTo(page: Page, scroller: Locator, down: boolean, budget: number): Promise<{ steps: number; reached: boolean }> {
  const started = Date.now();
  let steps = 0;
  let reached = false;
  while (Date.now() - started < budget) {
    const { top, max } = await scroller.evaluate((el) => ({ top: el.scrollTop, max: el.scrollHeight - el.clientHeight }));
    const left = down ? max - top : top;
    if (left < 1) { reached = true; break; }
    const per = steps > 0 ? (Date.now() - started) / steps : 40;
    const remaining = Math.max(1, Math.floor((budget - (Date.now() - started)) / per));
    const step = Math.max(400, Math.ceil(left / remaining));
    await page.mouse.wheel(0, down ? step : -step);
    steps++;
    await page.waitForTimeout(16);
  }
  if (!reached) await scroller.evaluate((el, d) => el.scrollTo({ top: d ? el.scrollHeight : 0 }), down);
  return { steps, reached };
}

/** The image addresses of layout descriptors, for the reference page: originals, or thumbnails when they were made. */
export async function pictureUrls(backend: Backend, ids: string[], rootPath: string, thumbsIn: string | null): Promise<Array<{ src: string; w: number; h: number }>> {
  const urls: Array<{ src: string; w: number; h: number }> = [];
  for (let i = 0; i < ids.length; i += 2000) {
    const entities = await ipc<Array<{ id: string; path: string; name: string; width?: number; height?: number }>>(backend, 'db_get_entities_by_ids', { ids: ids.slice(i, i + 2000), projection: ['id', 'path', 'name', 'width', 'height'] });
    for (const e of entities) {
      const src = thumbsIn
        ? `/thumb/${encodeURIComponent(join(thumbsIn, 'lumora-thumbnails', e.id.slice(0, 2), e.id.slice(2, 4), `${e.id}.webp`))}`
        : `/original/${encodeURIComponent(join(rootPath, e.path, e.name))}`;
      urls.push({ src, w: e.width ?? 1, h: e.height ?? 1 });
    }
  }
  return urls;
}

// The reference page: the same files as plain <img loading=lazy> in a flow of fixed-size boxes.
function staticPage(urls: Array<{ src: string; w: number; h: number }>): string {
  const head = `<!doctype html><meta charset=utf-8><style>body{margin:0;display:flex;flex-wrap:wrap;gap:8px;padding:8px}img{object-fit:cover;background:#ddd}</style>
<script>window.firstPicture=0;document.addEventListener('load',function(e){if(e.target.tagName==='IMG'&&!window.firstPicture)window.firstPicture=performance.now();},true);</script>`;
  return head + urls.map((u) => `<img loading=lazy width=200 height=${Math.round((200 * u.h) / Math.max(1, u.w))} src="${u.src}">`).join('');
}

/** The reference page from the same server: navigation → first picture, a steady wheel, and a fling down and back. */
export async function staticReference(browser: Browser, backend: Backend, urls: Array<{ src: string; w: number; h: number }>, flingMs: number) {
  const still = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await still.addInitScript(frameProbe);
  await still.request.get(`${backend.baseURL}/?token=${backend.token}`, { maxRedirects: 0 });
  await still.route(`${backend.baseURL}/bench-static.html`, (r) => r.fulfill({ status: 200, contentType: 'text/html', body: staticPage(urls) }));
  let failed = 0;
  still.on('requestfailed', () => failed++);
  still.on('response', (r) => { if (r.status() >= 400) failed++; });
  await still.goto(`${backend.baseURL}/bench-static.html`, { waitUntil: 'commit' });
  await still.waitForFunction(() => (window as unknown as { firstPicture: number }).firstPicture > 0, undefined, { timeout: 120_000, polling: 16 });
  const first = await still.evaluate(() => (window as unknown as { firstPicture: number }).firstPicture);
  await still.waitForTimeout(2000);
  await still.mouse.move(640, 420);
  const root = still.locator('html');
  const steady = await steadyPass(still, root);
  await wheelTo(still, root, true, flingMs);
  await wheelTo(still, root, false, flingMs);
  const fling = await takeFrames(still);
  await still.close();
  return { first, steady, fling, failed };
}
