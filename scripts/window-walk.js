// What the real-window walks (scripts/*-window-shots.js) share. walk_script() in
// scripts/desktop-smoke.py puts this file and a walk into one page script, both inside one function,
// so the page's own scripts see none of it. A walk takes what it uses:
//   const { say, sleep, $, until } = windowWalk('edits', { failed: () => `at ${location.pathname}` });
// PREFIX starts the lines these functions say ("<prefix> failed ...", "<prefix> ready ..."); FAILED
// tells what a failed wait adds to its line, TIMEOUT and POLL how long and how often `until` looks.
const windowWalk = (prefix, { failed = () => '', timeout: waitAtMost = 60000, poll = 100 } = {}) => {
  const say = (line) => fetch('/test-report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ line }) }).catch(() => undefined);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (sel, root = document) => root.querySelector(sel);
  // TEST's first true answer; after TIMEOUT ms a "<prefix> failed <what> ..." line and a throw, or
  // null when QUIET. One line each: the report takes the page's text line by line.
  async function until(what, test, timeout = waitAtMost, quiet = false) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) {
        if (quiet) return null;
        const detail = failed();
        await say(`${prefix} failed ${what}${detail ? ` ${detail}` : ''}`.replace(/\n/g, ' '));
        throw new Error(what);
      }
      await sleep(poll);
    }
  }
  const where = (el) => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map((v) => Math.round(v)).join(' '); };
  const text = (el) => (el?.textContent || '').trim().replace(/\s+/g, '_');
  // the screen trails the page by seconds on a loaded machine (2026-12-31): "<prefix> ready <screen>"
  // a while after the screen is up, and the screen held a while after, for the driver's still picture
  const ready = async (screen) => {
    await sleep(1500);
    await say(`${prefix} ready ${screen}`);
    await sleep(8000);
  };
  // "<prefix> ready <screen> x y w h r g b": where EL is and the colour it is painted in, so the
  // driver's picture waits for the screen to show it.
  const readyAt = (screen, el) => {
    let bg = null;
    for (let e = el; e && !bg; e = e.parentElement) {
      const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)/.exec(getComputedStyle(e).backgroundColor);
      if (m && (m[4] === undefined || Number(m[4]) >= 0.9)) bg = [m[1], m[2], m[3]];
    }
    return say(`${prefix} ready ${screen}${bg ? ` ${where(el)} ${bg.join(' ')}` : ''}`);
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
  const keydown = (key, ctrl = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: ctrl, bubbles: true, cancelable: true }));
  const nav = () => $('nav[aria-label="Library"]') || document;
  // a row of the sidebar's tree by the start of its text
  const treeRow = (name) => [...document.querySelectorAll('.tree-row')].find((e) => (e.textContent || '').trim().startsWith(name));
  // the selector's chosen workspace card, clicked
  const openWorkspace = async () => (await until('the workspace card', () => $('[data-testid="wheel-card"][aria-selected="true"]'))).click();
  // the app's frame with the tree's first load done
  const theFrame = (timeout) => until('the frame', () => $('[data-testid="app-shell"]') && $('[data-testid="nav-root-row"]') && !$('[data-testid="nav-first-load"]'), timeout);
  return { say, sleep, $, until, where, text, ready, readyAt, named, click, keydown, nav, treeRow, openWorkspace, theFrame };
};
