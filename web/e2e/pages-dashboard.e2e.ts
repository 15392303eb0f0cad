// The dashboard against `lumora --serve` on seeded workspaces: counts,
// recent files, tiles into All Content, recently viewed, the workspace icon
// and home background, each dialog, keys, axe and the layout at 800x600.
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { axe, openApp } from './browseSupport';
import { tabThrough } from './focus';
import { rememberWorkspace, seedWorkspace } from './ipc';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 480_000 });

const shots = screenshots('pages', process.env.DASHBOARD_SHOTS);

async function go(page: Page, route: string): Promise<void> {
  await page.evaluate((r) => { history.pushState(null, '', r); dispatchEvent(new PopStateEvent('popstate')); }, route);
}

async function open(page: Page, backend: Backend): Promise<void> {
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  // A fresh load may restore the workspace's last route: the dashboard is "/".
  await go(page, '/');
  await expect(page.getByTestId('dashboard')).toBeVisible({ timeout: 30_000 });
}

/** The page's scroll back to the top, for pictures of the whole hero. */
async function toTop(page: Page): Promise<void> {
  await page.locator('[data-testid="dashboard"] [aria-label="Home"]').evaluate((el) => { el.scrollTop = 0; });
}

const tile = (page: Page, stat: string) => page.locator(`[data-testid="dashboard-tile"][data-stat="${stat}"]`);
const stored = (page: Page, key: string) => page.evaluate((k) => {
  const raw = localStorage.getItem('lumora-app-storage');
  return raw ? (JSON.parse(raw) as { state: { data: Record<string, unknown> } }).state.data[k] ?? null : null;
}, key);

/** Boxes of the page's cards (hero parts, sections, count tiles, recent tiles) that overlap another of their kind. */
async function overlaps(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const groups = [
      '[data-testid="dashboard"] .dashboard-section, [data-testid="dashboard-hero"]',
      '[data-testid="dashboard-tile"]',
      '.dashboard-hero__bar > *, .dashboard-hero__workspace, .dashboard-hero__greeting, .dashboard-search, [data-testid="dashboard-tiles"]',
      '[data-testid="dashboard-recent"] [data-testid="grid-tile"]',
    ];
    const out: string[] = [];
    for (const g of groups) {
      const els = [...document.querySelectorAll<HTMLElement>(g)].filter((e) => e.getClientRects().length > 0);
      const boxes = els.map((e) => e.getBoundingClientRect());
      for (let i = 0; i < boxes.length; i += 1) {
        for (let j = i + 1; j < boxes.length; j += 1) {
          const a = boxes[i]!;
          const b = boxes[j]!;
          const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (x > 0.5 && y > 0.5) out.push(`${g}: ${els[i]!.className || els[i]!.tagName} / ${els[j]!.className || els[j]!.tagName}`);
        }
      }
      // Inside the window sideways: nothing cut at the right edge.
      for (const [i, b] of boxes.entries()) if (b.right > window.innerWidth + 0.5) out.push(`${g}: ${els[i]!.className} past the right edge`);
    }
    return out;
  });
}

test('a new workspace: zero counts, the empty recent files, no recently viewed', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 0, name: 'Fresh' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);

  for (const [stat, label] of [['images', 'Images'], ['canvases', 'Canvases'], ['folders', 'Folders'], ['tags', 'Tags']] as const) {
    await expect(tile(page, stat)).toHaveText(`0${label}`);
  }
  // The profile may be another file's (the worker's back end is shared): any name, never empty.
  await expect(page.getByRole('heading', { level: 1 })).toHaveText(/^Good (morning|afternoon|evening), \S.*$/);
  await expect(page.getByTestId('dashboard-hero')).toContainText('Fresh');
  await expect(page.getByTestId('dashboard-recent')).toContainText('No files yet. Add images or sync with disk to get started.');
  await expect(page.getByTestId('dashboard-viewed')).toHaveCount(0);
  await expect(page.getByText('Recently viewed')).toHaveCount(0);
  await axe(page, '[data-testid="dashboard"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'dashboard-new');
  await page.setViewportSize({ width: 800, height: 600 });
  await expect.poll(() => overlaps(page)).toEqual([]);
  expect(problems).toEqual([]);
});

test('a full workspace: counts, recent files, tiles into All Content, recently viewed, keys', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 30, folders: 3, depth: 1, canvases: 1, tags: 5, name: 'Studio' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);

  await expect(tile(page, 'images')).toHaveText('30Images', { timeout: 30_000 });
  await expect(tile(page, 'canvases')).toHaveText('1Canvases');
  await expect(tile(page, 'folders')).toHaveText('3Folders');
  await expect(tile(page, 'tags')).toHaveText('5Tags');

  // Recent files: the last edited 20 of the layout, not selectable.
  await expect(page.getByTestId('dashboard-recent').locator('.item-grid__box')).toHaveAttribute('data-count', '20', { timeout: 30_000 });
  await expect(page.getByTestId('dashboard-recent').locator('[data-testid="grid-tile"][data-state="ready"]').first()).toBeVisible({ timeout: 30_000 });

  // A tile stores the All Content filter and goes there.
  for (const [stat, filter] of [['images', 'images'], ['folders', 'folders'], ['canvases', 'canvas']] as const) {
    await tile(page, stat).click();
    await expect(page).toHaveURL(/\/all-content$/);
    await expect(page.getByTestId('all-content-page')).toBeVisible();
    expect(await stored(page, 'filter-all-content')).toBe(filter);
    await go(page, '/');
    await expect(page.getByTestId('dashboard')).toBeVisible();
  }
  // "Tags" opens the managers on their tags page.
  await tile(page, 'tags').click();
  await expect(page.getByTestId('managers-dialog')).toBeVisible();
  await expect(page.getByTestId('managers-dialog').getByRole('button', { name: 'Tags', exact: true })).toHaveAttribute('aria-current', 'page');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('managers-dialog')).toHaveCount(0);

  // "Create" opens the quick-create menu below it, with the smart folder entry.
  await page.getByRole('button', { name: 'Create', exact: true }).first().click();
  const menu = page.getByTestId('context-menu');
  await expect(menu.getByRole('menuitem')).toHaveText(['New folder', 'New smart folder', 'New canvas', 'Add images']);
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  // The search button opens the search overlay.
  await page.getByRole('button', { name: /^Search your library\.\.\./ }).click();
  await expect(page.getByTestId('search-overlay')).toBeVisible();
  await page.keyboard.press('Control+k');
  await expect(page.getByTestId('search-overlay')).toBeHidden();

  // A visited folder shows under "Recently viewed" and leads back to it.
  const folder = seeded.folders[0]!;
  await go(page, `/?path=${encodeURIComponent('/' + folder)}`);
  await expect(page.getByTestId('folder-page')).toBeVisible({ timeout: 30_000 });
  // The visit is kept once the folder's row is read, when its tab shows: leaving before that leaves no visit.
  await expect(page.getByTestId('tab').filter({ hasText: folder.split('/').at(-1)! })).toBeVisible({ timeout: 30_000 });
  await go(page, '/');
  const viewed = page.getByTestId('dashboard-viewed-row');
  await expect(viewed).toHaveCount(1);
  await expect(viewed.first()).toContainText(folder.split('/').at(-1)!);
  await toTop(page);
  await shots(page, info, 'dashboard-full');
  await axe(page, '[data-testid="dashboard"]', { themes: ['light', 'dark'] });

  // Keys: Tab reaches every control of the hero with a ring.
  const { stops, missed } = await tabThrough(page, '[data-testid="dashboard-hero"]');
  expect(stops.map((s) => s.label).slice(0, 6)).toEqual([
    'button "What\'s new"', 'button "Extension"', 'button "Create"', 'button "Customize"', 'button "Help"', 'button "Search your library...Ctrl K"',
  ]);
  expect(stops.filter((s) => !s.ring).map((s) => s.label)).toEqual([]);
  expect(missed).toEqual([]);

  // Geometry at the small window: no card over another, the hero compact.
  await page.setViewportSize({ width: 800, height: 600 });
  await expect(page.getByTestId('dashboard-hero')).toHaveAttribute('data-compact', 'true');
  await expect.poll(() => overlaps(page)).toEqual([]);
  await page.setViewportSize({ width: 1280, height: 800 });
  await expect(page.getByTestId('dashboard-hero')).not.toHaveAttribute('data-compact', 'true');

  await viewed.first().click();
  await expect(page.getByTestId('folder-page')).toBeVisible();
  const q = new URL(page.url()).searchParams;
  expect([q.get('path'), q.get('kind'), Boolean(q.get('id'))]).toEqual(['/' + folder, 'directory', true]);
  expect(problems).toEqual([]);
});

test('dialogs: what\'s new, extension, help; each keeps and returns focus', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Dialogs' });
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  // Seen state is per profile storage; start as a user who never opened the notes.
  await page.evaluate(() => {
    const raw = localStorage.getItem('lumora-app-storage');
    if (!raw) return;
    const v = JSON.parse(raw) as { state: { data: Record<string, unknown> } };
    delete v.state.data['home-whats-new-seen'];
    localStorage.setItem('lumora-app-storage', JSON.stringify(v));
  });
  await page.reload();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await go(page, '/');

  const whatsNew = page.getByRole('button', { name: "What's new" });
  await expect(page.getByTestId('whats-new-dot')).toBeVisible();
  await whatsNew.click();
  const notes = page.getByTestId('release-notes-dialog');
  await expect(notes.getByRole('heading', { name: "What's new in lumora 1.3.1" })).toBeVisible();
  await expect(notes.getByTestId('release-note')).toHaveCount(22);
  await expect(page.getByTestId('whats-new-dot')).toHaveCount(0);
  await axe(page, '[data-testid="release-notes-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'dashboard-whats-new');
  // Focus stays inside: Tab and Shift+Tab go round the dialog.
  for (const key of ['Tab', 'Shift+Tab', 'Tab']) {
    await page.keyboard.press(key);
    expect(await page.evaluate(() => Boolean(document.activeElement?.closest('.overlay-layer')))).toBe(true);
  }
  await page.keyboard.press('Escape');
  await expect(notes).toHaveCount(0);
  await expect(whatsNew).toBeFocused();
  // The dot stays away after a reload.
  await page.reload();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await go(page, '/');
  await expect(whatsNew).toBeVisible();
  await expect(page.getByTestId('whats-new-dot')).toHaveCount(0);

  const extensionButton = page.getByRole('button', { name: 'Extension' });
  await extensionButton.click();
  const ext = page.getByTestId('extension-dialog');
  await expect(ext.getByRole('heading', { name: 'lumora clipper' })).toBeVisible();
  await expect(ext.getByRole('link')).toHaveText(['Chrome', 'Firefox', 'Safari']);
  await expect(ext.getByRole('link', { name: 'Chrome' })).toBeFocused();
  await axe(page, '[data-testid="extension-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'dashboard-extension');
  await page.keyboard.press('Escape');
  await expect(ext).toHaveCount(0);
  await expect(extensionButton).toBeFocused();

  const helpButton = page.getByRole('button', { name: 'Help' });
  await helpButton.click();
  const help = page.getByTestId('help-dialog');
  await expect(help.getByRole('heading', { name: 'Need a hand?' })).toBeVisible();
  await expect(help).toContainText('Or email');
  await expect(help.getByRole('link', { name: /@/ })).toHaveAttribute('href', /^mailto:/);
  await axe(page, '[data-testid="help-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'dashboard-help');
  // This build names no feedback address: the form is not offered.
  await expect(help.getByRole('button', { name: 'Send feedback' })).toHaveCount(0);
  await page.keyboard.press('Escape');
  await expect(help).toHaveCount(0);
});

test('customize: workspace icon and home background, a cancelled picker keeps the background', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 6, name: 'Looks' });
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const customizeButton = page.getByRole('button', { name: 'Customize' });
  await customizeButton.click();
  const dialog = page.getByTestId('customize-dialog');
  await expect(dialog.getByRole('heading', { name: 'Customize home' })).toBeVisible();
  const iconGroup = dialog.getByRole('radiogroup', { name: 'Workspace icon' });
  const bgGroup = dialog.getByRole('radiogroup', { name: 'Home background' });
  const switcherIcon = page.getByRole('button', { name: /^Switch workspace \(/ }).locator('.ws-icon');

  // Icon colour: stored at once and drawn by the workspace switcher.
  await iconGroup.getByRole('radio', { name: 'Color' }).click();
  await dialog.getByRole('group', { name: 'Icon colour' }).getByRole('button', { name: 'Use teal' }).click();
  await expect(switcherIcon).toHaveCSS('background-color', 'rgb(20, 184, 166)');
  expect(await stored(page, `workspace-icon-${seeded.workspaceId}`)).toEqual({ mode: 'color', colorHex: '#14b8a6' });
  await expect(dialog.getByRole('group', { name: 'Icon colour' }).getByRole('button')).toHaveCount(16);

  // Icon image: the picker, then an image.
  await iconGroup.getByRole('radio', { name: 'Image' }).click();
  const picker = page.getByTestId('asset-picker');
  await expect(picker).toBeVisible();
  await expect(picker).toHaveAttribute('aria-label', 'Choose a workspace icon');
  const first = picker.locator('.asset-picker__grid .asset-tile').first();
  await expect(first).toBeVisible({ timeout: 20_000 });
  await first.click();
  await picker.getByRole('button', { name: 'Select', exact: true }).click();
  await expect(picker).toHaveCount(0);
  await expect(switcherIcon.locator('img')).toHaveCount(1);
  expect(await stored(page, `workspace-icon-${seeded.workspaceId}`)).toMatchObject({ mode: 'image' });

  // Background colour, then a cancelled image picker keeps the colour.
  await bgGroup.getByRole('radio', { name: 'Color' }).click();
  await dialog.getByRole('group', { name: 'Background colour' }).getByRole('button', { name: 'Use purple' }).click();
  await expect(page.getByTestId('hero-glow')).toBeAttached();
  await bgGroup.getByRole('radio', { name: 'Image' }).click();
  await expect(picker).toHaveAttribute('aria-label', 'Choose a home background');
  await picker.getByRole('button', { name: 'Cancel', exact: true }).click();
  await expect(picker).toHaveCount(0);
  await expect(bgGroup.getByRole('radio', { name: 'Color' })).toHaveAttribute('aria-checked', 'true');
  expect(await stored(page, `home-background-${seeded.workspaceId}`)).toEqual({ mode: 'color', colorHex: '#a855f7' });
  await axe(page, '[data-testid="customize-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'dashboard-customize');

  // Background image: the full file replaces the thumbnail once loaded.
  await bgGroup.getByRole('radio', { name: 'Image' }).click();
  await expect(picker.locator('.asset-picker__grid .asset-tile').first()).toBeVisible({ timeout: 20_000 });
  await picker.locator('.asset-picker__grid .asset-tile').first().click();
  await picker.getByRole('button', { name: 'Select', exact: true }).click();
  await expect(picker).toHaveCount(0);
  expect(await stored(page, `home-background-${seeded.workspaceId}`)).toMatchObject({ mode: 'image' });
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(customizeButton).toBeFocused();
  await expect(page.getByTestId('hero-image')).toHaveAttribute('data-full', 'true', { timeout: 20_000 });
  await shots(page, info, 'dashboard-background');
  await page.setViewportSize({ width: 800, height: 600 });
  await expect.poll(() => overlaps(page)).toEqual([]);

  // Remove brings back no background.
  await customizeButton.click();
  await dialog.getByRole('button', { name: 'Remove' }).last().click();
  expect(await stored(page, `home-background-${seeded.workspaceId}`)).toEqual({ mode: 'none' });
  await expect(page.getByTestId('hero-image')).toHaveCount(0);
});
