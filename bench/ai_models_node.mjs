// The reference for `ai_models infer`: onnxruntime-node's session.run on the
// same model, input and thread count, with the resident size around it.
// node bench/ai_models_node.mjs <onnxruntime-node folder> <model> <threads> <runs>
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const [, , pkg, model, threadsText, runsText] = process.argv;
const require = createRequire(import.meta.url);
const rssKib = () => {
  const line = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.replace(/\D+/g, ''));
};
const before = rssKib();
const ort = require(pkg);
const afterRuntime = rssKib();
const threads = Number(threadsText);
const runs = Number(runsText);
let t = performance.now();
const session = await ort.InferenceSession.create(model, {
  intraOpNumThreads: threads,
  graphOptimizationLevel: 'all',
});
const loadMs = performance.now() - t;
const afterSession = rssKib();
const data = new Float32Array(3 * 448 * 448);
for (let i = 0; i < data.length; i++) data[i] = ((i * 37) % 255) / 255;
const name = session.inputNames[0];
const times = [];
let sink = 0;
for (let i = 0; i < runs + 3; i++) {
  t = performance.now();
  const out = await session.run({ [name]: new ort.Tensor('float32', data, [1, 3, 448, 448]) });
  const copy = Float32Array.from(out[session.outputNames[0]].data);
  sink += copy[0];
  if (i >= 3) times.push(performance.now() - t);
}
times.sort((a, b) => a - b);
console.log(
  `session load ${loadMs.toFixed(1)} ms; run median ${times[times.length >> 1].toFixed(3)} ms (min ${times[0].toFixed(3)}) over ${runs} runs, ${threads} threads (out ${sink})`,
);
console.log(`rss KiB: before runtime ${before}, runtime loaded ${afterRuntime}, session loaded ${afterSession}`);
await session.release();
if (global.gc) global.gc();
console.log(`rss KiB after session.release(): ${rssKib()}`);
