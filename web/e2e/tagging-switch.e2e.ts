// Switching workspace from the navigator while a real tagging run (the
// generated test models) is under way: the stop question, "Stop and leave"
// stops the run and then closes the workspace; once the run has ended the
// switch asks nothing.
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import { homedir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { shots } from './browseSupport';
import { openApp } from './localBuild';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const webDir = fileURLToPath(new URL('..', import.meta.url));
const modelsDir = join(dirname(resolve(webDir, process.env.LUMORA_BIN ?? '../build/debug/lumora')), 'test-models');

function runtimeLibrary(): string {
  const cache = process.env.LUMORA_SETUP_CACHE || (process.env.XDG_CACHE_HOME ? join(process.env.XDG_CACHE_HOME, 'lumora') : join(homedir(), '.cache', 'lumora'));
  return join(cache, 'onnxruntime-node-1.30.0/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1');
}

/** The generated tagger and embedding models and the runtime, as an install leaves them. */
async function installModels(backend: Backend): Promise<void> {
  const models = join(appDataDir(backend), 'models');
  const tagger = join(models, 'tagger-art');
  const clip = join(models, 'embeddings');
  await mkdir(join(models, 'runtime'), { recursive: true });
  await mkdir(tagger, { recursive: true });
  await mkdir(clip, { recursive: true });
  await copyFile(runtimeLibrary(), join(models, 'runtime', 'libonnxruntime.so.1'));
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

type Progress = { state: string; processed: number; total: number };

let seeded: Seeded;
const params = () => ({
  workspaceId: seeded.workspaceId, workspaceRoot: seeded.rootPath, dataDir: seeded.dataPath,
  experts: ['wd', 'clip'], threshold: 0.5, refreshOutdated: false, retagTagged: true,
});
const progress = (backend: Backend) => ipc<Progress>(backend, 'ai_get_pipeline_progress');

async function open(page: Page, backend: Backend): Promise<{ switcher: Locator; problems: string[] }> {
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  const switcher = page.getByRole('button', { name: /^Switch workspace \(/ });
  await expect(switcher).toBeVisible({ timeout: 30_000 });
  return { switcher, problems };
}

test('tagging run ended: the navigator switch asks nothing', async ({ page, backend }) => {
  seeded = await seedWorkspace(backend, { images: 400, folders: 2, name: 'Tagged', separateData: true });
  await installModels(backend);
  const { switcher, problems } = await open(page, backend);
  await ipc(backend, 'ai_start_pipeline', { params: { ...params(), folderScopes: [[seeded.workspaceId, `/${seeded.folders[0]}`]] } });
  await expect.poll(async () => (await progress(backend)).state, { timeout: 120_000 }).toBe('done');
  await switcher.click();
  await expect(switcher).toBeHidden({ timeout: 20_000 });
  await expect(page.getByRole('heading', { name: 'Stop tagging and leave?' })).toBeHidden();
  expect(problems).toEqual([]);
});

test('tagging run under way: the question, cancel, then stop and leave', async ({ page, backend }, info) => {
  const { switcher, problems } = await open(page, backend);
  await ipc(backend, 'ai_start_pipeline', { params: params() });
  await expect.poll(async () => (await progress(backend)).state, { timeout: 30_000 }).toMatch(/loading|running/);

  await switcher.click();
  const question = page.getByRole('heading', { name: 'Stop tagging and leave?' });
  await expect(question).toBeVisible();
  await expect(page.getByText('A tagging run is in progress. Images already tagged stay tagged.')).toBeVisible();
  await shots(page, info, 'stop-question');
  expect((await progress(backend)).state).toMatch(/loading|running/);

  // Cancel keeps the run and the workspace.
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  await expect(question).toBeHidden();
  await expect(switcher).toBeVisible();

  await switcher.click();
  await page.getByRole('button', { name: 'Stop and leave' }).click();
  await expect(switcher).toBeHidden({ timeout: 60_000 });
  const stopped = await progress(backend);
  expect(stopped.state).toBe('cancelled');
  expect(stopped.processed).toBeLessThan(stopped.total);
  expect(problems).toEqual([]);
});
