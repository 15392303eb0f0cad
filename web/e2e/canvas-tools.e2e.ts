// Canvas interaction against `lumora --serve`: a reopened view draws the same
// board, new text takes the theme and is typed at once, and the editor's own
// saves never raise the outside-change prompt.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { openApp } from './browseSupport';
import { ipc, rememberWorkspace, seedWorkspace, setPreferences, type Seeded } from './ipc';
import { axe } from './axe';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

const shots = screenshots('canvas-tools', process.env.CANVAS_SHOTS);
const ROOT_LAYER = { id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false };
const base = { layerId: 'default', rotation: 0, locked: false, opacity: 1, visible: true, aspectRatioLocked: false };
const BOARD_ELEMENTS = [
  { ...base, id: 'r1', type: 'shape', shape: 'rectangle', x: -200, y: 120, width: 220, height: 140, index: 'a1', style: { fillColor: '#22c55e', strokeColor: 'transparent', strokeWidth: 0, cornerRadius: 0 } },
  { ...base, id: 'r2', type: 'shape', shape: 'ellipse', x: 220, y: -90, width: 180, height: 180, index: 'a2', style: { fillColor: '#f97316', strokeColor: '#1a1a1a', strokeWidth: 4 } },
  { ...base, id: 't1', type: 'text', x: -120, y: -220, width: 360, height: 80, index: 'a3', text: 'Straight lines', fontSize: 48, fontFamily: 'Inter', color: '#3b82f6', align: 'left', verticalAlign: 'top', bold: true, italic: false },
];
const board = (viewport: { x: number; y: number; zoom: number }, elements: unknown[] = BOARD_ELEMENTS) => ({ version: 7, viewport, layers: [ROOT_LAYER], elements, showGrid: true, gridSize: 100 });

interface Opened { seeded: Seeded; canvasId: string; file: string }

async function openWorkspace(page: Page, backend: Backend, doc: unknown, prefs: Record<string, unknown> = {}): Promise<Opened> {
  const seeded = await seedWorkspace(backend, { images: 2, canvases: 1, name: 'Tools' });
  const file = join(seeded.rootPath, 'Board 1.lumora-canvas');
  await writeFile(file, JSON.stringify(doc));
  // New text takes its colour from a theme that follows the desktop: the shared back end's first
  // profile may carry a fixed theme chosen by an earlier test.
  await setPreferences(backend, seeded.userId, { theme: 'system', canvasScrollToZoom: true, ...prefs });
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  // The canvas gets the window's width: the gestures below aim at world points far from its centre.
  await page.getByRole('button', { name: 'Toggle right sidebar' }).click();
  const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
  return { seeded, canvasId: canvases.find((c) => c.name === 'Board 1.lumora-canvas')!.id, file };
}

async function openCanvas(page: Page, id: string): Promise<void> {
  await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${id}`);
  await expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 30_000 });
}

const surfaceOf = (page: Page) => page.getByRole('application', { name: /^Canvas / });
const readDoc = async (file: string) => JSON.parse(await readFile(file, 'utf8')) as { viewport: { x: number; y: number; zoom: number }; elements: Array<Record<string, unknown>> };

/** Share of pixels that differ clearly between two screenshots of the same size. */
async function difference(page: Page, a: Buffer, b: Buffer): Promise<number> {
  return page.evaluate(async ([x, y]) => {
    const load = async (b64: string) => { const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode(); return img; };
    const [ia, ib] = await Promise.all([load(x), load(y)]);
    const read = (img: HTMLImageElement) => {
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      const ctx = c.getContext('2d', { willReadFrequently: true })!;
      ctx.drawImage(img, 0, 0);
      return ctx.getImageData(0, 0, c.width, c.height).data;
    };
    const da = read(ia); const db = read(ib);
    if (da.length !== db.length) return 1;
    let off = 0;
    for (let i = 0; i < da.length; i += 4) {
      if (Math.abs(da[i]! - db[i]!) + Math.abs(da[i + 1]! - db[i + 1]!) + Math.abs(da[i + 2]! - db[i + 2]!) > 60) off++;
    }
    return off / (da.length / 4);
  }, [a.toString('base64'), b.toString('base64')] as const);
}

/** The box of the magenta marker's pixels in a screenshot, or null. */
async function markerBox(page: Page, shot: Buffer): Promise<{ left: number; right: number; top: number; bottom: number } | null> {
  return page.evaluate(async (b64) => {
    const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const ctx = c.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(img, 0, 0);
    const { data, width, height } = ctx.getImageData(0, 0, c.width, c.height);
    let [l, r, t, b] = [width, -1, height, -1];
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      if (data[o]! > 220 && data[o + 1]! < 40 && data[o + 2]! > 220) { l = Math.min(l, x); r = Math.max(r, x + 1); t = Math.min(t, y); b = Math.max(b, y + 1); }
    }
    return r < 0 ? null : { left: l, right: r, top: t, bottom: b };
  }, shot.toString('base64'));
}

/** Drags an Outline row past the start distance to the list's top gap. */
async function dragToTopGap(page: Page, row: Locator, outline: Locator): Promise<void> {
  const from = (await row.boundingBox())!;
  const topGap = (await outline.locator('[data-drop-gap="0"]').boundingBox())!;
  await page.mouse.move(from.x + 60, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 60, from.y - 20, { steps: 3 });
  await page.mouse.move(topGap.x + 60, topGap.y + topGap.height / 2, { steps: 4 });
  await page.mouse.up();
}

test('a canvas reopened at a panned and zoomed view draws the board as it was', async ({ page, backend }) => {
  const { canvasId, file } = await openWorkspace(page, backend, board({ x: 0, y: 0, zoom: 1 }));
  // the first canvas test asserts WebGL2, so a blank page cannot pass
  expect(await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'))).toBe(true);
  const views = [{ x: 46, y: 42, zoom: 1 }, { x: 438, y: -494, zoom: 1 }, { x: -300, y: 260, zoom: 0.5 }, { x: 120, y: -80, zoom: 2 }];
  for (const view of views) {
    // a marker beside the view centre: where it must be drawn is known exactly
    const marker = { ...base, id: 'm', type: 'shape', shape: 'rectangle', x: view.x + 50, y: view.y + 30, width: 80, height: 60, index: 'a9', style: { fillColor: '#ff00ff', strokeColor: 'transparent', strokeWidth: 0, cornerRadius: 0 } };
    await writeFile(file, JSON.stringify(board(view, [...BOARD_ELEMENTS, marker])));
    await page.reload();
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
    await openCanvas(page, canvasId);
    const surface = surfaceOf(page);
    // The pointer over the canvas shows its toolbar: it rests there for both pictures.
    const over = (await surface.boundingBox())!;
    await page.mouse.move(over.x + over.width / 2, over.y + over.height / 2);
    await page.waitForTimeout(500);
    const first = await surface.screenshot();
    const size = (await surface.boundingBox())!;
    const m = await markerBox(page, first);
    const [ex, ey] = [size.width / 2 + 50 * view.zoom, size.height / 2 - 30 * view.zoom];
    expect(m, `marker at ${JSON.stringify(view)}`).not.toBeNull();
    expect(Math.abs((m!.left + m!.right) / 2 - ex), `marker x at ${JSON.stringify(view)}`).toBeLessThan(3);
    expect(Math.abs((m!.top + m!.bottom) / 2 - ey), `marker y at ${JSON.stringify(view)}`).toBeLessThan(3);
    expect(Math.abs(m!.right - m!.left - 80 * view.zoom)).toBeLessThan(3);
    expect(Math.abs(m!.bottom - m!.top - 60 * view.zoom)).toBeLessThan(3);
    // a pan away and back by the middle button, then the same view again after a reload
    const box = (await surface.boundingBox())!;
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(cx, cy);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(cx + 120, cy + 60, { steps: 4 });
    await page.mouse.move(cx, cy, { steps: 4 });
    await page.mouse.up({ button: 'middle' });
    await page.waitForTimeout(300);
    const panned = await surface.screenshot();
    expect(await difference(page, first, panned), `pan and back at ${JSON.stringify(view)}`).toBeLessThan(0.01);
    await page.reload();
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
    await openCanvas(page, canvasId);
    await page.mouse.move(cx + 1, cy);
    await page.mouse.move(cx, cy);
    await page.waitForTimeout(500);
    const again = await surfaceOf(page).screenshot();
    expect(await difference(page, first, again), `reopened at ${JSON.stringify(view)}`).toBeLessThan(0.01);
    expect((await readDoc(file)).viewport).toMatchObject(view);
  }
});

test('new text takes the theme text colour and is typed at once; no change prompt from the editor\'s own saves', async ({ page, backend }, info) => {
  const { canvasId, file } = await openWorkspace(page, backend, board({ x: 0, y: 0, zoom: 1 }, []));
  // Every appearance of the outside-change prompt through the session is recorded.
  await page.evaluate(() => {
    const w = window as unknown as { changePrompts: number };
    w.changePrompts = 0;
    new MutationObserver(() => { if (document.body.innerText.includes('File changes detected')) w.changePrompts++; }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await openCanvas(page, canvasId);
  const surface = surfaceOf(page);
  const box = (await surface.boundingBox())!;
  const saved = () => expect(page.getByText('Saved', { exact: true })).toBeVisible({ timeout: 15_000 });

  for (const [theme, colour, at] of [['dark', '#e5e5e5', 0.3], ['light', '#1a1a1a', 0.6]] as const) {
    await page.emulateMedia({ colorScheme: theme });
    // The new text's colour is read from the page's theme: wait until it has followed the desktop.
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    // the toolbar shows while the pointer is over the canvas; with nothing selected it offers the tools
    await surface.focus();
    await page.keyboard.press('Control+d');
    await surface.hover();
    await page.getByRole('button', { name: 'Text', exact: true }).click();
    await page.mouse.click(box.x + box.width * at, box.y + box.height * 0.4);
    const editor = page.getByRole('dialog', { name: 'Edit text' });
    await expect(editor.getByRole('textbox', { name: 'Text', exact: true })).toBeFocused();
    await page.keyboard.type(`Hello ${theme}`);
    if (theme === 'dark') await shots(page, info, 'text-editor');
    await page.keyboard.press('Escape');
    await expect(editor).toHaveCount(0);
    await saved();
    await expect.poll(async () => (await readDoc(file)).elements.find((e) => e.text === `Hello ${theme}`)?.color, { timeout: 15_000 }).toBe(colour);
  }
  // the text is drawn light on the dark theme: some of its pixels are far brighter than the surface.
  // Read from what the page shows: the drawing buffer is not kept after a frame is presented.
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForTimeout(500);
  const shown = `data:image/png;base64,${(await surface.screenshot()).toString('base64')}`;
  const bright = await page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const probe = document.createElement('canvas');
    probe.width = img.naturalWidth; probe.height = img.naturalHeight;
    const ctx = probe.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, probe.width, probe.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i]! > 200 && d[i + 1]! > 200 && d[i + 2]! > 200 && d[i + 3]! > 200) n++;
    return n;
  }, shown);
  expect(bright).toBeGreaterThan(50);

  // more edits and saves, each followed by a few of the watcher's polls
  for (const key of ['r', 'o']) {
    await surface.focus();
    await page.keyboard.press(key);
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.75);
    await saved();
    await page.waitForTimeout(5000);
  }
  expect((await readDoc(file)).elements).toHaveLength(4);
  expect(await page.evaluate(() => (window as unknown as { changePrompts: number }).changePrompts)).toBe(0);
  await expect(page.getByText('File changes detected')).toHaveCount(0);
});

test('marquee, move with snapping, resize with aspect lock, rotation, pen with pressure, eraser, wheel and pans', async ({ page, backend }, info) => {
  const elements = BOARD_ELEMENTS.map((e) => (e.id === 'r2' ? { ...e, aspectRatioLocked: true } : e));
  // not the untouched default view, which is fitted to the content on opening
  // the selection editor stays closed: it would bring a selection under it into view, and the gestures below are aimed at a fixed view
  const { canvasId, file } = await openWorkspace(page, backend, { ...board({ x: 1, y: 0, zoom: 1 }, elements), isSelectionPanelOpen: false });
  await openCanvas(page, canvasId);
  const surface = surfaceOf(page);
  const box = (await surface.boundingBox())!;
  // world to page at the stored view
  const at = (x: number, y: number) => ({ x: box.x + box.width / 2 + x - 1, y: box.y + box.height / 2 - y });
  const drag = async (from: { x: number; y: number }, to: { x: number; y: number }) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 3 });
    await page.mouse.move(to.x, to.y, { steps: 3 });
    await page.mouse.up();
  };
  const el = async (id: string) => (await readDoc(file)).elements.find((e) => e.id === id)!;
  const poll = (f: () => Promise<unknown>) => expect.poll(f, { timeout: 15_000 });

  // marquee over the rectangle's corner selects it alone
  await page.mouse.move(at(-400, 300).x, at(-400, 300).y);
  await page.mouse.down();
  await page.mouse.move(at(-250, 200).x, at(-250, 200).y, { steps: 3 });
  await page.mouse.move(at(-150, 100).x, at(-150, 100).y, { steps: 3 });
  await expect(page.getByTestId('canvas-marquee')).toBeVisible();
  await page.mouse.up();
  await expect(surface).toHaveAttribute('data-selected', '1');
  await expect(page.getByTestId('canvas-marquee')).toHaveCount(0);
  await shots(page, info, 'selection');

  // move: free, undone in one step, then snapped to the grid, then free again with Alt
  await drag(at(-200, 120), at(-163, 97));
  await poll(async () => { const r = await el('r1'); return [r.x, r.y]; }).toEqual([-163, 97]);
  await page.keyboard.press('Control+z');
  await poll(async () => { const r = await el('r1'); return [r.x, r.y]; }).toEqual([-200, 120]);
  await page.keyboard.press('Control+Shift+s');
  await drag(at(-200, 120), at(-187, 120));
  await poll(async () => { const r = await el('r1'); return [r.x, r.y]; }).toEqual([-190, 130]);
  await page.keyboard.down('Alt');
  await drag(at(-190, 130), at(-177, 130));
  await page.keyboard.up('Alt');
  await poll(async () => { const r = await el('r1'); return [r.x, r.y]; }).toEqual([-177, 130]);
  await page.keyboard.press('Control+Shift+s');

  // resize the ellipse (ratio locked) by its right edge: it grows equally up and down
  await page.mouse.click(at(220, -90).x, at(220, -90).y);
  await expect(surface).toHaveAttribute('data-selected', '1');
  await drag(at(310, -90), at(410, -90));
  await poll(async () => { const r = await el('r2'); return [r.x, r.y, r.width, r.height].map((v) => Math.round(v as number)); }).toEqual([270, -90, 280, 280]);

  // rotate by the zone beyond the top-right corner, Shift keeping 15° steps
  const centre = { x: 270, y: -90 };
  const zone = { x: 410 + 12 / Math.SQRT2, y: 50 + 12 / Math.SQRT2 };
  const turn = (p: { x: number; y: number }, deg: number) => {
    const a = (deg * Math.PI) / 180; const dx = p.x - centre.x; const dy = p.y - centre.y;
    return { x: centre.x + dx * Math.cos(a) - dy * Math.sin(a), y: centre.y + dx * Math.sin(a) + dy * Math.cos(a) };
  };
  await page.mouse.move(at(zone.x, zone.y).x, at(zone.x, zone.y).y);
  await page.mouse.down();
  await page.keyboard.down('Shift');
  for (const d of [1, 10, 25, 40]) { const p = turn(zone, d); await page.mouse.move(at(p.x, p.y).x, at(p.x, p.y).y); }
  await page.mouse.up();
  await page.keyboard.up('Shift');
  await poll(async () => Math.round(((await el('r2')).rotation as number) * 180 / Math.PI)).toBe(45);

  // pen with pressure from a pen pointer
  await surface.focus();
  await page.keyboard.press('p');
  await expect(surface).toHaveAttribute('data-tool', 'draw');
  await surface.evaluate((node, pts) => {
    const fire = (type: string, x: number, y: number) => node.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 7, pointerType: 'pen', isPrimary: true, clientX: x, clientY: y, pressure: 0.8, button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1 }));
    fire('pointerdown', pts[0]!.x, pts[0]!.y);
    for (const p of pts.slice(1)) fire('pointermove', p.x, p.y);
    fire('pointerup', pts.at(-1)!.x, pts.at(-1)!.y);
  }, Array.from({ length: 30 }, (_, i) => at(-300 + i * 10, -300 + Math.sin(i / 4) * 30)));
  let drawingId = '';
  await poll(async () => { const d = (await readDoc(file)).elements.find((e) => e.type === 'drawing'); drawingId = String(d?.id ?? ''); return (d?.pressure as number[] | undefined)?.[1]; }).toBeCloseTo(0.8, 5);
  await shots(page, info, 'pen');

  // the eraser across the stroke removes it; shapes stay
  await page.keyboard.press('Escape');
  await page.keyboard.press('e');
  await expect(surface).toHaveAttribute('data-tool', 'erase');
  await drag(at(-160, -200), at(-160, -400));
  await poll(async () => (await readDoc(file)).elements.map((e) => e.id).includes(drawingId)).toBe(false);
  expect((await readDoc(file)).elements).toHaveLength(3);
  await page.keyboard.press('Escape');

  // wheel zooms about the pointer; Ctrl + wheel scrolls instead (canvasScrollToZoom is on by default)
  await page.mouse.move(at(0, 0).x, at(0, 0).y);
  await page.mouse.wheel(0, -100);
  await poll(async () => (await readDoc(file)).viewport.zoom).toBeCloseTo(2 ** 0.3, 3);
  const zoomed = (await readDoc(file)).viewport;
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, 100);
  await page.keyboard.up('Control');
  await poll(async () => (await readDoc(file)).viewport.y).toBeCloseTo(zoomed.y - 100 / zoomed.zoom, 3);
  expect((await readDoc(file)).viewport.zoom).toBe(zoomed.zoom);
  // a right-button drag pans and opens no browser menu
  const v0 = (await readDoc(file)).viewport;
  await page.mouse.move(at(0, 0).x, at(0, 0).y);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(at(100, 0).x, at(100, 0).y, { steps: 4 });
  await page.mouse.up({ button: 'right' });
  await poll(async () => (await readDoc(file)).viewport.x).toBeCloseTo(v0.x - 100 / v0.zoom, 1);

  // a right click that barely moves opens the element menu on an element, the canvas menu elsewhere
  const v1 = (await readDoc(file)).viewport;
  const onScreen = (x: number, y: number) => ({ x: box.x + box.width / 2 + (x - v1.x) * v1.zoom, y: box.y + box.height / 2 - (y - v1.y) * v1.zoom });
  const r1 = await el('r1');
  // near the rectangle's lower edge, which stays in view at both window sizes
  const p1 = onScreen(r1.x as number + 27, r1.y as number - 60);
  await page.mouse.click(p1.x, p1.y, { button: 'right' });
  const menu = page.getByTestId('context-menu').filter({ has: page.getByRole('menuitem', { name: 'Bring to Front' }) });
  await expect(menu).toBeVisible();
  await expect(surface).toHaveAttribute('data-selected', '1');
  // the same menu opens again only a moment after it closed
  const reopen = async () => {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(400);
    const b = (await surface.boundingBox())!;
    const q = { x: b.x + b.width / 2 + (r1.x as number + 27 - v1.x) * v1.zoom, y: b.y + b.height / 2 - (r1.y as number - 60 - v1.y) * v1.zoom };
    await page.mouse.click(q.x, q.y, { button: 'right' });
  };
  await shots(page, info, 'element-menu', reopen);
  await reopen();
  await menu.getByRole('menuitem', { name: 'Duplicate' }).click();
  await poll(async () => (await readDoc(file)).elements.length).toBe(4);
  // near the window's corner the menu still lies inside it
  await page.mouse.click(box.x + box.width - 4, box.y + box.height - 4, { button: 'right' });
  const bg = page.getByTestId('context-menu').filter({ has: page.getByRole('menuitem', { name: 'Deselect All' }) });
  await expect(bg).toBeVisible();
  const mb = (await page.getByTestId('context-menu').boundingBox())!;
  const win = page.viewportSize()!;
  expect(mb.x + mb.width).toBeLessThanOrEqual(win.width);
  expect(mb.y + mb.height).toBeLessThanOrEqual(win.height);
  await bg.getByRole('menuitem', { name: 'Deselect All' }).click();
  await expect(surface).toHaveAttribute('data-selected', '0');
});

test('the toolbar and its popovers, crop, the colour sampler, the Outline and the selection editor', async ({ page, backend }, info) => {
  // many screens, each shot in two themes at two sizes when screenshots are wanted
  test.setTimeout(600_000);
  const { canvasId, file } = await openWorkspace(page, backend, board({ x: 1, y: 0, zoom: 1 }));
  const images = await ipc<Array<{ id: string }>>(backend, 'db_get_many_image', {});
  const img = { ...base, type: 'image', imageEntityId: images[0]!.id, aspectRatioLocked: true };
  await writeFile(file, JSON.stringify(board({ x: 1, y: 0, zoom: 1 }, [
    ...BOARD_ELEMENTS,
    { ...img, id: 'i1', x: 100, y: 200, width: 240, height: 180, index: 'a4' },
    { ...img, id: 'i2', x: -420, y: -200, width: 160, height: 120, index: 'a5', rotation: 0.3 },
  ])));
  await openCanvas(page, canvasId);
  const surface = surfaceOf(page);
  const box = (await surface.boundingBox())!;
  const at = (x: number, y: number) => ({ x: box.x + box.width / 2 + x - 1, y: box.y + box.height / 2 - y });
  const el = async (id: string) => (await readDoc(file)).elements.find((e) => e.id === id)!;
  const poll = (f: () => Promise<unknown>) => expect.poll(f, { timeout: 15_000 });
  const toolbar = page.getByRole('toolbar', { name: 'Canvas tools' });
  const inWindow = async (name: string) => {
    const b = (await page.getByRole('dialog', { name }).boundingBox())!;
    const w = page.viewportSize()!;
    expect(b.x).toBeGreaterThanOrEqual(0);
    expect(b.y).toBeGreaterThanOrEqual(0);
    expect(b.x + b.width).toBeLessThanOrEqual(w.width);
    expect(b.y + b.height).toBeLessThanOrEqual(w.height);
  };

  // hidden until the pointer is over the canvas
  await page.mouse.move(2, 2);
  await expect(toolbar).toHaveCount(0);
  await surface.hover({ position: { x: 20, y: 20 } });
  await expect(toolbar).toBeVisible();
  for (const name of ['Add to canvas', 'Text', 'Pen (P)', 'Eraser (E)', 'Shapes & color swatches', 'Select all (Ctrl+A)', "Grid (Ctrl+')", 'Outline', 'Zoom 100%', 'Open in new window']) {
    await expect(toolbar.getByRole('button', { name, exact: true })).toBeVisible();
  }
  await shots(page, info, 'toolbar');
  await axe(page, '.canvas-bottom');

  // zoom popover: a preset, then Escape gives the focus back to the readout
  const readout = toolbar.getByRole('button', { name: 'Zoom 100%' });
  await readout.click();
  await expect(page.getByRole('dialog', { name: 'Zoom' })).toBeVisible();
  await inWindow('Zoom');
  await shots(page, info, 'popover-zoom');
  await page.getByRole('dialog', { name: 'Zoom' }).getByRole('button', { name: '200%' }).click();
  await expect(toolbar.getByRole('button', { name: 'Zoom 200%' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog', { name: 'Zoom' })).toHaveCount(0);
  await expect(toolbar.getByRole('button', { name: 'Zoom 200%' })).toBeFocused();
  await toolbar.getByRole('button', { name: 'Zoom 200%' }).click();
  await page.getByRole('dialog', { name: 'Zoom' }).getByRole('button', { name: '100%' }).click();
  await page.keyboard.press('Escape');
  await poll(async () => (await readDoc(file)).viewport.zoom).toBe(1);

  // the shapes menu arms a star; a click places it; the tool disarms
  await toolbar.getByRole('button', { name: 'Shapes & color swatches' }).click();
  await expect(page.getByRole('dialog', { name: 'Shapes & color swatches' })).toBeVisible();
  await inWindow('Shapes & color swatches');
  await shots(page, info, 'popover-shapes');
  await page.getByRole('button', { name: 'Add Star' }).click();
  await expect(surface).toHaveAttribute('data-shape', 'star');
  await expect(toolbar.getByText('Drag to draw star')).toBeVisible();
  await shots(page, info, 'toolbar-shape');
  const star = at(0, 250);
  await page.mouse.click(star.x, star.y);
  await poll(async () => (await readDoc(file)).elements.filter((e) => e.shape === 'star').length).toBe(1);
  await expect(surface).toHaveAttribute('data-tool', '');
  await page.keyboard.press('Delete');
  await poll(async () => (await readDoc(file)).elements.filter((e) => e.shape === 'star').length).toBe(0);

  // grid popover: snapping on shows its note; saved with the document
  await surface.hover({ position: { x: 20, y: 20 } });
  await toolbar.getByRole('button', { name: "Grid (Ctrl+')" }).click();
  const grid = page.getByRole('dialog', { name: 'Grid' });
  await grid.getByRole('switch', { name: 'Toggle snap to grid' }).click();
  await expect(grid.getByText('Hold Alt to temporarily disable')).toBeVisible();
  await shots(page, info, 'popover-grid');
  await poll(async () => ((await readDoc(file)) as unknown as { snapToGrid?: boolean }).snapToGrid).toBe(true);
  await grid.getByRole('switch', { name: 'Toggle snap to grid' }).click();
  await page.keyboard.press('Escape');

  // pen bar, its colour popover and drawing settings
  await surface.focus();
  await page.keyboard.press('p');
  await expect(toolbar.getByRole('group', { name: 'Drawing' })).toBeVisible();
  await shots(page, info, 'toolbar-pen');
  await toolbar.getByRole('button', { name: /^Pen color: #[0-9a-f]{6}\. Click to change$/ }).click();
  const colour = page.getByRole('dialog', { name: 'Pen color' });
  await inWindow('Pen color');
  await colour.getByRole('textbox', { name: 'Hex color' }).fill('zz');
  await expect(colour.getByRole('textbox', { name: 'Hex color' })).toHaveAttribute('aria-invalid', 'true');
  await shots(page, info, 'popover-color');
  await colour.getByRole('textbox', { name: 'Hex color' }).fill('f80');
  await page.keyboard.press('Enter');
  await expect(toolbar.getByRole('button', { name: 'Pen color: #ff8800. Click to change' })).toBeVisible();
  await toolbar.getByRole('button', { name: 'Drawing settings' }).click();
  await expect(page.getByRole('dialog', { name: 'Drawing settings' }).getByRole('switch', { name: 'Toggle pressure sensitivity' })).toBeVisible();
  await shots(page, info, 'popover-drawing');
  await page.keyboard.press('Escape');

  // Alt during a stroke drops it and samples the green rectangle at the next press
  const before = (await readDoc(file)).elements.length;
  const s0 = at(-380, -60);
  await page.mouse.move(s0.x, s0.y);
  await page.mouse.down();
  await page.mouse.move(s0.x + 40, s0.y, { steps: 4 });
  await page.keyboard.press('Alt');
  await page.mouse.up();
  await expect(surface).toHaveAttribute('data-sampling', '');
  const green = at(-200, 120);
  await page.mouse.click(green.x, green.y);
  const label = await toolbar.getByRole('button', { name: /^Pen color: / }).getAttribute('aria-label');
  const hex = /#([0-9a-f]{6})/.exec(label ?? '')![1]!;
  const rgb = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  expect(Math.abs(rgb[0]! - 0x22) + Math.abs(rgb[1]! - 0xc5) + Math.abs(rgb[2]! - 0x5e)).toBeLessThan(12);
  expect((await readDoc(file)).elements.length).toBe(before);

  // eraser bar
  await page.keyboard.press('e');
  await expect(toolbar.getByRole('group', { name: 'Erasing strokes' })).toBeVisible();
  await expect(toolbar.getByRole('slider', { name: 'Eraser size' })).toBeVisible();
  await shots(page, info, 'toolbar-eraser');
  await toolbar.getByRole('button', { name: 'Cancel' }).click();
  await expect(surface).toHaveAttribute('data-tool', '');

  // crop: a rotated image is refused; C, Escape cancels; C, Enter commits the frame
  const rotated = at(-420, -200);
  await page.mouse.click(rotated.x, rotated.y);
  await expect(surface).toHaveAttribute('data-selected', '1');
  await page.keyboard.press('c');
  await expect(page.getByRole('region', { name: /^Notifications/ }).getByText('Reset rotation to crop')).toBeVisible();
  await expect(page.getByTestId('canvas-crop')).toHaveCount(0);
  const photo = at(100, 200);
  await page.mouse.click(photo.x, photo.y);
  await page.keyboard.press('c');
  await expect(page.getByTestId('canvas-crop')).toBeVisible();
  await expect(toolbar.getByText('Cropping')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('canvas-crop')).toHaveCount(0);
  expect((await el('i1')).crop).toBeUndefined();
  await page.keyboard.press('c');
  await expect(page.getByTestId('canvas-crop')).toBeVisible();
  await shots(page, info, 'crop');
  // the frame's right edge dragged in by a quarter of the image's screen width
  const handle = page.locator('[data-handle="r"]');
  const hb = (await handle.boundingBox())!;
  await page.mouse.move(hb.x + hb.width / 2, hb.y + hb.height / 2);
  await page.mouse.down();
  await page.mouse.move(hb.x + hb.width / 2 - 60, hb.y + hb.height / 2, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('canvas-crop')).toHaveCount(0);
  await poll(async () => { const c = (await el('i1')).crop as { x: number; width: number; height: number } | undefined; return c && [c.x, c.width, c.height].map((v) => Math.round(v * 100) / 100); }).toEqual([0.1, 0.55, 0.8]);
  expect(Math.round((await el('i1')).width as number)).toBe(132);

  // the selection editor: the width field of the rectangle (ratio unlocked) changes its width alone
  const rect = at(-200, 120);
  await page.mouse.click(rect.x, rect.y);
  const editor = page.getByTestId('canvas-selection-editor');
  await expect(editor).toBeVisible();
  await editor.getByRole('spinbutton', { name: 'W', exact: true }).fill('300');
  await page.keyboard.press('Enter');
  await poll(async () => { const r = await el('r1'); return [r.width, r.height]; }).toEqual([300, 140]);
  await expect(editor.getByRole('region', { name: 'Shape' })).toBeVisible();
  await shots(page, info, 'selection-editor');
  await axe(page, '[data-testid="canvas-selection-editor"]');

  // the Outline: front-most first; the last row dragged to the top gap comes to the front
  await page.keyboard.press('Control+d');
  await surface.hover({ position: { x: 20, y: 20 } });
  await toolbar.getByRole('button', { name: 'Outline' }).click();
  const outline = page.getByTestId('canvas-outline');
  await expect(outline).toBeVisible();
  const rows = outline.getByRole('treeitem');
  await expect(rows).toHaveCount(5);
  await expect(rows.first()).toContainText('Image');
  await expect(rows.last()).toContainText('Rectangle');
  await shots(page, info, 'outline');
  await axe(page, '[data-testid="canvas-outline"]');
  await dragToTopGap(page, rows.last(), outline);
  await expect(rows.first()).toContainText('Rectangle');
  await poll(async () => { const els = (await readDoc(file)).elements; return els.reduce((a, b) => (String(a.index) > String(b.index) ? a : b)).id; }).toBe('r1');
  // one undo step puts it back
  await surface.focus();
  await page.keyboard.press('Control+z');
  await expect(rows.first()).toContainText('Image');
  await outline.getByRole('button', { name: 'Close' }).click();

  // the similar-images wheel: Ctrl+F on one image shows results or says why not; Escape closes it
  await page.mouse.click(photo.x, photo.y);
  await page.keyboard.press('Control+f');
  const wheel = page.getByTestId('canvas-similar-wheel');
  await expect(wheel).toHaveCount(1);
  await expect(wheel.getByRole('status').or(wheel.getByRole('button').first())).toBeVisible();
  await expect(wheel.getByText('Finding similar images…')).toHaveCount(0, { timeout: 15_000 });
  await shots(page, info, 'similar-wheel', async () => {
    if (await wheel.count() === 0) { await page.mouse.click(photo.x, photo.y); await page.keyboard.press('Control+f'); }
  });
  await page.keyboard.press('Escape');
  await expect(wheel).toHaveCount(0);

  // the asset panel places the chosen images at the view's centre
  await page.keyboard.press('Control+d');
  await surface.hover({ position: { x: 20, y: 20 } });
  await toolbar.getByRole('button', { name: 'Add to canvas' }).click();
  const assets = page.getByTestId('canvas-assets');
  await expect(assets).toBeVisible();
  await assets.getByRole('button', { name: /My library/ }).click();
  const tiles = assets.getByRole('option');
  await expect(tiles.first()).toBeVisible();
  await expect(assets.getByText('On canvas').first()).toBeVisible();
  await shots(page, info, 'assets');
  await axe(page, '[data-testid="canvas-assets"]');
  const count = (await readDoc(file)).elements.length;
  await tiles.first().click();
  await assets.getByRole('button', { name: 'Add to Canvas' }).click();
  await poll(async () => (await readDoc(file)).elements.length).toBe(count + 1);
  await expect(assets.getByText('0 selected')).toBeVisible();
  // a tile dragged onto the canvas is placed where it is dropped
  const sb = (await surface.boundingBox())!;
  await tiles.first().dragTo(surface, { targetPosition: { x: sb.width - 60, y: sb.height - 60 } });
  await poll(async () => (await readDoc(file)).elements.length).toBe(count + 2);
  // the panel widens by its edge, by keys too
  const w0 = (await assets.boundingBox())!.width;
  await assets.getByRole('separator', { name: 'Resize panel' }).focus();
  await page.keyboard.press('ArrowRight');
  await expect.poll(async () => Math.round((await assets.boundingBox())!.width - w0)).toBe(20);
  await expect(assets.getByRole('navigation', { name: 'Breadcrumbs' }).getByRole('button', { name: 'All' })).toBeVisible();
});

test('the element, background and group-label menus; the text editor\'s controls', async ({ page, backend }, info) => {
  test.setTimeout(600_000);
  const { canvasId, file } = await openWorkspace(page, backend, board({ x: 1, y: 0, zoom: 1 }));
  const images = await ipc<Array<{ id: string }>>(backend, 'db_get_many_image', {});
  const img = { ...base, type: 'image', imageEntityId: images[0]!.id, aspectRatioLocked: true, layerId: 'g1' };
  const group = { ...ROOT_LAYER, id: 'g1', name: 'References', parentId: null, index: 'a1' };
  const elements = [
    ...BOARD_ELEMENTS.map((e) => (e.id === 't1' ? { ...e, backgroundColor: '#fff3b0' } : e)),
    { ...img, id: 'i1', x: 100, y: 50, width: 240, height: 180, index: 'a4' },
    { ...img, id: 'i2', x: 400, y: 50, width: 160, height: 120, index: 'a5', imageEntityId: images[1]!.id },
  ];
  // the selection editor stays closed: the gestures below are aimed at a fixed view
  await writeFile(file, JSON.stringify({ ...board({ x: 1, y: 0, zoom: 1 }, elements), layers: [ROOT_LAYER, group], isSelectionPanelOpen: false }));
  await openCanvas(page, canvasId);
  const surface = surfaceOf(page);
  const box = (await surface.boundingBox())!;
  const at = (x: number, y: number) => ({ x: box.x + box.width / 2 + x - 1, y: box.y + box.height / 2 - y });
  const doc = () => readDoc(file) as Promise<{ viewport: unknown; elements: Array<Record<string, unknown>>; layers: Array<Record<string, unknown>> }>;
  const el = async (id: string) => (await doc()).elements.find((e) => e.id === id)!;
  const poll = (f: () => Promise<unknown>) => expect.poll(f, { timeout: 15_000 });
  const menu = page.getByTestId('context-menu');
  const rightClick = async (p: { x: number; y: number }) => { await page.mouse.click(p.x, p.y, { button: 'right' }); await expect(menu).toBeVisible(); };
  // a world point on the page at the window's current size (screenshots resize it)
  const now = async (x: number, y: number) => { const b = (await surface.boundingBox())!; return { x: b.x + b.width / 2 + x - 1, y: b.y + b.height / 2 - y }; };
  const reopenAt = (x: number, y: number) => async () => { await page.keyboard.press('Escape'); await page.waitForTimeout(300); await rightClick(await now(x, y)); };

  // the group's label (above its content, whose top-left is (-20, 140)) selects both images and drags them
  const label = at(-10, 160);
  await page.mouse.click(label.x, label.y);
  await expect(surface).toHaveAttribute('data-selected', '2');
  await page.mouse.move(label.x, label.y);
  await page.mouse.down();
  await page.mouse.move(label.x + 10, label.y, { steps: 2 });
  await page.mouse.move(label.x + 20, label.y, { steps: 2 });
  await page.mouse.up();
  await poll(async () => [(await el('i1')).x, (await el('i2')).x]).toEqual([120, 420]);

  // its menu: rename in the Outline, then the background settings
  await rightClick(await now(10, 160));
  await expect(menu.getByRole('menuitem')).toHaveText(['Group settings...', 'Rename', 'Ungroup', 'Delete group']);
  await axe(page, '[data-testid="context-menu"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'group-menu', reopenAt(10, 160));
  await reopenAt(10, 160)();
  await menu.getByRole('menuitem', { name: 'Rename' }).click({ timeout: 10_000 });
  const rename = page.getByRole('complementary', { name: 'Outline' }).getByRole('textbox', { name: 'Group name' });
  await expect(rename).toBeFocused();
  await rename.fill('Refs');
  await rename.press('Enter');
  await poll(async () => (await doc()).layers.find((l) => l.id === 'g1')?.name).toBe('Refs');
  await rightClick(await now(10, 160));
  await menu.getByRole('menuitem', { name: 'Group settings...' }).click({ timeout: 10_000 });
  await expect(page.getByRole('dialog', { name: 'Background settings for Refs' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog', { name: 'Background settings for Refs' })).toHaveCount(0);

  // two selected images: match their heights
  { const q = await now(10, 160); await page.mouse.click(q.x, q.y); }
  await expect(surface).toHaveAttribute('data-selected', '2');
  await rightClick(await now(120, 50));
  for (const name of ['Ungroup', 'Pack in Grid', 'Reset Size', 'Match Height', 'Match Width', 'Match Area']) await expect(menu.getByRole('menuitem', { name, exact: true })).toBeVisible();
  await expect(menu.getByRole('menuitem', { name: 'Crop image' })).toHaveCount(0);
  await menu.getByRole('menuitem', { name: 'Match Height' }).click({ timeout: 10_000 });
  await poll(async () => [Math.round((await el('i1')).height as number), Math.round((await el('i2')).height as number)]).toEqual([150, 150]);

  // one step forward in the order
  await page.keyboard.press('Control+d');
  await rightClick(await now(-200, 120));
  await menu.getByRole('menuitem', { name: 'Bring Forward' }).click({ timeout: 10_000 });
  await poll(async () => String((await el('r1')).index) > String((await el('r2')).index)).toBe(true);

  // one image: its preview opens over the canvas and Escape closes it
  await page.keyboard.press('Control+d');
  await rightClick(await now(120, 50));
  await axe(page, '[data-testid="context-menu"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'element-menu-image', reopenAt(120, 50));
  await reopenAt(120, 50)();
  await menu.getByRole('menuitem', { name: 'Preview image' }).click({ timeout: 10_000 });
  await expect(page.getByTestId('preview-overlay')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('preview-overlay')).toHaveCount(0);

  // the text editor from the menu: alignment, colour and background change the text, and one undo takes all back
  await page.keyboard.press('Control+d');
  await rightClick(await now(-100, -220));
  await menu.getByRole('menuitem', { name: 'Edit Text' }).click({ timeout: 10_000 });
  const editor = page.getByRole('dialog', { name: 'Edit text' });
  await expect(editor.getByRole('textbox', { name: 'Text', exact: true })).toBeFocused();
  await editor.getByRole('button', { name: 'Align bottom' }).click({ timeout: 10_000 });
  await editor.getByRole('button', { name: 'Align center' }).click({ timeout: 10_000 });
  await editor.getByRole('button', { name: 'Pick #ef4444' }).click({ timeout: 10_000 });
  await editor.getByRole('button', { name: 'None' }).click({ timeout: 10_000 });
  await axe(page, '[role="dialog"][aria-label="Edit text"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'text-editor-controls');
  await poll(async () => { const t = await el('t1'); return [t.verticalAlign, t.align, t.color, 'backgroundColor' in t]; }).toEqual(['bottom', 'center', '#ef4444', false]);
  const b = (await editor.boundingBox())!;
  const win = page.viewportSize()!;
  expect(b.y + b.height).toBeLessThanOrEqual(win.height);
  await page.keyboard.press('Escape');
  await expect(editor).toHaveCount(0);
  await surface.focus();
  await page.keyboard.press('Control+z');
  await poll(async () => { const t = await el('t1'); return [t.verticalAlign, t.align, t.color, t.backgroundColor]; }).toEqual(['top', 'left', '#3b82f6', '#fff3b0']);

  // the whole group with a loose element, dragged by its Outline row: the element follows into the group
  const outline = page.getByTestId('canvas-outline');
  const groupRow = outline.getByRole('treeitem').filter({ hasText: 'Refs' });
  await groupRow.click();
  await expect(surface).toHaveAttribute('data-selected', '2');
  await outline.getByRole('treeitem').filter({ hasText: 'Rectangle' }).click({ modifiers: ['Control'] });
  await expect(surface).toHaveAttribute('data-selected', '3');
  await dragToTopGap(page, groupRow, outline);
  await poll(async () => (await el('r1')).layerId).toBe('g1');
  expect((await el('i1')).layerId).toBe('g1');

  // the background menu offers a new window
  { const b = (await surface.boundingBox())!; await rightClick({ x: b.x + b.width - 40, y: b.y + 40 }); }
  await expect(menu.getByRole('menuitem')).toHaveText(['Select All', 'Deselect All', 'Open in new window']);
  await axe(page, '[data-testid="context-menu"]', { themes: ['light', 'dark'] });
  await page.keyboard.press('Escape');
});

test('the Outline of a thousand elements builds rows in the tens', async ({ page, backend }) => {
  const many = Array.from({ length: 1000 }, (_, i) => ({
    ...base, id: `s${i}`, type: 'shape', shape: 'rectangle', x: (i % 40) * 60, y: -Math.floor(i / 40) * 60, width: 50, height: 50,
    index: `a${String(i).padStart(4, '0')}`, style: { fillColor: '#22c55e', strokeColor: 'transparent', strokeWidth: 0 },
  }));
  const { canvasId } = await openWorkspace(page, backend, { ...board({ x: 1, y: 0, zoom: 1 }, many), isLayerPanelOpen: true });
  await openCanvas(page, canvasId);
  const outline = page.getByTestId('canvas-outline');
  await expect(outline.getByRole('treeitem').first()).toContainText('Rectangle');
  const built = await outline.getByRole('treeitem').count();
  expect(built).toBeGreaterThan(5);
  expect(built).toBeLessThan(100);
  // scrolled to the end, the last element's row is built and the first is not
  await outline.locator('.canvas-outline-list').evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await expect(outline.locator('[data-element-id="s0"]')).toBeVisible();
  await expect(outline.locator('[data-element-id="s999"]')).toHaveCount(0);
  expect(await outline.getByRole('treeitem').count()).toBeLessThan(100);
});

test('held keys and buttons: one row each for those no other canvas test drives', async ({ page, backend }) => {
  // canvasScrollToZoom off: the plain wheel pans and Ctrl + wheel zooms
  const { canvasId, file } = await openWorkspace(page, backend, { ...board({ x: 1, y: 0, zoom: 1 }), isSelectionPanelOpen: false }, { canvasScrollToZoom: false });
  await openCanvas(page, canvasId);
  const surface = surfaceOf(page);
  const box = (await surface.boundingBox())!;
  const c = { x: box.x + box.width / 2 + 150, y: box.y + box.height / 2 + 150 };
  const view = async () => (await readDoc(file)).viewport;
  const dragRight = async (px: number, button: 'left' | 'middle' = 'left') => {
    await page.mouse.move(c.x, c.y);
    await page.mouse.down({ button });
    for (let i = 1; i <= 4; i++) await page.mouse.move(c.x + (px * i) / 4, c.y);
    await page.mouse.up({ button });
  };
  const settle = async () => { const v = await view(); await expect.poll(async () => JSON.stringify(await view()), { timeout: 15_000 }).not.toBe(JSON.stringify(v)); };
  const rows: Array<{ name: string; run: () => Promise<void>; read: () => Promise<unknown>; want: (before: { x: number; y: number; zoom: number }) => unknown }> = [
    { name: 'middle-button drag pans', run: () => dragRight(100, 'middle'), read: async () => Math.round((await view()).x), want: (b) => Math.round(b.x - 100 / b.zoom) },
    { name: 'plain wheel pans (scroll-to-zoom off)', run: async () => { await page.mouse.move(c.x, c.y); await page.mouse.wheel(0, 100); }, read: async () => [(await view()).zoom, Math.round((await view()).y)], want: (b) => [b.zoom, Math.round(b.y - 100 / b.zoom)] },
    {
      name: 'Ctrl + wheel zooms (scroll-to-zoom off)',
      run: async () => { await page.mouse.move(c.x, c.y); await page.keyboard.down('Control'); await page.mouse.wheel(0, -100); await page.keyboard.up('Control'); },
      read: async () => (await view()).zoom.toFixed(4), want: (b) => (b.zoom * 2 ** 0.3).toFixed(4),
    },
    {
      name: 'Space + Ctrl + drag zooms',
      run: async () => { await surface.focus(); await page.keyboard.down(' '); await page.keyboard.down('Control'); await dragRight(100); await page.keyboard.up('Control'); await page.keyboard.up(' '); },
      read: async () => (await view()).zoom.toFixed(4), want: (b) => (b.zoom * 2 ** 0.5).toFixed(4),
    },
  ];
  for (const row of rows) {
    const before = await view();
    await row.run();
    await settle();
    await expect.poll(row.read, { timeout: 15_000, message: row.name }).toEqual(row.want(before));
  }

  // with the pen armed, Space + Ctrl + drag sets the thickness; a stroke drawn with Shift is a straight line
  await surface.focus();
  await page.keyboard.press('p');
  await expect(surface).toHaveAttribute('data-thickness', '8');
  await page.keyboard.down(' ');
  await page.keyboard.down('Control');
  await dragRight(40);
  await page.keyboard.up('Control');
  await page.keyboard.up(' ');
  await expect(surface).toHaveAttribute('data-thickness', '28');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.keyboard.down('Shift');
  for (let i = 1; i <= 8; i++) await page.mouse.move(c.x + i * 15, c.y + (i % 2) * 30);
  await page.keyboard.up('Shift');
  await page.mouse.up();
  await expect.poll(async () => ((await readDoc(file)).elements.find((e) => e.type === 'drawing')?.points as number[] | undefined)?.length, { timeout: 15_000 }).toBe(4);
});
