// Switching workspace from the navigator while a real tagging run (the
// generated test models) is under way: the stop question, "Stop & leave"
// stops the run and then closes the workspace; once the run has ended the
// switch asks nothing.
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { installModels } from './aiModels';
import { ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { shots } from './browseSupport';
import { openApp } from './localBuild';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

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

test('tagging run under way: the question, keep tagging, then stop and leave', async ({ page, backend }, info) => {
  const { switcher, problems } = await open(page, backend);
  await ipc(backend, 'ai_start_pipeline', { params: params() });
  await expect.poll(async () => (await progress(backend)).state, { timeout: 30_000 }).toMatch(/loading|running/);

  await switcher.click();
  const question = page.getByRole('heading', { name: 'Stop tagging and leave?' });
  await expect(question).toBeVisible();
  await expect(page.getByText(/^A tagging pass is running in this workspace\. Leaving stops it\./)).toBeVisible();
  await shots(page, info, 'stop-question');
  expect((await progress(backend)).state).toMatch(/loading|running/);

  // Keep tagging keeps the run and the workspace.
  await page.getByRole('button', { name: 'Keep tagging', exact: true }).click();
  await expect(question).toBeHidden();
  await expect(switcher).toBeVisible();

  await switcher.click();
  await page.getByRole('button', { name: 'Stop & leave' }).click();
  await expect(switcher).toBeHidden({ timeout: 60_000 });
  const stopped = await progress(backend);
  expect(stopped.state).toBe('cancelled');
  expect(stopped.processed).toBeLessThan(stopped.total);
  expect(problems).toEqual([]);
});
