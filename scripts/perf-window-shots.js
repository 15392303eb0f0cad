// Run in the real window by scripts/perf-window-shots.py before the page's own
// scripts: opens the 100,000-image folder, waits for its first screen, asks
// the driver for a real wheel fling, then drags the view through the whole
// grid as a scrollbar drag would (a jump every frame), lands at 60 % and
// waits for that screen; then opens the 1,000-image canvas and waits for its
// thumbnails. "perf ready <screen>" asks for a picture, "perf want wheel" for
// the fling, "perf figure ..." lines are timings read on the page's clock.
// What it shares with the other walks (windowWalk) is scripts/window-walk.js, joined before it by
// walk_script() in scripts/desktop-smoke.py.
(() => {
  if (window.top !== window) return;
  const { say, sleep, $, until, openWorkspace, theFrame } = windowWalk('perf', {
    timeout: 120000,
    poll: 50,
    failed: () => {
      const toasts = [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join(' | ');
      const root = $('[data-testid="nav-root-row"]');
      return `(at ${location.pathname}${location.search}; toasts: ${toasts}; root row: ${root ? root.outerHTML.slice(0, 300) : 'none'})`;
    },
  });
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const label = (el) => (el.getAttribute('aria-label') || el.textContent || '').trim();
  const card = (prefix) => [...document.querySelectorAll('[data-testid="folder-page"] button.grid-card__hit')].find((e) => label(e).startsWith(prefix));
  const TILES = '[data-testid="folder-page"] [data-testid="grid-tile"]';
  const inView = (el) => { const r = el.getBoundingClientRect(); return r.height > 0 && r.bottom > 0 && r.top < innerHeight; };
  // Every tile in the window is resolved and its picture shown (or the card gave up on it).
  function viewDone() {
    const tiles = [...document.querySelectorAll(TILES)].filter(inView);
    if (tiles.length === 0) return false;
    return tiles.every((t) => t.dataset.state === 'ready' && (!t.querySelector('img.grid-img') || t.querySelector('img.grid-img.is-loaded')));
  }
  // Frame gaps on the page clock, while `running` holds.
  function frames() {
    const gaps = [];
    let last = 0;
    let on = true;
    const tick = (t) => { if (last) gaps.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    return () => {
      on = false;
      const sorted = [...gaps].sort((a, b) => a - b);
      const q = (p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(0) : 'n/a');
      return `${gaps.length} frames, over 16.7 ms ${gaps.filter((g) => g > 16.7).length}, over 50 ms ${gaps.filter((g) => g > 50).length}, p50 ${q(0.5)} ms, p95 ${q(0.95)} ms, longest ${q(1)} ms`;
    };
  }
  const HOLD = 3000;
  // Frames flow again: the screen shows what the page holds. Under Xvfb the
  // window composites in software, and a busy second can pass without a frame.
  async function painted() {
    const end = performance.now() + 60000;
    let flowing = 0;
    let t = await frame();
    while (flowing < 8 && performance.now() < end) {
      const next = await frame();
      flowing = next - t < 50 ? flowing + 1 : 0;
      t = next;
    }
  }

  async function toRoot() {
    (await until('the root row', () => $('[data-testid="nav-root-row"] > .tree-row-main'))).click();
    await until('the root folder page', () => card('Library') && card('Board') && card('Canvas pictures'));
  }

  async function grid() {
    await toRoot();
    const t0 = performance.now();
    card('Library').click();
    await until('the first tiles', () => document.querySelector(TILES));
    const first = performance.now() - t0;
    await until('the first screen', viewDone);
    const resolved = performance.now() - t0;
    await say(`perf figure click → first tiles ${first.toFixed(0)} ms, → every tile in view shown ${resolved.toFixed(0)} ms`);
    // The grid shows the first 50,000 and a band saying so: the full layout is in once it is there.
    const count = Number($('[data-testid="folder-page"] .item-grid__box')?.dataset.count ?? 0);
    if (count >= 50000) await until('the cap band', () => $('[data-testid="grid-cap"]'));
    await painted();
    await say('perf ready grid-first');
    await sleep(HOLD);

    const scroller = await until('the scroll area', () => $('[data-testid="folder-page"] [data-overlayscrollbars-viewport]'));
    // A real wheel fling from the driver, which presses Shift once it has sent
    // the last notch; the fling is over once the view has been still for 1.5 s.
    let moved = performance.now();
    let sent = false;
    const onScroll = () => { moved = performance.now(); };
    const onKey = (e) => { if (e.key === 'Shift') sent = true; };
    scroller.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('keydown', onKey, true);
    const stopWheel = frames();
    await say('perf want wheel');
    await until('the wheel', () => sent && scroller.scrollTop > 0, 120000);
    await until('the wheel to stop', () => performance.now() - moved > 1500, 120000);
    scroller.removeEventListener('scroll', onScroll);
    window.removeEventListener('keydown', onKey, true);
    await say(`perf figure real wheel fling to ${scroller.scrollTop.toFixed(0)} px: ${stopWheel()}`);

    // A scrollbar drag to the bottom and back, 4 s each way: a jump every frame.
    const height = scroller.scrollHeight - scroller.clientHeight;
    const stopDrag = frames();
    for (const [from, to] of [[0, 1], [1, 0]]) {
      const start = await frame();
      for (let t = start; t - start < 4000; t = await frame()) {
        const f = from + (to - from) * ((t - start) / 4000);
        scroller.scrollTop = f * height;
      }
    }
    await say(`perf figure scrollbar drag over ${height.toFixed(0)} px and back (4 s each way): ${stopDrag()}`);
    await until('the top again', viewDone);
    await sleep(500);
    // One long jump: the picture of the first frame after it (the driver
    // keeps the screen from before it to tell them apart).
    await painted();
    await say('perf before grid-jump');
    await sleep(1000);
    scroller.scrollTop = 0.6 * height;
    const jumped = performance.now();
    await frame();
    await frame();
    await say('perf ready grid-jump');
    await until('the screen after the jump', viewDone);
    await say(`perf figure jump of ${(0.6 * height).toFixed(0)} px → every tile in view shown ${(performance.now() - jumped).toFixed(0)} ms`);
    await sleep(HOLD);
    await painted();
    await say('perf ready grid-scrolled');
    await sleep(HOLD);
  }

  async function canvas() {
    await toRoot();
    performance.setResourceTimingBufferSize(100000);
    const thumbs = () => performance.getEntriesByType('resource').filter((e) => /\/thumbs?[/?]/.test(new URL(e.name).pathname + '?')).length;
    const before = thumbs();
    const t0 = performance.now();
    [...document.querySelectorAll('[data-testid="folder-page"] button.grid-card__hit')].find((e) => /^Board(\.lumora-canvas)?$/.test(label(e))).click();
    await until('the canvas editor', () => $('[data-testid="canvas-editor"] .canvas-surface') && !$('[data-testid="canvas-editor"] .canvas-overlay'));
    const ready = performance.now() - t0;
    // The thumbnails are in once no picture response has come for 1.5 s.
    let count = thumbs();
    let since = performance.now();
    await until('the canvas thumbnails', () => {
      const n = thumbs();
      if (n !== count) { count = n; since = performance.now(); }
      return n > before && performance.now() - since > 1500;
    });
    const last = performance.getEntriesByType('resource').filter((e) => /\/thumbs?[/?]/.test(new URL(e.name).pathname + '?')).reduce((m, e) => Math.max(m, e.responseEnd), 0);
    await say(`perf figure canvas click → ready ${ready.toFixed(0)} ms, → last thumbnail ${(last - t0).toFixed(0)} ms (${count - before} picture responses)`);
    await painted();
    await say('perf ready canvas-ready');
    await sleep(HOLD);
  }

  async function run() {
    await openWorkspace();
    await theFrame(300000);
    await sleep(1500);
    await grid();
    await canvas();
    await say('perf done');
  }
  window.addEventListener('load', () => { run().catch(() => undefined); });
})();
