import { appendFile, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, start, test, type Backend } from './backend';
import { axe } from './axe';
import { saveShot } from './screenshots';
import { submitFirstWorkspace } from './onboardingSupport';

async function answerDialog(file: string, answer: unknown): Promise<void> {
  await appendFile(file, JSON.stringify(answer) + '\n');
}

test.describe.configure({ mode: 'serial' });

// A first start needs a home no other file has used: the worker's back end
// keeps the profiles that earlier files made.
const firstStart = test.extend<{ fresh: Backend }>({
  fresh: async ({}, use) => {
    const { backend, stop } = await start();
    try {
      await use(backend);
    } finally {
      await stop();
    }
  },
});

firstStart('first start shows onboarding; the username rule, a tried theme and zoom survive a reload', async ({ page, fresh: backend }, testInfo) => {
  const problems: string[] = [];
  page.on('console', (m) => { if (m.text().includes('Content Security Policy')) problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
  expect(new URL(page.url()).pathname).toBe('/onboarding/user');
  await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
  await page.getByLabel('Username*').fill('-ann');
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page.getByRole('alert')).toHaveText('Only lowercase letters, numbers, underscores, or hyphens. Must start with a letter or number.');
  await page.getByRole('radio', { name: 'Dark' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await saveShot(page, testInfo.outputPath('onboarding-profile.png'));

  await page.keyboard.press('Control+=');
  await expect(page.getByText('Zoom: 110%')).toBeVisible();
  await page.reload();
  await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
  expect(await page.evaluate(() => [localStorage.getItem('lumora-zoom-level'), document.body.style.zoom])).toEqual(['1.1', '1.1']);
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  expect(problems).toEqual([]);
});

firstStart('first start: profile, workspace with two content folders, the shell; reload keeps theme and zoom', async ({ page, fresh: backend }, testInfo) => {
  const problems: string[] = [];
  page.on('console', (m) => { if (m.text().includes('Content Security Policy')) problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));

  await page.goto(`${backend.baseURL}/?token=${backend.token}`);

  await expect(page.getByText('Welcome to lumora.')).toBeVisible();
  await saveShot(page, testInfo.outputPath('onboarding-profile.png'));

  await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
  await page.getByLabel('Username*').fill('Ann');
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page.getByRole('alert')).toHaveText('Only lowercase letters, numbers, underscores, or hyphens. Must start with a letter or number.');
  await page.getByLabel('Username*').fill('ann');
  await page.getByRole('radio', { name: 'Dark' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page).toHaveURL(/\/onboarding\/workspace$/);

  const art = join(backend.home, 'pictures', 'Art');
  const refs = join(backend.home, 'pictures', 'Refs');
  const data = join(backend.home, 'lumora-data');
  for (const dir of [art, refs, data]) await mkdir(dir, { recursive: true });
  await writeFile(join(art, 'note.txt'), 'x');

  await page.getByLabel('Workspace name*').fill('Studio');
  await answerDialog(backend.dialogAnswers, art);
  await page.getByRole('button', { name: 'Select' }).click();
  await expect(page.getByTestId('primary-folder')).toContainText(art);
  await page.getByText('Separate folder', { exact: true }).click();
  await answerDialog(backend.dialogAnswers, data);
  await page.getByLabel('App data folder').click();
  await expect(page.getByLabel('App data folder')).toHaveValue(data);
  await answerDialog(backend.dialogAnswers, refs);
  await page.getByRole('button', { name: 'Add another folder' }).click();
  await expect(page.getByTestId('extra-folder')).toContainText(refs);
  await saveShot(page, testInfo.outputPath('onboarding-workspace.png'));
  await submitFirstWorkspace(page);

  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('nav-root-row').filter({ hasText: 'Art' })).toHaveCount(1);
  await expect(page.getByTestId('nav-root-row').filter({ hasText: 'Refs' })).toHaveCount(1);
  await saveShot(page, testInfo.outputPath('shell.png'));

  await page.keyboard.press('Control+=');
  await expect(page.getByText('Zoom: 110%')).toBeVisible();

  await page.reload();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  expect(await page.evaluate(() => [localStorage.getItem('lumora-zoom-level'), document.body.style.zoom])).toEqual(['1.1', '1.1']);

  // A fresh load restores the workspace's last route, so move inside the app.
  await page.evaluate(() => { history.pushState(null, '', '/no/such/page'); dispatchEvent(new PopStateEvent('popstate')); });
  await expect(page.getByText('404: Page Not Found (Inside App)')).toBeVisible({ timeout: 30_000 });
  await saveShot(page, testInfo.outputPath('not-found.png'));

  await page.evaluate(() => { history.pushState(null, '', '/'); dispatchEvent(new PopStateEvent('popstate')); });
  await page.getByRole('button', { name: /^Switch workspace \(/ }).click();
  await expect(page.getByText('Welcome back')).toBeVisible();
  await expect(page.getByText('1 workspace · dark')).toBeVisible();
  await saveShot(page, testInfo.outputPath('selector.png'));
  expect(problems).toEqual([]);
});

test('a data folder that cannot be used shows the start-up failure', async ({ browser }, testInfo) => {
  const { backend, stop } = await start({
    prepare: async (root) => {
      // A folder where the profile database should be: it cannot be opened.
      await mkdir(join(root, 'data', 'com.lumoraapp.lumora', 'save.sqlite'), { recursive: true });
    },
  });
  const page = await browser.newPage();
  try {
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await expect(page.getByText('Failed to start')).toBeVisible({ timeout: 30_000 });
    await expect(page.getByRole('button', { name: 'Open log file' })).toBeVisible();
    await expect(page.locator('.mono')).not.toHaveText(/not found/);
    await saveShot(page, testInfo.outputPath('startup-failed.png'));
    await axe(page, undefined, { themes: ['light', 'dark'] });
  } finally {
    await page.close();
    await stop();
  }
});
