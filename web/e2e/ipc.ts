// Calling the back end's commands from a test, as the page does.
import { cp, mkdir, readdir, rename, rm, stat, writeFile } from 'node:fs/promises';
import { createHash, randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Page } from '@playwright/test';
import type { Backend } from './backend';
import { seededJpeg } from './jpeg';

const headers = (backend: Backend) => ({ 'Content-Type': 'application/json', 'X-Lumora-Token': backend.token });

/** Runs a command; resolves with its result, rejects with its failure text and status. */
export async function ipc<T = unknown>(backend: Backend, command: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await fetch(`${backend.baseURL}/ipc/${command}`, { method: 'POST', headers: headers(backend), body: JSON.stringify(args) });
  const text = await response.text();
  const value = text === '' ? null : (JSON.parse(text) as unknown);
  if (response.status !== 200) throw Object.assign(new Error(`${command} (HTTP ${response.status}): ${typeof value === 'string' ? value : text}`), { status: response.status });
  return value as T;
}

/** Whether the back end answers `name`; asks without running it (a body that is not JSON). */
export async function hasCommand(backend: Backend, name: string): Promise<boolean> {
  const response = await fetch(`${backend.baseURL}/ipc/${name}`, { method: 'POST', headers: headers(backend), body: '{' });
  await response.text();
  return response.status !== 404;
}

export const appDataDir = (backend: Backend): string => join(backend.home, 'data', 'com.lumoraapp.lumora');

export interface SeedSpec {
  images: number; folders?: number; canvases?: number; tags?: number; depth?: number; name?: string; separateData?: boolean;
  /** More files by relative path, written beside the generated ones before indexing. */
  extraFiles?: Record<string, Buffer>;
  /** false: stop the indexing run once its thumbnail phase begins (large benchmark workspaces). */
  thumbnails?: boolean;
}
export interface Seeded { userId: string; workspaceId: string; rootPath: string; dataPath: string | null; name: string; folders: string[] }

function now(): string {
  return new Date().toISOString();
}

/** Folder paths (relative) for `folders` folders nested `depth` deep. */
function folderPaths(folders: number, depth: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < folders; i += 1) {
    const chain: string[] = [];
    for (let d = 0; d < Math.max(1, depth); d += 1) chain.push(d === 0 ? `Folder ${String(i + 1).padStart(2, '0')}` : `Level ${d + 1}`);
    out.push(chain.join('/'));
  }
  return out;
}

const exists = (path: string) => stat(path).then(() => true, () => false);

// Generated files are made once per spec and copied into each run's home. Each
// is made in a folder of its own and renamed into place whole: two workers
// seeding the same spec at once would otherwise copy files the other was
// still writing. (A folder at `dir` is therefore always whole.)
async function cachedTree(spec: SeedSpec): Promise<{ dir: string; folders: string[] }> {
  const folders = folderPaths(spec.folders ?? 0, spec.depth ?? 1);
  const key = createHash('sha256').update(JSON.stringify({ v: 2, ...spec, name: undefined, separateData: undefined, extraFiles: undefined })).digest('hex').slice(0, 16);
  const dir = join(tmpdir(), `lumora-e2e-seed-${key}`);
  const done = join(dir, '.complete');
  if (await exists(done)) return { dir, folders };
  const making = `${dir}.making-${process.pid}-${randomUUID().slice(0, 8)}`;
  const places = ['', ...folders];
  for (const p of places) await mkdir(join(making, 'files', p), { recursive: true });
  for (let i = 0; i < spec.images; i += 1) {
    const place = places[i % places.length]!;
    await writeFile(join(making, 'files', place, `image-${String(i + 1).padStart(6, '0')}.jpg`), seededJpeg(i));
  }
  for (let i = 0; i < (spec.canvases ?? 0); i += 1) {
    const doc = { version: 7, viewport: { x: 0, y: 0, zoom: 1 }, layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }], elements: [] };
    await writeFile(join(making, 'files', `Board ${i + 1}.lumora-canvas`), JSON.stringify(doc));
  }
  await writeFile(join(making, '.complete'), '');
  try {
    await rename(making, dir);
  } catch (e) {
    // another worker's copy landed first
    await rm(making, { recursive: true, force: true });
    if (!(await exists(done))) throw e;
  }
  return { dir, folders };
}

/**
 * A profile and a workspace of generated images, indexed with thumbnails
 * through the commands. Tags are created only where the back end has them.
 */
export async function seedWorkspace(backend: Backend, spec: SeedSpec): Promise<Seeded> {
  const { dir, folders } = await cachedTree(spec);
  const name = spec.name ?? 'Seeded';
  const rootPath = join(backend.home, 'pictures', `${name}-${randomUUID().slice(0, 8)}`);
  await mkdir(join(backend.home, 'pictures'), { recursive: true });
  await cp(join(dir, 'files'), rootPath, { recursive: true });
  for (const [rel, bytes] of Object.entries(spec.extraFiles ?? {})) {
    await mkdir(dirname(join(rootPath, rel)), { recursive: true });
    await writeFile(join(rootPath, rel), bytes);
  }
  const data = appDataDir(backend);
  await ipc(backend, 'db_migrate_profile_if_needed', { appDataDir: data, force: false });
  await ipc(backend, 'db_open_profile_db', { appDataDir: data });
  const users = await ipc<Array<{ id: string }>>(backend, 'db_get_many_user', {});
  let userId = users[0]?.id;
  if (!userId) {
    userId = randomUUID();
    await ipc(backend, 'db_create_one_user', { entity: { id: userId, kind: 'user', name: 'Ann Example', username: 'ann', description: '', preferences: '{"theme":"system"}', createdAt: now(), updatedAt: now() } });
  }
  const workspaceId = randomUUID();
  const dataPath = spec.separateData ? join(backend.home, 'drive', `${name}-data-${workspaceId.slice(0, 8)}`) : null;
  if (dataPath) await mkdir(dataPath, { recursive: true });
  await ipc(backend, 'db_create_one_workspace', { entity: { id: workspaceId, kind: 'workspace', userId, name, rootPath, description: '', dataPath, createdAt: now(), updatedAt: now() } });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: rootPath, appDataDir: data, workspaceId });
  const indexing = ipc(backend, 'db_index_workspace_streaming', { workspaceRoot: rootPath, workspaceId, userId });
  if (spec.thumbnails === false) {
    let done = false;
    void indexing.then(() => { done = true; }, () => { done = true; });
    while (!done && (await ipc<string>(backend, 'db_get_pipeline_state', { workspaceId })) !== 'thumbs') await new Promise((r) => setTimeout(r, 100));
    if (!done) await ipc(backend, 'db_cancel_pipeline', {});
    await indexing.catch(() => undefined);
    // Marked done, so opening the workspace does not take the thumbnails up again.
    await ipc(backend, 'db_set_pipeline_state', { workspaceId, state: 'done' });
  } else {
    await indexing;
  }
  if ((spec.tags ?? 0) > 0 && (await hasCommand(backend, 'db_create_one_tag'))) {
    for (let i = 0; i < spec.tags!; i += 1) {
      await ipc(backend, 'db_create_one_tag', { entity: { id: randomUUID(), kind: 'tag', workspaceId, name: `tag-${i + 1}`, createdAt: now(), updatedAt: now() } });
    }
  }
  await ipc(backend, 'db_close_workspace', {});
  return { userId, workspaceId, rootPath, dataPath, name, folders };
}

/**
 * Sets some of the user's preferences. The worker's back end keeps its one
 * profile across tests, with whatever earlier tests chose: a test that reads
 * a preference sets it.
 */
export async function setPreferences(backend: Backend, userId: string, prefs: Record<string, unknown>): Promise<void> {
  const users = await ipc<Array<Record<string, unknown>>>(backend, 'db_get_many_user', {});
  const user = users.find((u) => u.id === userId)!;
  const preferences = { ...(JSON.parse(String(user.preferences ?? '{}')) as Record<string, unknown>), ...prefs };
  await ipc(backend, 'db_update_one', { entity: { ...user, preferences: JSON.stringify(preferences) } });
}

/** Makes the next page load restore this profile and workspace. */
export async function rememberWorkspace(page: Page, seeded: Pick<Seeded, 'userId' | 'workspaceId'>): Promise<void> {
  await page.addInitScript(({ userId, workspaceId }) => {
    if (sessionStorage.getItem('lumora-e2e-remembered')) return;
    sessionStorage.setItem('lumora-e2e-remembered', '1');
    localStorage.setItem('lumora-selected-user-id', userId);
    localStorage.setItem('lumora-selected-workspace-id', workspaceId);
    // The getting-started checklist floats over the window's bottom left, where these tests point and
    // click: their user has dismissed it (the checklist's own tests start from onboarding).
    if (!localStorage.getItem('lumora-tutorial-storage')) {
      localStorage.setItem('lumora-tutorial-storage', JSON.stringify({ state: { byUser: { [userId]: { completed: [], dismissed: true, collapsed: true } } }, version: 0 }));
    }
  }, seeded);
}

/** How many files a tree holds (for checks on a seeded folder). */
export async function countFiles(dir: string): Promise<number> {
  let n = 0;
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) n += await countFiles(join(dir, entry.name));
    else n += 1;
  }
  return n;
}
