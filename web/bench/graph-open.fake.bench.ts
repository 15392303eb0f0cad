// The graph page with 5,000 nodes and 20,000 edges from a `page.route` fake of
// the skeleton command, beside the reference showing the same graph in the
// same browser (graphOpen.ts: what is measured and asserted). The seeded
// workspace: graph-open.bench.ts.
// Run: LUMORA_BIN=... LUMORA_WEB_DIST=$PWD/dist npx playwright test -c bench graph-open.fake
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from '@playwright/test';
import { start } from '../e2e/backend';
import { rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { openApp } from '../e2e/localBuild';
import { benchSkeleton } from './graphFixture';
import { LONG_TASKS, measureOurs, measureReference, printOurs, report } from './graphOpen';
import { perfOf, profiled, traced } from './trace';

test('graph page against 3d-force-graph, 5,000 nodes and 20,000 edges from a fake skeleton', async ({ browser }) => {
  test.setTimeout(900_000);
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
    // PROFILE=graph: a JavaScript CPU profile of the page from the click to settled; TRACE=graph a
    // browser trace of it; PERF=graph `perf` of the GPU process over it
    let ours!: Awaited<ReturnType<typeof measureOurs>>;
    const run = async () => { ours = await measureOurs(page); };
    await traced(browser, page, 'graph', join(tmpdir(), 'graph-trace.json'), () => profiled(page, 'graph', () => (process.env.PERF === 'graph' ? perfOf(page, 'graph', run) : run())));
    await page.close();
    printOurs(ours);
    report('graph open (fake skeleton, 5000 nodes / 20000 edges)', ours, await measureReference(browser, skeleton));
  } finally {
    await stop();
  }
});
