// Run in the real window by scripts/intake-window-shots before the page's own
// scripts: walks the intake screens (link basket, drop overlay, staging and
// its import card, the list of pop-out windows, then the pop-out itself with
// its controls) and reports "intake ready <screen>" once each is up, so the
// driver can take its picture; "intake want paste" asks it for Ctrl+V of file
// paths, "intake want paste-image" of a picture, "intake want drop-<what> <n>"
// for a drag from another program, and "intake want popout" to bring the
// pop-out forward at the picture's size with the pointer over it.
// What it shares with the other walks (windowWalk) is scripts/window-walk.js, joined before it by
// walk_script() in scripts/desktop-smoke.py.
(() => {
  if (window.top !== window) return;
  const { say, sleep, $, until, readyAt, named, openWorkspace, theFrame } = windowWalk('intake', {
    failed: () => `(toasts: ${[...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join(' | ')}; dialogs: ${document.querySelectorAll('[role="dialog"]').length})`,
  });
  const byText = (sel, text) => named(document, sel, text);
  const rightClick = (el) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2, button: 2 }));
  };
  const HOLD = 6000;
  async function run() {
    await openWorkspace();
    await theFrame();
    await sleep(1500);
    const row = (name) => byText('[data-testid="navigator"] button', name);
    await until('the folder rows', () => row('Library') && row('Inbox') && row('Archive'));
    rightClick(row('Library'));
    (await until('the item menu', () => byText('[data-testid="context-menu"] [role="menuitem"]', 'Link this to...'))).click();
    await sleep(300);
    rightClick(row('Inbox'));
    await sleep(300);
    rightClick(row('Archive'));
    await until('the basket', () => byText('[data-testid="link-basket"] strong', '3 to link'));
    await sleep(800);
    await readyAt('basket', $('[data-testid="link-basket"]'));
    await sleep(HOLD);
    byText('[data-testid="link-basket"] button', 'Cancel (Esc)').click();

    const drag = () => {
      const data = new DataTransfer();
      data.setData('text/uri-list', 'https://example.org/a.png');
      window.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true, clientX: 300, clientY: 300 }));
    };
    // The overlay goes 200 ms after the last dragover; a loaded machine can stretch a timer past that.
    const timer = setInterval(drag, 20);
    await until('the drop overlay', () => $('[data-testid="drop-overlay"]'));
    await sleep(500);
    await readyAt('drop-overlay', $('[data-testid="drop-overlay"] .intake-drop-overlay__box'));
    await sleep(HOLD);
    clearInterval(timer);
    await until('the drop overlay to go', () => !$('[data-testid="drop-overlay"]'));

    await say('intake want paste');
    await until('the staging screen', () => document.querySelectorAll('[data-testid="staged-tile"]').length >= 3, 30000);
    await until('the previews', () => [...document.querySelectorAll('[data-testid="staged-tile"] img')].every((i) => i.complete && i.naturalWidth > 0), 30000);
    await sleep(1500);
    await readyAt('staging', $('[data-testid="import-button"]'));
    await sleep(HOLD);
    (await until('a tile', () => $('[data-testid="staged-tile"] button[aria-label^="Select"]'))).click();
    await until('the selection', () => /^Add 1 selected/.test($('[data-testid="import-button"]')?.textContent ?? ''));
    await sleep(800);
    await readyAt('import-card', $('[data-testid="import-button"]'));
    await sleep(HOLD);

    $('.overlay-close[aria-label="Close overlay"]').click();
    await until('the staging screen to go', () => !$('[data-testid="import-dialog"]'));

    // Awkward names dropped from another program on a folder opened from the sidebar: staged
    // whole, with that folder as the destination; then a link dropped on the open staging
    // screen and a pasted picture join them.
    const openArchive = async () => {
      row('Archive').click();
      await until('the Archive folder', () => byText('[data-testid="folder-page"] button.grid-card__hit', 'kept.jpg'));
      await sleep(800);
    };
    // A real drag through XTest is now and then lost on a loaded machine: asked for again.
    const dropUntil = async (what, test) => {
      for (let attempt = 1; attempt <= 3; attempt++) {
        await say(`intake want ${what} ${attempt}`);
        for (const end = Date.now() + 25000; Date.now() < end; await sleep(100)) if (test()) return;
      }
      await until(`the ${what} to arrive`, test, 100);
    };
    const names = () => [...document.querySelectorAll('[data-testid="staged-tile"] .intake-tile__name')].map((e) => e.textContent);
    const previews = () => [...document.querySelectorAll('[data-testid="staged-tile"]')].every((t) => { const i = t.querySelector('img'); return i && i.complete && i.naturalWidth > 0; });
    await openArchive();
    await dropUntil('drop-names', () => names().length >= 4);
    await until('the dropped names staged', () => previews(), 60000);
    await say(`intake saw staged ${JSON.stringify(names())} destination ${JSON.stringify($('[data-testid="import-destination"]')?.textContent)}`);
    await sleep(1000);
    await readyAt('2-staging-names', $('[data-testid="import-button"]'));
    await sleep(HOLD);
    await dropUntil('drop-url', () => names().length >= 5);
    await until('the dropped link staged', () => previews(), 60000);
    await say(`intake saw staged ${JSON.stringify(names())}`);
    await sleep(1000);
    await readyAt('4-staging-url', $('[data-testid="import-button"]'));
    await sleep(HOLD);
    await say('intake want paste-image');
    await until('the pasted picture staged', () => names().length >= 6 && previews(), 60000);
    await say(`intake saw staged ${JSON.stringify(names())}`);
    await sleep(1000);
    await readyAt('4-staging-paste', $('[data-testid="import-button"]'));
    await sleep(HOLD);
    $('.overlay-close[aria-label="Close overlay"]').click();
    await until('the staging screen to go', () => !$('[data-testid="import-dialog"]'));

    // "Auto Import to Current Folder" on: the same drop lands in the folder at once.
    byText('[data-testid="top-navigator"] button', 'Settings').click();
    (await until('the Import section', () => $('[data-testid="settings-page"] .settings-nav-item[data-section="import"]'))).click();
    const auto = await until('the switch', () => $('[role="switch"][aria-label="Auto Import to Current Folder"]'));
    auto.click();
    await until('the switch on', () => auto.getAttribute('aria-checked') === 'true');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until('the settings page to go', () => !$('[data-testid="settings-page"]'));
    await openArchive();
    const dropped = ['weird #1 [x] é.png', 'a#b.png', 'x?.png', '100% done.png'];
    const tiles = () => dropped.map((n) => byText('[data-testid="folder-page"] button.grid-card__hit', n));
    await dropUntil('drop-names-auto', () => tiles().some(Boolean) || $('[data-testid="import-dialog"]'));
    await until('the dropped names in the folder', () => tiles().every(Boolean), 60000);
    await until('their thumbnails', () => tiles().every((t) => { const i = t.closest('[data-testid="grid-tile"]')?.querySelector('img'); return i && i.complete && i.naturalWidth > 0; }), 60000);
    const grid = [...document.querySelectorAll('[data-testid="folder-page"] button.grid-card__hit')].map((e) => (e.getAttribute('aria-label') || e.textContent || '').trim());
    await say(`intake saw grid ${JSON.stringify(grid)} staging ${document.querySelectorAll('[data-testid="import-dialog"]').length}`);
    await sleep(1500);
    await readyAt('2-folder-auto', $('[data-testid="folder-page"]'));
    await sleep(HOLD);

    // An image in its own window: the main window lists it in its pop-out panel.
    $('[data-testid="nav-root-row"] > .tree-row-main').click();
    const swatch = await until('the swatch tile', () => byText('[data-testid="folder-page"] button.grid-card__hit', 'swatch.png'));
    rightClick(swatch);
    (await until('the "Open in new window" entry', () => byText('[role="menuitem"]', 'Open in new window'))).click();
    const pill = await until('the pop-out pill', () => $('[data-testid="popout-panel"] .popout-panel__pill'));
    await until('the pop-out listed', () => /1 open/.test(pill.textContent || ''));
    pill.click();
    await until('the pop-out list with its picture', () => {
      const pic = $('[data-testid="popout-row"] img.popout-panel__pic');
      return (pic && pic.complete && pic.naturalWidth > 0) || $('[data-testid="popout-row"] .popout-panel__pic--icon');
    });
    await sleep(1200);
    await readyAt('popout-panel', $('[data-testid="popout-panel"]'));
    await sleep(HOLD);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until('the pop-out list to fold', () => !$('[data-testid="popout-row"]'));
    // The pop-out's own side takes its picture and says when it is done.
    await say('intake want popout');
  }

  // In the pop-out: its controls show while the pointer is over the window,
  // which the driver brings forward at the picture's size.
  async function runPopout() {
    await until('the pop-out image', () => $('[data-testid="popout-app"] [data-testid="image-page"] img'));
    await until('the picture size', () => (innerWidth === 1280 && innerHeight === 800) || (innerWidth === 800 && innerHeight === 600), 120000);
    await until('the pop-out controls', () => $('[data-testid="popout-controls"].is-shown'), 60000);
    await sleep(1200);
    await readyAt('popout', $('[data-testid="popout-controls"]'));
    await sleep(HOLD);
    await say('intake done');
  }
  const popout = /^viewer-/.test(new URLSearchParams(location.search).get('label') || '');
  window.addEventListener('load', () => { (popout ? runPopout() : run()).catch(() => undefined); });
})();
