// Run in the real window by scripts/layout-window-shots.py before the page's
// own scripts: walks a small window's screens (a folder under the collapsed
// getting-started pill, a dialog, the New canvas form, the canvas's Add to
// canvas picker on its Folders tab, the canvas with Outline and a selection,
// its zoom popover, the graph), reporting "layout ready <screen> ..." once
// each is up so the driver takes its picture.
// What it shares with the other walks (windowWalk) is scripts/window-walk.js, joined before it by
// walk_script() in scripts/desktop-smoke.py.
(() => {
  if (window.top !== window) return;
  // a failed wait tells the canvas toolbar's buttons and which are pressed
  const toolState = () => {
    const bar = toolbar();
    return `at ${location.pathname} ${bar ? [...bar.querySelectorAll('button')].map((b) => `${b.getAttribute('aria-label')}:${b.getAttribute('aria-pressed')}`).join('|').replace(/\s+/g, '_') : ''}`;
  };
  const { say, sleep, $, until, ready, named, click, keydown: key, nav, treeRow, theFrame } = windowWalk('layout', { failed: toolState });
  const go = (to) => { history.pushState(null, '', to); dispatchEvent(new PopStateEvent('popstate')); };
  const toolbar = () => $('[role="toolbar"][aria-label="Canvas tools"]');
  const tool = (name) => until(`the ${name} tool`, () => toolbar() && [...toolbar().querySelectorAll('button')]
    .find((b) => (b.getAttribute('aria-label') || b.getAttribute('title') || b.textContent || '').trim().startsWith(name)));

  async function run() {
    await theFrame(90000);
    // A folder page with the tree open, the pill collapsed under it.
    click(await until('the Library row', () => treeRow('Library')));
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
    click(await until('the canvas row', () => treeRow('Moodboard')));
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
