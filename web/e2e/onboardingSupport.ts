// The end of a first start: the workspace step's submit, then the clipper and finish steps into the app.
import type { Page } from '@playwright/test';
import { expect } from './backend';

export async function submitFirstWorkspace(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page).toHaveURL(/\/onboarding\/extension$/, { timeout: 30_000 });
  await page.getByRole('button', { name: 'Skip for now' }).click();
  await expect(page).toHaveURL(/\/onboarding\/finish$/);
  await page.getByRole('button', { name: 'Enter lumora' }).click();
}
