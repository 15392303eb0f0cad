// An Eagle library folder written here (folders, tags, ratings, notes and
// comments on coloured pictures) through the import command into a
// workspace, then browsed as its user would: the folders in the navigator and
// on the folder page, and one item's inspector. EAGLE_SHOTS=<dir> keeps the
// screenshots.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { rgbPng } from './png';
import { expect, test } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

const shots = screenshots('eagle', process.env.EAGLE_SHOTS);

interface Item { id: string; name: string; rgb: [number, number, number]; folders: string[]; tags: string[]; star?: number; annotation?: string; url?: string; comments?: string[] }

const ITEMS: Item[] = [
  { id: 'LQ0A1B2C3D4E5', name: 'Sunset over the bay', rgb: [220, 110, 40], folders: ['F1A'], tags: ['Sky', 'warm light'], star: 4, annotation: 'Golden hour, shot from the pier.', url: 'https://www.example.org/sunset', comments: ['The horizon is level here.'] },
  { id: 'LQ0A1B2C3D4E6', name: 'Clouds', rgb: [120, 150, 210], folders: ['F1A'], tags: ['Sky'], star: 2 },
  { id: 'LQ0A1B2C3D4E7', name: 'Portrait study', rgb: [180, 140, 120], folders: ['F1B'], tags: ['Faces', 'Reference/Anatomy'], star: 5, annotation: 'Soft window light.' },
  { id: 'LQ0A1B2C3D4E8', name: 'Street at night', rgb: [40, 40, 90], folders: ['F2'], tags: [] },
];

async function writeLibrary(dir: string): Promise<void> {
  const folders = [
    { id: 'F1', name: 'Photography', iconColor: 'blue', tags: [], children: [
      { id: 'F1A', name: 'Landscapes', iconColor: 'orange', children: [] },
      { id: 'F1B', name: 'People', children: [] },
    ] },
    { id: 'F2', name: 'Night & City', children: [] },
  ];
  await mkdir(join(dir, 'images'), { recursive: true });
  await writeFile(join(dir, 'metadata.json'), JSON.stringify({ folders, smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1700000000000, applicationVersion: '4.0.0' }));
  await writeFile(join(dir, 'tags.json'), JSON.stringify({ historyTags: ['Sky'], starredTags: [] }));
  for (const [i, it] of ITEMS.entries()) {
    const info = join(dir, 'images', `${it.id}.info`);
    await mkdir(info, { recursive: true });
    const png = rgbPng(320, 240, (x, y) => [it.rgb[0] + (y < 120 ? 0 : 25), it.rgb[1] + (x < 160 ? 0 : 15), it.rgb[2]]);
    await writeFile(join(info, `${it.name}.png`), png);
    await writeFile(join(info, `${it.name}_thumbnail.png`), png);
    await writeFile(join(info, 'metadata.json'), JSON.stringify({
      id: it.id, name: it.name, size: png.length, btime: 1600000000000 + i, mtime: 1600000000000 + i,
      modificationTime: 1700000000000 + i, ext: 'png', tags: it.tags, folders: it.folders, isDeleted: false,
      url: it.url ?? '', annotation: it.annotation ?? '', width: 320, height: 240, ...(it.star ? { star: it.star } : {}),
      ...(it.comments ? { comments: it.comments.map((annotation, k) => ({ id: `c${k}`, x: 10, y: 10, width: 50, height: 50, annotation, lastModified: 1700000000000 })) } : {}),
    }));
  }
}

test('an Eagle library imported through the command: its folders, tags, ratings and notes as its user knew them', async ({ page, backend }, info) => {
  test.setTimeout(300_000);
  const seeded = await seedWorkspace(backend, { images: 0, name: 'Eagle' });
  const library = join(backend.home, 'My Pictures.library');
  await writeLibrary(library);

  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const report = await ipc<Record<string, unknown>>(backend, 'db_import_eagle_library_streaming', { libraryPath: library, includeTrashed: false, userId: seeded.userId, workspaceId: seeded.workspaceId, workspaceRoot: seeded.rootPath });
  expect(report).toMatchObject({ libraryName: 'My Pictures.library', importedFolderRootName: 'Eagle Library', discovered: 4, imageCount: 4, errored: 0, failedItems: [] });
  await ipc(backend, 'db_close_workspace', {});

  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  const nav = page.getByTestId('navigator');
  const root = nav.getByTestId('nav-root').first();
  await root.getByRole('button', { name: 'Eagle Library', exact: true }).click();
  await expect(page).toHaveURL(/path=%2FEagle(\+|%20)Library/);
  const folderTile = (name: string) => page.locator('[data-testid="grid-tile"][data-kind="directory"]').filter({ has: page.getByRole('button', { name, exact: true }) });
  await expect(folderTile('Photography')).toBeVisible({ timeout: 30_000 });
  await expect(folderTile('Night & City')).toBeVisible();
  await root.getByRole('button', { name: 'Photography', exact: true }).click();
  await expect(root.getByRole('button', { name: 'Landscapes', exact: true })).toBeVisible({ timeout: 20_000 });
  await expect(root.getByRole('button', { name: 'People', exact: true })).toBeVisible();
  await shots(page, info, 'folders');

  await root.getByRole('button', { name: 'Landscapes', exact: true }).click();
  const tile = page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name: 'Sunset over the bay.png', exact: true }) }).first();
  await expect(tile).toBeVisible({ timeout: 30_000 });
  await tile.click();
  const details = page.getByTestId('item-details');
  await expect(details).toHaveAttribute('data-kind', 'image', { timeout: 20_000 });
  await expect(details).toContainText('Golden hour, shot from the pier.');
  await expect(details).toContainText('Sky');
  await expect(details).toContainText('warm light');
  // The pointer stays where the tile was clicked; off the page, no star shows its hover preview.
  await shots(page, info, 'inspector', async () => { await page.mouse.move(0, 0); await expect(details).toBeVisible(); });
});
