// Run in the real window by scripts/curation-window-shots.py before the page's
// own scripts: says where the controls the driver clicks are, as
// "curation at <key> x y w h" whenever one shows or moves and then holds still, and "curation saved
// <text>" when a toast says a bulk save landed. The driver's input is real.
(() => {
  if (window.top !== window) return;
  const say = (line) => fetch('/test-report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ line }) }).catch(() => undefined);
  const find = {
    library: () => [...document.querySelectorAll('.tree-row')].find((e) => (e.textContent || '').trim().startsWith('Library')),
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
      const where = [r.x, r.y, r.width, r.height].map((v) => Math.round(v)).join(' ');
      // told once it has held still for three looks, and again on another page, where it may stand
      // at the same place
      const place = where + location.pathname;
      held[key] = held[key]?.place === place ? { place, looks: held[key].looks + 1 } : { place, looks: 1 };
      if (held[key].looks === 3 && last[key] !== place) { last[key] = place; void say(`curation at ${key} ${where}`); }
    }
    const toast = [...document.querySelectorAll('[role="status"], [data-sonner-toast], .toast')].map((e) => e.textContent || '').find((t) => /Updated \d/.test(t));
    if (toast && toast !== saved) { saved = toast; void say(`curation saved ${toast.trim().slice(0, 60)}`); }
  }, 200);
})();
