import { existsSync } from 'node:fs';
import { appendFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, start, test } from './backend';
import { screenshots } from './screenshots';

async function answerDialog(file: string, answer: unknown): Promise<void> {
  await appendFile(file, JSON.stringify(answer) + '\n');
}

const MARKER = '.lumora-relocate-inprogress';

// The "Move data folder" dialog against the real back end: the data folder
// moves to a second folder and the old one no longer holds the database.
test('moving a workspace data folder to a second folder', async ({ browser }, testInfo) => {
  test.setTimeout(300_000);
  const { backend, stop } = await start();
  const page = await browser.newPage();
  const shots = screenshots('relocate');
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const art = join(backend.home, 'pictures', 'Art');
    const data = join(backend.home, 'lumora-data');
    const moved = join(backend.home, 'elsewhere', 'lumora-data');
    for (const dir of [art, data]) await mkdir(dir, { recursive: true });

    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
    await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
    await page.getByLabel('Username*').fill('ann');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel('Workspace name*').fill('Studio');
    await answerDialog(backend.dialogAnswers, art);
    await page.getByRole('button', { name: 'Select' }).click();
    await page.getByText('Separate folder', { exact: true }).click();
    await answerDialog(backend.dialogAnswers, data);
    await page.getByLabel('App data folder').click();
    await page.getByRole('button', { name: 'Create' }).click();
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
    await expect.poll(() => existsSync(join(data, 'lumora-db.sqlite')), { timeout: 30_000 }).toBe(true);

    const openMove = async (p: Page) => {
      await p.getByRole('button', { name: 'Switch workspace', exact: true }).click();
      const card = p.getByRole('option', { name: /Studio/ });
      await card.hover();
      await p.getByRole('button', { name: 'Edit workspace' }).click();
      await p.getByRole('dialog', { name: 'Edit workspace' }).getByRole('button', { name: 'Move', exact: true }).click();
      await expect(p.getByTestId('move-data-folder')).toBeVisible();
    };

    // Away to a second folder.
    await openMove(page);
    await answerDialog(backend.dialogAnswers, moved);
    await page.getByLabel('New data folder').click();
    await expect(page.getByLabel('New data folder')).toHaveValue(moved);
    await shots(page, testInfo, 'dialog');
    await page.getByRole('button', { name: 'Move data folder' }).click();
    await expect(page.getByText('Data folder moved')).toBeVisible({ timeout: 60_000 });
    await shots(page, testInfo, 'done');
    expect(existsSync(join(moved, 'lumora-db.sqlite'))).toBe(true);
    expect(existsSync(join(data, 'lumora-db.sqlite'))).toBe(false);
    expect(existsSync(join(moved, MARKER))).toBe(false);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
