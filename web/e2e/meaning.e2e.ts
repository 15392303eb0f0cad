// Search by meaning after a real tagging run with the generated models: a
// sentence in the search overlay finds the image it describes, and "Show
// similar" by meaning ranks the image's own look-alike first.
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { installModels } from './aiModels';
import { axe, openApp } from './browseSupport';
import { ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { rgbPng } from './png';
import { screenshots } from './screenshots';

test.describe.configure({ timeout: 300_000 });

const mod = process.platform === 'darwin' ? 'Meta' : 'Control';
/** meaning-<screen>-<light|dark>-<1280|800>.png. */
const shots = screenshots('meaning', process.env.MEANING_SHOTS || undefined);
const solid = (rgb: readonly [number, number, number]) => rgbPng(48, 48, () => rgb);

async function open(page: Page, backend: Backend): Promise<void> {
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
}

test('a sentence finds its image after a tagging run', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, {
    images: 3, name: 'Colours',
    extraFiles: {
      'Colours/meadow.png': solid([20, 230, 30]),
      'Colours/meadow-copy.png': solid([25, 225, 35]),
      'Colours/brick.png': solid([230, 20, 20]),
      'Colours/sea.png': solid([20, 30, 230]),
    },
  });
  await installModels(backend);
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await ipc(backend, 'ai_start_pipeline', { params: {
    workspaceId: seeded.workspaceId, workspaceRoot: seeded.rootPath, dataDir: seeded.dataPath,
    experts: ['wd', 'clip'], threshold: 0.5, refreshOutdated: false, retagTagged: true,
  } });
  await expect.poll(async () => (await ipc<{ state: string }>(backend, 'ai_get_pipeline_progress')).state, { timeout: 120_000 }).toBe('done');
  const images = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } });
  const nameOf = new Map(images.map((i) => [i.id, i.name]));
  const idOf = (name: string) => images.find((i) => i.name === name)!.id;
  expect(await ipc<number>(backend, 'ai_get_embedding_count', { workspaceId: seeded.workspaceId })).toBe(images.length);
  // Fresh counts: the interface keeps the indexed count for half a minute.
  await page.reload();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });

  // The overlay: meaning on, a sentence, the meadows first.
  await page.keyboard.press(`${mod}+k`);
  const overlay = page.getByTestId('search-overlay');
  const meaning = overlay.getByRole('button', { name: 'Search by meaning' });
  await expect(meaning).toBeEnabled({ timeout: 30_000 });
  await meaning.click();
  await expect(overlay.getByRole('button', { name: 'Searching by meaning' })).toHaveAttribute('aria-pressed', 'true');
  await page.getByRole('combobox', { name: 'Search' }).fill('a photo of green');
  const tiles = overlay.getByTestId('grid-tile');
  const shown = async () => (await tiles.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id ?? ''))).map((id) => nameOf.get(id) ?? id);
  await expect.poll(async () => (await shown()).slice(0, 2).sort(), { timeout: 30_000 }).toEqual(['meadow-copy.png', 'meadow.png']);
  await axe(page, '[data-testid="search-overlay"]');
  await shots(page, info, 'overlay');
  await page.keyboard.press(`${mod}+k`);
  await expect(overlay).toBeHidden();

  // "Show similar" by meaning: the other meadow first, the image itself never.
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2FColours'); dispatchEvent(new PopStateEvent('popstate')); });
  const tile = page.locator(`[data-testid="grid-tile"][data-id="${idOf('meadow.png')}"]`);
  await expect(tile).toBeVisible({ timeout: 30_000 });
  const dialog = page.getByTestId('similar-dialog');
  const again = async () => {
    if (await dialog.isVisible()) await page.keyboard.press('Escape');
    await tile.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Show similar' }).click();
    await expect(dialog).toBeVisible();
    await dialog.getByRole('radio', { name: 'Meaning' }).click();
  };
  await again();
  const found = dialog.getByTestId('grid-tile');
  await expect.poll(async () => nameOf.get((await found.first().getAttribute('data-id')) ?? ''), { timeout: 30_000 }).toBe('meadow-copy.png');
  expect(await found.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id))).not.toContain(idOf('meadow.png'));
  await axe(page, '[data-testid="similar-dialog"]');
  await shots(page, info, 'similar', again);
  expect(problems).toEqual([]);
});

test('before any run: meaning is off and says why', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Untagged' });
  await installModels(backend);
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await page.keyboard.press(`${mod}+k`);
  const off = page.getByRole('button', { name: 'Run the Auto Tagger to index images before searching by meaning' });
  await expect(off).toHaveAttribute('aria-disabled', 'true');
  const hover = async () => {
    await off.hover();
    await expect(page.getByRole('tooltip')).toContainText('Run the Auto Tagger to index images');
  };
  await hover();
  await shots(page, info, 'overlay-not-indexed', hover);
});
