// A newcomer's first start for the intake flows: a profile and a workspace on `art`.
import { appendFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { expect, type Backend } from './backend';

export async function firstStudio(page: Page, backend: Backend, art: string): Promise<void> {
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
  await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
  await page.getByLabel('Username*').fill('ann');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByLabel('Workspace name*').fill('Studio');
  await appendFile(backend.dialogAnswers, JSON.stringify(art) + '\n');
  await page.getByRole('button', { name: 'Select' }).click();
  await page.getByRole('button', { name: 'Create' }).click();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
}
