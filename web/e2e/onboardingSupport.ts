// The end of a first start: the workspace step's submit, then the clipper and finish steps into the app.
import type { Page } from '@playwright/test';
import { expect, start, test, type Backend } from './backend';
import { screenshots, type Shots } from './screenshots';

export async function submitFirstWorkspace(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page).toHaveURL(/\/onboarding\/extension$/, { timeout: 30_000 });
  await page.getByRole('button', { name: 'Skip for now' }).click();
  await expect(page).toHaveURL(/\/onboarding\/finish$/);
  await page.getByRole('button', { name: 'Enter lumora' }).click();
}

/**
 * A back end of the file's own, started fresh for its serial tests (the worker's
 * shared one keeps earlier files' profiles), with the pages' screenshots.
 */
export function ownBackend(): { backend: () => Backend; shots: Shots } {
  let backend: Backend | null = null;
  let stop: (() => Promise<void>) | null = null;
  test.describe.configure({ mode: 'serial' });
  test.beforeAll(async () => {
    ({ backend, stop } = await start());
  });
  test.afterAll(async () => stop?.());
  return { backend: () => backend!, shots: screenshots('pages', process.env.PAGES_SHOTS) };
}
