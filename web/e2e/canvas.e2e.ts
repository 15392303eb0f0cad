// The canvas editor against a real back end: a seeded workspace with three
// images and two canvases, one of them damaged.
import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { axe } from './axe';
import { join } from 'node:path';
import { rgbPng } from './png';
import type { Page } from '@playwright/test';
import { expect, start, test, type Backend } from './backend';
import { appDataDir, hasCommand, ipc as call, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { serveLocalBuild } from './localBuild';
import { shotsWanted } from './screenshots';
import { submitFirstWorkspace } from './onboardingSupport';

/** A solid-colour PNG with a lighter band. */
function png(w: number, h: number, [r, g, b]: [number, number, number]): Buffer {
  return rgbPng(w, h, (_x, y) => {
    const band = y > h * 0.4 && y < h * 0.6 ? 60 : 0;
    return [r + band, g + band, b + band];
  });
}

/**
 * An animated GIF of solid frames, one colour each, 200 ms apiece. Codes are
 * written uncompressed (a clear code every two pixels keeps them 3 bits).
 */
function gif(w: number, h: number, colours: Array<[number, number, number]>): Buffer {
  const palette = Buffer.alloc(12);
  colours.slice(0, 4).forEach(([r, g, b], i) => { palette[i * 3] = r; palette[i * 3 + 1] = g; palette[i * 3 + 2] = b; });
  const head = Buffer.alloc(13);
  head.write('GIF89a', 0, 'ascii'); head.writeUInt16LE(w, 6); head.writeUInt16LE(h, 8); head[10] = 0xf1; // global table of 4
  const loop = Buffer.from([0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0', 'ascii'), 0x03, 0x01, 0x00, 0x00, 0x00]);
  const frames = colours.map((_, index) => {
    const codes: number[] = [];
    for (let p = 0; p < w * h; p += 2) { codes.push(4, index); if (p + 1 < w * h) codes.push(index); }
    codes.push(5);
    const bytes: number[] = [];
    let acc = 0; let bits = 0;
    for (const c of codes) { acc |= c << bits; bits += 3; while (bits >= 8) { bytes.push(acc & 0xff); acc >>= 8; bits -= 8; } }
    if (bits > 0) bytes.push(acc & 0xff);
    const blocks: number[] = [];
    for (let i = 0; i < bytes.length; i += 255) { const part = bytes.slice(i, i + 255); blocks.push(part.length, ...part); }
    const gce = Buffer.from([0x21, 0xf9, 0x04, 0x00, 20, 0x00, 0x00, 0x00]);
    const desc = Buffer.alloc(10); desc[0] = 0x2c; desc.writeUInt16LE(w, 5); desc.writeUInt16LE(h, 7);
    return Buffer.concat([gce, desc, Buffer.from([2, ...blocks, 0])]);
  });
  return Buffer.concat([head, palette, loop, ...frames, Buffer.from([0x3b])]);
}

async function ipc<T>(page: Page, command: string, args: Record<string, unknown>): Promise<T> {
  return page.evaluate(async ([c, a]) => {
    const r = await fetch(`/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
    if (r.status !== 200) throw new Error(`${c}: ${r.status} ${await r.text()}`);
    return r.json();
  }, [command, args] as const) as Promise<T>;
}

/** Every file named `name` under `dir`. */
async function findFiles(dir: string, name: string): Promise<string[]> {
  const out: string[] = [];
  for (const e of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...(await findFiles(p, name)));
    else if (e.name === name) out.push(p);
  }
  return out;
}

type Rgb = [number, number, number];
/**
 * Colours of the veil picture at points of its content box (world x -300 to
 * 550, found as the pixels far from the corner colour; world y 150 to -150,
 * the red image's column): the red image, the veil over it, the veil over the
 * bare surface, the half-opaque placeholder of a missing image, and the faint
 * background of the group holding the placeholder, in its padding.
 */
async function samples(page: Page, src: string): Promise<{ bg: Rgb; red: Rgb; veilRed: Rgb; veil: Rgb; gone: Rgb; group: Rgb }> {
  return page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const ctx = c.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(img, 0, 0);
    const { data, width, height } = ctx.getImageData(0, 0, c.width, c.height);
    const px = (x: number, y: number): Rgb => { const o = (y * width + x) * 4; return [data[o]!, data[o + 1]!, data[o + 2]!]; };
    const bg = px(2, 2);
    let [l, r, t, b] = [width, -1, height, -1];
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
      const p = px(x, y);
      if (Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]) > 90) { l = Math.min(l, x); r = Math.max(r, x); t = Math.min(t, y); b = Math.max(b, y); }
    }
    // top and bottom from the red image alone: the group's label stands above the rest
    const u = (x: number) => (x + 300) / 850;
    const redX = Math.round(l + u(-250) * (r - l));
    [t, b] = [height, -1];
    for (let y = 0; y < height; y++) {
      const p = px(redX, y);
      if (Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]) > 90) { t = Math.min(t, y); b = Math.max(b, y); }
    }
    const at = (u: number, v: number) => px(Math.round(l + u * (r - l)), Math.round(t + v * (b - t)));
    return { bg, red: at(u(-250), 0.25), veilRed: at(u(-37.5), 0.25), veil: at(u(175), 0.25), gone: at(u(450), 0.25), group: at(u(575), 0.5) };
  }, src);
}

/** The seeded workspace's canvas `id`, opened straight from a fresh start. */
async function openCanvasPage(page: Page, backend: Backend, seeded: Seeded, id: string): Promise<void> {
  await rememberWorkspace(page, seeded);
  await serveLocalBuild(page, backend);
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  // the token's redirect is not routed: load the local build once the cookie is set
  if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
  await page.getByTestId('app-shell').waitFor({ timeout: 120_000 });
  await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${id}`);
  await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 30_000 });
}

const fileCount = async (path: string) => (JSON.parse(await readFile(path, 'utf8')) as { elements: unknown[] }).elements.length;

const EMPTY = { version: 7, viewport: { x: 0, y: 0, zoom: 1 }, layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }], elements: [], showGrid: true };

test('open, edit, autosave, a damaged file kept aside, screenshots', async ({ browser }, testInfo) => {
  test.setTimeout(900_000);
  const { backend, stop } = await start();
  // axe needs a page of its own context
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await serveLocalBuild(page, backend);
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
    await writeFile(join(art, 'blink.gif'), gif(64, 64, [[230, 30, 30], [30, 30, 230]]));
    await writeFile(join(art, 'Board.lumora-canvas'), JSON.stringify(EMPTY));
    await writeFile(join(art, 'Empty.lumora-canvas'), JSON.stringify(EMPTY));
    await writeFile(join(art, 'Veil.lumora-canvas'), JSON.stringify(EMPTY));
    await writeFile(join(art, 'Broken.lumora-canvas'), '{"version":7,"viewport":');

    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    // the token's redirect is not routed: load the local build once the cookie is set
    if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
    await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
    await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
    await page.getByLabel('Username*').fill('ann');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel('Workspace name*').fill('Studio');
    await writeFile(backend.dialogAnswers, JSON.stringify(art) + '\n', { flag: 'a' });
    await page.getByRole('button', { name: 'Select' }).click();
    await submitFirstWorkspace(page);
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 90_000 });

    type Row = { id: string; name: string };
    let canvases: Row[] = [];
    let images: Row[] = [];
    await expect.poll(async () => {
      canvases = await ipc<Row[]>(page, 'db_get_many_canvas', {});
      images = await ipc<Row[]>(page, 'db_get_many_image', {});
      return canvases.length * 10 + images.length;
    }, { timeout: 60_000 }).toBe(44);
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
        { ...base, id: 'gif1', type: 'image', imageEntityId: byName(images, 'blink.gif'), x: 640, y: 150, width: 160, height: 160, index: 'a8' },
        { ...base, id: 'img3', type: 'image', imageEntityId: 'no-such-entity', x: 380, y: 150, width: 300, height: 300, index: 'a2' },
        { ...base, id: 't1', type: 'text', x: -420, y: -160, width: 420, height: 120, index: 'a3', text: 'Mood board\nspring', fontSize: 56, fontFamily: 'Inter', color: '#1a1a1a', align: 'left', verticalAlign: 'top', bold: true, italic: false, backgroundColor: '#fff3b0' },
        { ...base, id: 's1', type: 'shape', shape: 'star', x: -60, y: -180, width: 180, height: 180, index: 'a4', style: { fillColor: '#f97316', strokeColor: '#1a1a1a', strokeWidth: 4, starPoints: 5, starInnerRatio: 0.5 } },
        { ...base, id: 's2', type: 'shape', shape: 'arrow', x: 140, y: -180, width: 180, height: 24, index: 'a5', style: { fillColor: 'transparent', strokeColor: '#3b82f6', strokeWidth: 6, arrowStartHead: 'none', arrowEndHead: 'arrow', arrowHeadSize: 24 } },
        { ...base, id: 's3', type: 'shape', shape: 'rectangle', x: 140, y: -330, width: 200, height: 100, index: 'a6', style: { fillColor: '#22c55e', strokeColor: 'transparent', strokeWidth: 0, cornerRadius: 24, shadow: { x: 14, y: -14, blur: 18, color: '#00000066' } } },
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
      if (!shotsWanted) return;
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
    // the animated thumbnail keeps changing on screen, once it has arrived (a loaded machine brings it late)
    const boardView = page.getByRole('application', { name: 'Canvas Board' });
    let last = await boardView.screenshot();
    // more than one change: a picture arriving changes the screen once, an animation again and again
    let changes = 0;
    await expect.poll(async () => {
      const next = await boardView.screenshot();
      if (!next.equals(last)) changes++;
      last = next;
      return changes;
    }, { timeout: 30_000, intervals: [300] }).toBeGreaterThanOrEqual(2);

    // keyboard: Tab reaches the toolbar and the canvas, each with a visible ring
    await page.locator('body').focus();
    const ring = async () => page.evaluate(() => { const a = document.activeElement as HTMLElement | null; if (!a) return null; const cs = getComputedStyle(a); return { label: a.getAttribute('aria-label') ?? a.textContent ?? '', ring: cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 }; });
    const reached: string[] = [];
    // the floating toolbar follows the canvas in the tab order and shows while it has the focus
    for (let i = 0; i < 60 && !reached.includes('Shapes & color swatches'); i++) {
      await page.keyboard.press('Tab');
      const r = await ring();
      if (r && (r.label === 'Canvas Board' || r.label === 'Save as image' || r.label === 'Shapes & color swatches')) { expect(r.ring, `focus ring on ${r.label}`).toBe(true); reached.push(r.label); }
    }
    expect(reached).toEqual(['Save as image', 'Canvas Board', 'Shapes & color swatches']);
    await axe(page, '[data-testid="canvas-editor"]');

    // edit, autosave within 2 s, undo and redo
    const boardPath = join(art, 'Board.lumora-canvas');
    const surface = page.getByRole('application', { name: 'Canvas Board' });
    const savedState = () => expect(page.getByText('Saved', { exact: true })).toBeVisible({ timeout: 15_000 });
    // The points below lie on the canvas with the right sidebar hidden.
    await page.getByRole('button', { name: 'Toggle right sidebar' }).click();
    await surface.focus();
    await page.keyboard.press('r');
    await page.mouse.click(1150, 720);
    await expect(page.getByText('Unsaved changes')).toBeVisible();
    // the longer status is shown whole
    const clipped = await page.getByTestId('canvas-editor').locator('.canvas-status').evaluate((el) => el.scrollWidth > el.clientWidth);
    expect(clipped).toBe(false);
    await savedState();
    expect(await fileCount(boardPath)).toBe(12);
    await page.keyboard.press('Control+z');
    await savedState();
    await expect.poll(() => fileCount(boardPath)).toBe(11);
    await page.keyboard.press('Control+Shift+z');
    await savedState();
    await expect.poll(() => fileCount(boardPath)).toBe(12);

    // copy and paste inside the canvas; the clipboard of the system only where the back end reads it
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
    await savedState();
    await expect.poll(() => fileCount(boardPath)).toBe(24);
    await page.keyboard.press('Control+z');
    await savedState();
    await expect.poll(() => fileCount(boardPath)).toBe(12);
    const clipboard = await page.evaluate(async () => (await fetch('/ipc/clipboard_has_importable_content', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).status);
    if (clipboard === 404) console.log('skipped: pasting files from the system clipboard needs the drops and clipboard issue (`clipboard_has_importable_content`)');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+g');
    await savedState();
    expect((JSON.parse(await readFile(boardPath, 'utf8')) as { layers: unknown[] }).layers.length).toBe(3);
    await page.keyboard.press('Control+z');
    await savedState();

    // align and pack the whole selection from the toolbar, each undone; every element is unrotated
    type Box = { x: number; y: number; width: number; height: number };
    const saved = async () => readFile(boardPath, 'utf8');
    const boxesAfter = async (before: string) => {
      await expect.poll(saved, { timeout: 15_000 }).not.toBe(before);
      return (JSON.parse(await saved()) as { elements: Box[] }).elements;
    };
    await page.keyboard.press('Control+a');
    let before = await saved();
    await page.getByTestId('canvas-selection-editor').getByRole('region', { name: 'Position' }).getByRole('button', { name: 'Align left', exact: true }).click();
    const aligned = await boxesAfter(before);
    expect(new Set(aligned.map((e) => Math.round(e.x - e.width / 2))).size).toBe(1);
    await surface.focus();
    before = await saved();
    await page.keyboard.press('Control+z');
    await boxesAfter(before);
    before = await saved();
    await page.getByTestId('canvas-selection-editor').getByRole('button', { name: 'Distribute in grid' }).click();
    const packed = await boxesAfter(before);
    const overlap = (a: Box, b: Box) => Math.abs(a.x - b.x) * 2 < a.width + b.width - 0.01 && Math.abs(a.y - b.y) * 2 < a.height + b.height - 0.01;
    expect(packed.filter((a, i) => packed.some((b, j) => j > i && overlap(a, b)))).toEqual([]);
    await surface.focus();
    before = await saved();
    await page.keyboard.press('Control+z');
    await boxesAfter(before);
    await savedState();

    // the thumbnail: written flat after 5 s of quiet, served by the thumbnail route
    const boardId = byName(canvases, 'Board.lumora-canvas');
    let thumbs: string[] = [];
    await expect.poll(async () => (thumbs = await findFiles(backend.home, `${boardId}.jpg`)).length, { timeout: 20_000 }).toBe(1);
    expect(thumbs[0]!.split('/').at(-2)).toBe('lumora-thumbnails');
    const jpg = await readFile(thumbs[0]!);
    expect([...jpg.subarray(0, 3)]).toEqual([0xff, 0xd8, 0xff]);
    const served = await page.evaluate(async (p) => { const r = await fetch(`/thumb/${encodeURIComponent(p)}`); return { status: r.status, type: r.headers.get('content-type') }; }, thumbs[0]!);
    expect(served.status).toBe(200);

    // export: the dialog renders the file off screen, the save dialog names the place, the bytes are a PNG
    await page.getByRole('button', { name: 'Save as image' }).click();
    const dialog = page.getByRole('dialog', { name: 'Save canvas as image' });
    const preview = dialog.getByRole('img', { name: 'Canvas image preview' });
    // a software renderer on a loaded machine takes a while for some 9 million pixels
    await expect(preview).toBeVisible({ timeout: 90_000 });
    await expect(dialog.getByRole('switch', { name: 'Add watermark' })).toBeEnabled();
    await expect(dialog.getByText(/far-off item/)).toHaveCount(0);
    // drawn, not a blank surface: the red image and the orange star both cover part of the picture
    const share = await preview.evaluate(async (img: HTMLImageElement) => {
      await img.decode();
      const c = document.createElement('canvas');
      c.width = 300; c.height = Math.round((300 * img.naturalHeight) / img.naturalWidth);
      const ctx = c.getContext('2d')!;
      ctx.drawImage(img, 0, 0, c.width, c.height);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      let red = 0; let orange = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i]! > 170 && d[i + 1]! < 80 && d[i + 2]! < 80) red++;
        if (d[i]! > 220 && d[i + 1]! > 90 && d[i + 1]! < 140 && d[i + 2]! < 60) orange++;
      }
      return { red: red / (d.length / 4), orange: orange / (d.length / 4) };
    });
    expect(share.red).toBeGreaterThan(0.02);
    expect(share.orange).toBeGreaterThan(0.005);
    const shownSize = await dialog.getByText(/ px$/).textContent();
    await shoot('export');
    const target = join(backend.home, 'exports', 'Board.png');
    await mkdir(join(backend.home, 'exports'), { recursive: true });
    await writeFile(backend.dialogAnswers, JSON.stringify(target) + '\n', { flag: 'a' });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByText('Canvas image saved')).toBeVisible({ timeout: 30_000 });
    await expect(dialog).toHaveCount(0);
    const pngBytes = await readFile(target);
    expect([...pngBytes.subarray(0, 8)]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
    expect(pngBytes.subarray(12, 16).toString('ascii')).toBe('IHDR');
    const [pw, ph] = [pngBytes.readUInt32BE(16), pngBytes.readUInt32BE(20)];
    expect(shownSize).toBe(`${pw} × ${ph} px`);
    expect(Math.max(pw, ph)).toBeGreaterThanOrEqual(640);
    expect(Math.max(pw, ph)).toBeLessThanOrEqual(8192);
    // written whole through a temporary sibling: nothing else is left beside it
    expect(await readdir(join(backend.home, 'exports'))).toEqual(['Board.png']);
    // a cancelled save writes nothing and keeps the dialog
    await page.getByRole('button', { name: 'Save as image' }).click();
    await expect(preview).toBeVisible({ timeout: 90_000 });
    await writeFile(backend.dialogAnswers, 'null\n', { flag: 'a' });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(dialog.getByRole('button', { name: 'Save' })).toBeEnabled();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect(dialog).toHaveCount(0);
    expect(await readdir(join(backend.home, 'exports'))).toEqual(['Board.png']);

    // a reload keeps what autosave wrote: one more element lands on the saved twelve
    await page.reload();
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
    await open(boardId);
    await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 15_000 });
    await surface.focus();
    await page.keyboard.press('r');
    await page.mouse.click(1100, 700);
    await savedState();
    await expect.poll(() => fileCount(boardPath)).toBe(13);

    // "Add to canvas..." from the search overlay while this canvas is shown goes through the
    // editor (placed and saved by it, never written beside it), and undoes there
    await page.keyboard.press('Control+k');
    const search = page.getByTestId('search-overlay');
    await page.getByRole('combobox', { name: 'Search' }).fill('red');
    const redTile = search.locator(`[data-testid="grid-tile"][data-id="${byName(images, 'red.png')}"]`);
    await redTile.click({ button: 'right', timeout: 30_000 });
    await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Add to canvas...', exact: true }).click();
    const canvasPicker = page.getByTestId('asset-picker');
    await canvasPicker.locator('.asset-picker__grid').getByRole('button', { name: /^Board/ }).click();
    await canvasPicker.getByRole('button', { name: 'Add to Canvas' }).click();
    await expect(page.getByText('Added 1 image to "Board"')).toBeVisible({ timeout: 20_000 });
    // Escape first leaves the field, then closes the overlay
    await expect(async () => {
      await page.keyboard.press('Escape');
      await expect(search).toHaveCount(0, { timeout: 1000 });
    }).toPass({ timeout: 10_000 });
    await expect.poll(() => fileCount(boardPath), { timeout: 15_000 }).toBe(14);
    const placed = (JSON.parse(await readFile(boardPath, 'utf8')) as { elements: Array<{ type: string; imageEntityId?: string }> }).elements;
    expect(placed.filter((e) => e.imageEntityId === byName(images, 'red.png'))).toHaveLength(2);
    await surface.focus();
    await page.keyboard.press('Control+z');
    await expect.poll(() => fileCount(boardPath), { timeout: 15_000 }).toBe(13);

    // Opened from its card: the breadcrumb and the tab name the canvas without its file extension.
    await page.evaluate(() => { history.pushState({}, '', '/?path=%2F'); dispatchEvent(new PopStateEvent('popstate')); });
    await page.locator('[data-testid="grid-tile"][data-kind="canvas"]').filter({ hasText: 'Board' }).click();
    await expect(page).toHaveURL(/Board\.lumora-canvas/);
    await expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 30_000 });
    await expect(page.getByTestId('breadcrumb').locator('[aria-current="page"]')).toHaveText('Board');
    await expect(page.getByTestId('tab')).toHaveText(['Board']);
    await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 15_000 });
    await shoot('from-card');

    // Translucency: a half-opaque black veil over the red image and over the
    // bare surface comes out in the export and the thumbnail as on screen,
    // blended as the screen blends (half the surface colour, not lighter).
    const veilId = byName(canvases, 'Veil.lumora-canvas');
    const setBg = { enabled: true, color: null, opacity: 0.12, padding: 50, cornerRadius: 16, showLabel: true, labelSize: 40, labelColor: null };
    await writeFile(join(art, 'Veil.lumora-canvas'), JSON.stringify({ ...EMPTY, showGrid: false, layers: [
      ...EMPTY.layers, { id: 'g1', name: 'Set', parentId: null, index: 'a1', opacity: 1, blendMode: 'pass-through', visible: true, locked: false, expanded: true, background: setBg },
    ], elements: [
      { ...base, id: 'v-img', type: 'image', imageEntityId: byName(images, 'red.png'), x: -150, y: 0, width: 300, height: 300, index: 'a0', aspectRatioLocked: true },
      { ...base, id: 'v-rect', type: 'shape', shape: 'rectangle', x: 112.5, y: 0, width: 375, height: 300, index: 'a1', opacity: 0.5, style: { fillColor: '#000000', strokeColor: 'transparent', strokeWidth: 0 } },
      { ...base, id: 'v-gone', type: 'image', layerId: 'g1', imageEntityId: 'no-such-entity', x: 450, y: 0, width: 200, height: 300, index: 'a2' },
    ] }));
    await open(veilId);
    await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 15_000 });
    const veilSurface = page.getByRole('application', { name: 'Canvas Veil' });
    await page.waitForTimeout(800);
    const onScreen = await samples(page, `data:image/png;base64,${(await veilSurface.screenshot()).toString('base64')}`);
    // sRGB blending: half the surface colour
    for (let i = 0; i < 3; i++) expect(Math.abs(onScreen.veil[i]! - onScreen.bg[i]! / 2), `veil channel ${i}: ${JSON.stringify(onScreen)}`).toBeLessThanOrEqual(4);
    // the group's background: 12 % of the theme's text colour over the surface, and the placeholder half over that
    const fg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-on-background').trim().split(/[ ,]+/).map(Number));
    for (let i = 0; i < 3; i++) {
      const group = onScreen.bg[i]! * 0.88 + fg[i]! * 0.12;
      expect(Math.abs(onScreen.group[i]! - group), `group channel ${i}: ${JSON.stringify(onScreen)}`).toBeLessThanOrEqual(4);
      expect(Math.abs(onScreen.gone[i]! - (group + 0x3a) / 2), `placeholder channel ${i}: ${JSON.stringify(onScreen)}`).toBeLessThanOrEqual(4);
    }
    let veilThumbs: string[] = [];
    await expect.poll(async () => (veilThumbs = await findFiles(backend.home, `${veilId}.jpg`)).length, { timeout: 20_000 }).toBe(1);
    const inThumb = await samples(page, `/thumb/${encodeURIComponent(veilThumbs[0]!)}`);
    await page.getByRole('button', { name: 'Save as image' }).click();
    const veilPreview = dialog.getByRole('img', { name: 'Canvas image preview' });
    await expect(veilPreview).toBeVisible({ timeout: 90_000 });
    // without the watermark, whose text would widen the content box
    const marked = await veilPreview.getAttribute('src');
    await dialog.getByRole('switch', { name: 'Add watermark' }).click();
    await expect(veilPreview).not.toHaveAttribute('src', marked ?? '', { timeout: 60_000 });
    const inExport = await samples(page, await veilPreview.getAttribute('src') ?? '');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    for (const [name, got, tol] of [['export', inExport, 3], ['thumbnail', inThumb, 8]] as const) {
      for (const k of ['bg', 'red', 'veilRed', 'veil', 'gone', 'group'] as const) {
        for (let i = 0; i < 3; i++) expect(Math.abs(got[k][i]! - onScreen[k][i]!), `${name} ${k}: ${JSON.stringify(got)} on screen ${JSON.stringify(onScreen)}`).toBeLessThanOrEqual(tol);
      }
    }

    await open(byName(canvases, 'Empty.lumora-canvas'));
    await expect(page.getByText('Empty canvas.')).toBeVisible({ timeout: 15_000 });
    await shoot('empty');

    await open(byName(canvases, 'Broken.lumora-canvas'));
    await expect(page.getByTestId('canvas-damaged')).toBeVisible({ timeout: 15_000 });
    await shoot('invalid');
    expect(await readFile(join(art, 'Broken.lumora-canvas'), 'utf8')).toBe('{"version":7,"viewport":');
    expect(errors).toEqual([]);
  } finally {
    await context.close();
    await stop();
  }
});

// Every key of the editor's table, each checked by what it changed in the
// saved document or in the editor's state. Rows run in order on one canvas.
test('the keyboard table', async ({ browser }) => {
  test.setTimeout(300_000);
  const { backend, stop } = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    const seeded = await seedWorkspace(backend, { images: 3, canvases: 1, name: 'Keys' });
    await call(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await call<Array<{ id: string }>>(backend, 'db_get_many_image', {});
    const [canvas] = await call<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    await call(backend, 'db_close_workspace', {});
    const file = join(seeded.rootPath, canvas!.name);
    const base = { layerId: 'default', rotation: 0, locked: false, opacity: 1, visible: true, type: 'image', width: 400, height: 300, y: 0 };
    // the selection editor stays closed: it would bring a selection under it into view, moving the view the table watches
    await writeFile(file, JSON.stringify({ ...EMPTY, isSelectionPanelOpen: false, elements: images.map((r, i) => ({ ...base, id: `i${i}`, imageEntityId: r.id, x: (i - 1) * 450, index: `a${i}` })) }));
    const importable = await hasCommand(backend, 'clipboard_has_importable_content');

    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await openCanvasPage(page, backend, seeded, canvas!.id);
    const surface = page.locator('.canvas-surface');
    // the last key event the page saw, to tell a key the editor took from one it let through
    await page.evaluate(() => { addEventListener('keydown', (e) => { (window as unknown as { lastKey: KeyboardEvent }).lastKey = e; }, true); });

    type Doc = { elements: Array<{ id: string; layerId: string }>; layers: unknown[]; showGrid?: boolean; snapToGrid?: boolean; isLayerPanelOpen?: boolean; viewport: { x: number; y: number } };
    type Seen = { selected: number; tool: string; shape?: string; color?: string; thickness?: number; elements: number; grouped: number; layers: number; grid: boolean; snap: boolean; outline: boolean; viewX: number };
    const seen = async (): Promise<Seen> => {
      // a window blur saves at once instead of after the autosave pause
      await page.evaluate(() => dispatchEvent(new Event('blur')));
      const d = JSON.parse(await readFile(file, 'utf8')) as Doc;
      const a = await surface.evaluate((el) => ({ ...(el as HTMLElement).dataset }));
      return {
        selected: Number(a.selected), tool: a.tool ?? '', shape: a.shape, color: a.color, thickness: a.thickness === undefined ? undefined : Number(a.thickness),
        elements: d.elements.length, grouped: d.elements.filter((e) => e.layerId !== 'default').length, layers: d.layers.length,
        grid: d.showGrid === true, snap: d.snapToGrid === true, outline: d.isLayerPanelOpen === true, viewX: Math.round(d.viewport.x),
      };
    };
    const centre = async () => { const b = (await surface.boundingBox())!; return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; };
    const clickCentre = async () => { const c = await centre(); await page.mouse.click(c.x, c.y); };
    await expect(surface).toHaveAttribute('data-selected', '0', { timeout: 30_000 });
    await surface.focus();
    const start0 = await seen();
    expect(start0).toMatchObject({ selected: 0, tool: '', elements: 3, layers: 1, grid: true, snap: false });

    const rows: Array<{ keys: string; before?: () => Promise<void>; want: Partial<Seen>; taken?: boolean }> = [
      { keys: 'Control+a', want: { selected: 3 } },
      { keys: 'Control+d', want: { selected: 0 } },
      { keys: 'Control+c', before: () => page.keyboard.press('Control+a'), want: { elements: 3, selected: 3 } },
      { keys: 'Control+v', want: { elements: 6, selected: 3 } },
      { keys: 'Control+z', want: { elements: 3 } },
      { keys: 'Control+Shift+z', want: { elements: 6 } },
      { keys: 'Control+z', want: { elements: 3 } },
      { keys: 'Control+y', want: { elements: 6 } },
      { keys: 'Delete', want: { elements: 3, selected: 0 } },
      { keys: 'Backspace', before: () => page.keyboard.press('Control+a'), want: { elements: 0, selected: 0 } },
      { keys: 'Control+z', want: { elements: 3 } },
      { keys: 'Control+g', before: () => page.keyboard.press('Control+a'), want: { layers: 2, grouped: 3, selected: 3 } },
      { keys: 'Control+Shift+g', want: { layers: 1, grouped: 0, selected: 3 } },
      { keys: 'Control+Shift+n', want: { layers: 2, grouped: 0, outline: true } },
      { keys: "Control+'", want: { grid: false } },
      { keys: "Control+'", want: { grid: true } },
      { keys: 'Control+Shift+s', want: { snap: true } },
      { keys: 'Control+Shift+s', want: { snap: false } },
      { keys: 'r', want: { tool: 'shape', shape: 'rectangle' } },
      { keys: 'o', want: { tool: 'shape', shape: 'ellipse' } },
      { keys: 'l', want: { tool: 'shape', shape: 'line' } },
      { keys: 'a', want: { tool: 'shape', shape: 'arrow' } },
      { keys: 's', want: { tool: 'swatch', color: '#3a8fe0' } },
      { keys: 'Escape', want: { tool: '' } },
      { keys: 'p', want: { tool: 'draw', thickness: 8 } },
      { keys: ']', want: { thickness: 10 } },
      { keys: '[', want: { thickness: 8 } },
      { keys: 'p', want: { tool: '' } },
      // the thickness keys belong to the pen: without it they change nothing
      { keys: ']', want: {} },
      { keys: 'e', want: { tool: 'erase' } },
      { keys: 'e', want: { tool: '' } },
      // one image selected by a click on it (the middle one sits at the fitted view's centre); a
      // press on an element of a larger selection keeps that selection to move it, so clear it first
      { keys: 'c', before: async () => { await page.keyboard.press('Control+d'); await clickCentre(); }, want: { selected: 1, tool: '', elements: 3 } },
      // C starts cropping the image; Escape cancels it
      { keys: 'Escape', want: { selected: 1, elements: 3 } },
      // Ctrl+F opens the similar-images wheel; Escape closes it
      { keys: 'Control+f', want: { selected: 1, elements: 3 } },
      { keys: 'Escape', want: { selected: 1, elements: 3 } },
      // Enter only commits a crop; otherwise it is left to the focused control
      { keys: 'Enter', want: { selected: 1, elements: 3 }, taken: false },
      { keys: 'Escape', before: () => page.keyboard.press('o'), want: { selected: 1, tool: '' } },
    ];
    for (const [i, row] of rows.entries()) {
      await row.before?.();
      const was = await seen();
      await page.keyboard.press(row.keys);
      const taken = await page.evaluate(() => (window as unknown as { lastKey: KeyboardEvent }).lastKey.defaultPrevented);
      expect(taken, `row ${i} ${row.keys}: taken by the editor`).toBe(row.taken ?? true);
      // a row naming the tool names all of it
      const kept = 'tool' in row.want ? { ...was, shape: undefined, color: undefined, thickness: undefined } : was;
      await expect.poll(seen, { message: `row ${i} ${row.keys}`, timeout: 10_000 }).toEqual({ ...kept, ...row.want });
    }

    // Paste leaves the key to the clipboard import when the system clipboard holds something importable.
    if (!importable) console.log('skipped: pasting with the system clipboard holding files needs the drops and clipboard issue (`clipboard_has_importable_content`)');
    else {
      await page.route('**/ipc/clipboard_has_importable_content', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: 'true' }));
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Control+c');
      await page.keyboard.press('Control+v');
      await expect.poll(seen).toMatchObject({ elements: 3 });
      await page.unroute('**/ipc/clipboard_has_importable_content');
    }

    // Space: a focused button is not pressed by it, and held it turns a drag over an image into a pan.
    await page.keyboard.press('Control+d');
    // the toolbar shows while the pointer moves over the canvas
    await page.getByRole('application', { name: 'Canvas Board' }).hover({ position: { x: 40, y: 40 } });
    const grid = page.getByRole('button', { name: "Grid (Ctrl+')" });
    await grid.focus();
    await page.keyboard.press(' ');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).not.toBe("Grid (Ctrl+')");
    await expect(page.getByRole('dialog', { name: 'Grid' })).toHaveCount(0);
    const c = await centre();
    const before = await seen();
    expect(before.grid).toBe(true);
    await page.keyboard.down(' ');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(c.x - i * 20, c.y);
    await page.mouse.up();
    await page.keyboard.up(' ');
    // the view moved right by 200 screen pixels' worth; nothing was selected or moved
    await expect.poll(async () => { const s = await seen(); return { ...s, moved: s.viewX > before.viewX + 50 }; }, { timeout: 10_000 }).toEqual({ ...before, viewX: expect.any(Number), moved: true });
    expect(errors).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});

// A GIF put on a canvas before its thumbnail is made (dropped on an open canvas, or a
// library still being indexed) is drawn from its own file, and animates.
test('an animated GIF without a thumbnail yet animates on the canvas', async ({ browser }) => {
  test.setTimeout(300_000);
  const { backend, stop } = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    const seeded = await seedWorkspace(backend, { images: 1, canvases: 1, name: 'Blink', extraFiles: { 'blink.gif': gif(64, 64, [[230, 30, 30], [30, 30, 230]]) } });
    await call(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await call<Array<{ id: string; name: string; thumbnailExt?: string | null }>>(backend, 'db_get_many_image', {});
    const [canvas] = await call<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    const blink = images.find((r) => r.name === 'blink.gif')!;
    // its thumbnail not made yet: no files, no extension and no hash on the row
    expect(blink.thumbnailExt).toBe('gif');
    await rm(join(seeded.rootPath, 'lumora-thumbnails', blink.id.slice(0, 2)), { recursive: true, force: true });
    await call(backend, 'db_update_one', { entity: { ...blink, thumbnailExt: null, phash: null } });
    await call(backend, 'db_close_workspace', {});
    const base = { layerId: 'default', rotation: 0, locked: false, opacity: 1, visible: true, type: 'image' };
    await writeFile(join(seeded.rootPath, canvas!.name), JSON.stringify({ ...EMPTY, showGrid: false, isSelectionPanelOpen: false,
      elements: [{ ...base, id: 'gif1', imageEntityId: blink.id, x: 0, y: 0, width: 300, height: 300, index: 'a0' }] }));

    await openCanvasPage(page, backend, seeded, canvas!.id);
    // the centre of the canvas, where the GIF is drawn, shows both of its colours in turn
    const surface = page.locator('.canvas-surface');
    const box = (await surface.boundingBox())!;
    const clip = { x: box.x + box.width / 2 - 20, y: box.y + box.height / 2 - 20, width: 40, height: 40 };
    const seen = new Set<string>();
    await expect.poll(async () => {
      const shot = await page.screenshot({ clip });
      const [r, g, b] = await page.evaluate(async (bytes) => {
        const img = new Image();
        img.src = `data:image/png;base64,${bytes}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const ctx = c.getContext('2d')!;
        ctx.drawImage(img, 0, 0);
        return [...ctx.getImageData(20, 20, 1, 1).data];
      }, shot.toString('base64'));
      if (r! > 150 && g! < 100 && b! < 100) seen.add('red');
      if (b! > 150 && g! < 100 && r! < 100) seen.add('blue');
      return [...seen].sort();
    }, { timeout: 30_000, intervals: [150] }).toEqual(['blue', 'red']);
    // nothing made the thumbnail meanwhile: the file itself was animated
    const after = await ipc<Array<{ id: string; thumbnailExt?: string | null }>>(page, 'db_get_many_image', {});
    expect(after.find((r) => r.id === blink.id)?.thumbnailExt ?? null).toBeNull();
  } finally {
    await page.close();
    await stop();
  }
});
