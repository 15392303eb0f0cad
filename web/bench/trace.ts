import type { Browser, Page } from '@playwright/test';
import { spawn, spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

type Ev = { name: string; ph: string; pid: number; tid: number; ts: number; dur?: number; args?: { name?: string; data?: { functionName?: string } } };

/**
 * With TRACE=<phase>, traces that phase of the page into `path` and prints, for the page's main
 * thread and the GPU process's, the top-level events summed by name and, one level down, what the
 * costliest kind is made of. Without it the phase just runs.
 */
export async function traced(browser: Browser, page: Page, phase: string, path: string, run: () => Promise<void>): Promise<void> {
  if (process.env.TRACE !== phase) return run();
  await browser.startTracing(page, { path, categories: ['toplevel', 'devtools.timeline', 'gpu', 'blink.user_timing'] });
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
    // the GPU thread's work by name at every depth (each name counted once per stack)
    if (wanted === 'CrGpuMain') {
      const all = new Map<string, number>();
      const stack: Array<{ end: number; name: string }> = [];
      for (const e of mine) {
        while (stack.length && e.ts >= stack[stack.length - 1]!.end) stack.pop();
        if (!stack.some((x) => x.name === e.name)) all.set(e.name, (all.get(e.name) ?? 0) + e.dur!);
        stack.push({ end: e.ts + e.dur!, name: e.name });
      }
      console.log(`  ${wanted} at any depth: ${[...all.entries()].sort((a, b) => b[1] - a[1]).slice(0, 24).map(([n, d]) => `${n} ${(d / 1000).toFixed(0)} ms`).join(', ')}`);
    }
    // the main thread's long tasks one by one: what each is made of, two levels down
    if (wanted !== 'CrRendererMain') continue;
    // TRACE_TASK_MS lowers the bar (default 50 ms: the long tasks).
    for (const i of tops.filter((t) => mine[t]!.dur! >= Number(process.env.TRACE_TASK_MS ?? 50) * 1000).slice(0, 8)) {
      const t = mine[i]!;
      const parts = new Map<string, number>();
      const depth: number[] = [];
      for (let j = i + 1; j < mine.length && mine[j]!.ts < t.ts + t.dur!; j++) {
        const e = mine[j]!;
        while (depth.length && e.ts >= depth[depth.length - 1]!) depth.pop();
        if (depth.length < 2) parts.set(`${'>'.repeat(depth.length)}${e.name}${e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''}`, (parts.get(`${'>'.repeat(depth.length)}${e.name}${e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''}`) ?? 0) + e.dur!);
        depth.push(e.ts + e.dur!);
      }
      console.log(`  long task at ${((t.ts - mine[0]!.ts) / 1000).toFixed(0)} ms, ${(t.dur! / 1000).toFixed(0)} ms: ${fmt(parts)}`);
    }
  }
}

type ProfileNode = { id: number; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number }; children?: number[] };

/**
 * With PROFILE=<phase>, a JavaScript CPU profile of that phase of the page, printed as the
 * functions with the most self time and the most total time (each call stack counted once).
 * Without it the phase just runs.
 */
export async function profiled(page: Page, phase: string, run: () => Promise<void>): Promise<void> {
  if (process.env.PROFILE !== phase) return run();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 500 });
  await cdp.send('Profiler.start');
  await run();
  const { profile } = (await cdp.send('Profiler.stop')) as unknown as { profile: { nodes: ProfileNode[]; samples: number[]; timeDeltas: number[] } };
  await cdp.detach();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map<number, number>();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (n: ProfileNode) => { const f = n.callFrame; return `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`; };
  const self = new Map<string, number>();
  const total = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const dt = (profile.timeDeltas[i] ?? 0) / 1000;
    const n = byId.get(id)!;
    self.set(name(n), (self.get(name(n)) ?? 0) + dt);
    const seen = new Set<string>();
    for (let cur: number | undefined = id; cur !== undefined; cur = parent.get(cur)) { const k = name(byId.get(cur)!); if (!seen.has(k)) { seen.add(k); total.set(k, (total.get(k) ?? 0) + dt); } }
  });
  const top = (m: Map<string, number>, k: number) => [...m.entries()].sort((a, b) => b[1] - a[1]).slice(0, k).map(([n, d]) => `  ${d.toFixed(0).padStart(7)} ms  ${n}`).join('\n');
  console.log(`profile ${phase}, self time:\n${top(self, 30)}\nprofile ${phase}, total time:\n${top(total, 40)}`);
}

/**
 * `perf record` of the GPU process (where the software renderer draws) while `run` runs, printed as
 * the share of each shared object (the software renderer's compiled shaders are its JIT memory).
 */
export async function perfOf<T>(page: Page, label: string, run: () => Promise<T>): Promise<T> {
  const cdp = await page.context().browser()!.newBrowserCDPSession();
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: Array<{ type: string; id: number }> };
  await cdp.detach();
  const gpu = processInfo.find((p) => p.type === 'GPU')?.id;
  if (!gpu) return run();
  const out = join(tmpdir(), `canvas-perf-${label}.data`);
  const rec = spawn('perf', ['record', '-F', '499', '-p', String(gpu), '-o', out], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 500));
  const result = await run();
  rec.kill('SIGINT');
  await new Promise((r) => rec.on('exit', r));
  const report = spawnSync('perf', ['report', '-i', out, '--stdio', '--sort', process.env.PERF_SORT ?? 'dso', '--percent-limit', '0.5'], { encoding: 'utf8' }).stdout;
  const samples = report.split('\n').find((l) => l.includes('Samples')) ?? '';
  console.log(`perf ${label}, GPU process ${samples.replace(/^#\s*/, '')}:\n${report.split('\n').filter((l) => l.trim() && !l.startsWith('#')).slice(0, 30).join('\n')}`);
  rmSync(out, { force: true });
  return result;
}

/** The durations of the page main thread's top-level tasks in a trace written by `traced`, longest first. */
export async function mainTasks(path: string): Promise<number[]> {
  const events = (JSON.parse(await readFile(path, 'utf8')) as { traceEvents: Ev[] }).traceEvents;
  const main = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const mine = events.filter((e) => e.ph === 'X' && e.dur !== undefined && main.has(`${e.pid}:${e.tid}`)).sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
  const out: number[] = [];
  let end = -1;
  for (const e of mine) { if (e.ts < end) continue; end = e.ts + e.dur!; out.push(e.dur! / 1000); }
  return out.sort((a, b) => b - a);
}
