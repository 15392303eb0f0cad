// The reference: the npm tokenizers binding on the same file and captions,
// each caption encoded with special tokens, awaited one by one (one text
// at a time, as the product encodes), and the same as one batch (which the
// binding spreads over its own threads).
// node tokenizer_node.mjs <bench/tokenizer/node_modules> <tokenizer.json> <captions.txt> [rounds]
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const [modules, file, captionsFile, roundsArg] = process.argv.slice(2);
const require = createRequire(join(modules, "x.js"));
const { Tokenizer } = require("tokenizers");
const lines = readFileSync(captionsFile, "utf8").split("\n").filter((l) => l.length > 0);
const rounds = Number(roundsArg ?? 5);
let bestLoad = Infinity, bestEncode = Infinity, bestBatch = Infinity, ids = 0, hash = 0;
for (let r = 0; r < rounds; r++) {
  const t0 = performance.now();
  const tok = Tokenizer.fromFile(file);
  const t1 = performance.now();
  ids = 0;
  hash = 2166136261;
  for (const l of lines) {
    const got = (await tok.encode(l, null, { addSpecialTokens: true })).getIds();
    ids += got.length;
    for (const id of got) hash = Math.imul(hash ^ id, 16777619) >>> 0;
  }
  const t2 = performance.now();
  const batch = await tok.encodeBatch(lines, { addSpecialTokens: true });
  const t3 = performance.now();
  if (batch.length !== lines.length) throw new Error("batch length");
  bestLoad = Math.min(bestLoad, t1 - t0);
  bestEncode = Math.min(bestEncode, t2 - t1);
  bestBatch = Math.min(bestBatch, t3 - t2);
}
console.log(
  `tokenizers: load ${bestLoad.toFixed(1)} ms, encode ${lines.length} captions ${bestEncode.toFixed(1)} ms one by one ` +
    `(${ids} ids, hash ${hash.toString(16).padStart(8, "0")}), ${bestBatch.toFixed(1)} ms as one batch, best of ${rounds}`,
);
