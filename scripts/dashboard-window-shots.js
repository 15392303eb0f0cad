// Run in the real window by scripts/dashboard-window-shots before the page's
// own scripts: opens the seeded workspace on its dashboard, waits for the
// counts and recent files, then opens each dialog in turn, reporting
// "dashboard ready <screen>" once each is up so the driver takes its picture.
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
        await say(`dashboard failed ${what} (dialogs: ${document.querySelectorAll('[role="dialog"]').length})`);
        throw new Error(what);
      }
      await sleep(100);
    }
  }
  const HOLD = 4000;
  // "dashboard ready <screen> x y w h r g b": where the screen's key element is and the colour it is painted in.
  const ready = (screen, el) => {
    let bg = null;
    for (let e = el; e && !bg; e = e.parentElement) {
      const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)/.exec(getComputedStyle(e).backgroundColor);
      if (m && (m[4] === undefined || Number(m[4]) >= 0.9)) bg = [m[1], m[2], m[3]];
    }
    const r = el.getBoundingClientRect();
    const where = [r.x, r.y, r.width, r.height].map((v) => Math.round(v));
    return say(`dashboard ready ${screen}${bg ? ' ' + [...where, ...bg].join(' ') : ''}`);
  };
  const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  // The hero's buttons by label: with text at full width, icons with an accessible name when compact.
  const heroButton = (label) => [...document.querySelectorAll('[data-testid="dashboard-hero"] button')]
    .find((b) => (b.getAttribute('aria-label') || b.textContent || '').trim() === label);
  async function dialog(screen, label, testId) {
    (await until(`the ${label} button`, () => heroButton(label))).click();
    const card = await until(`the ${screen} dialog`, () => $(`[data-testid="${testId}"]`)?.closest('.overlay-card'));
    await sleep(800);
    await ready(screen, card);
    await sleep(HOLD);
    escape();
    await until(`the ${screen} dialog to close`, () => !$(`[data-testid="${testId}"]`));
    await sleep(300);
  }
  async function run() {
    (await until('the workspace card', () => $('[data-testid="wheel-card"][aria-selected="true"]'))).click();
    await until('the frame', () => $('[data-testid="app-shell"]') && $('[data-testid="nav-root-row"]') && !$('[data-testid="nav-first-load"]'));
    history.pushState(null, '', '/');
    dispatchEvent(new PopStateEvent('popstate'));
    await until('the counts', () => {
      const tiles = [...document.querySelectorAll('[data-testid="dashboard-tile"]')];
      return tiles.length === 4 && tiles.every((t) => /^\d/.test(t.textContent || ''));
    });
    await until('the recent files', () => document.querySelector('[data-testid="dashboard-recent"] [data-testid="grid-tile"][data-state="ready"]'));
    await sleep(1500);
    await ready('full', $('.dashboard-search'));
    await sleep(HOLD);
    await dialog('whats-new', "What's new", 'release-notes-dialog');
    await dialog('extension', 'Extension', 'extension-dialog');
    await dialog('help', 'Help', 'help-dialog');
    await dialog('customize', 'Customize', 'customize-dialog');
    await say('dashboard done');
  }
  window.addEventListener('load', () => { run().catch(() => undefined); });
})();
