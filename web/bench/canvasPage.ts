// The canvas benchmarks' page: opening a canvas in the interface, and the page's animation frames
// and long tasks (`sampler` runs as an init script; `framesSince` is evaluated in the page).
import type { Page } from '@playwright/test';
import type { Backend } from '../e2e/backend';
import { serveLocalBuild } from '../e2e/localBuild';

/** Loads the interface (from LUMORA_WEB_DIST when set) and opens the canvas, past its loading. */
export async function openCanvas(page: Page, backend: Backend, canvasId: string): Promise<void> {
  await serveLocalBuild(page, backend);
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  // a redirected load is not routed to the local build: load it once more
  if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
  await page.getByTestId('app-shell').waitFor({ timeout: 120_000 });
  await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvasId}`);
  await page.getByTestId('canvas-editor').waitFor({ timeout: 60_000 });
  await page.getByRole('status').filter({ hasText: 'Loading canvas' }).waitFor({ state: 'detached', timeout: 120_000 });
}

export type Probe = { frames: number[]; longtasks: Array<[number, number]>; loaf: Array<[number, number, string]> };

/** Every animation frame's time and every long task, from the page's start; long animation frames with the scripts they ran. */
export function sampler() {
  const w = window as unknown as Probe;
  w.frames = [];
  w.longtasks = [];
  w.loaf = [];
  new PerformanceObserver((list) => { for (const e of list.getEntries()) w.longtasks.push([e.startTime, e.duration]); }).observe({ type: 'longtask', buffered: true });
  type Script = { invoker: string; sourceFunctionName: string; sourceURL: string; duration: number; forcedStyleAndLayoutDuration: number };
  type Loaf = PerformanceEntry & { scripts: Script[]; blockingDuration: number; renderStart: number; styleAndLayoutStart: number };
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries() as Loaf[]) {
        const scripts = e.scripts.filter((x) => x.duration >= 5).map((x) => `${x.invoker || '?'}${x.sourceFunctionName ? ` ${x.sourceFunctionName}` : ''} ${x.sourceURL.split('/').pop()} ${x.duration.toFixed(0)} ms (layout ${x.forcedStyleAndLayoutDuration.toFixed(0)})`);
        const render = e.renderStart > 0 ? ` render ${(e.startTime + e.duration - e.renderStart).toFixed(0)} ms (style and layout ${(e.startTime + e.duration - e.styleAndLayoutStart).toFixed(0)})` : '';
        w.loaf.push([e.startTime, e.duration, `${scripts.join('; ') || 'no script'};${render}`]);
      }
    }).observe({ type: 'long-animation-frame', buffered: true });
  } catch { /* not offered */ }
  const tick = (t: number) => { w.frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
}

/** From `from` (performance.now()) to now: frame interval p50 / p95, long tasks and their starts (ms after `from`) and lengths. */
export function framesSince(from: number) {
  const w = window as unknown as Probe;
  const to = performance.now();
  const fr = w.frames.filter((t) => t >= from && t <= to);
  const gaps = fr.slice(1).map((t, i) => t - fr[i]!).sort((a, b) => a - b);
  const q = (p: number) => (gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))]! : NaN);
  const long = w.longtasks.filter(([s]) => s >= from && s <= to);
  // what each long animation frame ran
  const frames = (w.loaf ?? []).filter(([s, d]) => s + d >= from && s <= to && d >= 50).map(([s, d, what]) => `${(s - from).toFixed(0)}+${d.toFixed(0)}: ${what}`);
  return { ms: to - from, frames: fr.length, p50: q(0.5), p95: q(0.95), long: long.length, longMs: long.reduce((a, [, d]) => a + d, 0), at: long.map(([t, d]) => `${(t - from).toFixed(0)}+${d.toFixed(0)}`), loaf: frames };
}
