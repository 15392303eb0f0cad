// Pictures saved from outside while their folder is open: the extension
// saves them, the open window drains them, and their tiles show the pictures
// once the thumbnails are made, without a reload.
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { expect, start, test } from './backend';
import { seededJpeg } from './jpeg';
import { findFile, firstStudio } from './intakeSupport';
import { intakeShots } from './intakeShots';

const run = promisify(execFile);
const EXTENSION_ORIGIN = 'chrome-extension://abcdefghijklmnopabcdefghijklmnop';

async function extension(port: number, method: string, path: string, body?: unknown): Promise<{ status: number; body: string }> {
  const args = ['-s', '-o', '-', '-w', '\n%{http_code}', '-X', method, '-H', `Origin: ${EXTENSION_ORIGIN}`];
  if (body !== undefined) args.push('-H', 'Content-Type: application/json', '--data-binary', JSON.stringify(body));
  const { stdout } = await run('curl', [...args, `http://127.0.0.1:${port}${path}`], { maxBuffer: 1 << 24 });
  const at = stdout.lastIndexOf('\n');
  return { status: Number(stdout.slice(at + 1)), body: stdout.slice(0, at) };
}

test('pictures saved by the extension into the open folder and dashboard show without a reload', async ({ browser }) => {
  test.setTimeout(240_000);
  const { backend, stop } = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const art = join(backend.home, 'pictures', 'Art');
    await mkdir(art, { recursive: true });
    await firstStudio(page, backend, art);
    const port = Number((await readFile((await findFile(backend.home, 'server-port.txt'))!, 'utf8')).trim());
    const [workspace] = JSON.parse((await extension(port, 'GET', '/api/workspaces')).body) as { id: string }[];
    const made = await extension(port, 'POST', `/api/workspaces/${workspace!.id}/folders`, { name: 'Saved' });
    expect(made.status, made.body).toBe(201);
    const folder = JSON.parse(made.body) as { id: string };
    const inTree = page.getByTestId('navigator').getByRole('button', { name: 'Saved', exact: true });
    await expect(inTree).toBeVisible({ timeout: 30_000 });
    await inTree.click();
    await expect(page.getByTestId('folder-page')).toBeVisible();

    // Saved while the folder is open: the rows arrive before their thumbnails.
    const save = (seeds: number[]) => extension(port, 'POST', '/api/import', {
      workspaceId: workspace!.id, folderId: folder.id,
      images: seeds.map((seed) => ({ url: `data:image/jpeg;base64,${seededJpeg(seed, 640, 480).toString('base64')}`, sourceName: 'Example', sourceUrl: `https://example.org/${seed}` })),
    });
    expect((await save([1, 2])).status).toBe(200);
    const tiles = page.locator('[data-testid="grid-tile"][data-kind="image"]');
    await expect(tiles).toHaveCount(2, { timeout: 60_000 });
    // Each tile shows its thumbnail (not the original, not the grey placeholder) once it is made.
    const thumbsShown = () => tiles.locator('img.grid-img').evaluateAll((imgs) =>
      imgs.filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0 && (i as HTMLImageElement).src.includes('lumora-thumbnails')).length);
    await expect.poll(thumbsShown, { timeout: 60_000 }).toBe(2);
    await intakeShots(page, 3, 'folder-after-save');

    // The dashboard open while more arrive.
    await page.getByTestId('navigator').getByRole('button', { name: 'Home', exact: true }).click();
    await expect(page.getByTestId('folder-page')).toBeHidden();
    expect((await save([3])).status).toBe(200);
    const dash = page.locator('[data-testid="grid-tile"][data-kind="image"] img.grid-img');
    await expect.poll(() => dash.evaluateAll((imgs) =>
      imgs.filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0 && (i as HTMLImageElement).src.includes('lumora-thumbnails')).length), { timeout: 60_000 }).toBeGreaterThanOrEqual(3);
    await intakeShots(page, 3, 'dashboard-after-save');
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
