// Command round trips from Chromium: lumora's transport against the bare
// echo server of ipc_roundtrip, both measured in the same run.
//   node bench/ipc_chromium.mjs [build/release/ipc_roundtrip] [rounds per server] [block size]
//
// Both servers serve the same page, each in its own tab kept open for the
// whole run. The tabs take turns in short blocks (ABBA order), so that load
// drift on the shared machine hits both alike; each block gives its median,
// and a pair of neighbouring blocks gives one difference. Printed: the
// median of the block medians per server, and the median of the paired
// differences with its quartiles (the spread) and its 95 % interval.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'web', 'package.json'));
const { chromium } = require('@playwright/test');

const bin = process.argv[2] ?? path.join(root, 'build/release/ipc_roundtrip');
const rounds = Number(process.argv[3] ?? 2000);
const blockSize = Number(process.argv[4] ?? 100);
const blocks = Math.max(2, Math.round(rounds / blockSize));

const child = spawn(bin, ['--serve-pair'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: child.stdout });
const urls = {};
for await (const line of lines) {
  const [name, url] = line.split(' ');
  urls[name] = url;
  if (urls.echo && urls.lumora) break;
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--proxy-server=http://127.0.0.1:9',
    // Both tabs take turns; neither may be throttled as a background tab.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows'],
});

async function open(url, route, body) {
  const page = await browser.newPage();
  await page.goto(url);
  // The tab that runs a block is brought to the front first: a tab behind
  // another is served at a lower priority.
  const block = async (n) => { await page.bringToFront(); return page.evaluate(async ({ route, body, n }) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      const r = await fetch(route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      await r.text();
      if (!r.ok) throw new Error(`${route}: ${r.status}`);
      times.push(performance.now() - t0);
    }
    return { times, isolated: self.crossOriginIsolated };
  }, { route, body, n }); };
  await block(100);  // warm-up: connections open, code compiled
  return block;
}

const echo = await open(urls.echo, '/echo', '{}');
const lumora = await open(urls.lumora, '/ipc/set_close_to_tray', '{"enabled":false}');

const sorted = (v) => [...v].sort((a, b) => a - b);
const at = (v, q) => { const s = sorted(v); return s[Math.floor(q * (s.length - 1))]; };
const us = (ms) => `${(ms * 1000).toFixed(0)} us`;

const bare = [], cmd = [], diffs = [], allBare = [], allCmd = [];
let isolated;
for (let b = 0; b < blocks; b++) {
  // ABBA: the server measured first alternates.
  const order = b % 2 === 0 ? [echo, lumora] : [lumora, echo];
  const out = new Map();
  for (const run of order) out.set(run, await run(blockSize));
  const e = out.get(echo), l = out.get(lumora);
  isolated = l.isolated;
  bare.push(at(e.times, 0.5));
  cmd.push(at(l.times, 0.5));
  diffs.push(at(l.times, 0.5) - at(e.times, 0.5));
  allBare.push(...e.times);
  allCmd.push(...l.times);
}

const row = (name, med, all) =>
  console.log(`${name} p50 ${us(at(med, 0.5))} (block medians)  p90 ${us(at(all, 0.9))}  p99 ${us(at(all, 0.99))}`);
console.log(`chromium: ${blocks} blocks of ${blockSize} round trips per server, ABBA`);
row('chromium bare echo         ', bare, allBare);
row('chromium set_close_to_tray ', cmd, allCmd);
// 95 % interval of that median from the order statistics (sign test).
const ds = sorted(diffs);
const k = Math.max(0, Math.floor(ds.length / 2 - 0.98 * Math.sqrt(ds.length)));
console.log(`chromium dispatcher adds    p50 ${us(at(diffs, 0.5))} (median of paired block differences; ` +
  `quartiles ${us(at(diffs, 0.25))} .. ${us(at(diffs, 0.75))}; 95 % interval of the median ` +
  `${us(ds[k])} .. ${us(ds[ds.length - 1 - k])}; page isolated: ${isolated})`);
await browser.close();
child.stdin.end();
