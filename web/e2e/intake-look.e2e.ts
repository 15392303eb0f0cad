// The staging screen and the link basket by keyboard and by eye: Tab reaches
// every control with a visible ring, axe finds nothing serious in either
// theme, and the basket stays inside the window at both sizes.
import { mkdir, writeFile, appendFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './backend';
import { axe } from './axe';
import { tabThrough } from './focus';
import { rememberWorkspace, seedWorkspace } from './ipc';
import { seededJpeg } from './jpeg';
import { openApp } from './localBuild';
import { SIZES, screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 240_000 });

const shots = screenshots('intake', process.env.INTAKE_SHOTS);

async function insideViewport(page: Page, testId: string): Promise<void> {
  const box = await page.getByTestId(testId).boundingBox();
  const view = page.viewportSize()!;
  expect(box).not.toBeNull();
  expect(box!.x).toBeGreaterThanOrEqual(0);
  expect(box!.y).toBeGreaterThanOrEqual(0);
  expect(box!.x + box!.width).toBeLessThanOrEqual(view.width);
  expect(box!.y + box!.height).toBeLessThanOrEqual(view.height);
}

async function everyStopRinged(page: Page, selector: string): Promise<string[]> {
  const { stops, missed } = await tabThrough(page, selector);
  expect(stops.filter((s) => !s.ring).map((s) => s.label)).toEqual([]);
  expect(missed).toEqual([]);
  return stops.map((s) => s.label);
}

test('the staging screen: every control by Tab with a ring, no serious axe finding in either theme', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, folders: 1, depth: 1, name: 'Staging' });
  const incoming = join(dirname(backend.home), 'tmp', `look-${Date.now()}`);
  await mkdir(incoming, { recursive: true });
  const sources = [1, 2].map((n) => join(incoming, `study-${n}.jpg`));
  for (const [i, p] of sources.entries()) await writeFile(p, seededJpeg(i + 7, 320, 240));
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);

  await page.getByTestId('navigator').getByRole('button', { name: 'Create', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Add images' }).click();
  const zone = page.getByTestId('import-dropzone');
  await expect(zone.getByText('Drag & drop images here')).toBeVisible();
  const zoneStops = await everyStopRinged(page, '[data-testid="import-dialog"]');
  expect(zoneStops).toEqual(expect.arrayContaining(['button "Add files"', 'button "Add folder"', 'button "Cancel"']));
  await axe(page, '[data-testid="import-dialog"]', { themes: ['light', 'dark'] });

  await appendFile(backend.dialogAnswers, JSON.stringify(sources) + '\n');
  await zone.getByRole('button', { name: 'Add files' }).click();
  await expect(page.getByTestId('staged-tile')).toHaveCount(2);
  await page.getByTestId('staged-tile').first().getByRole('button', { name: /Select study-1/ }).click();
  await expect(page.getByRole('toolbar', { name: 'Staged selection' })).toContainText('1 selected');

  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await insideViewport(page, 'import-dialog');
    const stops = await everyStopRinged(page, '[data-testid="import-dialog"]');
    expect(stops).toEqual(expect.arrayContaining([
      'button "Remove selected (delete)"', 'button "Add more"', 'button "Copy"', 'button "Move"',
    ]));
    expect(stops.some((s) => s.startsWith('button "Add 1 selected to'))).toBe(true);
  }
  await axe(page, '[data-testid="import-dialog"]', { themes: ['light', 'dark'] });
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('import-dialog')).toHaveCount(0);
  void info;
});

test('the link basket stays inside the window, is reached by Tab and passes axe', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, folders: 3, depth: 1, name: 'Basket' });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  const nav = page.getByTestId('navigator');
  const row = (name: string) => nav.getByRole('button', { name, exact: true });

  await row('Folder 01').click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Link this to...' }).click();
  for (const name of ['Folder 02', 'Folder 03']) await row(name).click({ button: 'right' });
  await expect(page.getByText('3 to link', { exact: true })).toBeVisible();

  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await insideViewport(page, 'link-basket');
  }
  const stops = await everyStopRinged(page, '[data-testid="link-basket"]');
  expect(stops).toEqual(['button "3 items in link basket — click to expand"', 'button "Cancel (Esc)"', 'button "Link 3 items"']);
  await axe(page, '[data-testid="link-basket"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'basket');

  // The popover opens above the stack and stays inside the window too.
  await page.getByRole('button', { name: '3 items in link basket — click to expand' }).click();
  const popover = page.getByRole('dialog', { name: 'Link basket items' });
  await expect(popover).toBeVisible();
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await insideViewport(page, 'link-basket');
    const box = (await popover.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(w);
    expect(box.y + box.height).toBeLessThanOrEqual(h);
  }
  await axe(page, '[data-testid="link-basket"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'basket-popover');
  // Removing one from the popover: it leaves, the others stay.
  await popover.getByRole('button', { name: 'Remove Folder 02 from link basket' }).click();
  await expect(page.getByText('2 to link', { exact: true })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('link-basket')).toHaveCount(0);
});
