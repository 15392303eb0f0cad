// Command round trips from Chromium: lumora's transport against the bare
// echo server of ipc_roundtrip, both measured in the same run.
//   node bench/ipc_chromium.mjs [build/release/ipc_roundtrip] [rounds]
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
    '--disable-component-update', '--disable-sync', '--proxy-server=http://127.0.0.1:9'],
});

async function run(url, route, body) {
  const page = await browser.newPage();
  await page.goto(url);
  return page.evaluate(async ({ route, body, rounds }) => {
    const times = [];
    for (let i = 0; i < rounds + 100; i++) {
      const t0 = performance.now();
      const r = await fetch(route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      await r.text();
      if (i >= 100) times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.floor(q * (times.length - 1))];
    return { p50: at(0.5), p90: at(0.9), p99: at(0.99), isolated: self.crossOriginIsolated };
  }, { route, body, rounds });
}

const fmt = (s) => `p50 ${(s.p50 * 1000).toFixed(0)} us  p90 ${(s.p90 * 1000).toFixed(0)} us  p99 ${(s.p99 * 1000).toFixed(0)} us`;
const bare = [], cmd = [];
for (let rep = 0; rep < 3; rep++) {
  bare.push(await run(urls.echo, '/echo', '{}'));
  cmd.push(await run(urls.lumora, '/ipc/set_close_to_tray', '{"enabled":false}'));
}
const med = (v) => v.sort((a, b) => a.p50 - b.p50)[1];
console.log(`chromium bare echo          ${fmt(med(bare))}`);
console.log(`chromium set_close_to_tray  ${fmt(med(cmd))}`);
console.log(`chromium dispatcher adds    p50 ${((med(cmd).p50 - med(bare).p50) * 1000).toFixed(0)} us (timers isolated: ${med(cmd).isolated})`);
await browser.close();
child.stdin.end();
