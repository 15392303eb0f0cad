// Faults a new user met on a fresh library, against `lumora --serve`: the
// item menu after "Link this to...", a back end that goes away, a TIFF,
// onboarding under a dark desktop.
import type { Page } from '@playwright/test';
import { expect, start, test, type Backend } from './backend';
import { axe } from './axe';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { seededJpeg } from './jpeg';
import { screenshots } from './screenshots';
import { openApp, serveLocalBuild } from './localBuild';

test.describe.configure({ mode: 'serial', timeout: 240_000 });

/** faults-<screen>-<light|dark>-<1280|800>.png */
const shots = screenshots('faults', process.env.FAULTS_SHOTS);

const open = openApp;

test('after "Link this to..." the basket\'s panel says what it holds, and a right-click adds to it', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, folders: 2, depth: 1, name: 'Basket' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  // A browser tab has its own frame: no window buttons that could do nothing.
  for (const name of ['Minimize', 'Maximize', 'Close']) await expect(page.getByRole('button', { name, exact: true })).toHaveCount(0);
  const nav = page.getByTestId('navigator');
  const menu = page.getByTestId('context-menu');
  const row = (name: string) => nav.getByRole('button', { name, exact: true });

  await row('Folder 01').click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Link this to...' }).click();
  await expect(page.getByText('1 to link', { exact: true })).toBeVisible();
  await expect(page.getByText('Right-click to add', { exact: true })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Link 1 item' })).toBeDisabled();
  // With the panel telling why, a right-click adds to the basket instead of opening the menu.
  await row('Folder 02').click({ button: 'right' });
  await expect(page.getByText('2 to link', { exact: true })).toBeVisible();
  await expect(menu).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Link 2 items' })).toBeEnabled();
  await shots(page, info, 'link-basket');
  await page.getByRole('button', { name: 'Cancel (Esc)' }).click();
  await expect(page.getByText(/to link$/)).toHaveCount(0);
  // An empty basket gives right-click back to the menu.
  await row('Folder 01').click({ button: 'right' });
  await expect(menu.getByRole('menuitem', { name: 'Link this to...' })).toBeVisible();
  await page.keyboard.press('Escape');
});

test('a lost back end is one banner, few probes and no missing data; it recovers by itself', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, folders: 2, depth: 1, name: 'Lost' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const nav = page.getByTestId('navigator');

  for (const how of ['refused', 'stale token'] as const) {
    // The server stops (or restarts and no longer knows the page's token).
    let sent: number[] = [];
    await page.route((u) => u.origin === backend.baseURL && u.pathname.startsWith('/ipc/'), async (route) => {
      sent.push(Date.now());
      if (how === 'refused') await route.abort('connectionrefused');
      else await route.fulfill({ status: 401, body: 'unauthorized' });
    });
    await nav.getByRole('button', { name: 'Folder 02', exact: true }).click();
    const banner = page.getByTestId('connection-banner');
    await expect(banner).toHaveText('lumora has stopped. Start it again and open the address it prints.');
    await expect(banner).toHaveCount(1);
    // Nothing claims the folder is missing or empty.
    for (const claim of ['Item not found', 'No files inside', '0 items']) await expect(page.getByText(claim)).toHaveCount(0);
    if (how === 'refused') await shots(page, info, 'lost-back-end');
    // Over 12 s at most one request a second, then every few seconds.
    sent = [];
    const from = Date.now();
    await page.waitForTimeout(12_000);
    const span = (Date.now() - from) / 1000;
    expect(sent.length).toBeLessThanOrEqual(Math.ceil(span));
    for (let i = 1; i < sent.length; i++) expect(sent[i]! - sent[i - 1]!).toBeGreaterThanOrEqual(900);
    await expect(page.getByText('Item not found')).toHaveCount(0);

    await page.unrouteAll({ behavior: 'wait' });
    if (process.env.LUMORA_WEB_DIST) await serveLocalBuild(page, backend);
    await expect(banner).toHaveCount(0, { timeout: 30_000 });
    await nav.getByRole('button', { name: 'Folder 01', exact: true }).click();
    await expect(page.getByTestId('breadcrumb')).toContainText('Folder 01');
  }
});

test('a real restart: the stopped server, then one that refuses the old token, give one banner and no storm', async ({ browser }) => {
  const first = await start();
  let firstStopped = false;
  let second: Awaited<ReturnType<typeof start>> | null = null;
  try {
    const seeded = await seedWorkspace(first.backend, { images: 4, folders: 2, depth: 1, name: 'Restart' });
    const page = await browser.newPage();
    await rememberWorkspace(page, seeded);
    await open(page, first.backend);
    const nav = page.getByTestId('navigator');
    const origin = first.backend.baseURL;
    let sent: number[] = [];
    page.on('request', (r) => { if (r.url().startsWith(`${origin}/ipc/`)) sent.push(Date.now()); });
    const banner = page.getByTestId('connection-banner');
    const calm = async () => {
      for (const claim of ['Item not found', 'No files inside', '0 items']) await expect(page.getByText(claim)).toHaveCount(0);
      // Over 12 s at most one request a second.
      sent = [];
      const from = Date.now();
      await page.waitForTimeout(12_000);
      expect(sent.length).toBeLessThanOrEqual(Math.ceil((Date.now() - from) / 1000));
      for (let i = 1; i < sent.length; i++) expect(sent[i]! - sent[i - 1]!).toBeGreaterThanOrEqual(900);
      await expect(banner).toHaveCount(1);
    };

    // The process really exits: its port refuses.
    firstStopped = true;
    await first.stop();
    await nav.getByRole('button', { name: 'Folder 02', exact: true }).click();
    await expect(banner).toHaveText('lumora has stopped. Start it again and open the address it prints.');
    await calm();

    // Started again it listens on another port with a new token; a request
    // that reaches it with the page's old token is refused by the server itself.
    second = await start();
    expect(second.backend.baseURL).not.toBe(origin);
    const statuses: number[] = [];
    await page.route((u) => u.origin === origin && u.pathname.startsWith('/ipc/'), async (route) => {
      const url = new URL(route.request().url());
      // As if the page were the new server's own: only the token is stale.
      const to = second!.backend.baseURL;
      const headers = { ...route.request().headers(), origin: to, referer: `${to}/`, host: new URL(to).host };
      const answer = await route.fetch({ url: `${to}${url.pathname}${url.search}`, headers });
      statuses.push(answer.status());
      await route.fulfill({ response: answer });
    });
    await calm();
    expect(statuses.length).toBeGreaterThan(0);
    expect(new Set(statuses)).toEqual(new Set([401]));
    await expect(banner).toHaveText('lumora has stopped. Start it again and open the address it prints.');
    await page.close();
  } finally {
    if (!firstStopped) await first.stop();
    if (second) await second.stop();
  }
});

test('the new smart folder form takes what is typed at once', async ({ page, backend }) => {
  const seeded = await seedWorkspace(backend, { images: 2, folders: 1, depth: 1, name: 'Smart' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const nav = page.getByTestId('navigator');
  const section = page.getByTestId('smart-folders-section');
  const openers = [
    () => nav.getByRole('button', { name: 'Create', exact: true }).click()
      .then(() => page.getByTestId('context-menu').getByRole('menuitem', { name: 'New smart folder' }).click()),
    () => section.getByRole('button', { name: 'Smart Folders' }).click(),
    () => section.getByRole('button', { name: 'New smart folder' }).click(),
  ];
  for (const [i, opener] of openers.entries()) {
    await opener();
    // No click into the field first: the keys go wherever the focus is.
    await page.keyboard.type('Five stars');
    await expect(page.getByLabel('Smart folder name'), `opener ${i}`).toHaveValue('Five stars');
    await page.keyboard.press('Escape');
    await expect(page.getByLabel('Smart folder name')).toHaveCount(0);
  }
});

test('leaving a smart folder with unsaved rules asks first', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, folders: 2, depth: 1, name: 'Leave' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const section = page.getByTestId('smart-folders-section');
  await section.getByRole('button', { name: 'New smart folder' }).click();
  await page.keyboard.type('Five stars');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('smart-folder-page')).toBeVisible({ timeout: 30_000 });
  await page.getByTestId('smart-folder-bar').getByRole('combobox', { name: 'Search' }).fill('rating:5');
  await expect(page.getByTestId('smart-folder-dirty')).toBeVisible();
  const nav = page.getByTestId('navigator');
  const dialog = page.locator('.dialog').filter({ has: page.getByRole('heading', { name: 'Leave without saving?' }) });
  await nav.getByRole('button', { name: 'Folder 01', exact: true }).click();
  await expect(dialog).toBeVisible();
  await shots(page, info, 'smart-folder-leave');
  await axe(page, '.dialog', { themes: ['light', 'dark'] });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('smart-folder-page')).toBeVisible();
  // The browser's own Back asks too.
  await page.goBack();
  await expect(dialog).toBeVisible();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByTestId('smart-folder-page')).toBeVisible();
  await expect(page.getByTestId('smart-folder-bar').getByRole('combobox', { name: 'Search' })).toHaveValue('rating:5');
  await nav.getByRole('button', { name: 'Folder 01', exact: true }).click();
  await dialog.getByRole('button', { name: 'Leave without saving' }).click();
  await expect(page.getByTestId('folder-page')).toBeVisible();
});

test('adding to a canvas with none offers a way to make one', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, name: 'NoCanvas' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  const tile = page.locator('[data-testid="grid-tile"][data-kind="image"]').first();
  await tile.click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Add to canvas...' }).click();
  const picker = page.getByTestId('asset-picker');
  await expect(picker.getByText('No canvases in this folder')).toBeVisible({ timeout: 30_000 });
  await shots(page, info, 'add-to-canvas-none');
  await axe(page, '[data-testid="asset-picker"]', { themes: ['light', 'dark'] });
  await picker.getByRole('button', { name: 'New canvas' }).click();
  await page.keyboard.type('Moodboard');
  await page.keyboard.press('Enter');
  // The new canvas shows as a tile (and may show in the picker's folder tree too).
  await expect(picker.locator('.asset-tile').filter({ hasText: 'Moodboard' })).toBeVisible({ timeout: 30_000 });
  await expect(picker.getByRole('button', { name: 'Add to Canvas' })).toBeEnabled();
  await shots(page, info, 'add-to-canvas-created');
});

/** An uncompressed RGB TIFF of w x h: a red-to-blue ramp. */
function tiff(w: number, h: number): Buffer {
  const entries: Array<[number, number, number, number]> = [
    [256, 4, 1, w], [257, 4, 1, h], [258, 3, 3, 0], [259, 3, 1, 1], [262, 3, 1, 2],
    [273, 4, 1, 0], [277, 3, 1, 3], [278, 4, 1, h], [279, 4, 1, w * h * 3], [284, 3, 1, 1],
  ];
  const ifdAt = 8;
  const bitsAt = ifdAt + 2 + entries.length * 12 + 4;
  const pixelsAt = bitsAt + 6;
  entries[2]![3] = bitsAt;
  entries[5]![3] = pixelsAt;
  const out = Buffer.alloc(pixelsAt + w * h * 3);
  out.write('II', 0, 'latin1');
  out.writeUInt16LE(42, 2);
  out.writeUInt32LE(ifdAt, 4);
  out.writeUInt16LE(entries.length, ifdAt);
  entries.forEach(([tag, type, count, value], i) => {
    const at = ifdAt + 2 + i * 12;
    out.writeUInt16LE(tag, at);
    out.writeUInt16LE(type, at + 2);
    out.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) out.writeUInt16LE(value, at + 8);
    else out.writeUInt32LE(value, at + 8);
  });
  for (let i = 0; i < 3; i++) out.writeUInt16LE(8, bitsAt + i * 2);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const at = pixelsAt + (y * w + x) * 3;
      out[at] = Math.round((255 * x) / w);
      out[at + 1] = 90;
      out[at + 2] = Math.round((255 * y) / h);
    }
  }
  return out;
}

test('a TIFF shows in the preview and on its image page', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 1, folders: 1, depth: 1, name: 'Tiff', extraFiles: { 'temple-137.tif': tiff(900, 600) } });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  const tile = page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name: 'temple-137.tif', exact: true }) }).first();
  await tile.getByRole('button', { name: 'temple-137.tif', exact: true }).click();
  const preview = page.getByTestId('preview-overlay');
  await expect(preview.locator('img')).toHaveAttribute('data-full', 'true', { timeout: 30_000 });
  await expect(page.getByText('Could not load temple-137.tif')).toHaveCount(0);
  expect(await preview.locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(900);
  await shots(page, info, 'tiff-preview');
  await preview.getByRole('button', { name: 'Open full page' }).click();
  const viewer = page.getByTestId('image-page');
  await expect(viewer.locator('img')).toHaveAttribute('data-full', 'true', { timeout: 30_000 });
  await expect(page.getByText('Item not found')).toHaveCount(0);
  await shots(page, info, 'tiff-image-page');
});

test('after grouping, the folder header and the navigator row count the same items', async ({ page, backend }) => {
  const extraFiles: Record<string, Buffer> = {};
  for (let i = 0; i < 12; i++) extraFiles[`Shoot/pose-${String(i).padStart(2, '0')}.jpg`] = seededJpeg(900 + i);
  const seeded = await seedWorkspace(backend, { images: 1, name: 'Counts', extraFiles });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const files = await ipc<Array<{ id: string; name: string; path: string }>>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId, kind: 'file' } });
  const members = files.filter((f) => f.path === '/Shoot').sort((a, b) => a.name.localeCompare(b.name)).slice(0, 2).map((f) => f.id);
  expect(members).toHaveLength(2);
  const at = new Date().toISOString();
  const container = { id: crypto.randomUUID(), kind: 'linkContainer', workspaceId: seeded.workspaceId, name: 'Pair', createdAt: at, updatedAt: at };
  await ipc(backend, 'db_create_group_from_members', { args: { container, memberIds: members, linkIds: members.map(() => crypto.randomUUID()), now: at } });
  await ipc(backend, 'db_close_workspace', {});
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const row = page.locator('.tree-row').filter({ hasText: 'Shoot' }).first();
  await row.locator('.tree-row-main').click();
  await expect(page.locator('[data-testid="grid-tile"][data-kind="group"]')).toHaveCount(1, { timeout: 30_000 });
  // 10 image tiles and the group's: the grid folds the pair, the counts do not.
  await expect(page.locator('[data-testid="grid-tile"]')).toHaveCount(11);
  await expect(page.getByTestId('folder-count')).toHaveText('12 items');
  await expect(row.locator('.tree-badge')).toHaveText('12');
});

test('onboarding under a dark desktop shows System and is dark, and follows the desktop', async ({ browser }, info) => {
  const { backend: fresh, stop } = await start();
  const page = await browser.newPage({ colorScheme: 'dark' });
  try {
    await page.addInitScript(() => {
      document.addEventListener('readystatechange', () => {
        if (document.readyState === 'interactive') (window as unknown as { firstTheme: string }).firstTheme = document.documentElement.getAttribute('data-theme') ?? '';
      }, { once: true });
    });
    await page.goto(`${fresh.baseURL}/?token=${fresh.token}`);
    await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
    expect(await page.evaluate(() => (window as unknown as { firstTheme: string }).firstTheme)).toBe('dark');
    await expect(page.getByRole('radio', { name: 'System' })).toBeChecked();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
    expect(await page.evaluate(() => localStorage.getItem('lumora-theme'))).toBeNull();
    await shots(page, info, 'onboarding-system');
  } finally {
    await page.close();
    await stop();
  }
});

test('the selection bar stays on one line at 800 pixels', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 3, folders: 1, depth: 1, name: 'Bar' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await expect(page.locator('[data-testid="grid-tile"][data-kind="image"]').first()).toBeVisible({ timeout: 30_000 });
  const bar = page.getByTestId('selection-toolbar');
  await page.locator('.folder-page__title').click();
  await page.keyboard.press('ControlOrMeta+a');
  await expect(page.getByTestId('preview-overlay')).toHaveCount(0);
  for (const [w, h] of [[1280, 800], [800, 600]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await expect(bar).toBeVisible();
    await page.waitForTimeout(300);
    const box = (await bar.boundingBox())!;
    const page_ = (await page.getByTestId('folder-page').boundingBox())!;
    expect(box.height, `${w}`).toBeLessThan(48);
    expect(box.x, `${w}`).toBeGreaterThanOrEqual(page_.x);
    expect(box.x + box.width, `${w}`).toBeLessThanOrEqual(page_.x + page_.width);
    // Every action is shown whole inside the bar, the last one (Delete) included.
    for (const button of await bar.getByRole('button').all()) {
      const b = (await button.boundingBox())!;
      expect(b.x + b.width, `${w}`).toBeLessThanOrEqual(box.x + box.width + 0.5);
    }
  }
  await shots(page, info, 'selection-bar', async () => {
    if (!(await bar.isVisible())) await page.keyboard.press('ControlOrMeta+a');
  });
});
