import type { Browser, Page } from '@playwright/test';
import { readFile } from 'node:fs/promises';

type Ev = { name: string; ph: string; pid: number; tid: number; ts: number; dur?: number; args?: { name?: string } };

/**
 * With TRACE=<phase>, traces that phase of the page into `path` and prints, for the page's main
 * thread and the GPU process's, the top-level events summed by name and, one level down, what the
 * costliest kind is made of. Without it the phase just runs.
 */
export async function traced(browser: Browser, page: Page, phase: string, path: string, run: () => Promise<void>): Promise<void> {
  if (process.env.TRACE !== phase) return run();
  await browser.startTracing(page, { path, categories: ['toplevel', 'devtools.timeline', 'gpu'] });
  await run();
  await browser.stopTracing();
  const events = (JSON.parse(await readFile(path, 'utf8')) as { traceEvents: Ev[] }).traceEvents;
  const threads = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args?.name ?? '']));
  for (const wanted of ['CrRendererMain', 'CrGpuMain']) {
    const mine = events.filter((e) => e.ph === 'X' && e.dur !== undefined && threads.get(`${e.pid}:${e.tid}`) === wanted).sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    // top level: not inside an earlier event of the same thread
    const sums = new Map<string, number>();
    const tops: number[] = [];
    let end = -1;
    mine.forEach((e, i) => { if (e.ts < end) return; end = e.ts + e.dur!; tops.push(i); sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur!); });
    const [head] = [...sums.entries()].sort((a, b) => b[1] - a[1]);
    const inner = new Map<string, number>();
    for (const i of head ? tops.filter((t) => mine[t]!.name === head[0]) : []) {
      const t = mine[i]!;
      let iend = -1;
      for (let j = i + 1; j < mine.length && mine[j]!.ts < t.ts + t.dur!; j++) {
        const e = mine[j]!;
        if (e.ts < iend) continue;
        iend = e.ts + e.dur!;
        inner.set(e.name, (inner.get(e.name) ?? 0) + e.dur!);
      }
    }
    const fmt = (m: Map<string, number>) => [...m.entries()].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([n, d]) => `${n} ${(d / 1000).toFixed(0)} ms`).join(', ');
    console.log(`trace ${phase} ${wanted}: ${fmt(sums)}`);
    if (head) console.log(`  inside ${head[0]}: ${fmt(inner)}`);
  }
}
