// The reference for `ai_models runners`: onnxruntime-node opens the same
// sessions expert by expert (resident size after each, its load-time runs
// replayed first, as lumora's loaders make them) and replays the recorded
// Run calls of one image, timing each session.run alone.
// node bench/ai_models_node_runners.mjs <onnxruntime-node folder> <record dir> <threads> <runs>
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const [, , pkg, recordDir, threadsText, runsText] = process.argv;
const require = createRequire(import.meta.url);
const statusKib = (key) => {
  const line = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return Number(line.replace(/\D+/g, ''));
};
const rssKib = () => statusKib('VmRSS');
const ort = require(pkg);
const threads = Number(threadsText);
const runs = Number(runsText);
const calls = JSON.parse(readFileSync(`${recordDir}/calls.json`, 'utf8'));
const blob = readFileSync(`${recordDir}/calls.bin`);
const options = { intraOpNumThreads: threads, graphOptimizationLevel: 'all' };
const kinds = { 1: ['float32', Float32Array], 6: ['int32', Int32Array], 7: ['int64', BigInt64Array], 9: ['bool', Uint8Array] };
const feedsOf = (call) => {
  const feeds = {};
  for (const input of call.inputs) {
    const [type, Kind] = kinds[input.type];
    const bytes = blob.buffer.slice(blob.byteOffset + input.offset, blob.byteOffset + input.offset + input.bytes);
    feeds[input.name] = new ort.Tensor(type, new Kind(bytes), input.shape);
  }
  return feeds;
};
const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];

// The environment's first use, as on lumora's side.
const firstModel = calls.find((c) => c.model.endsWith('/ocr/det.onnx')).model;
await (await ort.InferenceSession.create(firstModel, options)).release();
if (global.gc) global.gc();

const experts = ['tagger', 'embedding', 'ocr', 'caption'];
const folders = { tagger: 'tagger-art', embedding: 'embeddings', ocr: 'ocr', caption: 'captions' };
const modelFiles = {
  tagger: ['model.onnx'],
  embedding: ['text_model.onnx', 'vision_model.onnx'],
  ocr: ['det.onnx', 'rec.onnx'],
  caption: ['vision_encoder.onnx', 'embed_tokens.onnx', 'encoder_model.onnx', 'decoder_model_merged.onnx'],
};
const base = firstModel.slice(0, firstModel.length - '/ocr/det.onnx'.length);
const sessions = new Map();
for (const name of experts) {
  const before = rssKib();
  const anon = statusKib('RssAnon');
  const file0 = statusKib('RssFile');
  for (const file of modelFiles[name]) {
    const path = `${base}/${folders[name]}/${file}`;
    sessions.set(path, await ort.InferenceSession.create(path, options));
  }
  for (const call of calls.filter((c) => c.phase === `${name}:load`)) await sessions.get(call.model).run(feedsOf(call));
  console.log(
    `rss after load, ${name}: +${rssKib() - before} KiB (anonymous +${statusKib('RssAnon') - anon}, ` +
      `file-backed +${statusKib('RssFile') - file0})`,
  );
}

const replay = async (phase, label, per = 1) => {
  const chosen = calls.filter((c) => c.phase === phase).map((c) => [sessions.get(c.model), feedsOf(c)]);
  const totals = [];
  for (let i = 0; i < runs + 3; i++) {
    let bare = 0;
    for (const [session, feeds] of chosen) {
      const t = performance.now();
      await session.run(feeds);
      bare += performance.now() - t;
    }
    if (i >= 3) totals.push(bare / per);
  }
  console.log(`${label}: bare Run ${median(totals).toFixed(4)} ms over ${chosen.length} calls (median of ${runs})`);
};
for (const name of experts) await replay(`${name}:run`, `${name} per image`);
const steps = calls.filter((c) => c.phase === 'decode:run' && c.model.endsWith('decoder_model_merged.onnx')).length;
await replay('decode:run', `decode per step (${steps} steps, embedding + decoder)`, steps);
