// The generated test models (a tagger and an image-text embedding model)
// and the inference runtime, installed into a test home as a download
// leaves them, for the end-to-end tests of real tagging runs.
import { constants } from 'node:fs';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import { homedir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Backend } from './backend';
import { appDataDir } from './ipc';

const webDir = fileURLToPath(new URL('..', import.meta.url));
const modelsDir = join(dirname(resolve(webDir, process.env.LUMORA_BIN ?? '../build/debug/lumora')), 'test-models');

function runtimeLibrary(): string {
  const cache = process.env.LUMORA_SETUP_CACHE || (process.env.XDG_CACHE_HOME ? join(process.env.XDG_CACHE_HOME, 'lumora') : join(homedir(), '.cache', 'lumora'));
  return join(cache, 'onnxruntime-node-1.30.0/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1');
}

/** The generated tagger and embedding models and the runtime, as an install leaves them. */
export async function installModels(backend: Backend): Promise<void> {
  const models = join(appDataDir(backend), 'models');
  const tagger = join(models, 'tagger-art');
  const clip = join(models, 'embeddings');
  await mkdir(join(models, 'runtime'), { recursive: true });
  await mkdir(tagger, { recursive: true });
  await mkdir(clip, { recursive: true });
  // Once per test home: the back end may have the library mapped already,
  // and rewriting a mapped library in place crashes it.
  await copyFile(runtimeLibrary(), join(models, 'runtime', 'libonnxruntime.so.1'), constants.COPYFILE_EXCL).catch((e: NodeJS.ErrnoException) => {
    if (e.code !== 'EEXIST') throw e;
  });
  await copyFile(join(modelsDir, 'tagger.onnx'), join(tagger, 'model.onnx'));
  await writeFile(join(tagger, 'selected_tags.csv'), 'tag_id,name,category,count\n1,long_hair,0,1\n2,hero,4,1\n3,general,9,1\n4,explicit,9,1\n');
  await writeFile(join(tagger, 'revision.txt'), '1');
  await copyFile(join(modelsDir, 'clip_vision.onnx'), join(clip, 'vision_model.onnx'));
  await copyFile(join(modelsDir, 'clip_text.onnx'), join(clip, 'text_model.onnx'));
  await copyFile(join(modelsDir, 'clip_tokenizer.json'), join(clip, 'tokenizer.json'));
  await copyFile(join(modelsDir, 'clip_config.json'), join(clip, 'model_config.json'));
  await writeFile(join(clip, 'revision.txt'), '1');
  await writeFile(join(clip, 'general_tags.txt'), 'red\ngreen\nblue\n');
}
