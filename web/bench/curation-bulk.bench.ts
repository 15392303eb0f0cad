import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { test, type Browser, type Page } from '@playwright/test';
import { start, type Backend } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { rememberWorkspace, seedWorkspace, type Seeded } from '../e2e/ipc';
import { serveLocalBuild } from '../e2e/localBuild';
import { profiled, traced } from './trace';

// Curation in bulk as the user runs it, each step beside the same command sent by curl
// with the same arguments, in the same run:
// 1. BULK_N selected images in the bulk editor: the field states loaded
//    (db_get_bulk_field_states) and a creator saved for all (db_bulk_update_metadata);
// 2. GROUP_N selected images grouped (db_create_group_from_members) and the group
//    dissolved from its card menu (db_dissolve_container).
// Each interface figure runs from the user's action to the answer on the screen; the
// page's own call is timed on the wire too. curl is the best of three.
// Run: LUMORA_BIN=... LUMORA_WEB_DIST=$PWD/dist npx playwright test -c bench curation-bulk
// TRACE=<step> (a Chromium trace) or PROFILE=<step> (a CPU profile) of one step: states, save,
// group or dissolve.
const BULK_N = Number(process.env.BULK_N ?? 10_000);
const GROUP_N = Number(process.env.GROUP_N ?? 1000);
const run = promisify(execFile);
const ms = (v: number) => `${v.toFixed(0)} ms`;

interface Call { command: string; sent: number; t: number; body: string }
interface Shown { t: number; frame?: number }
interface Probe { calls: Call[]; tasks: { start: number; end: number }[]; clicks: number[]; toasts: Array<Shown & { text: string }>; ready: Shown[]; inFlight: number; lastDone: number }
const WATCHED = ['db_get_bulk_field_states', 'db_bulk_update_metadata', 'db_create_group_from_members', 'db_dissolve_container'];

async function openWorkspace(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  await serveLocalBuild(page, backend);
  await rememberWorkspace(page, seeded);
  await page.addInitScript((watched) => {
    const w = window as unknown as { probe: Probe };
    w.probe = { calls: [], tasks: [], clicks: [], toasts: [], ready: [], inFlight: 0, lastDone: 0 };
    // Timed in the page, so that the driver's own round trips are not counted: the user's
    // press (the event's time stamp) and the frame a toast first appears in.
    window.addEventListener('pointerdown', (e) => w.probe.clicks.push(e.timeStamp), true);
    window.addEventListener('keydown', (e) => w.probe.clicks.push(e.timeStamp), true);
    new PerformanceObserver((l) => { for (const e of l.getEntries()) w.probe.tasks.push({ start: e.startTime, end: e.startTime + e.duration }); }).observe({ type: 'longtask', buffered: true });
    const seen = new WeakSet<Node>();
    // In the document (t), and the frame that paints it begun (its style, layout and paint follow,
    // a few ms; a task posted from there could run after other work queued first).
    const shown = <T extends Shown>(entry: T): T => {
      requestAnimationFrame(() => { entry.frame = performance.now(); });
      return entry;
    };
    // The bulk editor's fields showing the selection's states: it stops being busy.
    let busy = true;
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-sonner-toast]')) {
        if (seen.has(el)) continue;
        seen.add(el);
        w.probe.toasts.push(shown({ text: el.textContent ?? '', t: performance.now() }));
      }
      const editor = document.querySelector('[data-testid="bulk-editor"]');
      const now = editor ? editor.getAttribute('aria-busy') !== 'false' : true;
      if (busy && !now) w.probe.ready.push(shown({ t: performance.now() }));
      busy = now;
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-busy'] });
    performance.setResourceTimingBufferSize(1_000_000);
    const fetch0 = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      const m = /\/ipc\/([a-z_]+)/.exec(url);
      const sent = performance.now();
      if (m) w.probe.inFlight++;
      const res = await fetch0(input, init).finally(() => { if (m) { w.probe.inFlight--; w.probe.lastDone = performance.now(); } });
      if (m) {
        await res.clone().arrayBuffer().catch(() => null);
        const body = watched.includes(m[1]!) && typeof init?.body === 'string' ? init.body : '';
        w.probe.calls.push({ command: m[1]!, sent, t: performance.now(), body });
      }
      return res;
    };
  }, WATCHED);
  await openApp(page, backend.baseURL, backend.token);
  if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
  await page.getByTestId('navigator').waitFor({ timeout: 600_000 });
  await page.getByTestId('nav-first-load').waitFor({ state: 'detached', timeout: 600_000 });
  await page.waitForTimeout(2000);
  // While any route is set, every request (the commands too) is held in the browser until the
  // driver lets it go, its body copied over the debugging pipe: ~10-50 ms per call that the
  // window never pays. The scripts are all loaded by now; a late one would come from the back
  // end's own copy and is named here.
  if (process.env.LUMORA_WEB_DIST) {
    await page.unrouteAll({ behavior: 'wait' });
    page.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/assets/')) console.log(`loaded after the routes ended: ${r.url()}`); });
  }
}

const probe = (page: Page) => page.evaluate(() => (window as unknown as { probe: Probe }).probe);
/** Waits for the page's calls to be over (the first backup snapshot, which the first write sets
 *  off, included), so that a step is timed on a back end with nothing else to do. */
async function settle(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const p = (window as unknown as { probe: Probe }).probe;
    const backup = p.calls.some((c) => c.command === 'backup_snapshot_workspace');
    const swept = p.calls.some((c) => c.command === 'backup_enforce_retention');
    return p.inFlight === 0 && performance.now() - p.lastDone > 500 && (!backup || swept);
  }, undefined, { timeout: 120_000, polling: 100 });
}
const now = (page: Page) => page.evaluate(() => performance.now());
const toast = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
const lastCall = async (page: Page, command: string, after: number): Promise<Call> => {
  await page.waitForFunction(([c, t]) => (window as unknown as { probe: Probe }).probe.calls.some((x) => x.command === c && x.sent >= (t as number)), [command, after] as const, { timeout: 600_000 });
  const p = await probe(page);
  return p.calls.filter((x) => x.command === command && x.sent >= after).at(-1)!;
};
/** Where the page's call spent its time, from the browser's resource timing (off the main thread),
 *  and which other calls were in flight beside it. */
async function breakdown(page: Page, call: Call): Promise<string> {
  const p = await probe(page);
  const r = await page.evaluate(([command, sent]) => {
    const e = (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
      .filter((x) => x.name.includes(`/ipc/${command}`) && x.startTime >= (sent as number) - 1).at(0);
    return e ? { start: e.startTime, req: e.requestStart, res: e.responseStart, end: e.responseEnd, conn: e.connectEnd - e.connectStart } : null;
  }, [call.command, call.sent] as const);
  const counts = p.calls.filter((x) => x.sent !== call.sent && x.sent < call.t && x.t > call.sent)
    .map((x) => `${x.command} ${ms(x.sent - call.sent)}+${ms(x.t - x.sent)}`).join(', ') || 'none';
  if (!r) return `${call.command}: no resource entry; beside it: ${counts}`;
  return `${call.command}: queued ${ms(r.req - r.start)} (connect ${ms(r.conn)}), to first byte ${ms(r.res - r.req)}, body ${ms(r.end - r.res)}, read on the main thread ${ms(call.t - r.end)}; beside it: ${counts}`;
}
/** From the first press at or after `after` to the first toast with `text` after it (or the
 *  fields shown), timed in the page: in the document, and painted. */
async function inPage(page: Page, after: number, text: string | null): Promise<{ press: number; answer: number; painted: number; tasks: string }> {
  const p = await probe(page);
  const press = p.clicks.find((c) => c >= after) ?? after;
  const hit = text === null ? p.ready.find((x) => x.t >= press) : p.toasts.find((x) => x.t >= press && x.text.includes(text));
  const answer = hit?.t ?? NaN;
  const painted = hit?.frame ?? NaN;
  const tasks = p.tasks.filter((x) => x.end > press && x.start < painted).map((x) => `${ms(x.start - press)}+${ms(x.end - x.start)}`).join(', ') || 'none';
  return { press, answer, painted, tasks };
}
/** One line per step: the press, the call leaving, its answer read, the answer in the document and painted, against curl. */
function report(name: string, at: { press: number; answer: number; painted: number; tasks: string }, call: Call, raw: { best: number; all: number[] }): void {
  const r = (v: number) => (v / raw.best).toFixed(2);
  console.log(`${name}: press to sent ${ms(call.sent - at.press)}, on the wire ${ms(call.t - call.sent)}, answer read to shown ${ms(at.answer - call.t)}, its frame ${ms(at.painted - at.answer)} later; `
    + `press to shown ${ms(at.answer - at.press)} (${r(at.answer - at.press)}× curl), to its frame ${ms(at.painted - at.press)} (${r(at.painted - at.press)}×), sent to shown ${ms(at.answer - call.sent)} (${r(at.answer - call.sent)}×); `
    + `curl best ${ms(raw.best)} (${raw.all.map(ms).join(', ')}); long tasks: ${at.tasks}`);
}
const countOf = (p: Probe, command: string, from: number, to: number) => p.calls.filter((x) => x.command === command && x.sent >= from && x.sent <= to).length;

/** The same command with the same body through curl; best of `times` (ms), and the last answer. */
async function curl(backend: Backend, command: string, body: string, times = 3, fresh?: () => Promise<string>): Promise<{ best: number; all: number[]; answer: string }> {
  const file = join(backend.home, `curl-${command}.json`);
  let best = Infinity;
  let answer = '';
  const all: number[] = [];
  for (let i = 0; i < times; i++) {
    await writeFile(file, fresh ? await fresh() : body);
    const { stdout } = await run('curl', ['-sS', '-w', '\n%{time_total}', '-X', 'POST', '-H', 'Content-Type: application/json', '-H', `X-Lumora-Token: ${backend.token}`,
      '--data-binary', `@${file}`, `${backend.baseURL}/ipc/${command}`], { maxBuffer: 1 << 28 });
    const cut = stdout.lastIndexOf('\n');
    answer = stdout.slice(0, cut);
    all.push(Number(stdout.slice(cut + 1)) * 1000);
    best = Math.min(best, all.at(-1)!);
  }
  return { best, all, answer };
}

async function selectAll(page: Page, n: number): Promise<void> {
  await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().hover();
  await page.keyboard.press('Control+a');
  await page.getByTestId('selection-count').filter({ hasText: `${n} selected` }).waitFor({ timeout: 120_000 });
}

async function openTop(page: Page): Promise<void> {
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().waitFor({ timeout: 120_000 });
}

/** One timed step, traced or profiled when TRACE or PROFILE names it; TRACE_JS=<step> keeps a
 *  trace with the script's samples in it at $TMPDIR/lumora-bulk-<step>.js-trace.json. */
async function step(browser: Browser, page: Page, name: string, run: () => Promise<void>): Promise<void> {
  if (process.env.TRACE_JS === name) {
    const path = join(tmpdir(), `lumora-bulk-${name}.js-trace.json`);
    await browser.startTracing(page, { path, categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.cpu_profiler', 'v8.execute', ...(process.env.TRACE_MORE ?? '').split(',').filter(Boolean)] });
    await run();
    await browser.stopTracing();
    console.log(`trace of ${name}: ${path}`);
    return;
  }
  await traced(browser, page, name, join(tmpdir(), `lumora-bulk-${name}.trace.json`), () => profiled(page, name, run));
}

test.describe.configure({ mode: 'serial' });

test('bulk edit of a large selection beside curl', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: BULK_N, name: 'Bulk', thumbnails: false });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await openWorkspace(page, backend, seeded);
    await openTop(page);
    await settle(page);
    const pressed = await now(page);
    const editor = page.getByTestId('bulk-editor');
    await step(browser, page, 'states', async () => {
      await selectAll(page, BULK_N);
      await editor.getByTestId('bulk-creator').waitFor();
      await page.waitForFunction((t) => (window as unknown as { probe: Probe }).probe.ready.some((x) => x.t >= t && x.frame), pressed);
    });
    const states = await lastCall(page, 'db_get_bulk_field_states', pressed);
    // Shown: the frame painted after the answer was read.
    const shown = await page.evaluate(() => new Promise<number>((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now())))));

    await editor.getByTestId('bulk-creator').fill('Bench & "co"');
    await settle(page);
    const clicked = await now(page);
    await step(browser, page, 'save', async () => {
      await editor.getByRole('button', { name: `Save ${BULK_N} items` }).click();
      await toast(page, `Updated ${BULK_N} items`).waitFor({ timeout: 600_000 });
    });
    const saved = await now(page);
    const save = await lastCall(page, 'db_bulk_update_metadata', clicked);
    const p = await probe(page);

    const rawStates = await curl(backend, 'db_get_bulk_field_states', states.body);
    const rawSave = await curl(backend, 'db_bulk_update_metadata', save.body);
    // The page's save changed every row; each run of this one changes them again.
    interface SaveBody { ids: string[]; fields: Record<string, unknown> }
    let run = 0;
    const changing = await curl(backend, 'db_bulk_update_metadata', save.body, 3, async () => {
      const b = JSON.parse(save.body) as SaveBody;
      return JSON.stringify({ ...b, fields: { ...b.fields, creator: `${String(b.fields.creator)} ${++run}` } });
    });
    const ids = (JSON.parse(states.body) as { ids: string[] }).ids.length;
    console.log(`selected: ${BULK_N}, ids sent: ${ids}; calls: field states ×${countOf(p, 'db_get_bulk_field_states', pressed, shown)}, save ×${countOf(p, 'db_bulk_update_metadata', clicked, saved)}`);
    console.log('step | interface (action to screen) | its call on the wire | curl, best of 3 | ratio (interface / curl)');
    console.log(`field states | ${ms(shown - states.sent)} (Ctrl+A to shown ${ms(shown - pressed)}) | ${ms(states.t - states.sent)} | ${ms(rawStates.best)} | ${((shown - states.sent) / rawStates.best).toFixed(2)} (wire ${((states.t - states.sent) / rawStates.best).toFixed(2)})`);
    console.log(`curl runs: field states ${rawStates.all.map(ms).join(', ')}; save ${rawSave.all.map(ms).join(', ')}`);
    console.log(await breakdown(page, states));
    console.log(await breakdown(page, save));
    report('field states (Ctrl+A to the fields)', await inPage(page, pressed, null), states, rawStates);
    const s = await inPage(page, clicked, `Updated ${BULK_N} items`);
    report('save (press to the toast), curl of the same body', s, save, rawSave);
    report('save, curl changing the rows each run', s, save, changing);
    // The page's save was the first value of its field on these rows (they grow); so is each of these.
    const fields = ['sourceName', 'description', 'notes'];
    const firsts = await curl(backend, 'db_bulk_update_metadata', save.body, 3, async () => {
      const b = JSON.parse(save.body) as SaveBody;
      return JSON.stringify({ ...b, fields: { [fields.shift()!]: 'Bench & "co"' } });
    });
    report('save, curl setting a field for the first time each run', s, save, firsts);
    console.log(`save | ${ms(saved - clicked)} | ${ms(save.t - save.sent)} | ${ms(rawSave.best)} | ${((saved - clicked) / rawSave.best).toFixed(2)} (wire ${((save.t - save.sent) / rawSave.best).toFixed(2)})`);
  } finally {
    await stop();
  }
});

test('grouping a large selection and dissolving the group beside curl', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: GROUP_N, name: 'Group', thumbnails: false });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await openWorkspace(page, backend, seeded);
    await openTop(page);
    await selectAll(page, GROUP_N);
    const editor = page.getByTestId('bulk-editor');
    const groupButton = editor.getByRole('button', { name: `Group ${GROUP_N} items`, exact: true });
    await groupButton.and(page.locator(':enabled')).waitFor({ timeout: 600_000 });
    await settle(page);
    const clicked = await now(page);
    await step(browser, page, 'group', async () => {
      await groupButton.click();
      await toast(page, 'Grouped').waitFor({ timeout: 600_000 });
    });
    const grouped = await now(page);
    const create = await lastCall(page, 'db_create_group_from_members', clicked);
    const card = page.locator('[data-testid="grid-tile"][data-kind="group"]').first();
    await card.waitFor({ timeout: 600_000 });
    const cardShown = await now(page);

    await page.keyboard.press('Escape');
    await settle(page);
    await card.click({ button: 'right', force: true });
    const menuAt = await now(page);
    await step(browser, page, 'dissolve', async () => {
      await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Ungroup', exact: true }).click();
      await toast(page, 'Ungrouped').waitFor({ timeout: 600_000 });
    });
    const dissolvedAt = await now(page);
    const dissolve = await lastCall(page, 'db_dissolve_container', menuAt);
    await card.waitFor({ state: 'detached', timeout: 600_000 });
    const cardGone = await now(page);

    // curl: the same create, then the dissolve of the group it made, three times over.
    let best = { create: Infinity, dissolve: Infinity };
    const runs = { create: [] as number[], dissolve: [] as number[] };
    // The page's own body with a fresh container id and link ids each time.
    interface CreateBody { args: { container: { id: string }; memberIds: string[]; linkIds: string[] } }
    const sent = JSON.parse(create.body) as CreateBody;
    for (let i = 0; i < 3; i++) {
      const containerId = randomUUID();
      const body: CreateBody = { args: { ...sent.args, container: { ...sent.args.container, id: containerId }, linkIds: sent.args.linkIds.map(() => randomUUID()) } };
      const made = await curl(backend, 'db_create_group_from_members', JSON.stringify(body), 1);
      if (!made.answer.includes(containerId)) console.log(`curl create answered: ${made.answer.slice(0, 200)}`);
      const gone = await curl(backend, 'db_dissolve_container', JSON.stringify({ ...(JSON.parse(dissolve.body) as object), containerId }), 1);
      best = { create: Math.min(best.create, made.best), dissolve: Math.min(best.dissolve, gone.best) };
      runs.create.push(made.best);
      runs.dissolve.push(gone.best);
    }
    console.log(await breakdown(page, create));
    console.log(await breakdown(page, dissolve));
    report('group (press to the toast)', await inPage(page, clicked, 'Grouped'), create, { best: best.create, all: runs.create });
    report('dissolve (press to the toast)', await inPage(page, menuAt, 'Ungrouped'), dissolve, { best: best.dissolve, all: runs.dissolve });
    const members = sent.args.memberIds.length;
    console.log(`selected: ${GROUP_N}, members sent: ${members}`);
    console.log('step | interface (action to toast) | to the card shown / gone | its call on the wire | curl, best of 3 | ratio (interface / curl)');
    console.log(`group | ${ms(grouped - clicked)} | ${ms(cardShown - clicked)} | ${ms(create.t - create.sent)} | ${ms(best.create)} | ${((grouped - clicked) / best.create).toFixed(2)} (wire ${((create.t - create.sent) / best.create).toFixed(2)})`);
    console.log(`dissolve | ${ms(dissolvedAt - menuAt)} | ${ms(cardGone - menuAt)} | ${ms(dissolve.t - dissolve.sent)} | ${ms(best.dissolve)} | ${((dissolvedAt - menuAt) / best.dissolve).toFixed(2)} (wire ${((dissolve.t - dissolve.sent) / best.dissolve).toFixed(2)})`);
  } finally {
    await stop();
  }
});
