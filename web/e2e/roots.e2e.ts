import { appendFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, start, test } from './backend';
import { axe } from './axe';
import { saveShot } from './screenshots';
import { submitFirstWorkspace } from './onboardingSupport';

async function answerDialog(file: string, answer: unknown): Promise<void> {
  await appendFile(file, JSON.stringify(answer) + '\n');
}

// Its own back end: the state the other specs leave behind does not matter here.
test('the root manager of a closed workspace: add, rename and remove a content folder', async ({ browser }, testInfo) => {
  // Starting a back end of its own counts against this test's time.
  test.setTimeout(180_000);
  const { backend, stop } = await start();
  const page = await browser.newPage();
  const problems: string[] = [];
  page.on('console', (m) => { if (m.text().includes('Content Security Policy')) problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const art = join(backend.home, 'pictures', 'Art');
    const refs = join(backend.home, 'pictures', 'Refs');
    const data = join(backend.home, 'lumora-data');
    for (const dir of [art, refs, data]) await mkdir(dir, { recursive: true });

    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
    await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
    await page.getByLabel('Username*').fill('ann');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel('Workspace name*').fill('Studio');
    await answerDialog(backend.dialogAnswers, art);
    await page.getByRole('button', { name: 'Select' }).click();
    await expect(page.getByTestId('primary-folder')).toContainText(art);
    await page.getByText('Separate folder', { exact: true }).click();
    await answerDialog(backend.dialogAnswers, data);
    await page.getByLabel('App data folder').click();
    await expect(page.getByLabel('App data folder')).toHaveValue(data);
    await submitFirstWorkspace(page);
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });

    await page.getByRole('button', { name: /^Switch workspace \(/ }).click();
    const card = page.getByRole('option', { name: /Studio/ });
    await expect(card).toBeVisible();
    await card.hover();
    await page.getByRole('button', { name: 'Edit workspace' }).click();
    const manager = page.getByTestId('root-manager');
    await expect(manager.getByTestId('root-row')).toHaveCount(1);
    await expect(manager).toContainText('New folders are indexed the next time you open this workspace.');

    await answerDialog(backend.dialogAnswers, refs);
    await manager.getByRole('button', { name: 'Add another folder' }).click();
    await expect(page.getByText('Root folder added. It will be indexed next time you open this workspace.')).toBeVisible();
    const refsRow = manager.getByTestId('root-row').filter({ hasText: refs });
    await expect(refsRow).toContainText('Refs');

    await refsRow.getByRole('button', { name: 'Edit alias' }).click();
    await manager.getByLabel('Folder alias').fill('References');
    await manager.getByLabel('Folder alias').press('Enter');
    await expect(refsRow).toContainText('References');
    await saveShot(page, testInfo.outputPath('root-manager.png'));
    await axe(page, '[data-testid="root-manager"]', { themes: ['light', 'dark'] });

    await refsRow.getByRole('button', { name: 'Remove folder' }).click();
    await page.getByLabel('Type “References” to confirm').fill('References');
    await page.getByRole('button', { name: 'Remove root' }).click();
    await expect(page.getByText('Root folder “References” removed')).toBeVisible();
    await expect(manager.getByTestId('root-row')).toHaveCount(1);
    await expect(manager.getByRole('button', { name: 'Remove folder' })).toHaveCount(0);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
