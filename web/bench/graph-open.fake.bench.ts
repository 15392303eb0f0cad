// The graph page with 5,000 nodes and 20,000 edges from a `page.route` fake of
// the skeleton command, beside the reference (3d-force-graph, three.js with
// the d3-force-3d layout) showing the same graph in the same browser:
//  - first frame after the answer, time to settled;
//  - main-thread long tasks from the answer to settled;
//  - the worker's own counters: most ticks and longest physics time in one frame;
//  - texture loads at once and total pixels (thumbnails answer 404 here).
// The frame limits and the texture limits are asserted; the times are printed.
// Run: LUMORA_BIN=... LUMORA_WEB_DIST=$PWD/dist npx playwright test -c bench graph-open
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { expect, test } from '@playwright/test';
import { WORKER_FRAME_BUDGET_MS, WORKER_MAX_TICKS_PER_FRAME } from '../src/features/graph/physics/workerCore';

// The renderer's load limits (GraphCanvas: THUMB_LOADS, FULL_LOADS); not imported, as that module needs a page.
const THUMB_LOADS = 32, FULL_LOADS = 4;
import { start } from '../e2e/backend';
import { rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { openApp } from '../e2e/localBuild';
import { benchSkeleton } from './graphFixture';

const LONG_TASKS = () => {
  const w = window as unknown as { longTasks: Array<{ start: number; duration: number }> };
  w.longTasks = [];
  new PerformanceObserver((list) => { for (const e of list.getEntries()) w.longTasks.push({ start: e.startTime, duration: e.duration }); }).observe({ type: 'longtask', buffered: true });
};

test('graph page against 3d-force-graph, 5,000 nodes and 20,000 edges', async ({ browser }) => {
  test.setTimeout(600_000);
  const skeleton = benchSkeleton(5000, 20000);
  const body = JSON.stringify(skeleton);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: 2, name: 'GraphBench' });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(LONG_TASKS);
    await page.route('**/ipc/db_get_workspace_graph_skeleton', (route) => route.fulfill({ status: 200, contentType: 'application/json', body }));
    await rememberWorkspace(page, seeded);
    await openApp(page, backend);
    await page.evaluate(() => { (window as unknown as { navAt: number }).navAt = performance.now(); });
    await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Graph', exact: true }).click();
    await page.getByTestId('graph-canvas').waitFor({ timeout: 120_000 });
    // A layout that has not settled by then is reported as such; the rest is still measured.
    const SETTLE_LIMIT_MS = Number(process.env.GRAPH_SETTLE_LIMIT_MS ?? 240_000);
    await page.waitForFunction(() => window.lumoraGraphProbe?.settledAt != null, undefined, { timeout: SETTLE_LIMIT_MS }).catch(() => undefined);
    const ours = await page.evaluate(async () => {
      const p = window.lumoraGraphProbe!;
      const counters = await p.workerCounters();
      const answer = performance.getEntriesByType('resource').filter((e) => e.name.includes('db_get_workspace_graph_skeleton')).map((e) => (e as PerformanceResourceTiming).responseEnd).pop() ?? 0;
      const end = p.settledAt ?? performance.now();
      const tasks = (window as unknown as { longTasks: Array<{ start: number; duration: number }> }).longTasks.filter((t) => t.start >= answer && t.start <= end);
      return {
        kind: p.simulationKind, firstFrame: p.firstFrameAt! - answer, settled: p.settledAt === null ? null : p.settledAt - answer, watched: end - answer,
        longTasks: tasks.length, longTaskMs: tasks.reduce((a, t) => a + t.duration, 0), textures: p.textures, counters,
      };
    });
    await page.close();
    console.log(`  ours, before the reference: ${JSON.stringify(ours)}`);

    // The reference in a blank page of the same browser.
    const ref = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await ref.addInitScript(LONG_TASKS);
    await ref.setContent('<div id="g" style="width:1280px;height:800px"></div>');
    await ref.addScriptTag({ content: await readFile(fileURLToPath(new URL('../node_modules/3d-force-graph/dist/3d-force-graph.min.js', import.meta.url)), 'utf8') });
    const reference = await ref.evaluate(async (data) => {
      const w = window as unknown as { ForceGraph3D: () => (el: HTMLElement) => Record<string, (...a: unknown[]) => unknown>; longTasks: Array<{ start: number; duration: number }> };
      const graph = { nodes: data.nodes.map((n) => ({ id: n.id })), links: data.edges.map((e) => ({ source: e.fromId, target: e.toId })) };
      return new Promise<{ firstFrame: number; settled: number; longTasks: number; longTaskMs: number }>((resolve) => {
        const t0 = performance.now();
        let first = 0;
        const g = w.ForceGraph3D()(document.getElementById('g')!);
        g.onEngineTick!(() => { if (!first) first = performance.now() - t0; });
        g.onEngineStop!(() => {
          const end = performance.now();
          const tasks = w.longTasks.filter((t) => t.start >= t0 && t.start <= end);
          resolve({ firstFrame: first, settled: end - t0, longTasks: tasks.length, longTaskMs: tasks.reduce((a, t) => a + t.duration, 0) });
        });
        g.graphData!(graph);
      });
    }, skeleton);
    await ref.close();

    const f = (v: number) => `${Math.round(v)} ms`;
    console.log(`graph open (fake skeleton, 5000 nodes / 20000 edges), ${new Date().toISOString().slice(0, 10)}`);
    console.log(`  ours (${ours.kind}): first frame ${f(ours.firstFrame)}, settled ${ours.settled === null ? `not within ${f(ours.watched)}` : f(ours.settled)}, long tasks ${ours.longTasks} (${f(ours.longTaskMs)}); textures peak in flight ${ours.textures.peakInFlight}, pixels ${ours.textures.pixels}`);
    console.log(`  3d-force-graph: first tick ${f(reference.firstFrame)}, engine stop ${f(reference.settled)}, long tasks ${reference.longTasks} (${f(reference.longTaskMs)})`);
    console.log(`  worker frames ${ours.counters?.frames ?? '-'}, most ticks in one frame ${ours.counters?.maxTicks ?? '-'}, longest physics in one frame ${ours.counters ? ours.counters.maxMs.toFixed(1) : '-'} ms, latest tick start ${ours.counters ? ours.counters.maxLastStartMs.toFixed(1) : '-'} ms; ratios: first frame ${(ours.firstFrame / reference.firstFrame).toFixed(2)}x, settled ${ours.settled === null ? '-' : `${(ours.settled / reference.settled).toFixed(2)}x`}`);
    expect(ours.kind).toBe('worker');
    expect(ours.counters!.maxTicks).toBeLessThanOrEqual(WORKER_MAX_TICKS_PER_FRAME);
    // No tick starts after the frame's budget; one tick at this size can be longer than it (printed above).
    expect(ours.counters!.maxLastStartMs).toBeLessThan(WORKER_FRAME_BUDGET_MS);
    expect(ours.textures.peakInFlight).toBeLessThanOrEqual(THUMB_LOADS);
    expect(ours.textures.fullPeakInFlight).toBeLessThanOrEqual(FULL_LOADS);
  } finally {
    await stop();
  }
});
