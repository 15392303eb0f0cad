// Hundreds of files dropped at once: the staging grid builds only the tiles
// near the viewport, scrolling reaches the last one, and the keys, the
// selection and Tab still walk every staged file in order.
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './backend';
import { axe } from './axe';
import { hoverUntilHeard, injectDrop, uriList } from './intakeSupport';
import { rememberWorkspace, seedWorkspace } from './ipc';
import { seededJpeg } from './jpeg';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

const FILES = 600;
const name = (i: number) => `pile-${String(i).padStart(4, '0')}.jpg`;
const shots = screenshots('intake', process.env.INTAKE_SHOTS);

const tileCount = (page: Page) => page.getByTestId('staged-tile').count();

test('a drop of hundreds of files stages them in a windowed grid', async ({ page, backend }, info) => {
  test.setTimeout(240_000);
  const seeded = await seedWorkspace(backend, { images: 2, folders: 1, depth: 1, name: 'Pile' });
  // The back end's temporary folder is readable to the interface, like a download.
  const incoming = join(dirname(backend.home), 'tmp', `pile-${Date.now()}`);
  await mkdir(incoming, { recursive: true });
  const paths = Array.from({ length: FILES }, (_, i) => join(incoming, name(i + 1)));
  for (const [i, p] of paths.entries()) await writeFile(p, seededJpeg(i + 100, 96, 72));
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);

  // the page hears the back end's drag events once its event stream is up
  await hoverUntilHeard(page, backend);
  await injectDrop(backend, { step: 'drop', data: { 'text/uri-list': uriList(paths) } });
  const screen = page.getByTestId('staging-screen');
  await expect(screen.locator('.bulk-editor__count')).toHaveText(String(FILES), { timeout: 120_000 });
  await expect(screen.getByRole('button', { name: `Select ${name(1)}`, exact: true })).toBeVisible();
  const built = await tileCount(page);
  expect(built).toBeGreaterThan(0);
  expect(built).toBeLessThan(100);
  await expect(screen.getByRole('listitem').first()).toHaveAttribute('aria-setsize', String(FILES));

  // Scrolling to the end builds the last tile; the built ones stay in the tens.
  const scroller = page.getByTestId('staging-grid-scroller');
  await scroller.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  const last = screen.getByRole('button', { name: `Select ${name(FILES)}`, exact: true });
  await expect(last).toBeInViewport();
  expect(await tileCount(page)).toBeLessThan(100);
  await expect(screen.getByRole('button', { name: `Select ${name(1)}`, exact: true })).toHaveCount(0);

  // Tab walks the tiles in order past the first window: each tile is its select and remove buttons.
  await scroller.evaluate((el) => { el.scrollTop = 0; });
  const first = screen.getByRole('button', { name: `Select ${name(1)}`, exact: true });
  await first.focus();
  const steps = 40;
  for (let i = 0; i < steps * 2; i++) await page.keyboard.press('Tab');
  const focused = screen.getByRole('button', { name: `Select ${name(steps + 1)}`, exact: true });
  await expect(focused).toBeFocused();
  await expect(focused).toBeInViewport();
  // The focused tile stays built while the grid scrolls away from it.
  await scroller.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await expect(last).toBeInViewport();
  await expect(focused).toBeFocused();
  await scroller.evaluate((el) => { el.scrollTop = 0; });

  // Shift+Tab from the panel after the grid enters it at the last file, as if every tile were built.
  await page.locator('.intake-staging__side').evaluate((side) => side.querySelector<HTMLElement>('button:not([disabled]), input, textarea')!.focus());
  await page.keyboard.press('Shift+Tab');
  const lastRemove = screen.getByRole('button', { name: `Remove ${name(FILES)}`, exact: true });
  await expect(lastRemove).toBeFocused();
  await expect(lastRemove).toBeInViewport();
  await scroller.evaluate((el) => { el.scrollTop = 0; });

  // Keys over the whole set, not only the built tiles.
  await screen.click({ position: { x: 5, y: 5 } });
  const toolbar = page.getByRole('toolbar', { name: 'Staged selection' });
  await page.keyboard.press('Control+a');
  await expect(toolbar).toContainText(`${FILES} selected`);
  await page.keyboard.press('Control+d');
  await expect(toolbar).toBeHidden();
  await first.click();
  await screen.getByRole('button', { name: `Select ${name(2)}`, exact: true }).click();
  await expect(toolbar).toContainText('2 selected');
  await page.keyboard.press('Delete');
  await expect(screen.locator('.bulk-editor__count')).toHaveText(String(FILES - 2));
  await expect(first).toHaveCount(0);
  await expect(screen.getByRole('button', { name: `Select ${name(3)}`, exact: true })).toBeVisible();

  // As a newcomer sees it: a few picked out of the pile.
  for (const i of [4, 7]) await screen.getByRole('button', { name: `Select ${name(i)}`, exact: true }).click();
  await expect(toolbar).toContainText('2 selected');
  await axe(page, '[data-testid="import-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'staging');
  expect(await tileCount(page)).toBeLessThan(100);
  await page.keyboard.press('Control+d');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('import-dialog')).toHaveCount(0);
});
