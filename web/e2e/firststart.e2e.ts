// A new user's first start in a browser, with no canned dialog answers:
// folders come from the page's own chooser, the selector's cards read well at
// both window sizes and show the indexed counts, and a dark profile paints
// dark from the first frame after a restart.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { rgbPng } from './png';
import type { Page } from '@playwright/test';
import { expect, setKeptState, start, test, type Backend } from './backend';
import { axe } from './axe';
import { ipc } from './ipc';
import { seededJpeg } from './jpeg';
import { loadApp } from './shellSupport';
import { saveShot } from './screenshots';
import { submitFirstWorkspace } from './onboardingSupport';


// A tiny PNG of one colour.
function png(r: number, g: number, b: number, size = 8): Buffer {
  return rgbPng(size, size, () => [r, g, b]);
}

const FILES = 30;

async function makeLibrary(home: string): Promise<{ pictures: string; art: string }> {
  const pictures = join(home, 'pictures');
  const art = join(pictures, 'Art');
  for (const sub of ['figures', 'landscapes']) await mkdir(join(art, sub), { recursive: true });
  await mkdir(join(pictures, 'Other'), { recursive: true });
  await mkdir(join(pictures, '.hidden-folder'), { recursive: true });
  for (let i = 0; i < FILES; i++) {
    const folder = join(art, i % 3 === 0 ? '' : i % 3 === 1 ? 'figures' : 'landscapes');
    await writeFile(join(folder, `img-${i}.png`), png((i * 37) % 256, (i * 91) % 256, (i * 53) % 256));
  }
  return { pictures, art };
}

async function watchProblems(page: Page): Promise<string[]> {
  const problems: string[] = [];
  page.on('console', (m) => { if (m.text().includes('Content Security Policy')) problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));
  return problems;
}


// Each card, its text and its buttons inside the card and the window; text
// never wider than its box; actions clear of the text.
async function checkCards(page: Page): Promise<void> {
  const report = await page.evaluate(() => {
    const out: string[] = [];
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const inside = (a: DOMRect, b: DOMRect) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    const overlaps = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const cards = Array.from(document.querySelectorAll<HTMLElement>('[data-testid="wheel-card"]'));
    const wheel = document.querySelector<HTMLElement>('.wheel')!.getBoundingClientRect();
    const visible = cards.filter((c) => Number(getComputedStyle(c).opacity) > 0.05);
    for (const card of visible) {
      const r = card.getBoundingClientRect();
      const name = card.querySelector('.wheel-card-name')?.textContent?.slice(0, 20);
      if (r.left < 0 || r.right > vw || (Number(getComputedStyle(card).opacity) > 0.5 && (r.top < 0 || r.bottom > vh))) out.push(`card ${name} outside the window`);
      for (const el of Array.from(card.querySelectorAll<HTMLElement>('.wheel-card-text > *'))) {
        const t = el.getBoundingClientRect();
        if (!inside(t, r)) out.push(`text of ${name} outside its card`);
        if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis' && !el.textContent?.includes('…')) out.push(`text of ${name} overflows`);
        if (t.height > 24) out.push(`text of ${name} wraps (${Math.round(t.height)} px)`);
      }
      if (card.getAttribute('aria-selected') === 'true') {
        const tools = document.querySelector<HTMLElement>('.wheel-tools')!;
        for (const b of Array.from(tools.querySelectorAll<HTMLElement>('button'))) {
          const br = b.getBoundingClientRect();
          if (!inside(br, r)) out.push(`${b.getAttribute('aria-label') ?? b.textContent} outside the focused card`);
          if (br.right > vw || br.bottom > vh) out.push(`${b.textContent} outside the window`);
          for (const el of Array.from(card.querySelectorAll<HTMLElement>('.wheel-card-text > *')))
            if (overlaps(br, el.getBoundingClientRect())) out.push(`${b.getAttribute('aria-label') ?? b.textContent} lies over the text`);
        }
      }
    }
    // A column that fits stands centred in the wheel.
    if (!document.querySelector('.wheel-fade') && visible.length > 0) {
      const top = Math.min(...visible.map((c) => c.getBoundingClientRect().top));
      const bottom = Math.max(...visible.map((c) => c.getBoundingClientRect().bottom));
      const mid = (top + bottom) / 2;
      if (Math.abs(mid - (wheel.top + wheel.bottom) / 2) > 6) out.push(`column not centred vertically (${mid} vs ${(wheel.top + wheel.bottom) / 2})`);
      const left = Math.min(...visible.map((c) => c.getBoundingClientRect().left));
      const right = Math.max(...visible.map((c) => c.getBoundingClientRect().right));
      if (Math.abs((left + right) / 2 - (wheel.left + wheel.right) / 2) > 6) out.push('column not centred horizontally');
    }
    return out;
  });
  expect(report).toEqual([]);
}

async function shootSelector(page: Page, out: (name: string) => string, label: string): Promise<void> {
  for (const [w, h] of [[1280, 800], [800, 600]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await expect(page.getByTestId('open-pill')).toBeVisible();
    // The cards move into place with a transition, which a loaded machine
    // stretches: judge the geometry once it has settled.
    await expect(async () => checkCards(page)).toPass({ timeout: 15_000 });
    await saveShot(page, out(`selector-${label}-${w}x${h}.png`));
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

async function createWorkspaces(page: Page, userId: string, names: string[], rootPath: string): Promise<void> {
  await page.evaluate(async ({ userId, names, rootPath }) => {
    for (const name of names) {
      const now = new Date().toISOString();
      const entity = { id: crypto.randomUUID(), kind: 'workspace', userId, name, rootPath: `${rootPath}/${crypto.randomUUID()}`, createdAt: now, updatedAt: now };
      const r = await fetch('/ipc/db_create_one_workspace', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ entity }) });
      if (!r.ok) throw new Error(`create ${name}: ${r.status} ${await r.text()}`);
    }
  }, { userId, names, rootPath });
}

test.describe.configure({ mode: 'serial' });

let backend: Backend;
let stop: () => Promise<void>;
let library: { pictures: string; art: string };

test.beforeAll(async () => {
  ({ backend, stop } = await start({ prepare: async () => ({ LUMORA_TEST_DIALOGS: '' }) }));
  library = await makeLibrary(join(backend.home, 'home'));
});
test.afterAll(async () => stop());

test('onboarding to an indexed workspace with the in-page chooser; the cards show the counts', async ({ page }, testInfo) => {
  test.setTimeout(180_000);
  const problems = await watchProblems(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
  await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
  await page.getByLabel('Username*').fill('ann');
  await page.getByRole('radio', { name: 'Dark' }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page).toHaveURL(/\/onboarding\/workspace$/);

  await page.getByLabel('Workspace name*').fill('Studio');
  await page.getByRole('button', { name: 'Select' }).click();
  const chooser = page.getByTestId('chooser');
  await expect(chooser).toBeVisible();
  await expect(chooser.getByRole('heading')).toHaveText('Choose a folder');
  // Typed (pasted) path; hidden folders stay out of the list.
  await chooser.getByLabel('Path').fill(library.pictures);
  await chooser.getByLabel('Path').press('Enter');
  await expect(chooser.getByRole('option', { name: 'Art' })).toBeVisible();
  await expect(chooser.getByRole('option', { name: 'Other' })).toBeVisible();
  await expect(chooser.getByRole('option', { name: '.hidden-folder' })).toHaveCount(0);
  await saveShot(page, testInfo.outputPath('chooser-dark-1280x800.png'));
  await axe(page, '[data-testid="chooser"]');
  // A path that is not a folder is refused in place.
  await chooser.getByLabel('Path').fill(join(library.art, 'img-0.png'));
  await chooser.getByLabel('Path').press('Enter');
  await expect(chooser.getByRole('alert')).toContainText('Not a folder');
  await chooser.getByLabel('Path').fill(library.pictures);
  await chooser.getByLabel('Path').press('Enter');
  await chooser.getByRole('option', { name: 'Art' }).click();
  await expect(chooser.getByLabel('Path')).toHaveValue(library.art);
  await expect(chooser.getByRole('option', { name: 'figures' })).toBeVisible();
  await chooser.getByRole('button', { name: 'Select folder' }).click();
  await expect(chooser).toHaveCount(0);
  await expect(page.getByTestId('primary-folder')).toContainText(library.art);
  await submitFirstWorkspace(page);

  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await expect(page.locator('.pipeline-card')).toHaveCount(0, { timeout: 90_000 });
  await page.getByRole('button', { name: /^Switch workspace \(/ }).click();
  await expect(page.getByText('Welcome back')).toBeVisible();
  await expect(page.getByRole('option', { name: /Studio/ })).toContainText(`2 folders · ${FILES} files`);
  await shootSelector(page, (n) => testInfo.outputPath(n), 'dark-1');
  await axe(page, '[data-testid="profile-selector"]');
  expect(problems).toEqual([]);
});

test('the chooser by keyboard alone', async ({ page }, testInfo) => {
  const problems = await watchProblems(page);
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByText('Welcome back')).toBeVisible({ timeout: 30_000 });
  // Light, to see the chooser in both themes.
  await page.getByRole('button', { name: 'New' }).nth(1).focus();
  await page.keyboard.press('Enter');
  await page.getByLabel('Workspace name*').focus();
  await page.keyboard.type('Keys');
  await page.getByRole('button', { name: 'Select' }).focus();
  await page.keyboard.press('Enter');
  const chooser = page.getByTestId('chooser');
  await expect(chooser.getByLabel('Path')).toBeFocused();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(library.art);
  await page.keyboard.press('Enter');
  await expect(chooser.getByRole('option', { name: 'figures' })).toBeVisible();
  // Escape closes only the chooser, not the form below it.
  await page.keyboard.press('Escape');
  await expect(chooser).toHaveCount(0);
  await expect(page.getByLabel('Workspace name*')).toBeVisible();

  await page.getByRole('button', { name: 'Select' }).focus();
  await page.keyboard.press('Enter');
  await expect(chooser.getByLabel('Path')).toBeFocused();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(library.art);
  await page.keyboard.press('Enter');
  await expect(chooser.getByRole('option', { name: 'figures' })).toBeVisible();
  // Path field → Go → shortcuts → the list.
  const list = chooser.getByRole('listbox');
  for (let i = 0; i < 8 && !(await list.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press('Tab');
  await expect(list).toBeFocused();
  // Focus lands on the first entry ("figures"); the next is "landscapes".
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(chooser.getByLabel('Path')).toHaveValue(join(library.art, 'landscapes'));
  await page.keyboard.press('Backspace');
  await expect(chooser.getByLabel('Path')).toHaveValue(library.art);
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  await expect(chooser.getByLabel('Path')).toHaveValue(join(library.art, 'landscapes'));
  await saveShot(page, testInfo.outputPath('chooser-dark-keys-1280x800.png'));
  await page.setViewportSize({ width: 800, height: 600 });
  await saveShot(page, testInfo.outputPath('chooser-dark-800x600.png'));
  await page.setViewportSize({ width: 1280, height: 800 });
  await axe(page, '[data-testid="chooser"]');
  const select = chooser.getByRole('button', { name: 'Select folder' });
  for (let i = 0; i < 8 && !(await select.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press('Tab');
  await expect(select).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(chooser).toHaveCount(0);
  await expect(page.getByTestId('primary-folder')).toContainText(join(library.art, 'landscapes'));
  // Back out of the form without creating anything.
  await page.keyboard.press('Escape');
  expect(problems).toEqual([]);
});

test('selector geometry and contrast with 3 and 12 workspaces and a long name, light and dark', async ({ page }, testInfo) => {
  test.setTimeout(120_000);
  const problems = await watchProblems(page);
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByText('Welcome back')).toBeVisible({ timeout: 30_000 });
  const userId = await page.evaluate(async () => {
    const r = await fetch('/ipc/db_get_many_user', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    return ((await r.json()) as Array<{ id: string }>)[0]!.id;
  });
  await createWorkspaces(page, userId, ['A'.repeat(200), 'Sketches'], library.pictures);
  await page.reload();
  await expect(page.getByRole('option')).toHaveCount(3, { timeout: 30_000 });
  await shootSelector(page, (n) => testInfo.outputPath(n), 'dark-3');
  await page.getByRole('option', { name: new RegExp('^' + 'A'.repeat(200)) }).click();
  await shootSelector(page, (n) => testInfo.outputPath(n), 'dark-3-long-focused');

  await createWorkspaces(page, userId, Array.from({ length: 9 }, (_, i) => `Board ${i + 1}`), library.pictures);
  await page.reload();
  await expect(page.locator('[data-testid="wheel-card"]').first()).toBeVisible({ timeout: 30_000 });
  await shootSelector(page, (n) => testInfo.outputPath(n), 'dark-12');

  // Every card's text against its own generated background.
  const ratios = await page.evaluate(() => {
    const parse = (c: string) => (c.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number) as [number, number, number];
    const lum = ([r, g, b]: number[]) => {
      const f = (v: number) => { const s = v / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(r!) + 0.7152 * f(g!) + 0.0722 * f(b!);
    };
    const ratio = (a: number[], b: number[]) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x! + 0.05) / (y! + 0.05); };
    return Array.from(document.querySelectorAll<HTMLElement>('[data-testid="wheel-card"]')).map((card) => {
      const text = parse(getComputedStyle(card.querySelector('[data-testid="card-text"]')!).color);
      const stops = (getComputedStyle(card.querySelector('[data-testid="card-bg"]')!).backgroundImage.match(/rgb\([^)]*\)/g) ?? []).map(parse);
      return Math.min(...stops.map((s) => ratio(text, s)));
    });
  });
  expect(ratios.length).toBeGreaterThan(0);
  for (const r of ratios) expect(r).toBeGreaterThanOrEqual(4.5);

  // A second profile in the light theme: showing it turns the selector light.
  const now = new Date().toISOString();
  const leeId = crypto.randomUUID();
  await page.evaluate(async (entity) => {
    const r = await fetch('/ipc/db_create_one_user', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ entity }) });
    if (!r.ok) throw new Error(`create user: ${r.status} ${await r.text()}`);
  }, { id: leeId, kind: 'user', name: 'Lee Light', username: 'lee', preferences: JSON.stringify({ theme: 'light' }), createdAt: now, updatedAt: now });
  await createWorkspaces(page, leeId, ['Moodboards', 'Photo references with a rather long name', 'Typography'], library.pictures);
  await page.reload();
  await page.getByRole('button', { name: /Lee Light/ }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
  await expect(page.getByRole('option')).toHaveCount(3);
  await shootSelector(page, (n) => testInfo.outputPath(n), 'light-3');
  await axe(page, '[data-testid="profile-selector"]');
  await page.locator('.wheel-card-focused').hover();
  await saveShot(page, testInfo.outputPath('selector-light-3-hover-1280x800.png'));
  await page.getByRole('button', { name: 'New' }).nth(1).click();
  await page.getByRole('button', { name: 'Select' }).click();
  await page.getByTestId('chooser').getByLabel('Path').fill(library.art);
  await page.getByTestId('chooser').getByLabel('Path').press('Enter');
  await expect(page.getByTestId('chooser').getByRole('option', { name: 'figures' })).toBeVisible();
  await saveShot(page, testInfo.outputPath('chooser-light-1280x800.png'));
  await page.setViewportSize({ width: 800, height: 600 });
  await saveShot(page, testInfo.outputPath('chooser-light-800x600.png'));
  await page.setViewportSize({ width: 1280, height: 800 });
  await axe(page, '[data-testid="chooser"]');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('chooser')).toHaveCount(0);

  expect(problems).toEqual([]);
});

test('a workspace not yet indexed: the index card with its progress, then the frame', async ({ page }, testInfo) => {
  test.setTimeout(240_000);
  // Photo-sized files, so the run lasts long enough to be watched. The sanitised back
  // end spends about 0.25 s on each, mostly per file, not per pixel: 48 keep the card
  // up for many polls, where 400 took two minutes on two processors (2026-12-30).
  const LARGE = 48;
  const folder = join(backend.home, 'home', 'pictures', 'Large');
  await mkdir(folder, { recursive: true });
  for (let i = 0; i < LARGE; i++) await writeFile(join(folder, `large-${i}.jpg`), seededJpeg(i, 1600, 1200));
  const users = await ipc<Array<{ id: string; username: string }>>(backend, 'db_get_many_user', {});
  const userId = users.find((u) => u.username === 'ann')!.id;
  const now = new Date().toISOString();
  const workspaceId = crypto.randomUUID();
  await ipc(backend, 'db_create_one_workspace', { entity: { id: workspaceId, kind: 'workspace', userId, name: 'Large', rootPath: folder, createdAt: now, updatedAt: now } });
  await page.addInitScript(({ userId, workspaceId }) => {
    localStorage.setItem('lumora-selected-user-id', userId);
    localStorage.setItem('lumora-selected-workspace-id', workspaceId);
  }, { userId, workspaceId });
  const problems = await watchProblems(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await loadApp(page, backend);

  const card = page.getByTestId('pipeline-card');
  await expect(card).toBeVisible({ timeout: 60_000 });
  // The back end's own counts, once the run is under way.
  await expect(card).toContainText(/└ [1-9][\d,]* (files scanned|of ~[\d,]+ thumbnails processed)/, { timeout: 60_000 });
  for (const [w, h] of [[1280, 800], [800, 600]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await saveShot(page, testInfo.outputPath(`index-card-dark-${w}x${h}.png`));
  }
  await expect(card).toHaveCount(0, { timeout: 180_000 });
  await expect(page.getByTestId('app-shell')).toBeVisible();
  expect(await ipc<unknown[]>(backend, 'db_get_many_image', { filter: { workspaceId } })).toHaveLength(LARGE);
  expect(problems).toEqual([]);
});

test('a restart with a dark profile paints dark from the first frame', async ({ browser }) => {
  // A new back end on another port over the same data: local storage is empty.
  const { backend: again, stop: stopAgain } = await start({
    prepare: async (root) => {
      const { cp } = await import('node:fs/promises');
      // The running back end may be replacing a file: its temporary copy comes and goes.
      await cp(join(backend.home, 'data'), join(root, 'data'), { recursive: true, filter: (from) => !from.includes('.lumora-tmp-') });
      return { LUMORA_TEST_DIALOGS: '' };
    },
  });
  const page = await browser.newPage();
  try {
    // The test before leaves its workspace kept once its open has ended, which its page
    // may or may not have sent before it closed: the restart is to show the selector.
    await setKeptState(again, { 'lumora-selected-workspace-id': null });
    // The root's colour as the first parsed document has it, before any module runs.
    await page.addInitScript(() => {
      document.addEventListener('readystatechange', () => {
        if (document.readyState === 'interactive') {
          (window as unknown as { firstTheme: string }).firstTheme = document.documentElement.getAttribute('data-theme') ?? '';
          (window as unknown as { firstBg: string }).firstBg = getComputedStyle(document.querySelector('.boot')!).backgroundColor;
        }
      }, { once: true });
    });
    await page.goto(`${again.baseURL}/?token=${again.token}`);
    await expect(page.getByText('Welcome back')).toBeVisible({ timeout: 30_000 });
    expect(await page.evaluate(() => (window as unknown as { firstTheme: string }).firstTheme)).toBe('dark');
    expect(await page.evaluate(() => (window as unknown as { firstBg: string }).firstBg)).toBe('rgb(18, 18, 18)');
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  } finally {
    await page.close();
    await stopAgain();
  }
});
