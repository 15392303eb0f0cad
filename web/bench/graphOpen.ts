// The measuring shared by the graph page benchmarks (a faked skeleton and a
// seeded workspace): our page from the click on "Graph", and the reference
// (3d-force-graph, three.js with the d3-force-3d layout) showing the same
// graph in a blank page of the same browser.
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { expect, type Browser, type Page } from '@playwright/test';
import { WORKER_FRAME_BUDGET_MS, WORKER_MAX_TICKS_PER_FRAME } from '../src/features/graph/physics/workerCore';
import type { BenchSkeleton } from './graphFixture';

// The renderer's load limits and texture sides (GraphCanvas: THUMB_LOADS,
// FULL_LOADS, THUMB_MAX_SIDE; full-size pictures at the texture loader's
// 4,096); not imported, as that module needs a page.
const THUMB_LOADS = 32, FULL_LOADS = 4, THUMB_SIDE = 512, FULL_SIDE = 4096;

export const LONG_TASKS = () => {
  const w = window as unknown as { longTasks: Array<{ start: number; duration: number }> };
  w.longTasks = [];
  new PerformanceObserver((list) => { for (const e of list.getEntries()) w.longTasks.push({ start: e.startTime, duration: e.duration }); }).observe({ type: 'longtask', buffered: true });
};

export interface Ours {
  kind: string; firstFrame: number; settled: number | null; watched: number; longTasks: number; longTaskMs: number;
  /** When every node was shown (the reveal places a batch a drawn frame), and the drawn frames until settled. */
  revealed: number | null; frames: number;
  /** A drawn frame once every node is shown and the layout rests (mean over 5 s), or null when the reveal did not end. */
  restingFrameMs: number | null;
  textures: { peakInFlight: number; fullPeakInFlight: number; loaded: number; fullLoaded: number; pixels: number };
  counters: { frames: number; maxTicks: number; maxMs: number; maxLastStartMs: number; overBudget?: number; ticks?: number; p99Ms?: number } | null | undefined;
}
export interface Reference { firstFrame: number; settled: number | null; watched: number; ticks: number; longTasks: number; longTaskMs: number }

/** Ours as measured, printed at once (the reference comes after it and can take long). */
export const printOurs = (ours: Ours) => console.log(`  ours, before the reference: ${JSON.stringify(ours)}`);

/** Clicks "Graph" on an opened app (LONG_TASKS added before it loaded) and measures until settled or the limit. */
export async function measureOurs(page: Page): Promise<Ours> {
  await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Graph', exact: true }).click();
  await page.getByTestId('graph-canvas').waitFor({ timeout: 120_000 });
  // A layout that has not settled by then is reported as such; the rest is still measured.
  const limit = Number(process.env.GRAPH_SETTLE_LIMIT_MS ?? 240_000);
  // the reveal's end, watched from the page: when the visible nodes last grew
  await page.evaluate(() => {
    const w = window as unknown as { revealedAt?: number };
    let shown = 0;
    const watch = () => {
      const p = window.lumoraGraphProbe;
      const n = p ? p.visibleIds().length : 0;
      if (n > shown) { shown = n; w.revealedAt = performance.now(); }
      // on past settled: on a slow renderer the reveal, a batch a drawn frame, ends later
      if (!p?.steady()) setTimeout(watch, 100);
    };
    watch();
  });
  await page.waitForFunction(() => window.lumoraGraphProbe?.settledAt != null, undefined, { timeout: limit }).catch(() => undefined);
  const ours = await page.evaluate(async () => {
    const p = window.lumoraGraphProbe!;
    const counters = await p.workerCounters();
    const answer = performance.getEntriesByType('resource').filter((e) => e.name.includes('db_get_workspace_graph_skeleton')).map((e) => (e as PerformanceResourceTiming).responseEnd).pop() ?? 0;
    const end = p.settledAt ?? performance.now();
    const tasks = (window as unknown as { longTasks: Array<{ start: number; duration: number }> }).longTasks.filter((t) => t.start >= answer && t.start <= end);
    return {
      kind: p.simulationKind, firstFrame: p.firstFrameAt! - answer, settled: p.settledAt === null ? null : p.settledAt - answer, watched: end - answer,
      revealed: (window as unknown as { revealedAt?: number }).revealedAt === undefined ? null : (window as unknown as { revealedAt: number }).revealedAt - answer, frames: p.frames,
      longTasks: tasks.length, longTaskMs: tasks.reduce((a, t) => a + t.duration, 0), textures: p.textures, counters, restingFrameMs: null as number | null,
    };
  });
  // What one frame of the whole graph costs to draw: after the reveal, the layout at rest.
  const rested = await page.waitForFunction(() => window.lumoraGraphProbe?.steady(), undefined, { timeout: 120_000 }).then(() => true, () => false);
  if (rested) {
    ours.restingFrameMs = await page.evaluate(async () => {
      const p = window.lumoraGraphProbe!;
      const f0 = p.frames, t0 = performance.now();
      await new Promise((r) => setTimeout(r, 5000));
      return (performance.now() - t0) / Math.max(1, p.frames - f0);
    });
  }
  const revealed = await page.evaluate(() => (window as unknown as { revealedAt?: number }).revealedAt ?? null);
  // the first frame came after the answer: the answer's time is firstFrameAt - firstFrame
  const firstAt = await page.evaluate(() => window.lumoraGraphProbe!.firstFrameAt!);
  ours.revealed = rested && revealed !== null ? revealed - (firstAt - ours.firstFrame) : null;
  return ours;
}

/** The reference until its engine stops, or the limit (then `settled` is null). */
export async function measureReference(browser: Browser, skeleton: BenchSkeleton): Promise<Reference> {
  const limit = Number(process.env.GRAPH_REFERENCE_LIMIT_MS ?? 300_000);
  const ref = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await ref.setContent('<div id="g" style="width:1280px;height:800px"></div>');
  // Installed here: an init script does not run for set content, and without the list the
  // engine-stop handler threw and the reference never answered (earlier runs).
  await ref.evaluate(LONG_TASKS);
  await ref.addScriptTag({ content: await readFile(fileURLToPath(new URL('../node_modules/3d-force-graph/dist/3d-force-graph.min.js', import.meta.url)), 'utf8') });
  // The page's own timer cannot fire while one of its frames runs for minutes: a limit from here too.
  const unresponsive = new Promise<Reference>((resolve) => setTimeout(() => resolve({ firstFrame: 0, settled: null, watched: limit + 30_000, ticks: -1, longTasks: -1, longTaskMs: -1 }), limit + 30_000));
  const reference = await Promise.race([unresponsive, ref.evaluate(async ({ data, limit }) => {
    const w = window as unknown as { ForceGraph3D: () => (el: HTMLElement) => Record<string, (...a: unknown[]) => unknown>; longTasks: Array<{ start: number; duration: number }> };
    const graph = { nodes: data.nodes.map((n) => ({ id: n.id })), links: data.edges.map((e) => ({ source: e.fromId, target: e.toId })) };
    return new Promise<Reference>((resolve) => {
      const t0 = performance.now();
      let first = 0, ticks = 0, done = false;
      const finish = (stopped: boolean) => {
        if (done) return;
        done = true;
        const end = performance.now();
        const tasks = w.longTasks.filter((t) => t.start >= t0 && t.start <= end);
        resolve({ firstFrame: first, settled: stopped ? end - t0 : null, watched: end - t0, ticks, longTasks: tasks.length, longTaskMs: tasks.reduce((a, t) => a + t.duration, 0) });
      };
      const g = w.ForceGraph3D()(document.getElementById('g')!);
      g.onEngineTick!(() => { ticks += 1; if (!first) first = performance.now() - t0; });
      g.onEngineStop!(() => finish(true));
      setTimeout(() => finish(false), limit);
      g.graphData!(graph);
    });
  }, { data: skeleton, limit })]);
  await ref.close({ runBeforeUnload: false }).catch(() => undefined);
  return reference;
}

/** Prints both and asserts the frame and texture limits; the times are printed, never asserted. */
export function report(title: string, ours: Ours, reference: Reference, extra: string[] = []): void {
  const f = (v: number) => `${Math.round(v)} ms`;
  const ratio = (a: number | null, b: number) => (a === null || !(b > 0) ? '-' : `${(a / b).toFixed(2)}x`);
  const t = ours.textures;
  const bound = t.loaded * THUMB_SIDE * THUMB_SIDE + t.fullLoaded * FULL_SIDE * FULL_SIDE;
  console.log(`${title}, ${new Date().toISOString().slice(0, 16).replace('T', ' ')}`);
  for (const line of extra) console.log(`  ${line}`);
  console.log(`  ours (${ours.kind}): first frame ${f(ours.firstFrame)}, settled ${ours.settled === null ? `not within ${f(ours.watched)}` : f(ours.settled)}, long tasks ${ours.longTasks} (${f(ours.longTaskMs)}); ${ours.frames} frames drawn to settled (${f(ours.watched / Math.max(1, ours.frames))} a frame); every node shown ${ours.revealed === null ? '-' : f(ours.revealed)}, then ${ours.restingFrameMs === null ? '-' : f(ours.restingFrameMs)} a frame at rest`);
  console.log(`  3d-force-graph: first tick ${f(reference.firstFrame)}, engine stop ${reference.settled === null ? `not within ${f(reference.watched)}` : f(reference.settled)} after ${reference.ticks < 0 ? '? (the page did not answer)' : reference.ticks} ticks, long tasks ${reference.longTasks} (${f(reference.longTaskMs)})`);
  console.log(`  ratios ours / reference: first frame ${ratio(ours.firstFrame, reference.firstFrame)}, settled ${reference.settled === null ? '-' : ratio(ours.settled, reference.settled)}, long-task time ${ratio(ours.longTaskMs, reference.longTaskMs)}`);
  const c = ours.counters;
  console.log(`  worker frames ${c?.frames ?? '-'}, most ticks in one frame ${c?.maxTicks ?? '-'}, longest physics in one frame ${c ? c.maxMs.toFixed(1) : '-'} ms, latest tick start ${c ? c.maxLastStartMs.toFixed(1) : '-'} ms, frames over ${WORKER_FRAME_BUDGET_MS} ms of physics ${c?.overBudget ?? '-'}, 99th percentile ${c?.p99Ms?.toFixed(1) ?? '-'} ms; ${c?.ticks ?? '-'} ticks`);
  console.log(`  textures: thumbnails ${t.loaded} (at most ${t.peakInFlight} in flight), full-size ${t.fullLoaded} (at most ${t.fullPeakInFlight}), ${t.pixels} pixels of at most ${bound}`);
  expect(ours.kind).toBe('worker');
  expect(c!.maxTicks).toBeLessThanOrEqual(WORKER_MAX_TICKS_PER_FRAME);
  // No tick starts after the frame's budget; one tick at this size can be longer than it (printed above).
  expect(c!.maxLastStartMs).toBeLessThan(WORKER_FRAME_BUDGET_MS);
  expect(t.peakInFlight).toBeLessThanOrEqual(THUMB_LOADS);
  expect(t.fullPeakInFlight).toBeLessThanOrEqual(FULL_LOADS);
  expect(t.pixels).toBeLessThanOrEqual(bound);
}
