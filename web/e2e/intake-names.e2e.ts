// Names with "#", "?", "%", "[", spaces and accents through every way in: a
// drop on the window, a drop and a paste in a browser tab, a paste of file
// paths, a link dragged from a page, and the extension. A name is never cut
// as if it were a URL, so no picture loses its extension.
import { readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, test } from './backend';
import { extension, extensionPort, giveFiles, injectDrop, inStudio, uriList } from './intakeSupport';
import { intakeShots } from './intakeShots';
import { rgbPng } from './png';

// name given → name staged and imported, by the way it comes in. A browser tab's
// file and a link's name pass the downloader's cleaning: "?" (reserved on other
// systems) becomes "_"; a file dropped from disk keeps its name as it is.
const NAMES: Array<{ given: string; fromDisk: string; fromTab: string }> = [
  { given: 'weird #1 [x] é.png', fromDisk: 'weird #1 [x] é.png', fromTab: 'weird #1 [x] é.png' },
  { given: 'a#b.png', fromDisk: 'a#b.png', fromTab: 'a#b.png' },
  { given: 'x?.png', fromDisk: 'x?.png', fromTab: 'x_.png' },
  { given: '100% done.png', fromDisk: '100% done.png', fromTab: '100% done.png' },
];
// A link's last segment, encoded as a page writes it → the name saved.
const LINKS: Array<[string, string]> = [
  ['/link%20%232%20%5By%5D%20%C3%BC.png', 'link #2 [y] ü.png'],
  ['/half%2525%20caf%C3%A9.png?size=large#top', 'half%25 café.png'],
];

test('odd names keep their extension through every way in', async ({ browser }) => {
  test.setTimeout(300_000);
  const png = (i: number) => rgbPng(40 + i, 30, (x, y) => [x * 5, y * 7, 40 * i]);
  await inStudio(browser, { listening: true }, async ({ backend, page, art, outside }) => {
    for (const [i, n] of NAMES.entries()) await writeFile(join(outside, n.given), png(i));
    await writeFile(join(outside, 'notes #1.txt'), 'not an image');

    const tiles = page.getByTestId('staged-tile');
    const stagedNames = () => tiles.locator('.intake-tile__name').allTextContents();
    const importButton = page.getByTestId('import-button');
    const importAll = async () => {
      await importButton.click();
      await expect(page.getByTestId('import-dialog')).toBeHidden({ timeout: 30_000 });
    };
    const onDisk = async () => (await readdir(art)).filter((n) => n.endsWith('.png')).sort();

    // A drop on the window: the pictures are staged under their own names, the text file skipped.
    await injectDrop(backend, { step: 'drop', data: { 'text/uri-list': uriList([...NAMES.map((n) => join(outside, n.given)), join(outside, 'notes #1.txt')]) } });
    await expect(page.getByText('Skipped 1 unsupported file(s)')).toBeVisible();
    await expect.poll(stagedNames, { timeout: 30_000 }).toEqual(NAMES.map((n) => n.fromDisk));
    await intakeShots(page, 1, 'staging-names');
    await importAll();
    await expect.poll(onDisk, { timeout: 30_000 }).toEqual(NAMES.map((n) => n.fromDisk).sort());

    // The same pictures dropped on a browser tab: staged by their bytes in the private folder.
    await giveFiles(page, 'drop', [...NAMES.map((n, i) => ({ name: n.given, bytes: png(i) })), { name: 'notes #1.txt', bytes: Buffer.from('text'), type: 'text/plain' }]);
    await expect.poll(stagedNames, { timeout: 30_000 }).toEqual(NAMES.map((n) => n.fromTab));
    const stagedDir = join(backend.home, 'tmp', `lumora-drag-drop-${process.getuid!()}`);
    expect((await readdir(stagedDir)).sort()).toEqual(NAMES.map((n) => n.fromTab).sort());
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('import-dialog')).toBeHidden();

    // Paths pasted with Ctrl+V.
    const pasted = join(outside, 'paste #2 [b].png');
    await writeFile(pasted, png(7));
    await injectDrop(backend, { step: 'clipboard', data: { 'text/uri-list': uriList([pasted]) } });
    await page.getByTestId('app-shell').press('Control+v');
    await expect.poll(stagedNames, { timeout: 30_000 }).toEqual(['paste #2 [b].png']);
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('import-dialog')).toBeHidden();

    // Links dragged from a page: the last segment without its query and fragment, decoded once.
    for (const [i, [path]] of LINKS.entries()) backend.images.serve(path.split('?')[0]!, png(10 + i), 'image/png');
    for (const [path] of LINKS) await injectDrop(backend, { step: 'drop', data: { 'text/plain': `${backend.images.origin}${path}` } });
    await expect.poll(async () => (await stagedNames()).sort(), { timeout: 60_000 }).toEqual(LINKS.map(([, n]) => n).sort());
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('import-dialog')).toBeHidden();

    // The extension saves a linked picture under the same name.
    const port = await extensionPort(backend);
    const [workspace] = JSON.parse((await extension(port, 'GET', '/api/workspaces')).body) as { id: string }[];
    const saved = await extension(port, 'POST', '/api/import', { workspaceId: workspace!.id, images: [{ url: `${backend.images.origin}${LINKS[0]![0]}` }] });
    expect(saved.status, saved.body).toBe(200);
    expect((JSON.parse(saved.body) as { results: Array<{ filename: string }> }).results.map((r) => r.filename)).toEqual(['link #2 [y] ü.png']);
  });
});
