// A newcomer's first images from the browser extension: a folder and three
// images sent to the extension server as the extension sends them (curl,
// the extension's Origin); the open window drains them into the folder.
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, start, test } from './backend';
import { seededJpeg } from './jpeg';
import { screenshots } from './screenshots';
import { extension, findFile, firstStudio } from './intakeSupport';

const shots = screenshots('intake', process.env.INTAKE_SHOTS);

test('images and a folder sent by the extension drain into the open library', async ({ browser }, testInfo) => {
  test.setTimeout(240_000);
  const { backend, stop } = await start();
  const page = await browser.newPage();
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const art = join(backend.home, 'pictures', 'Art');
    await mkdir(art, { recursive: true });
    await firstStudio(page, backend, art);

    const portFile = await findFile(backend.home, 'server-port.txt');
    expect(portFile, 'the extension server writes its port').not.toBeNull();
    const port = Number((await readFile(portFile!, 'utf8')).trim());

    const status = await extension(port, 'GET', '/api/status');
    expect(status).toEqual({ status: 200, body: '{"version":"1.3.1","status":"online"}' });
    const listed = await extension(port, 'GET', '/api/workspaces');
    expect(listed.status).toBe(200);
    const [workspace] = JSON.parse(listed.body) as { id: string; name: string; userName: string | null }[];
    expect(workspace).toMatchObject({ name: 'Studio', userName: 'ann' });

    const made = await extension(port, 'POST', `/api/workspaces/${workspace!.id}/folders`, { name: 'From the web' });
    expect(made.status, made.body).toBe(201);
    const folder = JSON.parse(made.body) as { id: string; name: string; path: string };
    expect(folder).toMatchObject({ name: 'From the web', path: '/' });

    const images = [1, 2, 3].map((seed) => ({
      url: `data:image/jpeg;base64,${seededJpeg(seed, 320, 240).toString('base64')}`,
      sourceName: 'Example gallery',
      sourceUrl: `https://example.org/gallery/${seed}`,
      contentTags: ['reference'],
    }));
    const imported = await extension(port, 'POST', '/api/import', { workspaceId: workspace!.id, folderId: folder.id, images });
    expect(imported.status, imported.body).toBe(200);
    const reply = JSON.parse(imported.body) as { importedCount: number; results: { status: string; filename: string }[] };
    expect(reply.importedCount).toBe(3);
    const names = reply.results.map((r) => r.filename).sort();
    const onDisk = (await readdir(join(art, 'From the web'))).sort();
    expect(onDisk).toEqual(names);

    // The open window drains the saves at once ("import:end"): the queue empties
    // and the folder shows the images without a resync.
    const pendingCount = async () => {
      const pending = await extension(port, 'GET', `/api/pending-imports?workspaceId=${encodeURIComponent(workspace!.id)}`);
      return (JSON.parse(pending.body) as { items: unknown[] }).items.length;
    };
    await expect.poll(pendingCount, { timeout: 60_000 }).toBe(0);
    await shots(page, testInfo, 'after-send');

    const inTree = page.getByTestId('navigator').getByRole('button', { name: 'From the web', exact: true });
    await expect(inTree).toBeVisible({ timeout: 30_000 });
    await inTree.click();
    await expect(page.getByTestId('grid-tile')).toHaveCount(3, { timeout: 30_000 });
    await shots(page, testInfo, 'folder');

    // A queued record that climbs out of its root is dropped, not imported.
    const queueFile = await findFile(backend.home, 'import-queue.json');
    expect(queueFile, 'the queue file lives beside the port file').not.toBeNull();
    await writeFile(join(art, 'outside.jpg'), seededJpeg(9, 64, 64));
    await writeFile(queueFile!, JSON.stringify([{
      id: 'bad-1', workspaceId: workspace!.id, filePath: join(art, 'outside.jpg'), filename: 'outside.jpg', folderPath: '/../..',
      parentId: null, rootId: null, sourceName: null, sourceUrl: null, contentTags: [], createdAt: '2026-12-19T10:00:00+00:00', extractedMetadata: null,
    }]));
    await expect.poll(async () => {
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      return pendingCount();
    }, { timeout: 60_000 }).toBe(0);
    await expect(page.getByTestId('grid-tile')).toHaveCount(3);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
