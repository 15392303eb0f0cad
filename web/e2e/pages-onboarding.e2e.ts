// The first-run steps in a fresh home: "user" to "finish" and into the
// workspace, the finish step without a workspace, the clipper step's still
// picture under reduced motion; axe and screenshots on every step. The runs
// default to reduced motion: the first test asks for motion.
import { appendFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './backend';
import { ownBackend } from './onboardingSupport';
import { axe } from './axe';
import { ipc } from './ipc';
import { loadApp } from './shellSupport';

const own = ownBackend();
const shots = own.shots;

/** Moves inside the app without a reload, as a link would. */
async function goInside(page: Page, path: string): Promise<void> {
  await page.evaluate((to) => { history.pushState(null, '', to); dispatchEvent(new PopStateEvent('popstate')); }, path);
}

/** Waits for the step's entrance (slide, cards) to end: checks and pictures see the settled page. */
async function settled(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.effect?.getComputedTiming().iterations === Infinity || a.playState !== 'running'));
}

async function indicator(page: Page): Promise<number[]> {
  return page.locator('.onb-steps__pos').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().width)));
}

test('a first start goes from "user" to "finish" and lands in the workspace', async ({ page }, info) => {
  test.setTimeout(180_000);
  // The steps' slides and the clipper's animated demo are part of what is checked here.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await loadApp(page, own.backend());
  await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
  await expect(page).toHaveURL(/\/onboarding\/user$/);
  const name = page.locator('.onb-header__name');
  await expect(name).toHaveText('lumora.');
  expect(await name.evaluate((e) => [getComputedStyle(e).fontFamily, getComputedStyle(e).fontSize])).toEqual([expect.stringContaining('DM Serif Text'), '20px']);
  await expect.poll(() => indicator(page)).toEqual([20, 6, 6, 6]);
  await expect(page.getByRole('img', { name: 'Step 1 of 4' })).toBeVisible();
  await settled(page);
  await axe(page, undefined, { themes: ['light', 'dark'] });
  await shots(page, info, 'onboarding-user');

  await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
  await page.getByLabel('Username*').fill('ann');
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page).toHaveURL(/\/onboarding\/workspace$/);
  await expect(page.getByText('Where do your files live?')).toBeVisible();
  await expect(page.getByText('Already have a library in another app? You can import it later in Settings.')).toBeVisible();
  await expect.poll(() => indicator(page)).toEqual([20, 20, 6, 6]);
  const art = join(own.backend().home, 'pictures', 'Art');
  await mkdir(art, { recursive: true });
  await page.getByLabel('Workspace name*').fill('Studio');
  await appendFile(own.backend().dialogAnswers, JSON.stringify(art) + '\n');
  await page.getByRole('button', { name: 'Select' }).click();
  await expect(page.getByTestId('primary-folder')).toContainText(art);
  await settled(page);
  await axe(page, undefined, { themes: ['light', 'dark'] });
  await shots(page, info, 'onboarding-workspace');
  await page.getByRole('button', { name: 'Continue' }).click();

  await expect(page).toHaveURL(/\/onboarding\/extension$/, { timeout: 30_000 });
  await expect(page.getByText('Save from anywhere on the web.')).toBeVisible();
  await expect(page.getByText('lumora clipper', { exact: true })).toBeVisible();
  for (const store of ['Chrome', 'Firefox', 'Safari']) await expect(page.getByRole('button', { name: `${store} Add to ${store}` })).toBeVisible();
  await expect(page.getByTestId('extension-demo')).toHaveAttribute('data-mode', 'animated');
  await expect(page.getByText('Click Save on any image. It lands in lumora.')).toBeVisible();
  await expect(page.getByText('inspiration website')).toBeVisible();
  // The wider step widens the frame.
  await expect.poll(() => page.locator('.onb-frame').evaluate((e) => Math.round(e.getBoundingClientRect().width))).toBe(896);
  await settled(page);
  await axe(page, undefined, { themes: ['light', 'dark'] });
  await shots(page, info, 'onboarding-extension');
  await page.getByRole('button', { name: 'Continue' }).click();

  await expect(page).toHaveURL(/\/onboarding\/finish$/);
  await expect(page.getByText("You're all set.")).toBeVisible();
  const finish = page.getByTestId('onboarding-finish');
  for (const card of ['Save', 'Organize', 'Canvas', 'Search', 'Coming from another app?']) await expect(finish.getByText(card, { exact: true })).toBeVisible();
  await expect.poll(() => indicator(page)).toEqual([20, 20, 20, 20]);
  await settled(page);
  await axe(page, undefined, { themes: ['light', 'dark'] });
  await shots(page, info, 'onboarding-finish');
  await page.getByRole('button', { name: 'Enter lumora' }).click();

  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await expect(page).toHaveURL(/\/$/);
  const users = await ipc<Array<{ preferences: string }>>(own.backend(), 'db_get_many_user', {});
  expect(JSON.parse(users[0]!.preferences)).toMatchObject({ onboardingCompleted: true });
  expect(problems).toEqual([]);
});

test('the finish step without a created workspace goes back to the workspace step', async ({ page }) => {
  await loadApp(page, own.backend());
  // The first test's workspace opens again: move once it is open, or its open would bring the page back to "/".
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
  await goInside(page, '/onboarding/finish');
  await expect(page.getByText("You're all set.")).toBeVisible();
  await page.getByRole('button', { name: 'Enter lumora' }).click();
  await expect(page).toHaveURL(/\/onboarding\/workspace$/);
  await expect(page.getByText('Where do your files live?')).toBeVisible();
});

test('reduced motion gives the clipper step its still picture', async ({ page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await loadApp(page, own.backend());
  // The first test's workspace opens again: move once it is open, or its open would bring the page back to "/".
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
  await goInside(page, '/onboarding/extension');
  const demo = page.getByTestId('extension-demo');
  await expect(demo).toHaveAttribute('data-mode', 'still');
  await expect(demo.getByRole('listitem')).toHaveText(['Find an image', 'Click Save', "It's in lumora"]);
  await expect(page.getByText('Click Save on any image. It lands in lumora.')).toHaveCount(0);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await expect(demo).toHaveAttribute('data-mode', 'animated');
  await page.getByRole('button', { name: 'Skip for now' }).click();
  await expect(page).toHaveURL(/\/onboarding\/finish$/);
});
