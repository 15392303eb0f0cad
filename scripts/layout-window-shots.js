// Run in the real window by scripts/layout-window-shots.py before the page's
// own scripts: walks a small window's screens (a folder under the collapsed
// getting-started pill, a dialog, the New canvas form, the canvas's Add to
// canvas picker on its Folders tab, the canvas with Outline and a selection,
// its zoom popover, the graph), reporting "layout ready <screen> ..." once
// each is up so the driver takes its picture.
(() => {
  if (window.top !== window) return;
  const say = (line) => fetch('/test-report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ line }) }).catch(() => undefined);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (sel, root = document) => root.querySelector(sel);
  async function until(what, test, timeout = 60000) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) {
        const bar = toolbar();
        await say(`layout failed ${what} at ${location.pathname} ${bar ? [...bar.querySelectorAll('button')].map((b) => `${b.getAttribute('aria-label')}:${b.getAttribute('aria-pressed')}`).join('|').replace(/\s+/g, '_') : ''}`);
        throw new Error(what);
      }
      await sleep(100);
    }
  }
  // the screen trails the page by seconds on a loaded machine (2026-12-31)
  const HOLD = 8000;
  // "layout ready <screen>" once the screen is up; the driver takes the still screen, and the page
  // holds the screen a while (it trails the page).
  const ready = async (screen) => {
    await sleep(1500);
    await say(`layout ready ${screen}`);
    await sleep(HOLD);
  };
  const named = (root, sel, name) => [...root.querySelectorAll(sel)]
    .find((b) => (b.getAttribute('aria-label') || b.textContent || '').trim() === name);
  // A click where the control is, for what opens at the pointer, on what is drawn there (a row's
  // own button).
  const click = (box) => {
    const r = box.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2, button: 0 };
    const top = document.elementFromPoint(at.clientX, at.clientY);
    const el = top && box.contains(top) ? top : box;
    el.dispatchEvent(new PointerEvent('pointerdown', at));
    el.dispatchEvent(new MouseEvent('mousedown', at));
    el.dispatchEvent(new PointerEvent('pointerup', at));
    el.dispatchEvent(new MouseEvent('mouseup', at));
    el.dispatchEvent(new MouseEvent('click', at));
  };
  const key = (k, ctrl = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: ctrl, bubbles: true, cancelable: true }));
  const go = (to) => { history.pushState(null, '', to); dispatchEvent(new PopStateEvent('popstate')); };
  const nav = () => $('nav[aria-label="Library"]') || document;
  const toolbar = () => $('[role="toolbar"][aria-label="Canvas tools"]');
  const tool = (name) => until(`the ${name} tool`, () => toolbar() && [...toolbar().querySelectorAll('button')]
    .find((b) => (b.getAttribute('aria-label') || b.getAttribute('title') || b.textContent || '').trim().startsWith(name)));

  async function run() {
    await until('the frame', () => $('[data-testid="app-shell"]') && $('[data-testid="nav-root-row"]') && !$('[data-testid="nav-first-load"]'), 90000);
    // A folder page with the tree open, the pill collapsed under it.
    click(await until('the Library row', () => [...document.querySelectorAll('.tree-row')].find((e) => (e.textContent || '').trim().startsWith('Library'))));
    await until('the pill', () => $('[data-testid="checklist"][data-state="collapsed"]'));
    await until('the tiles', () => $('[data-testid="grid-tile"][data-state="ready"]'));
    await ready('folder-pill');

    (await until('the Managers link', () => named(nav(), 'button', 'Managers'))).click();
    await until('the dialog', () => named(document, 'button', 'Close overlay'));
    await ready('dialog');
    named(document, 'button', 'Close overlay').click();
    await until('the dialog to close', () => !named(document, 'button', 'Close overlay'));

    click(await until('the Create link', () => named(nav(), 'button', 'Create')));
    (await until('the New canvas item', () => named(document, '[role="menuitem"]', 'New canvas'))).click();
    const form = await until('the New canvas form', () => $('[data-testid="create-canvas-form"]'));
    await ready('new-canvas');
    key('Escape');
    await until('the form to close', () => !$('[data-testid="create-canvas-form"]'));

    // The seeded canvas.
    click(await until('the canvas row', () => [...document.querySelectorAll('.tree-row')].find((e) => (e.textContent || '').trim().startsWith('Moodboard'))));
    await until('the canvas', () => toolbar() && !/Loading canvas/.test(document.body.textContent || ''));
    await sleep(1500);
    click(await tool('Add to canvas'));
    const assets = await until('the picker', () => $('[data-testid="canvas-assets"]'));
    (await until('the Folders tab', () => named(assets, '[role="group"][aria-label="Search mode"] button', 'Folders'))).click();
    await until('the Folders tab pressed', () => named(assets, '[role="group"][aria-label="Search mode"] button', 'Folders')?.getAttribute('aria-pressed') === 'true');
    await ready('add-to-canvas-folders');
    named(assets, 'button', 'Close').click();
    await until('the picker to close', () => !$('[data-testid="canvas-assets"]'));

    key('a', true);
    // the bar grows its selection tools, and redraws the rest
    await tool('Deselect all');
    await sleep(500);
    (await tool('Outline')).click();
    const outline = await until('the Outline', () => $('[data-testid="canvas-outline"]'));
    // the selection editor beside it only where the canvas keeps its room between them
    await sleep(1000);
    await ready('canvas-outline-selection');

    (await tool('Zoom')).click();
    const zoom = await until('the zoom popover', () => $('[role="dialog"][aria-label="Zoom"]'));
    await ready('zoom-popover');
    key('Escape');
    await sleep(300);

    (await until('the Graph link', () => named(nav(), 'button', 'Graph'))).click();
    const graph = await until('the graph', () => $('[data-testid="graph-canvas"]'));
    await sleep(4000);
    await ready('graph');
    await say('layout done');
  }
  // not on load: under a loaded machine the window's load event came late or never (2026-12-31),
  // and the walk waits for the frame anyway
  document.addEventListener('DOMContentLoaded', () => { run().catch(() => undefined); });
})();
