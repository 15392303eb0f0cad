// The canvas editor against a real back end: a seeded workspace with three
// images and two canvases, one of them damaged.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import type { Page } from '@playwright/test';
import { expect, start, test } from './backend';

const CRC = (() => { const t = new Uint32Array(256); for (let n = 0; n < 256; n++) { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; t[n] = c >>> 0; } return t; })();
const crc32 = (b: Buffer) => { let c = 0xffffffff; for (const x of b) c = CRC[(c ^ x) & 0xff]! ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
function chunk(type: string, data: Buffer): Buffer {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
/** A solid-colour PNG with a lighter band, made here so no sample file is needed. */
function png(w: number, h: number, [r, g, b]: [number, number, number]): Buffer {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const o = y * (w * 3 + 1) + 1 + x * 3;
      const band = y > h * 0.4 && y < h * 0.6 ? 60 : 0;
      raw[o] = Math.min(255, r + band); raw[o + 1] = Math.min(255, g + band); raw[o + 2] = Math.min(255, b + band);
    }
  }
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

async function ipc<T>(page: Page, command: string, args: Record<string, unknown>): Promise<T> {
  return page.evaluate(async ([c, a]) => {
    const r = await fetch(`/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
    if (r.status !== 200) throw new Error(`${c}: ${r.status} ${await r.text()}`);
    return r.json();
  }, [command, args] as const) as Promise<T>;
}

const EMPTY = { version: 7, viewport: { x: 0, y: 0, zoom: 1 }, layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }], elements: [], showGrid: true };

test('open, edit, autosave, a damaged file kept aside, screenshots', async ({ browser }, testInfo) => {
  test.setTimeout(300_000);
  const { backend, stop } = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.text().includes('[Canvas]') || m.type() === 'error') console.log('[page]', m.text().slice(0, 300)); });
  const shots = process.env.CANVAS_SHOTS ?? testInfo.outputPath();
  try {
    const art = join(backend.home, 'pictures', 'Art');
    await mkdir(art, { recursive: true });
    await writeFile(join(art, 'red.png'), png(400, 300, [200, 40, 40]));
    await writeFile(join(art, 'teal.png'), png(300, 400, [20, 150, 140]));
    await writeFile(join(art, 'gold.png'), png(400, 400, [220, 170, 30]));
    await writeFile(join(art, 'Board.lumora-canvas'), JSON.stringify(EMPTY));
    await writeFile(join(art, 'Empty.lumora-canvas'), JSON.stringify(EMPTY));
    await writeFile(join(art, 'Broken.lumora-canvas'), '{"version":7,"viewport":');

    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
    await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
    await page.getByLabel('Username*').fill('ann');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel('Workspace name*').fill('Studio');
    await writeFile(backend.dialogAnswers, JSON.stringify(art) + '\n', { flag: 'a' });
    await page.getByRole('button', { name: 'Select' }).click();
    await page.getByRole('button', { name: 'Create' }).click();
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });

    type Row = { id: string; name: string };
    let canvases: Row[] = [];
    let images: Row[] = [];
    await expect.poll(async () => {
      canvases = await ipc<Row[]>(page, 'db_get_many_canvas', {});
      images = await ipc<Row[]>(page, 'db_get_many_image', {});
      return canvases.length * 10 + images.length;
    }, { timeout: 60_000 }).toBe(33);
    const byName = (rows: Row[], n: string) => rows.find((r) => r.name === n)!.id;

    // Board: one element of each kind, written before opening.
    const base = { layerId: 'default', rotation: 0, locked: false, opacity: 1, visible: true };
    const board = {
      ...EMPTY,
      layers: [...EMPTY.layers, { id: 'g1', name: 'Palette', parentId: null, index: 'a1', opacity: 1, blendMode: 'pass-through', visible: true, locked: false, expanded: true,
        background: { enabled: true, color: null, opacity: 0.12, padding: 24, cornerRadius: 16, showLabel: true, labelSize: 40, labelColor: null } }],
      elements: [
        { ...base, id: 'img1', type: 'image', imageEntityId: byName(images, 'red.png'), x: -420, y: 150, width: 400, height: 300, index: 'a0', aspectRatioLocked: true },
        { ...base, id: 'img2', type: 'image', imageEntityId: byName(images, 'teal.png'), x: 0, y: 150, width: 300, height: 400, index: 'a1', aspectRatioLocked: true, adjustments: { hue: 0, saturation: 0, brightness: 100, contrast: 100 } },
        { ...base, id: 'img3', type: 'image', imageEntityId: 'no-such-entity', x: 380, y: 150, width: 300, height: 300, index: 'a2' },
        { ...base, id: 't1', type: 'text', x: -420, y: -160, width: 420, height: 120, index: 'a3', text: 'Mood board\nspring', fontSize: 56, fontFamily: 'Inter', color: '#1a1a1a', align: 'left', verticalAlign: 'top', bold: true, italic: false, backgroundColor: '#fff3b0' },
        { ...base, id: 's1', type: 'shape', shape: 'star', x: -60, y: -180, width: 180, height: 180, index: 'a4', style: { fillColor: '#f97316', strokeColor: '#1a1a1a', strokeWidth: 4, starPoints: 5, starInnerRatio: 0.5 } },
        { ...base, id: 's2', type: 'shape', shape: 'arrow', x: 140, y: -180, width: 180, height: 24, index: 'a5', style: { fillColor: 'transparent', strokeColor: '#3b82f6', strokeWidth: 6, arrowStartHead: 'none', arrowEndHead: 'arrow', arrowHeadSize: 24 } },
        { ...base, id: 's3', type: 'shape', shape: 'rectangle', x: 140, y: -330, width: 200, height: 100, index: 'a6', style: { fillColor: '#22c55e', strokeColor: 'transparent', strokeWidth: 0, cornerRadius: 24 } },
        { ...base, id: 'c1', type: 'colorSwatch', layerId: 'g1', x: 380, y: -200, width: 160, height: 210, index: 'a0', color: '#6366f1', cornerRadius: 8, showLabel: true, labelPosition: 'below', labelSize: 28 },
        { ...base, id: 'c2', type: 'colorSwatch', layerId: 'g1', x: 560, y: -200, width: 160, height: 210, index: 'a1', color: '#ec4899', cornerRadius: 50, showLabel: true, labelPosition: 'below', labelSize: 28 },
        { ...base, id: 'd1', type: 'drawing', x: -200, y: -330, width: 300, height: 80, index: 'a7', points: [-150, 0, 150, 0], color: '#a855f7', thickness: 12, smoothing: 0.5, dashStyle: 'solid',
          outline: [Array.from({ length: 40 }, (_, i) => { const t = (i / 39) * Math.PI * 2; return [150 * Math.cos(t), 25 * Math.sin(t * 2)]; }).flat()] },
      ],
    };
    await writeFile(join(art, 'Board.lumora-canvas'), JSON.stringify(board));

    const open = async (id: string) => {
      await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${id}`);
      await expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 30_000 });
    };
    const shoot = async (name: string) => {
      for (const theme of ['light', 'dark'] as const) {
        // the user's theme is "system": it follows the emulated colour scheme
        await page.emulateMedia({ colorScheme: theme });
        for (const [w, h] of [[1280, 800], [800, 600]] as const) {
          await page.setViewportSize({ width: w, height: h });
          await page.waitForTimeout(600);
          await page.screenshot({ path: join(shots, `canvas-${name}-${theme}-${w}.png`) });
        }
        await page.setViewportSize({ width: 1280, height: 800 });
      }
      await page.emulateMedia({ colorScheme: 'light' });
    };

    await open(byName(canvases, 'Board.lumora-canvas'));
    // the first canvas test asserts WebGL2, so a blank page cannot pass
    expect(await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'))).toBe(true);
    await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 15_000 });
    await expect(page.getByRole('application', { name: 'Canvas Board' })).toBeVisible();
    await shoot('elements');

    // edit, autosave within 2 s, undo and redo
    const surface = page.getByRole('application', { name: 'Canvas Board' });
    await surface.focus();
    await page.keyboard.press('r');
    await page.mouse.click(1150, 720);
    await expect(page.getByText('Unsaved changes')).toBeVisible();
    await expect(page.getByText('Saved', { exact: true })).toBeVisible({ timeout: 5000 });
    const saved = JSON.parse(await readFile(join(art, 'Board.lumora-canvas'), 'utf8'));
    expect(saved.elements).toHaveLength(11);
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+Shift+z');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+g');
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    await expect(page.getByText('Saved', { exact: true })).toBeVisible({ timeout: 5000 });

    await open(byName(canvases, 'Empty.lumora-canvas'));
    await expect(page.getByText('Empty canvas.')).toBeVisible({ timeout: 15_000 });
    await shoot('empty');

    await open(byName(canvases, 'Broken.lumora-canvas'));
    await expect(page.getByTestId('canvas-damaged')).toBeVisible({ timeout: 15_000 });
    await shoot('invalid');
    expect(await readFile(join(art, 'Broken.lumora-canvas'), 'utf8')).toBe('{"version":7,"viewport":');
    expect(errors).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
