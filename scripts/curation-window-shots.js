// Run in the real window by scripts/curation-window-shots.py before the page's
// own scripts: says where the controls the driver clicks are, as
// "curation at <key> x y w h" whenever one shows or moves and then holds still, and "curation saved
// <text>" when a toast says a bulk save landed. The driver's input is real.
// What it shares with the other walks (windowWalk) is scripts/window-walk.js, joined before it by
// walk_script() in scripts/desktop-smoke.py.
(() => {
  if (window.top !== window) return;
  const { say, where, treeRow } = windowWalk('curation');
  const find = {
    library: () => treeRow('Library'),
    tile: () => document.querySelector('[data-testid="grid-tile"][data-state="ready"]'),
    creator: () => document.querySelector('[data-testid="bulk-creator"]:not([disabled])'),
    save: () => document.querySelector('[data-testid="bulk-savebar"] button:not([disabled])'),
  };
  const last = {};
  const held = {};
  let saved = '';
  setInterval(() => {
    for (const [key, get] of Object.entries(find)) {
      const el = get();
      if (!el) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      // below the window's edge (the small size): scrolled into view, as the user would
      if (r.bottom > innerHeight) { el.scrollIntoView({ block: 'center' }); continue; }
      const box = where(el);
      // told once it has held still for three looks, and again on another page, where it may stand
      // at the same place
      const place = box + location.pathname;
      held[key] = held[key]?.place === place ? { place, looks: held[key].looks + 1 } : { place, looks: 1 };
      if (held[key].looks === 3 && last[key] !== place) { last[key] = place; void say(`curation at ${key} ${box}`); }
    }
    const toast = [...document.querySelectorAll('[role="status"], [data-sonner-toast], .toast')].map((e) => e.textContent || '').find((t) => /Updated \d/.test(t));
    if (toast && toast !== saved) { saved = toast; void say(`curation saved ${toast.trim().slice(0, 60)}`); }
  }, 200);
})();
