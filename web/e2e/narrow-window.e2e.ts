// A new user's small window, at 800 × 600 and 1280 × 800 with the sidebars as
// they start (open): the canvas with its Outline and selection editor and the
// graph keep a page to work in, the getting-started pill covers no folder row
// the tree shows, "Create" stays
// inside the New canvas form and the picker's active tab reads. LAYOUT_SHOTS=<dir>
// keeps the screenshots.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './backend';
import { ipc, rememberWorkspace, seedWorkspace, setPreferences } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });
test.use({ actionTimeout: 30_000 });
const shots = screenshots('ux-4', process.env.LAYOUT_SHOTS);
const hintShots = screenshots('ux-8', process.env.LAYOUT_SHOTS);
const EMPTY = { version: 7, viewport: { x: 0, y: 0, zoom: 1 }, layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }], elements: [], showGrid: true };

type Box = { x: number; y: number; width: number; height: number };
const apart = (a: Box, b: Box) => a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5 || a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5;
const inside = (b: Box, o: Box) => b.x >= o.x - 0.5 && b.y >= o.y - 0.5 && b.x + b.width <= o.x + o.width + 0.5 && b.y + b.height <= o.y + o.height + 0.5;

async function shownPill(page: Page, userId: string): Promise<void> {
  await page.addInitScript((id) => {
    localStorage.setItem('lumora-tutorial-storage', JSON.stringify({ state: { byUser: { [id]: { completed: [], dismissed: false, collapsed: true } } }, version: 0 }));
  }, userId);
}

/** The canvas's free width: the stage less the floating selection editor over it. */
const freeCanvas = (page: Page) => page.evaluate(() => {
  const stage = document.querySelector('.canvas-stage')!.getBoundingClientRect();
  const right = document.querySelector('.canvas-side-right')?.getBoundingClientRect();
  return Math.round(stage.width - (right ? Math.max(0, stage.right - right.left) : 0));
});

/** Relative luminance contrast of an element's text against its own or its nearest painted background. */
const contrast = (el: Locator) => el.evaluate((e) => {
  const rgb = (c: string) => (c.match(/[\d.]+/g) ?? []).map(Number);
  const lum = ([r, g, b]: number[]) => {
    const f = (v: number) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r!) + 0.7152 * f(g!) + 0.0722 * f(b!);
  };
  let bg: number[] | null = null;
  for (let n: Element | null = e; n && !bg; n = n.parentElement) {
    const c = rgb(getComputedStyle(n).backgroundColor);
    if (c.length >= 3 && (c.length < 4 || c[3]! > 0.5)) bg = c;
  }
  const a = lum(rgb(getComputedStyle(e).color)), b = lum(bg ?? [255, 255, 255]);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
});

test('800 × 600 and 1280 × 800: the page keeps its width, the pill covers nothing, the forms and tabs whole', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 24, folders: 24, canvases: 1, name: 'Small' });
  await writeFile(join(seeded.rootPath, 'Board 1.lumora-canvas'), JSON.stringify(EMPTY));
  await shownPill(page, seeded.userId);
  // The zoom hint below is the plain wheel's: zoom (an earlier test may have chosen panning).
  await setPreferences(backend, seeded.userId, { canvasScrollToZoom: true });
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  const pill = page.getByTestId('checklist');
  await expect(pill).toHaveAttribute('data-state', 'collapsed', { timeout: 20_000 });

  // The tree as it opens, not scrolled: no row the tree shows is under the pill.
  const rows = page.getByTestId('navigator').getByTestId('tree-row');
  for (const [w, h] of [[1280, 800], [800, 600]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await expect(rows.nth(12)).toBeVisible({ timeout: 20_000 });
    await expect.poll(async () => {
      const p = (await pill.boundingBox())!;
      const hidden: string[] = [];
      const view = (await page.getByTestId('navigator').locator('.nav-tree-wrap').boundingBox())!;
      for (const r of await rows.all()) {
        const b = await r.boundingBox();
        // the part of a row the tree's viewport shows
        if (!b) continue;
        const top = Math.max(b.y, view.y), bottom = Math.min(b.y + b.height, view.y + view.height);
        if (bottom > top && !apart({ x: b.x, y: top, width: b.width, height: bottom - top }, p)) hidden.push(await r.innerText());
      }
      return hidden;
    }, { message: `rows under the pill at ${w} × ${h}` }).toEqual([]);
  }
  await shots(page, info, 'folder-pill');

  // A dialog open (the overlay's close button keeps to the window's corner).
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Managers' }).click();
  const close = page.getByRole('button', { name: 'Close overlay' });
  await expect(close).toBeVisible();
  await shots(page, info, 'dialog');
  await close.click();
  await expect(close).toHaveCount(0);

  // The New canvas form: its buttons inside it.
  const openNewCanvas = async () => {
    if (await page.getByTestId('create-canvas-form').isVisible()) return;
    await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Create', exact: true }).click();
    await page.getByRole('menuitem', { name: 'New canvas' }).click();
    await expect(page.getByTestId('create-canvas-form')).toBeVisible();
  };
  for (const [w, h] of [[1280, 800], [800, 600]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await openNewCanvas();
    const form = (await page.locator('.context-menu').filter({ has: page.getByTestId('create-canvas-form') }).boundingBox())!;
    for (const name of ['Cancel', 'Create']) {
      expect(inside((await page.getByTestId('create-canvas-form').getByRole('button', { name, exact: true }).boundingBox())!, form), `${name} inside the popover at ${w} × ${h}`).toBe(true);
    }
  }
  await shots(page, info, 'new-canvas', openNewCanvas);
  await page.keyboard.press('Escape');

  // The canvas: the Outline open, then the selection editor too.
  const [canvas] = await ipc<Array<{ id: string }>>(backend, 'db_get_many_canvas', {});
  await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvas!.id}`);
  await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 30_000 });
  const surface = page.getByRole('application', { name: 'Canvas Board 1' });
  const bar = page.getByRole('toolbar', { name: 'Canvas tools' });
  await surface.hover();
  await bar.getByRole('button', { name: 'Add to canvas' }).click();
  const assets = page.getByTestId('canvas-assets');
  // The search mode's active tab reads on its fill, in both themes.
  const folders = assets.getByRole('group', { name: 'Search mode' }).getByRole('button', { name: 'Folders', exact: true });
  await folders.click();
  await expect(folders).toHaveAttribute('aria-pressed', 'true');
  for (const theme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: theme });
    await expect.poll(() => contrast(folders), { message: `the Folders tab in ${theme}` }).toBeGreaterThanOrEqual(4.5);
  }
  for (const [w, h] of [[1280, 800], [800, 600]] as const) {
    await page.setViewportSize({ width: w, height: h });
    // the picker opens at a width that leaves the canvas room
    await assets.getByRole('button', { name: 'Close' }).click();
    await surface.hover();
    await bar.getByRole('button', { name: 'Add to canvas' }).click();
    await expect.poll(() => freeCanvas(page), { message: `the canvas beside the picker at ${w} × ${h}` }).toBeGreaterThanOrEqual(240);
  }
  await shots(page, info, 'add-to-canvas-folders');
  await assets.getByRole('group', { name: 'Search mode' }).getByRole('button', { name: 'Images', exact: true }).click();
  await assets.getByRole('list', { name: 'Folders' }).getByRole('button', { name: 'Folder 01' }).click();
  const tiles = assets.getByRole('listbox', { name: 'Images' }).getByRole('option');
  await tiles.first().focus();
  await page.keyboard.press('Control+a');
  await assets.getByRole('button', { name: 'Add to Canvas', exact: true }).click();
  await page.emulateMedia({ colorScheme: 'light' });
  await shots(page, info, 'add-to-canvas');
  await assets.getByRole('button', { name: 'Close' }).click();
  await surface.focus();
  await page.keyboard.press('Control+a');
  await bar.getByRole('button', { name: 'Outline' }).click();
  await expect(page.getByTestId('canvas-outline')).toBeVisible();
  for (const [w, h] of [[1280, 800], [800, 600]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await expect.poll(() => freeCanvas(page), { message: `the canvas beside its panels at ${w} × ${h}` }).toBeGreaterThanOrEqual(240);
  }
  await shots(page, info, 'canvas-outline-selection');
  // The zoom popover's hint says what the plain wheel does here.
  const zoomOpen = async () => {
    if (await page.getByRole('dialog', { name: 'Zoom' }).isVisible()) return;
    await surface.hover();
    await bar.getByRole('button', { name: /^Zoom / }).click();
  };
  await zoomOpen();
  await expect(page.getByRole('dialog', { name: 'Zoom' })).toContainText('Scroll to zoom');
  await hintShots(page, info, 'zoom-popover', zoomOpen);
  await page.keyboard.press('Escape');

  // The graph keeps the page's width.
  await page.setViewportSize({ width: 800, height: 600 });
  await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Graph', exact: true }).click();
  await expect(page.getByTestId('graph-page')).toBeVisible();
  await expect.poll(async () => (await page.getByTestId('graph-canvas').boundingBox())?.width ?? 0).toBeGreaterThanOrEqual(480);
  // The right sidebar gave way, not the wish: its toggle brings it back and the left gives way.
  await page.getByRole('button', { name: 'Toggle right sidebar' }).click();
  await expect(page.getByTestId('right-sidebar')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Toggle left sidebar' })).toHaveAttribute('aria-pressed', 'false');
  await expect.poll(async () => (await page.getByTestId('graph-canvas').boundingBox())?.width ?? 0).toBeGreaterThanOrEqual(480);
  await page.getByRole('button', { name: 'Toggle left sidebar' }).click();
  await shots(page, info, 'graph');
});
