// Run in the real window by scripts/dashboard-window-shots before the page's
// own scripts: opens the seeded workspace on its dashboard, waits for the
// counts and recent files, then opens each dialog in turn, reporting
// "dashboard ready <screen>" once each is up so the driver takes its picture.
// What it shares with the other walks (windowWalk) is scripts/window-walk.js, joined before it by
// walk_script() in scripts/desktop-smoke.py.
(() => {
  if (window.top !== window) return;
  const { say, sleep, $, until, readyAt, named, keydown, openWorkspace, theFrame } = windowWalk('dashboard', {
    failed: () => `(dialogs: ${document.querySelectorAll('[role="dialog"]').length})`,
  });
  const HOLD = 4000;
  const escape = () => keydown('Escape');
  // The hero's buttons by label: with text at full width, icons with an accessible name when compact.
  const heroButton = (label) => named(document, '[data-testid="dashboard-hero"] button', label);
  async function dialog(screen, label, testId) {
    (await until(`the ${label} button`, () => heroButton(label))).click();
    const card = await until(`the ${screen} dialog`, () => $(`[data-testid="${testId}"]`)?.closest('.overlay-card'));
    await sleep(800);
    await readyAt(screen, card);
    await sleep(HOLD);
    escape();
    await until(`the ${screen} dialog to close`, () => !$(`[data-testid="${testId}"]`));
    await sleep(300);
  }
  async function run() {
    await openWorkspace();
    await theFrame();
    history.pushState(null, '', '/');
    dispatchEvent(new PopStateEvent('popstate'));
    await until('the counts', () => {
      const tiles = [...document.querySelectorAll('[data-testid="dashboard-tile"]')];
      return tiles.length === 4 && tiles.every((t) => /^\d/.test(t.textContent || ''));
    });
    await until('the recent files', () => document.querySelector('[data-testid="dashboard-recent"] [data-testid="grid-tile"][data-state="ready"]'));
    await sleep(1500);
    await readyAt('full', $('.dashboard-search'));
    await sleep(HOLD);
    await dialog('whats-new', "What's new", 'release-notes-dialog');
    await dialog('extension', 'Extension', 'extension-dialog');
    await dialog('help', 'Help', 'help-dialog');
    await dialog('customize', 'Customize', 'customize-dialog');
    await say('dashboard done');
  }
  window.addEventListener('load', () => { run().catch(() => undefined); });
})();
