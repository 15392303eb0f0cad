// Run in the real window by scripts/intake-window-shots before the page's own
// scripts: walks the intake screens (link basket, drop overlay, staging and
// its import card) and reports "intake ready <screen>" once each is up, so
// the driver can take its picture; "intake want paste" asks it for Ctrl+V.
(() => {
  if (window.top !== window) return;
  const say = (line) => fetch('/test-report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ line }) }).catch(() => undefined);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (sel) => document.querySelector(sel);
  async function until(what, test, timeout = 60000) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) {
        const toasts = [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join(' | ');
        await say(`intake failed ${what} (toasts: ${toasts}; dialogs: ${document.querySelectorAll('[role="dialog"]').length})`);
        throw new Error(what);
      }
      await sleep(100);
    }
  }
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => (e.getAttribute('aria-label') || e.textContent || '').trim() === text);
  const rightClick = (el) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2, button: 2 }));
  };
  const HOLD = 6000;
  async function run() {
    (await until('the workspace card', () => $('[data-testid="wheel-card"][aria-selected="true"]'))).click();
    await until('the frame', () => $('[data-testid="app-shell"]') && $('[data-testid="nav-root-row"]') && !$('[data-testid="nav-first-load"]'));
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
    await say('intake ready basket');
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
    await say('intake ready drop-overlay');
    await sleep(HOLD);
    clearInterval(timer);
    await until('the drop overlay to go', () => !$('[data-testid="drop-overlay"]'));

    await say('intake want paste');
    await until('the staging screen', () => document.querySelectorAll('[data-testid="staged-tile"]').length >= 3, 30000);
    await until('the previews', () => [...document.querySelectorAll('[data-testid="staged-tile"] img')].every((i) => i.complete && i.naturalWidth > 0), 30000);
    await sleep(1500);
    await say('intake ready staging');
    await sleep(HOLD);
    (await until('a tile', () => $('[data-testid="staged-tile"] button[aria-label^="Select"]'))).click();
    await until('the selection', () => /^Add 1 selected/.test($('[data-testid="import-button"]')?.textContent ?? ''));
    await sleep(800);
    await say('intake ready import-card');
    await sleep(HOLD);
    await say('intake done');
  }
  window.addEventListener('load', () => { run().catch(() => undefined); });
})();
