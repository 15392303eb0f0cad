// The interface's kept state across a restart: a new back end on another
// port over the same data starts with empty local storage, and the profile,
// the workspace, the zoom and the tree's scope come back from the back end.
import { cp, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, start, test, type Backend } from './backend';
import { axe } from './axe';
import { appDataDir, rememberWorkspace, seedWorkspace } from './ipc';
import { screenshots } from './screenshots';

const shots = screenshots('leftovers', process.env.LEFTOVERS_SHOTS);

async function open(page: Page, backend: Backend): Promise<void> {
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByTestId('navigator')).toBeVisible({ timeout: 60_000 });
  await expect(page.getByTestId('nav-first-load')).toHaveCount(0, { timeout: 30_000 });
}

async function keptState(backend: Backend): Promise<Record<string, string>> {
  try {
    return JSON.parse(await readFile(join(appDataDir(backend), 'interface-state.json'), 'utf8')) as Record<string, string>;
  } catch {
    return {};
  }
}

test('the profile, workspace, zoom and tree scope survive a restart on a new port', async ({ browser }, info) => {
  test.setTimeout(240_000);
  const saved = await mkdtemp(join(tmpdir(), 'lumora-kept-'));
  let firstHome = '';
  try {
    const first = await start({
      afterExit: async (root) => {
        await cp(join(root, 'data'), join(saved, 'data'), { recursive: true });
        await cp(join(root, 'pictures'), join(saved, 'pictures'), { recursive: true });
      },
    });
    // The workspace's folder is named by its absolute path: it comes back there.
    firstHome = first.backend.home;
    let port: string;
    let seeded: Awaited<ReturnType<typeof seedWorkspace>>;
    try {
      seeded = await seedWorkspace(first.backend, { images: 6, folders: 2, depth: 2, name: 'Studio' });
      port = new URL(first.backend.baseURL).port;
      const page = await browser.newPage();
      await rememberWorkspace(page, seeded);
      await open(page, first.backend);
      await page.keyboard.press('Control+=');
      await page.keyboard.press('Control+=');
      await expect(page.getByText('Zoom: 120%')).toBeVisible();
      const nav = page.getByTestId('navigator');
      await nav.getByRole('button', { name: 'Folder 01', exact: true }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Scope to folder' }).click();
      await expect(nav.getByTestId('hoist-header')).toContainText('Folder 01');
      // Written by the back end (coalesced) while the page runs, not only at exit.
      await expect
        .poll(async () => {
          const s = await keptState(first.backend);
          const hoisted = s['lumora-tree-hoist'] ? Object.values((JSON.parse(s['lumora-tree-hoist']) as { state: { hoistedByTree: Record<string, string | null> } }).state.hoistedByTree) : [];
          return [s['lumora-zoom-level'], s['lumora-selected-user-id'], s['lumora-selected-workspace-id'], hoisted.some((v) => v !== null)];
        }, { timeout: 30_000 })
        .toEqual(['1.2', seeded.userId, seeded.workspaceId, true]);
      await page.close();
    } finally {
      await first.stop();
    }

    await cp(join(saved, 'pictures'), join(firstHome, 'pictures'), { recursive: true });
    const again = await start({ prepare: async (root) => cp(join(saved, 'data'), join(root, 'data'), { recursive: true }) });
    try {
      expect(new URL(again.backend.baseURL).port).not.toBe(port!);
      const script = await (await fetch(`${again.backend.baseURL}/start-state.js`, { headers: { 'X-Lumora-Token': again.backend.token } })).text();
      expect(script).toContain('lumora-zoom-level');
      // A new browser context: nothing in local storage, and nothing remembered for it.
      const context = await browser.newContext();
      const page = await context.newPage();
      await open(page, again.backend);
      await expect(page.getByTestId('navigator').getByTestId('hoist-header')).toContainText('Folder 01');
      expect(await page.evaluate(() => [localStorage.getItem('lumora-zoom-level'), document.body.style.zoom])).toEqual(['1.2', '1.2']);
      await shots(page, info, 'reopened');
      await context.close();
    } finally {
      await again.stop();
    }
  } finally {
    await rm(saved, { recursive: true, force: true });
    if (firstHome) await rm(firstHome, { recursive: true, force: true });
  }
});

test('a failed profile read shows what failed and Try again, then the profiles', async ({ page, backend }, info) => {
  await seedWorkspace(backend, { images: 1, name: 'Reads' });
  let failing = true;
  await page.route('**/ipc/db_get_many_user', async (route) => {
    if (failing) await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('database is locked') });
    else await route.fallback();
  });
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByText('Your profiles could not be read')).toBeVisible({ timeout: 60_000 });
  await expect(page.getByText(/create your first profile/i)).toHaveCount(0);
  await shots(page, info, 'selector-error');
  await axe(page, undefined, { themes: ['light', 'dark'] });
  failing = false;
  await page.getByRole('button', { name: 'Try again' }).click();
  await expect(page.getByTestId('profile-selector')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByText('Your profiles could not be read')).toHaveCount(0);
});
