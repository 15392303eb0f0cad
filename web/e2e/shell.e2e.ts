// The main window's frame and the workspace open against `lumora --serve`
// on seeded workspaces.
import { axe } from './axe';
import { appendFile, mkdir, readFile, readdir, rename, rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { appDataDir, hasCommand, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { screenshots, saveShot } from './screenshots';
import { loadApp } from './shellSupport';

test.describe.configure({ mode: 'serial', timeout: 180_000 });

/** shell-<screen>-<light|dark>-<1280|800>.png; the seeded profile follows the system theme. */
const shots = screenshots('shell');

// Both themes: the dark one too must keep its text readable.
const axeBoth = (page: Page) => axe(page, undefined, { themes: ['light', 'dark'] });

async function open(page: Page, backend: Backend): Promise<void> {
  await loadApp(page, backend);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
}

const answerDialog = (backend: Backend, answer: unknown) => appendFile(backend.dialogAnswers, JSON.stringify(answer) + '\n');

test('open to the frame: breadcrumb, tabs, last route across a reload, keys and the context menu', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 24, folders: 3, depth: 2, name: 'Studio' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await expect(page.getByTestId('breadcrumb')).toHaveText('Home');
  await shots(page, info, 'frame');
  await axeBoth(page);

  // Into a nested folder: breadcrumb parents and a preview tab.
  await page.getByTestId('navigator').getByRole('button', { name: /Studio-/ }).first().click();
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2FFolder%2001%2FLevel%202'); dispatchEvent(new PopStateEvent('popstate')); });
  const crumbs = page.getByTestId('breadcrumb');
  await expect(crumbs).toContainText('Folder 01');
  await expect(crumbs).toContainText('Level 2');
  await expect(page.getByTestId('tab')).toHaveCount(1);
  await expect(page.getByTestId('tab').first()).toHaveClass(/tab-preview/);
  await crumbs.getByRole('button', { name: 'Folder 01', exact: true }).click();
  await expect(page.getByTestId('tab')).toHaveCount(1);
  await expect(page.getByTestId('tab')).toHaveText('Folder 01');
  await page.getByTestId('tab').dblclick();
  await expect(page.getByTestId('tab')).not.toHaveClass(/tab-preview/);
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2FFolder%2002'); dispatchEvent(new PopStateEvent('popstate')); });
  await expect(page.getByTestId('tab')).toHaveCount(2);
  await page.getByTestId('tab').first().click();
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2FFolder%2003'); dispatchEvent(new PopStateEvent('popstate')); });
  await expect(page.getByTestId('tab')).toHaveText(['Folder 01', 'Folder 03']);
  await shots(page, info, 'tabs');

  // Tabs reordered by keyboard: Space lifts, arrow moves, Space drops.
  await page.getByTestId('tab').last().focus();
  await page.keyboard.press('Space');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Space');
  await expect(page.getByTestId('tab')).toHaveText(['Folder 03', 'Folder 01']);

  // The context menu: Escape closes it, and it stays inside the window at each edge.
  const tab = page.getByTestId('tab').first();
  await tab.click({ button: 'right' });
  await expect(page.getByTestId('context-menu')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('context-menu')).toHaveCount(0);
  for (const [x, y] of [[2, 2], [1278, 2], [2, 798], [1278, 798]] as const) {
    // The menu that just closed does not reopen for 300 ms (the closing click must not reopen it).
    await page.waitForTimeout(350);
    await page.evaluate(([px, py]) => {
      const el = document.querySelector('[data-testid="tab"]')!;
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: px, clientY: py }));
    }, [x, y]);
    const box = (await page.getByTestId('context-menu').boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(1280);
    expect(box.y + box.height).toBeLessThanOrEqual(800);
    await page.keyboard.press('Escape');
  }
  await shots(page, info, 'tab-menu', async () => {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(350);
    await tab.click({ button: 'right' });
  });
  await page.keyboard.press('Escape');

  // Swallowed keys never reach the webview; Ctrl+Shift marks a window drag.
  await page.evaluate(() => {
    (window as unknown as { seen: string[] }).seen = [];
    window.addEventListener('keydown', (e) => { if (e.defaultPrevented) (window as unknown as { seen: string[] }).seen.push(e.key); });
  });
  for (const key of ['F3', 'F5', 'F7', 'Control+f', 'Control+g', 'Control+p', 'Control+s', 'Control+u', 'Control+j']) await page.keyboard.press(key);
  expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual(['F3', 'F5', 'F7', 'f', 'g', 'p', 's', 'u', 'j']);
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await expect(page.locator('html')).toHaveAttribute('data-window-drag', '');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  await expect(page.locator('html')).not.toHaveAttribute('data-window-drag');

  // Every control is reachable by Tab and shows a focus ring.
  await page.locator('body').click({ position: { x: 640, y: 400 } });
  const rings: string[] = [];
  for (let i = 0; i < 20; i += 1) {
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || el === document.body) return 'body';
      const s = getComputedStyle(el);
      return s.outlineStyle !== 'none' && s.outlineWidth !== '0px' ? 'ring' : `none:${el.outerHTML.slice(0, 80)}`;
    });
    rings.push(ring);
  }
  expect(rings.filter((r) => r.startsWith('none'))).toEqual([]);

  // The last route comes back after a reload.
  const before = new URL(page.url());
  await page.reload();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await expect.poll(() => new URL(page.url()).search).toBe(before.search);
  await expect(page.getByTestId('tab')).toHaveText(['Folder 03', 'Folder 01']);

  // Below 600 px one "Navigation" button holds the bar's actions.
  await page.setViewportSize({ width: 560, height: 600 });
  await expect(page.getByRole('button', { name: 'Navigation' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Toggle left sidebar' })).toHaveCount(0);
  await page.getByRole('button', { name: 'Navigation' }).click();
  await expect(page.getByRole('menuitem', { name: 'Resync with disk' })).toBeVisible();
  // Named by its real width: the button exists only below 600 px, so neither standard size shows it.
  for (const theme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: theme });
    await saveShot(page, info.outputPath(`shell-navigation-menu-${theme}-560.png`));
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1280, height: 800 });

  // Asking the window to close reaches the page, which stops the pipeline. A tab
  // shows no Close button, so ask as the window's button does.
  const cancels: string[] = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/db_cancel_pipeline')) cancels.push(r.url()); });
  await expect(page.getByRole('button', { name: 'Close', exact: true })).toHaveCount(0);
  expect(await page.evaluate(async () => (await fetch('/plugin/window/close', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'main' },
    body: JSON.stringify({ label: 'main' }),
    credentials: 'same-origin',
  })).status)).toBe(200);
  await expect.poll(() => cancels.length).toBe(1);
  await expect(page.getByTestId('app-shell')).toBeVisible();
  expect(problems).toEqual([]);
});

test('a file added on disk offers a resync', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Watch' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  // The frame starts watching the folders after it shows, and sets the changes of the open's own
  // writes aside for a moment: a new file each poll until one is heard.
  const { seededJpeg } = await import('./jpeg');
  let added = 0;
  await expect.poll(async () => {
    await writeFile(join(seeded.rootPath, `new-file-${++added}.jpg`), seededJpeg(98 + added));
    return page.getByText('File changes detected').isVisible();
  }, { timeout: 30_000, intervals: [2_500] }).toBe(true);
  await page.getByRole('button', { name: 'Resync', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Resync with disk?' })).toBeVisible();
  await shots(page, info, 'resync-confirm');
  await page.getByRole('button', { name: 'Resync with disk' }).click();
  await expect(page.getByText(/Workspace synced|Workspace up to date/)).toBeVisible({ timeout: 30_000 });
});

test('another device is using the workspace: Cancel leaves none open', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Shared' });
  const presence = join(seeded.rootPath, '.lumora-presence');
  await mkdir(presence, { recursive: true });
  await writeFile(join(presence, 'other-device.json'), JSON.stringify({ deviceId: 'other-device', hostname: 'studio-laptop', pid: 1, lastSeenMs: Date.now(), appVersion: '1.3.1' }));
  await rememberWorkspace(page, seeded);
  await loadApp(page, backend);
  await expect(page.getByRole('heading', { name: 'Workspace open on another device' })).toBeVisible({ timeout: 60_000 });
  await expect(page.getByText(/studio-laptop is using this workspace right now/)).toBeVisible();
  await expect(page.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await shots(page, info, 'concurrent-use');
  await axeBoth(page);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('concurrent-use-dialog')).toHaveCount(0);
  await expect(page.getByTestId('app-shell')).toHaveCount(0);
  expect(await ipc(backend, 'db_is_workspace_open', {})).toBe(false);
});

test('another device edited it last: the cross-device dialog once', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Synced' });
  await writeFile(join(seeded.rootPath, '.lumora-fingerprint.json'), JSON.stringify({
    schemaVersion: 1, lastDeviceId: 'other-device', lastDeviceHostname: 'studio-laptop', lastWriteAtMs: Date.now() - 2 * 3_600_000, monotonicCounter: 3, lastAppVersion: '1.3.1',
  }));
  await rememberWorkspace(page, seeded);
  await loadApp(page, backend);
  await expect(page.getByRole('heading', { name: 'Workspace last edited on studio-laptop' })).toBeVisible({ timeout: 60_000 });
  await expect(page.getByText('2 hours ago')).toBeVisible();
  await shots(page, info, 'cross-device');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await page.reload();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await expect(page.getByTestId('cross-device-dialog')).toHaveCount(0);
});

test('content folder gone: fault screen, then re-pointed', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Moved', separateData: true });
  const moved = seeded.rootPath + '-moved';
  await rename(seeded.rootPath, moved);
  await rememberWorkspace(page, seeded);
  await loadApp(page, backend);
  await expect(page.getByRole('heading', { name: 'Your content folder is offline' })).toBeVisible({ timeout: 60_000 });
  await shots(page, info, 'fault-content-offline');
  await axeBoth(page);
  await page.getByRole('button', { name: 'Point to folder' }).click();
  await answerDialog(backend, moved);
  // By keyboard: the read-only field opens the folder picker on Enter.
  await page.getByLabel('New location').focus();
  await page.keyboard.press('Enter');
  await expect(page.getByLabel('New location')).toHaveValue(moved);
  await shots(page, info, 'repoint-content');
  await page.getByRole('button', { name: 'Use this folder' }).click();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
});

test('data folder unplugged: fault screen, then re-pointed', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, name: 'External', separateData: true });
  const unplugged = seeded.dataPath! + '-elsewhere';
  await rename(seeded.dataPath!, unplugged);
  await rememberWorkspace(page, seeded);
  await loadApp(page, backend);
  await expect(page.getByRole('heading', { name: "Lumora's data folder isn't available" })).toBeVisible({ timeout: 60_000 });
  await expect(page.getByRole('button', { name: 'Reset from content...' })).toBeVisible();
  await shots(page, info, 'fault-data-unavailable');
  await axeBoth(page);
  await page.getByRole('button', { name: 'Point to folder' }).click();
  await answerDialog(backend, unplugged);
  await page.getByLabel('Data folder location').click();
  await expect(page.getByLabel('Data folder location')).toHaveValue(unplugged);
  await shots(page, info, 'repoint-data');
  await page.getByRole('button', { name: 'Use this folder' }).click();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
});

test('corrupt database: "Rebuild from files..."', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Broken' });
  await writeFile(join(seeded.rootPath, 'lumora-db.sqlite'), Buffer.alloc(8192, 0x5a));
  await rm(join(seeded.rootPath, 'lumora-db.sqlite-wal'), { force: true });
  await rm(join(seeded.rootPath, 'lumora-db.sqlite-shm'), { force: true });
  await rememberWorkspace(page, seeded);
  await loadApp(page, backend);
  await expect(page.getByRole('heading', { name: "This workspace's database couldn't be opened" })).toBeVisible({ timeout: 60_000 });
  await expect(page.getByRole('button', { name: 'No backup found' })).toBeVisible();
  await shots(page, info, 'fault-db-corrupt');
  await axeBoth(page);
  await page.getByRole('button', { name: 'Rebuild from files...' }).click();
  await expect(page.getByRole('heading', { name: 'Rebuild this workspace from your files?' })).toBeVisible();
  await page.getByLabel('Type "Broken" to confirm').fill('Broken');
  await shots(page, info, 'rebuild-confirm');
  await page.getByRole('button', { name: 'Rebuild from files', exact: true }).click();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
});

test('with a snapshot: restored with its toast', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'backup_snapshot_workspace')), 'needs the snapshots and archives issue (`backup_snapshot_workspace`)');
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Restored' });
  // A fact only the database holds, so what comes back is the snapshot and not a rebuild from the files.
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const [image] = (await ipc<Array<Record<string, unknown> & { name: string }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } }))
    .sort((a, b) => a.name.localeCompare(b.name));
  await ipc(backend, 'db_update_one', { entity: { ...image, creator: 'Ann before the snapshot' } });
  const snapshot = await ipc<{ manifestPath: string }>(backend, 'backup_snapshot_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), appVersion: '1.3.1' });
  const { createdAtMs } = JSON.parse(await readFile(snapshot.manifestPath, 'utf8')) as { createdAtMs: number };
  await ipc(backend, 'db_close_workspace', {});
  await writeFile(join(seeded.rootPath, 'lumora-db.sqlite'), Buffer.alloc(8192, 0x5a));
  await rm(join(seeded.rootPath, 'lumora-db.sqlite-wal'), { force: true });
  await rm(join(seeded.rootPath, 'lumora-db.sqlite-shm'), { force: true });

  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const taken = await page.evaluate((ms) => new Date(ms).toLocaleString(), createdAtMs);
  // Damage found at the open, on the one device that used the workspace: said as such, with the file kept aside.
  await expect(page.getByText(`This workspace’s database was damaged, so it was recovered from backup taken ${taken}. Changes made after that backup may be missing. The damaged file was kept as lumora-db.sqlite.corrupt-`, { exact: false })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByText('another device', { exact: false })).toHaveCount(0);
  await shots(page, info, 'restored-toast');
  // The report is shown once: the toast does not come back with the next open.
  expect(await ipc(backend, 'backup_get_last_restore_report', { workspaceId: seeded.workspaceId })).toBeNull();
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await expect(page.getByText('Ann before the snapshot')).toBeVisible({ timeout: 30_000 });
});

test('flat thumbnail folder: migrated', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'migrate_thumbnails')), 'needs the thumbnails issue (`migrate_thumbnails`)');
  const seeded = await seedWorkspace(backend, { images: 4, name: 'OldThumbs' });
  const thumbs = join(seeded.rootPath, 'lumora-thumbnails');
  // Back to the old flat layout: every thumbnail straight in the folder.
  const flat: string[] = [];
  for (const a of await readdir(thumbs, { withFileTypes: true })) {
    if (!a.isDirectory()) continue;
    for (const b of await readdir(join(thumbs, a.name))) {
      for (const file of await readdir(join(thumbs, a.name, b))) {
        await rename(join(thumbs, a.name, b, file), join(thumbs, file));
        flat.push(file);
      }
    }
  }
  await rm(join(thumbs, '.sharded-layout'), { force: true });
  expect(flat.length).toBeGreaterThan(0);
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const left = (await readdir(thumbs, { withFileTypes: true })).filter((e) => e.isFile() && flat.includes(e.name));
  expect(left).toEqual([]);
  const [first] = flat;
  await expect(stat(join(thumbs, first!.slice(0, 2), first!.slice(2, 4), first!))).resolves.toBeTruthy();
});

/** leftovers-migration-<screen>-<light|dark>-<1280|800>.png */
const leftoverShots = screenshots('leftovers-migration');

test('thumbnail folder given old-layout files after its layout marker: migrated at the open', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'migrate_thumbnails')), 'needs the thumbnails issue (`migrate_thumbnails`)');
  const seeded = await seedWorkspace(backend, { images: 12, folders: 1, canvases: 1, name: 'Restored' });
  const thumbs = join(seeded.rootPath, 'lumora-thumbnails');
  // The current layout: a look answers so and writes nothing; a run over it
  // leaves the layout marker.
  expect(await ipc(backend, 'needs_thumbnail_migration', { workspaceRoot: seeded.rootPath })).toBe(false);
  await ipc(backend, 'migrate_thumbnails', { workspaceRoot: seeded.rootPath });
  await expect(stat(join(thumbs, '.sharded-layout'))).resolves.toBeTruthy();
  // The canvas editor's preview, written flat beside the shards, is no old
  // thumbnail: it starts no migration and stays where the card reads it.
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
  await ipc(backend, 'db_close_workspace', {});
  const canvasId = canvases.find((c) => c.name === 'Board 1.lumora-canvas')!.id;
  const preview = join(thumbs, `${canvasId}.jpg`);
  await writeFile(preview, await readFile(join(seeded.rootPath, 'image-000001.jpg')));
  expect(await ipc(backend, 'needs_thumbnail_migration', { workspaceRoot: seeded.rootPath })).toBe(false);
  expect(await ipc(backend, 'needs_thumbnail_migration', { workspaceRoot: seeded.rootPath })).toBe(false);
  // Then the flat files of an older install come back (a restored backup):
  // the workspace's own thumbnails, and enough others for the progress to show.
  const flat: string[] = [];
  let sample = '';
  for (const a of await readdir(thumbs, { withFileTypes: true })) {
    if (!a.isDirectory() || a.name.startsWith('.')) continue;
    for (const b of await readdir(join(thumbs, a.name))) {
      for (const file of await readdir(join(thumbs, a.name, b))) {
        await rename(join(thumbs, a.name, b, file), join(thumbs, file));
        flat.push(file);
        sample = join(thumbs, file);
      }
    }
  }
  expect(flat.length).toBeGreaterThan(0);
  const bytes = await readFile(sample);
  for (let i = 0; i < 1500; i++) await writeFile(join(thumbs, `old${String(i).padStart(5, '0')}.webp`), bytes);
  // The progress can come and go between two looks on a fast machine: the
  // page itself notes that it was shown.
  await page.addInitScript(() => {
    const w = window as unknown as { sawMigrating?: boolean };
    const seen = new MutationObserver(() => {
      if (document.body?.textContent?.includes('Migrating thumbnails')) { w.sawMigrating = true; seen.disconnect(); }
    });
    seen.observe(document, { subtree: true, childList: true, characterData: true });
  });
  await rememberWorkspace(page, seeded);
  await loadApp(page, backend);
  await expect.poll(() => page.evaluate(() => (window as unknown as { sawMigrating?: boolean }).sawMigrating === true), { timeout: 60_000 }).toBe(true);
  if (await page.getByText(/Migrating thumbnails/).isVisible()) await saveShot(page, info.outputPath('leftovers-migration-progress-light-1280.png'));
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 120_000 });
  const left = (await readdir(thumbs, { withFileTypes: true })).filter((e) => e.isFile() && !e.name.startsWith('.'));
  expect(left.map((e) => e.name)).toEqual([`${canvasId}.jpg`]);
  expect(await ipc(backend, 'needs_thumbnail_migration', { workspaceRoot: seeded.rootPath })).toBe(false);
  // Every tile of the folder shows its thumbnail, the canvas its preview.
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  const tiles = page.locator('[data-testid="grid-tile"]');
  await expect(tiles.first()).toBeVisible({ timeout: 30_000 });
  await expect.poll(async () => page.evaluate(() => {
    const imgs = [...document.querySelectorAll<HTMLImageElement>('[data-testid="grid-tile"] img')];
    return imgs.length > 0 && imgs.every((img) => img.complete && img.naturalWidth > 0);
  }), { timeout: 30_000 }).toBe(true);
  await leftoverShots(page, info, 'grid');
});

