// Run in the real window by scripts/edits-window-shots.py before the page's own scripts: walks the
// quick preview's tag field, a smart folder's panel, a folder's View Settings and the folder
// chooser, reporting "edits ready <screen>" once each is up so the driver takes its picture,
// "edits need type x y w h <append|replace> <text> #n" and "edits need click x y w h #n", "edits need key <name> #n" where the
// input must be real, and "edits saw ..." for what the page shows.
// What it shares with the other walks (windowWalk) is scripts/window-walk.js, joined before it by
// walk_script() in scripts/desktop-smoke.py.
(() => {
  if (window.top !== window) return;
  const { say, sleep, $, until, where, text, ready, named, click, treeRow, theFrame } = windowWalk('edits', { failed: () => `at ${location.pathname}` });
  // The driver takes each line once: every ask carries a number of its own.
  let asked = 0;
  const need = (what) => { asked += 1; return say(`edits need ${what} #${asked}`); };
  const key = (name) => need(`key ${name}`);
  const preview = () => $('[data-testid="preview-overlay"]');
  const list = () => $('[data-testid="tag-dropdown"]') || $('.tag-dropdown');

  // At 800 wide the right sidebar gives way to the page: its toggle asks it back.
  async function theDetails() {
    const shown = () => $('[data-testid="item-details"] .item-details__title') && $('[data-testid="item-details"]');
    if (!await until('the details', shown, 8000, true)) {
      await need(`click ${where(await until('the right sidebar toggle', () => named(document, 'button', 'Toggle right sidebar')))}`);
    }
    return until('the details', shown);
  }
  const tagsField = (details) => until('the Tags field', () => details.querySelector('[role="combobox"][aria-label="Tags"]') || details.querySelector('input[placeholder="Add tags..."]'));
  const chips = () => [...document.querySelectorAll('[data-testid="item-details"] .tag-editor__chip')].map((c) => text(c)).join(',') || 'none';

  async function tagsAndEscape() {
    const details = await theDetails();
    const field = await tagsField(details);
    await sleep(1000);
    await need(`type ${where(field)} append sun`);
    await until('the suggestions', () => list());
    await say(`edits saw suggestions ${text(list())}`);
    await ready('suggestions');
    await key('Escape');
    await until('the suggestions to close', () => !list() || !preview());
    await sleep(800);
    await say(`edits saw after-one-escape list=${list() ? 'open' : 'closed'} preview=${preview() ? 'open' : 'closed'}`);
    await ready('escape-once');
    await key('Escape');
    await until('the preview to close', () => !preview());
    await ready('escape-twice');
  }

  // "sunset › sky" picked with a real click and Escape pressed at once, twice:
  // both tags are the image's, none the folder's.
  async function pickThenEscape(tileId) {
    // a tile is drawn anew when its image changes: found again before each click
    const hit = () => $(`[data-testid="grid-tile"][data-id="${tileId}"] .grid-card__hit`);
    await need(`click ${where(await until('the tile', hit))}`);
    await until('the preview', () => preview(), 20000);
    const details = await theDetails();
    const name = text(details.querySelector('.item-details__title'));
    const field = await tagsField(details);
    await sleep(1000);
    await need(`type ${where(field)} append sunset`);
    const option = await until('the hierarchy suggestion', () => [...document.querySelectorAll('[role="option"]')].find((o) => /sunset › sky/.test(o.textContent || '')));
    await sleep(500);
    await need(`click ${where(option)}`);
    await key('Escape');
    await key('Escape');
    await until('the preview to close', () => !preview());
    await sleep(2000);
    await say(`edits saw after-pick-and-escape folder=${text($('[data-testid="item-details"] .item-details__title'))} folder-tags=${chips()}`);
    await ready('pick-escape-folder');
    await need(`click ${where(await until('the tile', hit))}`);
    await until('the preview', () => preview(), 20000);
    await until('the image in the details', () => text($('[data-testid="item-details"] .item-details__title')) === name);
    await sleep(1500);
    await say(`edits saw image=${name} image-tags=${chips()}`);
    await ready('pick-escape-image');
    await key('Escape');
    await until('the preview to close', () => !preview());
  }

  async function run() {
    await theFrame(90000);
    await say(`edits saw engine ${navigator.language} toLocaleString=${(1456).toLocaleString()} Intl=${new Intl.NumberFormat().format(1456)}`);
    click(await until('the Library row', () => treeRow('Library')));
    // the Home dashboard has tiles too: wait for the folder's own before taking one
    await until('the folder page', () => $('[data-testid="folder-count"]'));
    const tile = await until('a tile', () => $('[data-testid="grid-tile"][data-kind="image"][data-state="ready"]'));
    await sleep(1500);
    await say(`edits saw folder-count ${text($('[data-testid="folder-count"]'))}`);
    const hit = tile.querySelector('.grid-card__hit') || tile;
    await need(`click ${where(hit)}`);
    const opened = (await until('the preview', () => preview(), 8000, true)) ? 'real' : '';
    if (!opened) hit.click();
    if (opened || await until('the preview', () => preview(), 8000, true)) {
      await say(`edits saw preview-opened-by ${opened || 'script'}`);
      await tagsAndEscape();
      await pickThenEscape(tile.dataset.id);
    } else {
      await say(`edits saw preview-not-opened at-tile=${document.elementFromPoint(...where(hit).split(' ').map(Number).slice(0, 2).map((v) => v + 20))?.tagName} dialogs=${document.querySelectorAll('[role="dialog"]').length}`);
      await ready('preview-not-opened');
    }

    // a smart folder's panel (at 800 wide the left sidebar is asked back first)
    const row = () => $('[data-testid="smart-folder-row"] button');
    if (!await until('the smart folder', row, 5000, true)) await need(`click ${where(await until('the left sidebar toggle', () => named(document, 'button', 'Toggle left sidebar')))}`);
    click(await until('the smart folder', row));
    const panel = await until('the panel', () => $('[data-testid="smart-folder-overview"] [data-row="Results"] dd'), 20000, true);
    if (panel) await until('its count', () => /\d/.test(panel.textContent || ''));
    await sleep(2000);
    await say(`edits saw results ${text($('[data-testid="smart-folder-overview"] [data-row="Results"] dd'))}`);
    await ready('smart-folder');

    // a folder's View Settings
    click(await until('the Library row', () => treeRow('Library')));
    await until('its tiles', () => $('[data-testid="grid-tile"][data-state="ready"]'));
    click(await until('Grid Settings', () => named(document, 'button', 'Grid Settings')));
    const menu = await until('View Settings', () => $('[data-testid="view-settings"]'));
    await say(`edits saw view-settings ${text(menu.querySelector('.folder-menu__section-head'))} ${text(menu.querySelector('.folder-menu__note'))}`);
    await ready('view-settings');
    await key('Escape');
    await sleep(1000);

    // the chooser: New workspace, Select, a path typed and entered
    click(await until('the workspace switcher', () => [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || '').startsWith('Switch workspace ('))));
    await until('the selector', () => /Welcome back/.test(document.body.textContent || ''));
    await sleep(1000);
    const news = [...document.querySelectorAll('button')].filter((b) => (b.textContent || '').trim() === 'New');
    click(news[news.length - 1]);
    await until('the New workspace form', () => [...document.querySelectorAll('label')].find((l) => /Workspace name/.test(l.textContent || '')));
    await sleep(1000);
    await need(`click ${where(await until('Select', () => named(document, 'button', 'Select')))}`);
    // The window asks the system's folder dialog; the page's own chooser is a tab's.
    const path = await until('the chooser', () => $('[data-testid="chooser"] input.chooser-input'), 8000, true);
    if (path) {
      await need(`type ${where(path)} replace ROOT`);
      await until('the typed folder listed', () => named(document, '[data-testid="chooser"] [role="option"]', 'Library'), 30000);
      await sleep(1000);
      await say(`edits saw chooser-path ${path.value}`);
      await ready('chooser-path');
    } else {
      await say('edits saw chooser native');
      await ready('chooser-native');
      await key('Escape');
    }
    await say('edits done');
  }
  document.addEventListener('DOMContentLoaded', () => { run().catch(() => undefined); });
})();
