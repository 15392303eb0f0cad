// A new user's first board with the application's sidebars open: four folders'
// images added one after another through "Add to canvas", a large text edited,
// an image turned and another cropped, then the graph opened and a node picked.
// At 800 × 600 every control of the canvas's toolbar, its text editor and its
// image picker stays whole and reachable.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './backend';
import { ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ timeout: 300_000 });
test.use({ actionTimeout: 30_000 });

const canvasShots = screenshots('canvas', process.env.CANVAS_SHOTS);
const graphShots = screenshots('graph', process.env.GRAPH_SHOTS);
const EMPTY = { version: 7, viewport: { x: 0, y: 0, zoom: 1 }, layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }], elements: [], showGrid: true };

type Box = { x: number; y: number; width: number; height: number };
const inside = (b: Box, o: Box) => b.x >= o.x - 0.5 && b.y >= o.y - 0.5 && b.x + b.width <= o.x + o.width + 0.5 && b.y + b.height <= o.y + o.height + 0.5;
const apart = (a: Box, b: Box) => a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5 || a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5;

/**
 * Every control of the bottom toolbar lies whole inside the canvas, apart from the others, its texts
 * unclipped. The boxes are read in one pass of the page, and again until they hold: the bar wraps its
 * rows from a resize observer, a frame after the change that moved them.
 */
async function toolbarWhole(page: Page): Promise<void> {
  const bar = page.getByRole('toolbar', { name: 'Canvas tools' });
  await expect(bar).toBeVisible();
  await expect(async () => {
    const { area, controls, clipped } = await bar.evaluate((el) => {
      const rect = (e: Element) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      return {
        area: rect(document.querySelector('.canvas-body')!),
        controls: [...el.querySelectorAll('button, .canvas-bar-count')].map((c) => ({ name: c.getAttribute('aria-label') ?? c.textContent ?? '', box: rect(c) })),
        clipped: [...el.querySelectorAll<HTMLElement>('.canvas-bar-count, .canvas-bar-title, .canvas-bar-hint')].filter((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1).map((e) => e.textContent),
      };
    });
    const seen: typeof controls = [];
    for (const c of controls) {
      expect(inside(c.box, area), `${c.name} inside the canvas`).toBe(true);
      for (const o of seen) expect(apart(c.box, o.box), `${c.name} apart from ${o.name}`).toBe(true);
      seen.push(c);
    }
    expect(clipped).toEqual([]);
  }).toPass({ timeout: 5_000 });
}

async function addFolder(page: Page, panel: Locator, folder: string): Promise<void> {
  await panel.getByRole('list', { name: 'Folders' }).getByRole('button', { name: folder }).click();
  const tiles = panel.getByRole('listbox', { name: 'Images' }).getByRole('option');
  await expect(tiles.first()).toBeVisible();
  await tiles.first().focus();
  await page.keyboard.press('Control+a');
  await expect(panel.getByText(`${await tiles.count()} selected`)).toBeVisible();
  // a pointer's click, not a key: the button must be reachable at this size
  await panel.getByRole('button', { name: 'Add to Canvas', exact: true }).click();
  await panel.getByRole('button', { name: 'Folders', exact: true }).click();
}

test('a first board at both sizes with the sidebars open; the graph and a picked node', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 20, folders: 4, canvases: 1, name: 'First' });
  const file = join(seeded.rootPath, 'Board 1.lumora-canvas');
  await writeFile(file, JSON.stringify(EMPTY));
  await page.setViewportSize({ width: 800, height: 600 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  const [canvas] = await ipc<Array<{ id: string }>>(backend, 'db_get_many_canvas', {});
  await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvas!.id}`);
  await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 30_000 });
  await expect(page.getByRole('button', { name: 'Toggle left sidebar' })).toHaveAttribute('aria-pressed', 'true');
  // at 800 wide the right sidebar gives way to the page: its wish stays, it shows again in a wider window
  await expect(page.getByRole('button', { name: 'Toggle right sidebar' })).toHaveAttribute('aria-pressed', 'false');
  const surface = page.getByRole('application', { name: 'Canvas Board 1' });
  const bar = page.getByRole('toolbar', { name: 'Canvas tools' });

  // the page does not scroll: the floating toolbar, hidden while the pointer is away, stays inside it
  await page.mouse.move(2, 300);
  await expect(page.locator('.canvas-ftoolbar')).not.toHaveClass(/is-shown/);
  expect(await page.locator('.base-page').evaluate((el) => [el.scrollHeight - el.clientHeight, el.scrollWidth - el.clientWidth])).toEqual([0, 0]);
  // the empty board's hint: whole lines where there is room, none in the strip the picker leaves
  const hint = page.locator('.canvas-empty');
  await expect(hint).toBeVisible();
  expect((await hint.boundingBox())!.height).toBeLessThan(3.5 * 17);
  // four folders, one batch after another, at 800 × 600
  await surface.hover();
  await bar.getByRole('button', { name: 'Add to canvas' }).click();
  const panel = page.getByTestId('canvas-assets');
  await expect(panel).toBeVisible();
  if (await hint.isVisible()) expect((await hint.boundingBox())!.height, 'the hint beside the picker').toBeLessThan(2.5 * 17);
  for (const folder of ['Folder 01', 'Folder 02', 'Folder 03', 'Folder 04']) await addFolder(page, panel, folder);
  await expect.poll(async () => (JSON.parse(await readFile(file, 'utf8')) as { elements: unknown[] }).elements.length, { timeout: 15_000 }).toBe(16);
  await panel.getByRole('button', { name: 'Close' }).click();
  await expect(panel).toHaveCount(0);
  await surface.focus();
  await page.keyboard.press('Control+a');
  await expect(surface).toHaveAttribute('data-selected', '16');
  await expect(page.getByTestId('canvas-selection-editor')).toBeVisible();
  await toolbarWhole(page);
  await canvasShots(page, info, 'board');
  // the Outline and the selection editor do not both fit here: the one opened last shows, whole
  await bar.getByRole('button', { name: 'Outline' }).click();
  const outline = page.getByTestId('canvas-outline');
  await expect(outline).toBeVisible();
  await expect(page.getByTestId('canvas-selection-editor')).toHaveCount(0);
  await toolbarWhole(page);
  await canvasShots(page, info, 'outline');
  await outline.getByRole('treeitem').first().click();
  await expect(surface).toHaveAttribute('data-selected', '1');
  await expect(page.getByTestId('canvas-selection-editor')).toHaveCount(0);
  await bar.getByRole('button', { name: 'Selection editor' }).click();
  await expect(page.getByTestId('canvas-selection-editor')).toBeVisible();
  await expect(outline).toHaveCount(0);

  // a large text, placed and typed, its editor open beside the toolbar; its write held, so the
  // header shows "Unsaved changes" until the text step is done
  let release = (): void => undefined;
  const held = new Promise<void>((r) => { release = r; });
  await page.route('**/plugin/fs/write_text_file', async (route) => { await held; await route.fallback(); });
  await page.keyboard.press('Control+d');
  await surface.hover({ position: { x: 8, y: 8 } });
  await bar.getByRole('button', { name: 'Text', exact: true }).click();
  const s = (await surface.boundingBox())!;
  await page.mouse.click(s.x + s.width / 2, s.y + s.height / 3);
  const editor = page.getByRole('dialog', { name: 'Edit text' });
  await expect(editor.getByRole('textbox', { name: 'Text', exact: true })).toBeFocused();
  await page.keyboard.type('Palette: warm greens');
  const size = editor.getByRole('spinbutton', { name: 'SIZE' });
  await size.fill('96');
  await size.press('Enter');
  await expect(surface).toHaveAttribute('data-selected', '1');
  await toolbarWhole(page);
  const e = (await editor.boundingBox())!;
  expect(inside(e, { x: 0, y: 0, width: 800, height: 600 })).toBe(true);
  for (const c of await bar.locator('button').all()) expect(apart((await c.boundingBox())!, e), `${await c.getAttribute('aria-label')} clear of the text editor`).toBe(true);
  const status = page.getByTestId('canvas-editor').getByRole('status').filter({ hasText: 'Unsaved changes' });
  await expect(status).toBeVisible();
  expect(await status.evaluate((el) => el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1), 'the status whole beside "Save as image"').toBe(true);
  await canvasShots(page, info, 'text');
  await page.keyboard.press('Escape');
  await expect(editor).toHaveCount(0);
  release();
  await page.unroute('**/plugin/fs/write_text_file');

  // an image turned by the selection editor's R field; a turned image is not cropped, an upright one
  // is: with the application's sidebars closed, each clicked where the canvas shows it
  // the left one closed, the right one has its room back and shows: it is closed too
  await page.getByRole('button', { name: 'Toggle left sidebar' }).click();
  await expect(page.getByRole('button', { name: 'Toggle right sidebar' })).toHaveAttribute('aria-pressed', 'true');
  await page.getByRole('button', { name: 'Toggle right sidebar' }).click();
  type Doc = { viewport: { x: number; y: number; zoom: number }; elements: Array<{ id: string; type: string; x: number; y: number; width: number; height: number; rotation: number }> };
  const shownImage = async (not: string[]): Promise<{ id: string; x: number; y: number }> => {
    // the view is kept lazily; a window blur saves it at once
    await page.waitForTimeout(700);
    await page.evaluate(() => dispatchEvent(new Event('blur')));
    await expect(page.getByText('Saved', { exact: true })).toBeVisible({ timeout: 15_000 });
    const d = JSON.parse(await readFile(file, 'utf8')) as Doc;
    const b = (await surface.boundingBox())!;
    const side = await page.getByTestId('canvas-selection-editor').boundingBox();
    const text = d.elements.find((x) => x.type === 'text')!;
    const screen = (x: number, y: number) => ({ x: b.x + b.width / 2 + (x - d.viewport.x) * d.viewport.zoom, y: b.y + b.height / 2 - (y - d.viewport.y) * d.viewport.zoom });
    // a point of the image clear of the text over the middle, in the part of the canvas the editor leaves
    const onText = (x: number, y: number) => Math.abs(x - text.x) < text.width / 2 + 10 && Math.abs(y - text.y) < text.height / 2 + 10;
    for (const el of d.elements.filter((x) => x.type === 'image' && !not.includes(x.id))) {
      for (const [fx, fy] of [[0, 0], [-0.35, 0.35], [0.35, 0.35], [-0.35, -0.35], [0.35, -0.35]] as const) {
        const [wx, wy] = [el.x + fx * el.width, el.y + fy * el.height];
        const at = screen(wx, wy);
        if (!onText(wx, wy) && at.x > b.x + 20 && at.x < (side ? side.x : b.x + b.width) - 20 && at.y > b.y + 20 && at.y < b.y + b.height - 140) return { id: el.id, ...at };
      }
    }
    throw new Error('no image in view');
  };
  const turned = await shownImage([]);
  await page.mouse.click(turned.x, turned.y);
  await expect(surface).toHaveAttribute('data-selected', '1');
  const selEditor = page.getByTestId('canvas-selection-editor');
  const turn = selEditor.getByRole('spinbutton', { name: 'R', exact: true });
  await turn.fill('30');
  await turn.press('Enter');
  await expect.poll(async () => (JSON.parse(await readFile(file, 'utf8')) as Doc).elements.find((x) => x.id === turned.id)?.rotation, { timeout: 15_000 }).toBeCloseTo(Math.PI / 6, 3);
  await toolbarWhole(page);
  await canvasShots(page, info, 'rotate');
  await surface.focus();
  await page.keyboard.press('c');
  await expect(page.getByRole('region', { name: /^Notifications/ }).getByText('Reset rotation to crop')).toBeVisible();
  const upright = await shownImage([turned.id]);
  await page.mouse.click(upright.x, upright.y);
  await expect(surface).toHaveAttribute('data-selected', '1');
  await page.keyboard.press('c');
  await expect(page.getByTestId('canvas-crop')).toBeVisible();
  await expect(bar.getByText('Cropping')).toBeVisible();
  await toolbarWhole(page);
  await canvasShots(page, info, 'crop');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('canvas-crop')).toHaveCount(0);
  await page.getByRole('button', { name: 'Toggle left sidebar' }).click();

  // the graph, a node picked: its details beside it
  await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Graph', exact: true }).click();
  await expect(page.getByTestId('graph-page')).toBeVisible();
  await expect(page.getByTestId('graph-canvas')).toHaveAttribute('data-settled', 'true', { timeout: 60_000 });
  await expect.poll(async () => page.evaluate(() => window.lumoraGraphProbe?.steady() ?? false), { timeout: 60_000 }).toBe(true);
  await graphShots(page, info, 'whole');
  const node = await page.evaluate(() => {
    const p = window.lumoraGraphProbe!;
    const canvasBox = document.querySelector('[data-testid="graph-canvas"]')!.getBoundingClientRect();
    for (const id of p.visibleIds()) {
      const at = p.screenOf(id);
      if (!at || at.x < canvasBox.left + 40 || at.x > canvasBox.right - 40 || at.y < canvasBox.top + 40 || at.y > canvasBox.bottom - 80) continue;
      if (document.elementFromPoint(at.x, at.y)?.tagName === 'CANVAS' && p.nodeAt(at.x, at.y) === id) return { id, ...at };
    }
    return null;
  });
  expect(node).not.toBeNull();
  await page.mouse.click(node!.x, node!.y);
  await expect(page.locator('.graph-selected-name')).toBeVisible();
  // the bar wraps in this narrow graph: no divider stands at the start or end of a row
  await expect(page.getByRole('button', { name: 'Open', exact: true })).toBeVisible();
  const loose = await page.locator('.graph-control-row').evaluate((row) => [...row.querySelectorAll('.graph-bar-divider')].filter((d) => {
    const r = d.getBoundingClientRect();
    if (r.width === 0) return false;
    const mid = (e: Element | null) => { if (!e) return NaN; const b = e.getBoundingClientRect(); return b.top + b.height / 2; };
    const y = r.top + r.height / 2;
    return !(Math.abs(mid(d.previousElementSibling) - y) < 4 && Math.abs(mid(d.nextElementSibling) - y) < 4);
  }).length);
  expect(loose).toBe(0);
  await graphShots(page, info, 'pick');
});
