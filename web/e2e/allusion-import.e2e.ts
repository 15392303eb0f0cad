// Two Allusion backups written here (locations, a tag tree with sub-tags, files
// on coloured pictures) through the import command into one workspace: one
// whose location lies inside the workspace's root, imported in place, and one
// outside it, copied. Then browsed as its user would: the folders in the
// navigator and on the folder page, and a file's inspector for each.
// ALLUSION_SHOTS=<dir> keeps the screenshots.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { rgbPng } from './png';
import { expect, test } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

const shots = screenshots('allusion', process.env.ALLUSION_SHOTS);

interface File { id: string; rel: string; rgb: [number, number, number]; tags: string[] }

const TAGS = [
  { id: 'root', name: 'Root', subTags: ['nature', 'people'] },
  { id: 'nature', name: 'Nature', color: '#2e8b57', subTags: ['sky', 'water'] },
  { id: 'sky', name: 'Sky', color: 'inherit', subTags: ['sunset'] },
  { id: 'sunset', name: 'Sunset', color: '#ff7f24', subTags: [] },
  { id: 'water', name: 'Water', color: '#1e90ff', subTags: [] },
  { id: 'people', name: 'People', color: '#cd5c5c', subTags: ['portrait'] },
  { id: 'portrait', name: 'Portrait', color: 'inherit', subTags: [] },
];

const date = (ms: number) => ms;

const picture = (f: File) => rgbPng(320, 240, (x, y) => [f.rgb[0] + (y < 120 ? 0 : 25), f.rgb[1] + (x < 160 ? 0 : 15), f.rgb[2]]);

/** The backup, and its pictures unless they are already in place (`write` false). */
async function writeBackup(backup: string, locationId: string, locationPath: string, files: File[], write: boolean): Promise<void> {
  const rows = [];
  for (const [i, f] of files.entries()) {
    const abs = join(locationPath, f.rel);
    const png = picture(f);
    if (write) {
      await mkdir(join(abs, '..'), { recursive: true });
      await writeFile(abs, png);
    }
    const name = f.rel.split('/').pop() ?? f.rel;
    rows.push({
      id: f.id, locationId, relativePath: f.rel, absolutePath: abs, tags: f.tags, name, extension: 'png',
      size: png.length, width: 320, height: 240, dateAdded: date(1700000000000 + i), dateCreated: date(1600000000000 + i),
      dateModified: date(1600000000000 + i), $types: { dateAdded: 'date', dateCreated: 'date', dateModified: 'date' },
    });
  }
  const tables = [
    { tableName: 'files', inbound: true, rows },
    { tableName: 'tags', inbound: true, rows: TAGS.map((t) => ({ ...t, dateAdded: 1700000000000, $types: { dateAdded: 'date' } })) },
    { tableName: 'locations', inbound: true, rows: [{ id: locationId, path: locationPath, dateAdded: 1700000000000, $types: { dateAdded: 'date' } }] },
  ];
  await writeFile(backup, JSON.stringify({ formatName: 'dexie', formatVersion: 1, data: { databaseName: 'Allusion', databaseVersion: 9, tables: [], data: tables } }));
}

test('Allusion backups imported in place and copying: locations as folders, the tag tree on the files', async ({ page, backend }, info) => {
  test.setTimeout(300_000);
  // In place: a location inside the workspace's root, its pictures indexed there first.
  const inPlaceFiles: File[] = [
    { id: 'a1', rel: '2023/Coast/Sunset over the bay.png', rgb: [220, 110, 40], tags: ['sunset'] },
    { id: 'a2', rel: '2023/Coast/Waves.png', rgb: [40, 110, 200], tags: ['water', 'sky'] },
    { id: 'a3', rel: 'Studio/Portrait study.png', rgb: [180, 140, 120], tags: ['portrait'] },
  ];
  const seeded = await seedWorkspace(backend, { images: 0, name: 'Allusion', extraFiles: Object.fromEntries(inPlaceFiles.map((f) => [`Shoots/${f.rel}`, picture(f)])) });
  const inPlaceBackup = join(backend.home, 'in-place.json');
  await writeBackup(inPlaceBackup, 'L1', join(seeded.rootPath, 'Shoots'), inPlaceFiles, false);
  // Copying: a location outside every root.
  const copiedBackup = join(backend.home, 'copied.json');
  await writeBackup(copiedBackup, 'L2', join(backend.home, 'Old References'), [
    { id: 'b1', rel: 'Forest/Pines.png', rgb: [30, 120, 60], tags: ['nature'] },
    { id: 'b2', rel: 'Forest/Clouds.png', rgb: [120, 150, 210], tags: ['sky', 'people'] },
  ], true);

  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const common = { userId: seeded.userId, workspaceId: seeded.workspaceId, workspaceRoot: seeded.rootPath };
  const inPlace = await ipc<Record<string, unknown>>(backend, 'db_import_allusion_backup_streaming', { backupPath: inPlaceBackup, reuseInPlace: true, ...common });
  console.log('[allusion] in place', JSON.stringify(inPlace));
  expect(inPlace).toMatchObject({ discovered: 3, imageCount: 0, reusedInPlace: 3, errored: 0 });
  const copied = await ipc<Record<string, unknown>>(backend, 'db_import_allusion_backup_streaming', { backupPath: copiedBackup, reuseInPlace: false, ...common });
  console.log('[allusion] copied', JSON.stringify(copied));
  expect(copied).toMatchObject({ discovered: 2, imageCount: 2, reusedInPlace: 0, errored: 0 });
  await ipc(backend, 'db_close_workspace', {});

  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  const nav = page.getByTestId('navigator');
  const root = nav.getByTestId('nav-root').first();
  const folderTile = (name: string) => page.locator('[data-testid="grid-tile"][data-kind="directory"]').filter({ has: page.getByRole('button', { name, exact: true }) });
  const imageTile = (name: string) => page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name, exact: true }) }).first();
  const details = page.getByTestId('item-details');

  // Copied: the location's folders under the import's folder.
  const top = String(copied.importedFolderRootName);
  await root.getByRole('button', { name: top, exact: true }).click();
  await expect(folderTile('Old References')).toBeVisible({ timeout: 30_000 });
  await root.getByRole('button', { name: 'Old References', exact: true }).click();
  await expect(root.getByRole('button', { name: 'Forest', exact: true })).toBeVisible({ timeout: 20_000 });
  await shots(page, info, 'copied-folders');
  await root.getByRole('button', { name: 'Forest', exact: true }).click();
  await expect(imageTile('Clouds.png')).toBeVisible({ timeout: 30_000 });
  await imageTile('Clouds.png').click();
  await expect(details).toHaveAttribute('data-kind', 'image', { timeout: 20_000 });
  await expect(details).toContainText('Sky');
  await expect(details).toContainText('People');
  await shots(page, info, 'copied-inspector', async () => { await page.mouse.move(0, 0); await expect(details).toBeVisible(); });

  // In place: shown from their own folders in the root, the preview closed first.
  await page.keyboard.press('Escape');
  await root.getByRole('button', { name: 'Shoots', exact: true }).click();
  await expect(folderTile('2023')).toBeVisible({ timeout: 30_000 });
  await expect(folderTile('Studio')).toBeVisible();
  await root.getByRole('button', { name: '2023', exact: true }).click();
  await expect(root.getByRole('button', { name: 'Coast', exact: true })).toBeVisible({ timeout: 20_000 });
  await root.getByRole('button', { name: 'Coast', exact: true }).click();
  await expect(imageTile('Sunset over the bay.png')).toBeVisible({ timeout: 30_000 });
  await shots(page, info, 'in-place-folder');
  await imageTile('Sunset over the bay.png').click();
  await expect(details).toHaveAttribute('data-kind', 'image', { timeout: 20_000 });
  await expect(details).toContainText('Sunset');
  await shots(page, info, 'in-place-inspector', async () => { await page.mouse.move(0, 0); await expect(details).toBeVisible(); });

  await page.keyboard.press('Escape');

  // The tag tree as the hierarchy "Allusion Tags", its sub-tags under their parents.
  await nav.getByRole('button', { name: 'Managers', exact: true }).click();
  const dialog = page.getByTestId('managers-dialog');
  await dialog.getByRole('button', { name: 'Hierarchies', exact: true }).click();
  await dialog.getByRole('button', { name: 'Edit Allusion Tags' }).click();
  const editor = dialog.getByTestId('hierarchy-editor');
  await expect(editor.locator('.hierarchy-row')).toHaveCount(6, { timeout: 20_000 });
  await expect(editor).toContainText('Sunset');
  await shots(page, info, 'hierarchy');
});
