// Timed Study against `lumora --serve`: folders chosen in the picker's multi
// mode (subfolders in, look-alike siblings out), a study from a search, the
// keys, the stop question both ways, the summary, zoom geometry, axe and shots.
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { axe, openApp } from './browseSupport';
import { rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { seededJpeg } from './jpeg';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

const shots = screenshots('pages', process.env.PAGES_SHOTS);

// Sibling names a wildcard reading of the chosen names would also match.
const FILES: Record<string, number> = {
  'Art/art-top.jpg': 1, 'Art/sub/art-sub.jpg': 2, 'Art2/art2-out.jpg': 3,
  'Q*/star-top.jpg': 4, 'Q*/deep/star-deep.jpg': 5, 'Qzz/qzz-out.jpg': 6,
  'S[b]_%/br-top.jpg': 7, 'Sb_%/sb-out.jpg': 8, 'Sbx%/sbx-out.jpg': 9,
  'koala-one.jpg': 10, 'Art2/koala-two.jpg': 11, 'Broken/broken.jpg': 12,
};

async function seed(backend: Backend): Promise<Seeded> {
  const extraFiles = Object.fromEntries(Object.entries(FILES).map(([rel, s]) => [rel, seededJpeg(s, 320 + s * 8, 240)]));
  return seedWorkspace(backend, { images: 0, name: 'Study', extraFiles });
}

async function openStudy(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await page.evaluate(() => { history.pushState(null, '', '/timed-study'); dispatchEvent(new PopStateEvent('popstate')); });
  await expect(page.getByTestId('timed-study')).toBeVisible();
}

const previewNames = async (page: Page) =>
  (await page.locator('.timed-study__preview [data-testid="grid-tile"] img').evaluateAll((els) => els.map((e) => (e as HTMLImageElement).alt))).sort();

async function customValue(page: Page, group: string, label: string, value: string): Promise<void> {
  const row = page.getByRole('group', { name: group });
  await row.getByRole('radio', { name: 'Custom' }).click();
  await row.getByRole('spinbutton', { name: label }).fill(value);
}

/** The image is centred and inside the window up to 100%; past it the stage clips it and nothing scrolls. */
async function checkZoomGeometry(page: Page): Promise<void> {
  const g = await page.evaluate(() => {
    const img = document.querySelector('[data-testid="timed-study-image"]')!.getBoundingClientRect();
    const stage = document.querySelector('[data-testid="timed-study-stage"]')!.getBoundingClientRect();
    const el = document.scrollingElement!;
    return {
      img: { x: img.x, y: img.y, r: img.right, b: img.bottom }, stage: { x: stage.x, y: stage.y, r: stage.right, b: stage.bottom },
      clip: getComputedStyle(document.querySelector('[data-testid="timed-study-stage"]')!).overflow,
      scroll: { w: el.scrollWidth, h: el.scrollHeight }, win: { w: innerWidth, h: innerHeight },
      zoom: Number(document.querySelector('[data-testid="timed-study-zoom"]')!.textContent!.replace('%', '')),
    };
  });
  expect(g.stage.x).toBeGreaterThanOrEqual(0);
  expect(g.stage.y).toBeGreaterThanOrEqual(0);
  expect(g.stage.r).toBeLessThanOrEqual(g.win.w + 0.5);
  expect(g.stage.b).toBeLessThanOrEqual(g.win.h + 0.5);
  expect(g.clip).toBe('hidden');
  expect(g.scroll.w).toBeLessThanOrEqual(g.win.w);
  expect(g.scroll.h).toBeLessThanOrEqual(g.win.h);
  if (g.zoom <= 100) {
    expect(g.img.x).toBeGreaterThanOrEqual(g.stage.x - 0.5);
    expect(g.img.y).toBeGreaterThanOrEqual(g.stage.y - 0.5);
    expect(g.img.r).toBeLessThanOrEqual(g.stage.r + 0.5);
    expect(g.img.b).toBeLessThanOrEqual(g.stage.b + 0.5);
  }
  // Centred at every zoom (no pan was made).
  expect(Math.abs((g.img.x + g.img.r) / 2 - (g.stage.x + g.stage.r) / 2)).toBeLessThan(1.5);
  expect(Math.abs((g.img.y + g.img.b) / 2 - (g.stage.y + g.stage.b) / 2)).toBeLessThan(1.5);
}

test('timed study from folders picked in the multi picker: pool, keys, stop both ways, summary', async ({ page, backend }, info) => {
  const seeded = await seed(backend);
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await openStudy(page, backend, seeded);
  const study = page.getByTestId('timed-study');
  await expect(study.getByText('Select folders to get started.')).toBeVisible();
  await expect(study.getByRole('button', { name: 'Start Session' })).toBeDisabled();
  await axe(page, '[data-testid="timed-study"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'timed-study-setup-empty');

  await study.getByRole('button', { name: 'Select folders' }).click();
  const picker = page.getByTestId('folder-picker');
  await expect(picker.getByRole('heading', { name: 'Select study folders' })).toBeVisible();
  for (const name of ['Art', 'Q*', 'S[b]_%']) await picker.getByRole('checkbox', { name, exact: true }).click();
  await expect(picker.getByTestId('picker-label')).toHaveText('3 selected');
  await picker.getByRole('button', { name: 'Select' }).click();
  await expect(picker).toHaveCount(0);
  await expect(study.getByRole('button', { name: '3 folders selected' })).toBeVisible();

  // Without subfolders: each folder's own images; with them: the folder and below, never a sibling.
  await expect.poll(() => previewNames(page)).toEqual(['art-top.jpg', 'br-top.jpg', 'star-top.jpg']);
  await study.getByRole('switch', { name: 'Include subfolders' }).click();
  await expect.poll(() => previewNames(page)).toEqual(['art-sub.jpg', 'art-top.jpg', 'br-top.jpg', 'star-deep.jpg', 'star-top.jpg']);

  // Ten minutes an image: the timer never moves the study on by itself here.
  await study.getByRole('group', { name: 'Duration per image' }).getByRole('radio', { name: '10m' }).click();
  await study.getByRole('group', { name: 'Number of images' }).getByRole('radio', { name: '5', exact: true }).click();
  await expect(study.getByTestId('timed-study-total')).toHaveText('Duration: 50m [10m × 5 images]');
  await customValue(page, 'Number of images', 'Number of images', '1000');
  await expect(study.getByRole('alert')).toHaveText('A whole number from 1 to 999');
  await expect(study.getByTestId('timed-study-total')).toHaveText('Duration: 50m [10m × 5 images]');
  await customValue(page, 'Number of images', 'Number of images', '6');
  await expect(study.getByTestId('timed-study-total')).toHaveText('Duration: 60m [10m × 6 images]');
  await shots(page, info, 'timed-study-setup');

  await study.getByRole('button', { name: 'Start Session' }).click();
  const session = page.getByTestId('timed-study-session');
  await expect(session).toBeVisible();
  const image = page.getByTestId('timed-study-image');
  await expect(image).toHaveAttribute('data-full', 'true', { timeout: 30_000 });
  await expect(page.getByTestId('timed-study-position')).toHaveText('1 / 6');
  const toolbar = page.getByTestId('timed-study-toolbar');
  await page.mouse.move(400, 300);
  await page.mouse.move(420, 320);
  await expect(toolbar).toHaveClass(/is-shown/);
  await axe(page, '[data-testid="timed-study"]');
  await shots(page, info, 'timed-study-session', async () => { await page.mouse.move(300, 200); await page.mouse.move(310, 210); });
  // Hidden once the mouse rests.
  await page.mouse.move(500, 300);
  await expect(toolbar).not.toHaveClass(/is-shown/, { timeout: 15_000 });

  // Space pauses and resumes.
  await page.keyboard.press('Space');
  await expect(toolbar.getByRole('button', { name: 'Resume (Space)' })).toHaveCount(1);
  await page.keyboard.press('Space');
  await expect(toolbar.getByRole('button', { name: 'Pause (Space)' })).toHaveCount(1);

  // Right skips to another image of the pool, at the same position.
  const first = await image.getAttribute('data-id');
  await page.keyboard.press('ArrowRight');
  await expect(image).not.toHaveAttribute('data-id', first!);
  await expect(page.getByTestId('timed-study-position')).toHaveText('1 / 6');
  await expect(image).toHaveAttribute('data-full', 'true', { timeout: 30_000 });

  // Up and Down zoom by 50% within 10%..500%; the image stays inside the window.
  const zoom = page.getByTestId('timed-study-zoom');
  await checkZoomGeometry(page);
  for (const want of [150, 200, 250, 300, 350, 400, 450, 500, 500]) {
    await page.keyboard.press('ArrowUp');
    await expect(zoom).toHaveText(`${want}%`);
    await checkZoomGeometry(page);
  }
  for (const want of [450, 400, 350, 300, 250, 200, 150, 100, 50, 10, 10]) {
    await page.keyboard.press('ArrowDown');
    await expect(zoom).toHaveText(`${want}%`);
    await checkZoomGeometry(page);
  }
  await page.mouse.move(640, 400);
  await toolbar.getByRole('button', { name: 'Reset zoom' }).click();
  await expect(zoom).toHaveText('100%');

  // More options: the timer hides and shows.
  await toolbar.getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menuitem', { name: 'Hide timer' }).click();
  await expect(page.getByTestId('timed-study-progress')).toHaveCount(0);
  await page.mouse.move(640, 420);
  await toolbar.getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menuitem', { name: 'Show timer' }).click();
  await expect(page.getByTestId('timed-study-progress')).toHaveCount(1);

  // Escape asks; cancelling a running study resumes it, a paused one stays paused.
  await page.keyboard.press('Escape');
  const ask = page.getByRole('dialog', { name: 'End Session?' });
  await expect(ask).toBeVisible();
  await expect(ask).toContainText('Your progress will be shown in the session summary.');
  await expect(toolbar.getByRole('button', { name: 'Resume (Space)' })).toHaveCount(1);
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await expect(ask).toHaveCount(0);
  await expect(toolbar.getByRole('button', { name: 'Pause (Space)' })).toHaveCount(1);
  await page.keyboard.press('Space');
  await expect(toolbar.getByRole('button', { name: 'Resume (Space)' })).toHaveCount(1);
  await page.keyboard.press('Escape');
  await expect(ask).toBeVisible();
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await expect(ask).toHaveCount(0);
  await expect(toolbar.getByRole('button', { name: 'Resume (Space)' })).toHaveCount(1);
  await expect(session).toBeVisible();

  // Confirmed: the summary, with the image on screen counted as viewed.
  await page.keyboard.press('Escape');
  await ask.getByRole('button', { name: 'End Session' }).click();
  const summary = page.getByTestId('timed-study-summary');
  await expect(summary.getByRole('heading', { name: 'Session complete' })).toBeVisible();
  await expect(summary.getByTestId('timed-study-cheer')).toHaveText(/^(Great work!|Nice session!|Keep it up!|Well done!|Solid practice!|Every session counts!)$/);
  await expect(summary.getByTestId('timed-study-viewed')).toHaveText('1 image');
  await expect(summary.getByTestId('timed-study-time')).toHaveText(/^(\d+s|\d+m|\d+m \d+s)$/);
  await expect(summary.getByTestId('timed-study-average')).toHaveText(/ avg$/);
  await expect(summary.locator('[data-testid="grid-tile"]')).toHaveCount(1);
  await axe(page, '[data-testid="timed-study"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'timed-study-summary');

  // A new study keeps the time and count, and forgets the folders.
  await summary.getByRole('button', { name: 'New Session' }).click();
  await expect(study.getByRole('button', { name: 'Select folders' })).toBeVisible();
  await expect(study.getByTestId('timed-study-total')).toHaveText('Duration: 60m [10m × 6 images]');
  await expect(study.getByText('Select folders to get started.')).toBeVisible();
  expect(problems).toEqual([]);
});

test('timed study from a search runs itself to the summary', async ({ page, backend }, info) => {
  const seeded = await seed(backend);
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await openStudy(page, backend, seeded);
  const study = page.getByTestId('timed-study');
  await study.getByRole('radio', { name: 'Search' }).click();
  await expect(study.getByText('Search your workspace to find images.')).toBeVisible();
  await study.getByRole('button', { name: 'Search workspace...' }).click();
  const picker = page.getByTestId('timed-study-search-picker');
  await expect(picker.getByText('Search your workspace to find images')).toBeVisible();
  await expect(picker.getByRole('button', { name: 'Use 0 images' })).toBeDisabled();
  const field = picker.getByRole('combobox', { name: 'Search' });
  await expect(field).toBeFocused();
  await field.fill('koala');
  await expect(picker.getByTestId('search-picker-count')).toHaveText('2 images', { timeout: 30_000 });
  await expect(picker.locator('[data-testid="grid-tile"]')).toHaveCount(2);
  await axe(page, '[data-testid="timed-study-search-picker"]');
  await shots(page, info, 'timed-study-setup-search');
  await picker.getByRole('button', { name: 'Use 2 images' }).click();
  await expect(picker).toHaveCount(0);
  await expect(study.getByRole('button', { name: '2 images — "koala"' })).toBeVisible();
  await expect.poll(() => previewNames(page)).toEqual(['koala-one.jpg', 'koala-two.jpg']);

  // One second an image, three images: the countdown moves on by itself.
  await customValue(page, 'Duration per image', 'Seconds per image', '1');
  await study.getByRole('group', { name: 'Number of images' }).getByRole('radio', { name: 'Custom' }).click();
  await study.getByRole('spinbutton', { name: 'Number of images' }).fill('3');
  await expect(study.getByTestId('timed-study-total')).toHaveText('Duration: 3s [1s × 3 images]');
  await study.getByRole('button', { name: 'Start Session' }).click();
  await expect(page.getByTestId('timed-study-session')).toBeVisible();
  const summary = page.getByTestId('timed-study-summary');
  await expect(summary).toBeVisible({ timeout: 60_000 });
  await expect(summary.getByTestId('timed-study-viewed')).toHaveText('3 images');
  await expect(summary.locator('[data-testid="grid-tile"]')).toHaveCount(3);
  expect(problems).toEqual([]);
});

test('an image that cannot be loaded is skipped with a log line, and a pool of only that image says so', async ({ page, backend }) => {
  const seeded = await seed(backend);
  const logged: string[] = [];
  page.on('console', (m) => logged.push(m.text()));
  // Its file fails; its thumbnail (by id) still draws the preview.
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/broken.jpg'), (route) => route.fulfill({ status: 404, body: 'gone' }));
  await openStudy(page, backend, seeded);
  const study = page.getByTestId('timed-study');
  await study.getByRole('button', { name: 'Select folders' }).click();
  const picker = page.getByTestId('folder-picker');
  for (const name of ['Broken', 'Art']) await picker.getByRole('checkbox', { name, exact: true }).click();
  await picker.getByRole('button', { name: 'Select' }).click();
  await expect(study.getByRole('button', { name: /^(Broken, Art|Art, Broken)$/ })).toBeVisible();
  await expect.poll(() => previewNames(page)).toEqual(['art-top.jpg', 'broken.jpg']);
  await study.getByRole('group', { name: 'Duration per image' }).getByRole('radio', { name: '10m' }).click();
  await study.getByRole('group', { name: 'Number of images' }).getByRole('radio', { name: '5', exact: true }).click();
  await study.getByRole('button', { name: 'Start Session' }).click();
  // Whatever came first, the broken one never stays: every slot ends on the good image.
  const image = page.getByTestId('timed-study-image');
  await expect(image).toHaveAttribute('alt', 'art-top.jpg', { timeout: 30_000 });
  await expect(image).toHaveAttribute('data-full', 'true');

  // A pool of the broken image alone: not a black screen, but its name and why.
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'End Session?' }).getByRole('button', { name: 'End Session' }).click();
  await page.getByTestId('timed-study-summary').getByRole('button', { name: 'New Session' }).click();
  await study.getByRole('button', { name: 'Select folders' }).click();
  await picker.getByRole('checkbox', { name: 'Broken', exact: true }).click();
  await picker.getByRole('button', { name: 'Select' }).click();
  await expect.poll(() => previewNames(page)).toEqual(['broken.jpg']);
  await study.getByRole('button', { name: 'Start Session' }).click();
  await expect(page.getByTestId('timed-study-session').getByText('Could not load broken.jpg')).toBeVisible({ timeout: 30_000 });
  await expect.poll(() => logged.filter((l) => l.includes('[TimedStudy] Skipping broken.jpg')).length).toBeGreaterThan(0);
});
