// The settings page's library importers against `lumora --serve`: an Eagle
// library folder, an Allusion backup file and a PureRef board, each written
// here, picked through the in-page chooser, confirmed and run to its summary
// with Tab, Enter and Escape only; a web collection with a record whose id
// is not a plain name; bad files refused with their texts.
// SETTINGS_IMPORT_SHOTS=<dir> keeps the screenshots.
import { execFileSync } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { axe } from './axe';
import { BOARD_SCHEMA_SQL, be, board2x, hex, transform } from './boardFile';
import { clearKeptState, expect, test, type Backend } from './backend';
import { hasCommand, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { rgbPng } from './png';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

const shots = screenshots('settings-import', process.env.SETTINGS_IMPORT_SHOTS);
const picture = (rgb: [number, number, number]) => rgbPng(160, 120, (x, y) => [rgb[0] + (y < 60 ? 0 : 30), rgb[1] + (x < 80 ? 0 : 20), rgb[2]]);

async function writeEagleLibrary(dir: string): Promise<void> {
  const items = [
    { id: 'KA0A1B2C3D4E5', name: 'Harbour', rgb: [40, 110, 200] as [number, number, number], folders: ['F1'], tags: ['Sea'] },
    { id: 'KA0A1B2C3D4E6', name: 'Dunes', rgb: [210, 170, 90] as [number, number, number], folders: ['F1'], tags: ['Sand', 'Sea'] },
  ];
  await mkdir(join(dir, 'images'), { recursive: true });
  await writeFile(join(dir, 'metadata.json'), JSON.stringify({
    folders: [{ id: 'F1', name: 'Coast', children: [] }],
    // What the import does not carry over, which its summary must name.
    smartFolders: [{ id: 'S1', name: 'Recent' }], quickAccess: [{ type: 'folder', id: 'F1' }, { type: 'tag', id: 'Sea' }],
    tagsGroups: [{ id: 'G1', name: 'Places', tags: ['Sea'] }, { id: 'G2', name: 'Moods', tags: [] }],
    modificationTime: 1700000000000, applicationVersion: '4.0.0',
  }));
  await writeFile(join(dir, 'tags.json'), JSON.stringify({ historyTags: [], starredTags: [] }));
  for (const [i, it] of items.entries()) {
    const info = join(dir, 'images', `${it.id}.info`);
    await mkdir(info, { recursive: true });
    const png = picture(it.rgb);
    await writeFile(join(info, `${it.name}.png`), png);
    await writeFile(join(info, 'metadata.json'), JSON.stringify({
      id: it.id, name: it.name, size: png.length, btime: 1600000000000 + i, mtime: 1600000000000 + i, modificationTime: 1700000000000 + i,
      ext: 'png', tags: it.tags, folders: it.folders, isDeleted: false, url: '', annotation: '', width: 160, height: 120,
    }));
  }
}

async function writeAllusionBackup(backup: string, location: string): Promise<void> {
  const files = [
    { id: 'a1', rel: 'Forest/Pines.png', rgb: [30, 120, 60] as [number, number, number], tags: ['nature'] },
    { id: 'a2', rel: 'Forest/Moss.png', rgb: [90, 140, 50] as [number, number, number], tags: ['nature'] },
  ];
  const rows = [];
  for (const [i, f] of files.entries()) {
    const abs = join(location, f.rel);
    const png = picture(f.rgb);
    await mkdir(join(abs, '..'), { recursive: true });
    await writeFile(abs, png);
    rows.push({
      id: f.id, locationId: 'L1', relativePath: f.rel, absolutePath: abs, tags: f.tags, name: f.rel.split('/').pop(), extension: 'png',
      size: png.length, width: 160, height: 120, dateAdded: 1700000000000 + i, dateCreated: 1600000000000 + i, dateModified: 1600000000000 + i,
      $types: { dateAdded: 'date', dateCreated: 'date', dateModified: 'date' },
    });
  }
  // A layered file the import does not take, named in its summary.
  const psd = join(location, 'Forest/Layers.psd');
  await writeFile(psd, '8BPS');
  rows.push({ id: 'a3', locationId: 'L1', relativePath: 'Forest/Layers.psd', absolutePath: psd, tags: [], name: 'Layers.psd', extension: 'psd', size: 4, width: 1, height: 1, dateAdded: 1700000000000 });
  const tables = [
    { tableName: 'files', inbound: true, rows },
    { tableName: 'searches', inbound: true, rows: [{ id: 's1', name: 'Greens', criteria: [], matchAny: false }] },
    { tableName: 'tags', inbound: true, rows: [
      { id: 'root', name: 'Root', subTags: ['nature'], dateAdded: 1700000000000, $types: { dateAdded: 'date' } },
      { id: 'nature', name: 'Nature', color: '#2e8b57', subTags: [], dateAdded: 1700000000000, $types: { dateAdded: 'date' } },
    ] },
    { tableName: 'locations', inbound: true, rows: [{ id: 'L1', path: location, dateAdded: 1700000000000, $types: { dateAdded: 'date' } }] },
  ];
  await writeFile(backup, JSON.stringify({ formatName: 'dexie', formatVersion: 1, data: { databaseName: 'Allusion', databaseVersion: 9, tables: [], data: tables } }));
}

/** A board of two pictures in the 2.x layout. */
async function writeBoard(path: string, scratch: string): Promise<void> {
  let sql = BOARD_SCHEMA_SQL;
  const pictures: Array<[number, number, number]> = [[180, 40, 40], [20, 130, 120]];
  for (const [i, rgb] of pictures.entries()) {
    const id = i + 1;
    sql += `INSERT INTO images VALUES (${id}, 1, NULL, 'png', '${String(id).repeat(32)}', ${hex(picture(rgb))}, 160, 120);`;
    sql += `INSERT INTO items VALUES (${id}, NULL, NULL, ${hex(transform(1, 0, 0, 1, i * 200, 0))}, ${id}, 1);`;
    sql += `INSERT INTO items_images VALUES (${id}, ${id}, ${hex(transform(1, 0, 0, 1, -80, -60))}, x'');`;
  }
  // The first picture shown a second time, and a linked picture whose file is gone.
  sql += `INSERT INTO items VALUES (3, NULL, NULL, ${hex(transform(1, 0, 0, 1, 0, 200))}, 3, 1);`;
  sql += `INSERT INTO items_images VALUES (3, 1, ${hex(transform(1, 0, 0, 1, -80, -60))}, x'');`;
  sql += `INSERT INTO images VALUES (4, 2, '/nowhere/References/Sunset.png', 'png', NULL, NULL, 160, 120);`;
  sql += `INSERT INTO items VALUES (4, NULL, NULL, ${hex(transform(1, 0, 0, 1, 200, 200))}, 4, 1);`;
  sql += `INSERT INTO items_images VALUES (4, 4, ${hex(transform(1, 0, 0, 1, -80, -60))}, x'');`;
  sql += `INSERT INTO metadata VALUES (1, ${hex(be(-200, -200, 600, 600))}, 'v.1');`;
  execFileSync('sqlite3', [scratch], { input: sql });
  await writeFile(path, board2x(await readFile(scratch), 6000));
}

let seeded: Seeded | undefined;

async function openImportSection(page: Page, backend: Backend): Promise<Locator> {
  // Answers an earlier file left unread would be handed to these dialogs.
  await writeFile(backend.dialogAnswers, '');
  seeded ??= await seedWorkspace(backend, { images: 1, name: 'Imports' });
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Import', exact: true }).click();
  await expect(settings.getByTestId('library-import-rows')).toBeVisible();
  return settings;
}

/** Presses Tab until the focused element is the one named, as a keyboard user would. */
async function tabTo(page: Page, target: Locator, limit = 40): Promise<void> {
  for (let i = 0; i < limit; i += 1) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  await expect(target).toBeFocused();
}

/**
 * Presses Enter on a "Browse" button with the system dialog's answer ready:
 * the worker's back end answers dialogs from its list of canned answers.
 */
async function browseTo(page: Page, backend: Backend, browse: Locator, answer: string): Promise<void> {
  await writeFile(backend.dialogAnswers, JSON.stringify(answer) + '\n', { flag: 'a' });
  await tabTo(page, browse);
  await page.keyboard.press('Enter');
}

/** The summary once the import has run: checked with axe, shot, then closed with Enter on "Done". */
async function summary(page: Page, info: Parameters<typeof shots>[1], screen: string, heading: string): Promise<Locator> {
  const card = page.getByTestId('library-summary');
  await expect(card.getByRole('heading', { name: heading })).toBeVisible({ timeout: 120_000 });
  await expect(card.getByRole('button', { name: 'Done' })).toBeFocused();
  await axe(page, '[data-testid="library-summary"]', { themes: ['light', 'dark'] });
  await shots(page, info, screen);
  return card;
}

test('an Eagle library folder: refused without tags.json, then confirmed with the trash switch and run to its summary', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_import_eagle_library_streaming')), 'needs the Eagle import issue (`db_import_eagle_library_streaming`)');
  const library = join(backend.home, `Trip-${Date.now()}.library`);
  await writeEagleLibrary(library);
  const notLibrary = join(backend.home, `NotEagle-${Date.now()}`);
  await mkdir(join(notLibrary, 'images'), { recursive: true });
  await writeFile(join(notLibrary, 'metadata.json'), '{}');
  const settings = await openImportSection(page, backend);
  const rows = settings.getByTestId('library-import-rows');
  await shots(page, info, 'rows', () => rows.scrollIntoViewIfNeeded());
  await axe(page, '[data-testid="library-import-rows"]', { themes: ['light', 'dark'] });
  const browse = settings.getByRole('button', { name: 'Browse: Import Eagle Library' });

  await browseTo(page, backend, browse, notLibrary);
  await expect(page.getByText('Not a valid Eagle library. Expected metadata.json, tags.json and an images/ folder.')).toBeVisible();
  await expect(page.getByTestId('eagle-import-dialog')).toHaveCount(0);

  await browseTo(page, backend, browse, library);
  const dialog = page.getByTestId('eagle-import-dialog');
  await expect(dialog.getByRole('heading', { name: 'Import Eagle Library' })).toBeVisible();
  await expect(dialog.getByTitle(library)).toHaveText(library.split('/').pop()!);
  await expect(dialog.getByRole('button', { name: 'Import' })).toBeFocused();
  await axe(page, '[data-testid="eagle-import-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'eagle-dialog');
  // Escape closes the confirmation alone; the settings page stays.
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(settings.getByTestId('library-import-rows')).toBeVisible();

  await browseTo(page, backend, browse, library);
  const trash = dialog.getByRole('switch', { name: 'Include trashed items' });
  await expect(trash).toHaveAttribute('aria-checked', 'false');
  // Tab wraps inside the dialog: from Import to the switch.
  await tabTo(page, trash, 4);
  await page.keyboard.press('Enter');
  await expect(trash).toHaveAttribute('aria-checked', 'true');
  await tabTo(page, dialog.getByRole('button', { name: 'Import' }), 4);
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('settings-page')).toHaveCount(0);

  const card = await summary(page, info, 'eagle-summary', 'Eagle Import: Complete');
  await expect(card).toContainText(`Imported from “${library.split('/').pop()}” into “Eagle Library”`);
  await expect(card.locator('.library-summary__count').filter({ hasText: 'Imported' })).toContainText('2');
  await expect(card.getByRole('heading', { name: 'Not carried over' })).toBeVisible();
  await expect(card).toContainText('· 2 tag groups');
  await expect(card).toContainText('· 1 smart folder');
  await expect(card).toContainText('· 2 quick-access entries');
  await page.keyboard.press('Enter');
  await expect(card).toHaveCount(0);
  await expect(page.getByTestId('navigator').getByRole('button', { name: 'Eagle Library', exact: true }).first()).toBeVisible({ timeout: 30_000 });
});

test('an Allusion backup file: peeked, confirmed with reuse off, run to its summary', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_import_allusion_backup_streaming')), 'needs the Allusion import issue (`db_import_allusion_backup_streaming`)');
  const stamp = Date.now();
  const backup = join(backend.home, `allusion-${stamp}.json`);
  await writeAllusionBackup(backup, join(backend.home, `Old References ${stamp}`));
  const notBackup = join(backend.home, `notes-${stamp}.json`);
  await writeFile(notBackup, '{"hello": "world"}');
  const settings = await openImportSection(page, backend);
  const browse = settings.getByRole('button', { name: 'Browse: Import Allusion Library' });

  await browseTo(page, backend, browse, notBackup);
  await expect(page.getByText('Not a valid Allusion backup — expected a Dexie database export.')).toBeVisible();
  await expect(page.getByTestId('allusion-import-dialog')).toHaveCount(0);

  await browseTo(page, backend, browse, backup);
  const dialog = page.getByTestId('allusion-import-dialog');
  // Allusion's own root tag is not imported, so not promised.
  await expect(dialog).toContainText('We’ll apply this backup’s 1 tag and tag hierarchy to the 3 images it references. Images already inside this workspace are tagged in place');
  await expect(dialog.getByRole('button', { name: 'Import' })).toBeFocused();
  await axe(page, '[data-testid="allusion-import-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'allusion-dialog');
  const reuse = dialog.getByRole('switch', { name: 'Reuse files already in this workspace' });
  await tabTo(page, reuse, 4);
  await page.keyboard.press('Enter');
  await expect(dialog).toContainText('Every image is copied into a new “Allusion Import” folder, even if it already lives in this workspace.');
  await tabTo(page, dialog.getByRole('button', { name: 'Import' }), 4);
  await page.keyboard.press('Enter');

  const card = await summary(page, info, 'allusion-summary', 'Allusion Import: Complete');
  await expect(card.locator('.library-summary__count').filter({ hasText: 'Imported' })).toContainText('2');
  await expect(card.locator('.library-summary__count').filter({ hasText: 'Tag' })).toHaveText('1Tag');
  await expect(card.getByRole('heading', { name: 'Not carried over' })).toBeVisible();
  await expect(card).toContainText('· 1 saved search');
  await expect(card).toContainText('· 1 file of an unsupported format: Layers.psd');
  await expect(card.getByText(/unsupported format/)).toHaveCount(1);
  await page.keyboard.press('Enter');
  await expect(card).toHaveCount(0);
});

test('a PureRef board: a broken file fails with its text and the workspace stays; a board is confirmed and run to its summary', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_import_pureref_streaming')), 'needs the board import issue (`db_import_pureref_streaming`)');
  const stamp = Date.now();
  const board = join(backend.home, `Mood-${stamp}.pur`);
  await writeBoard(board, join(backend.home, `board-${stamp}.sqlite`));
  const broken = join(backend.home, `Broken-${stamp}.pur`);
  await writeFile(broken, Buffer.from('this is not a board at all'));
  let settings = await openImportSection(page, backend);
  let browse = settings.getByRole('button', { name: 'Browse: Import PureRef Board' });

  await browseTo(page, backend, browse, broken);
  const dialog = page.getByTestId('pureref-import-dialog');
  await expect(dialog).toContainText('We’ll recreate this board as a new folder in your workspace');
  await expect(dialog.getByRole('button', { name: 'Import' })).toBeFocused();
  await page.keyboard.press('Enter');
  // The failure's text, no summary (nothing came in), and the workspace back.
  const refused = page.getByText(/^(Couldn't read this PureRef file: |This looks like an older PureRef file\.)/);
  await expect(refused).toBeVisible({ timeout: 60_000 });
  await shots(page, info, 'pureref-refused');
  await expect(page.getByTestId('library-import-card')).toHaveCount(0, { timeout: 60_000 });
  await expect(page.getByTestId('navigator')).toBeVisible();
  await expect(page.getByTestId('library-summary')).toHaveCount(0);

  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Import', exact: true }).click();
  browse = settings.getByRole('button', { name: 'Browse: Import PureRef Board' });
  await browseTo(page, backend, browse, board);
  await expect(dialog.getByRole('switch', { name: 'Reuse files already in this workspace' })).toHaveAttribute('aria-checked', 'true');
  await axe(page, '[data-testid="pureref-import-dialog"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'pureref-dialog');
  await page.keyboard.press('Enter');

  const card = await summary(page, info, 'pureref-summary', 'PureRef Import: Complete');
  await expect(card.locator('.library-summary__count').filter({ hasText: 'Images' })).toContainText('2');
  // Found counts pictures as Images does; the repeat and the missing file are told, by name.
  await expect(card.locator('.library-summary__count').filter({ hasText: 'Found' })).toContainText('3');
  await expect(card).toContainText('The board shows 3 pictures in 4 places: 1 place repeats a picture, and each picture was imported once.');
  await expect(card).toContainText('1 linked picture wasn’t found: Sunset.png. A grey frame with the file’s name keeps its place on the canvas.');
  await expect(card).not.toContainText('pasted from the clipboard');
  await expect(card.getByRole('button', { name: 'Open canvas' })).toBeVisible();
  await card.getByRole('button', { name: 'Open canvas' }).click();
  await expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 15_000 });
  await shots(page, info, 'pureref-missing-frame');
  await expect(card).toHaveCount(0);
});

test('a web collection: the record whose id is not a plain name is skipped and counted', async ({ page, backend }, info) => {
  const folder = join(backend.home, `web-collection-${Date.now()}`);
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'collection_metadata.json'), JSON.stringify({ id: 'c1', name: 'Trip: Coast?', description: 'From the web', tags: ['Coast'] }));
  await writeFile(join(folder, 'image_metadata.json'), JSON.stringify([
    { id: 'w1', originalFileName: 'harbour.png', fileType: 'png', tags: ['Sea'], isNSFW: false },
    { id: 'w2', originalFileName: 'download.png', fileType: 'png', tags: [] },
    { id: '../escape', originalFileName: 'evil.png', fileType: 'png', tags: [] },
  ]));
  await writeFile(join(folder, 'w1.png'), picture([40, 110, 200]));
  await writeFile(join(folder, 'w2.png'), picture([200, 120, 40]));
  await writeFile(join(backend.home, 'escape.png'), picture([0, 0, 0]));
  const settings = await openImportSection(page, backend);
  await browseTo(page, backend, settings.getByRole('button', { name: 'Browse: Import Web Collection' }), folder);
  await expect(page.getByText(/^Imported "Trip_ Coast_(?: \(\d+\))?": 2 images imported, 1 skipped, \d+ tags created$/)).toBeVisible({ timeout: 60_000 });
  await shots(page, info, 'web-collection-done');
  await expect(settings.getByRole('button', { name: 'Browse: Import Web Collection' })).toBeEnabled();
});
