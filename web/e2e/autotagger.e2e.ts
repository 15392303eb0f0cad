// The Auto Tagger page against `lumora --serve` with the generated models: a
// download's progress, cancel and failure, a real run left and returned to,
// the folder scope from the picker's recursive mode, accept all, tag rules
// and search by meaning.
import type { Page, Route } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { installModels } from './aiModels';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { axe } from './browseSupport';
import { tabThrough } from './focus';
import { seededJpeg } from './jpeg';
import { appDataDir, hasCommand, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { rgbPng } from './png';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

/** autotagger-<screen>-<light|dark>-<1280|800>.png. */
const shots = screenshots('autotagger', process.env.AUTOTAGGER_SHOTS || undefined);
const solid = (rgb: readonly [number, number, number]) => rgbPng(48, 48, () => rgb);
let seeded: Seeded;

async function open(page: Page, backend: Backend): Promise<string[]> {
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Auto Tagger' }).click();
  await expect(page.getByRole('heading', { name: 'Auto Tagger', level: 1 })).toBeVisible({ timeout: 60_000 });
  return problems;
}

/** Answers one command from the test instead of the back end; the rest pass through. */
async function answer(page: Page, command: string, reply: (args: Record<string, unknown>) => unknown): Promise<void> {
  await page.route((u) => u.pathname === `/ipc/${command}`, async (route: Route) => {
    const args = (route.request().postDataJSON() ?? {}) as Record<string, unknown>;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply(args) ?? null) });
  });
}

test('no models: the cards say what to install; a download shows progress, cancels, and a failure offers a retry', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_get_status')), 'needs the AI runtime issue (`ai_get_status`)');
  seeded = await seedWorkspace(backend, {
    images: 0, name: 'Tagger',
    extraFiles: { 'Refs/green.png': solid([20, 230, 30]), 'Refs/Old/red.png': solid([230, 20, 20]), 'Sea/blue.png': solid([20, 30, 230]) },
  });
  const problems = await open(page, backend);
  await expect(page.getByRole('tab', { name: 'Pipeline' })).toBeDisabled();
  await expect(page.getByRole('button', { name: /^Install recommended \(\d\)$/ })).toBeVisible();
  await shots(page, info, 'setup-empty');
  await axe(page);

  // The back end's downloads come from the network; the page's side of them is stubbed here.
  let phase: 'downloading' | 'cancelled' | 'error' = 'downloading';
  let failure = 'connection reset by peer';
  const cancels: unknown[] = [];
  // The page polls at four times its last answer's time: on a loaded machine the next
  // poll can be many seconds away, so each check waits for a poll that saw the phase.
  let polls = 0;
  const polled = async (after: number) => expect.poll(() => polls, { timeout: 90_000 }).toBeGreaterThan(after);
  await answer(page, 'ai_get_downloads', () => {
    polls += 1;
    return [{ componentId: 'ocr', phase, receivedBytes: 12 * 1_048_576, totalBytes: 48 * 1_048_576, currentFile: 'det.onnx', error: phase === 'error' ? failure : null }];
  });
  await answer(page, 'ai_cancel_download', (args) => { cancels.push(args); phase = 'cancelled'; return null; });
  const card = page.getByTestId('ai-model-ocr');
  await polled(0);
  await expect(card.getByText('12 MB / 48 MB')).toBeVisible({ timeout: 10_000 });
  await expect(card.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
  await shots(page, info, 'setup-downloading');
  await card.getByRole('button', { name: /^Cancel / }).click();
  await expect(card.getByRole('button', { name: /^Download / })).toBeVisible();
  expect(cancels).toEqual([{ componentId: 'ocr' }]);
  phase = 'error';
  await polled(polls);
  await expect(card.getByText('Download failed. Check your connection and retry.')).toBeVisible({ timeout: 10_000 });
  await expect(card.getByText('Not installed')).toBeVisible();
  await expect(card.getByRole('button', { name: /^Download / })).toBeVisible();
  // A mirror that refuses one file: the server was reached, so the line names the file and its answer.
  failure = 'download https://mirror.test/models/ocr/rec.onnx: HTTP 404 Not Found';
  await polled(polls);
  await expect(card.getByText('Download failed: the server refused rec.onnx (HTTP 404 Not Found).')).toBeVisible({ timeout: 10_000 });
  await shots(page, info, 'setup-download-refused');
  await page.unroute((u) => u.pathname === '/ipc/ai_get_downloads');
  expect(problems).toEqual([]);
});

test('a run from the page: folder scope with an excluded subfolder, leaving and returning, then review and meaning', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_start_pipeline')), 'needs the tagging run issue (`ai_start_pipeline`)');
  // The review's deck stacks its cards only with motion: the exit question is checked above the stack.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await installModels(backend);
  const problems = await open(page, backend);
  await page.getByRole('tab', { name: 'Pipeline' }).click();
  await expect(page.getByRole('switch', { name: 'Art tags' })).toBeVisible({ timeout: 30_000 });

  // The picker in recursive mode: Refs chosen, its Old subfolder excluded.
  await page.getByRole('radio', { name: 'Selected folders' }).click();
  await expect(page.getByRole('button', { name: 'Start tagging' })).toBeDisabled();
  await page.getByRole('button', { name: 'Choose folders' }).click();
  const picker = page.getByRole('dialog');
  await picker.getByRole('checkbox', { name: 'Refs' }).click();
  await picker.getByRole('button', { name: 'Expand Refs' }).click();
  await picker.getByRole('checkbox', { name: 'Old' }).click();
  await expect(picker.getByRole('checkbox', { name: 'Refs' })).toHaveAttribute('aria-checked', 'mixed');
  await picker.getByRole('button', { name: 'Select' }).click();
  await expect(page.getByRole('list', { name: 'Chosen folders' }).getByText('1 excluded')).toBeVisible();
  await expect(page.getByTestId('ai-counts')).toHaveText(/^1 images to tag · /, { timeout: 20_000 });
  await shots(page, info, 'pipeline-folders');
  await axe(page);

  // Everything, re-tagging: three images.
  await page.getByRole('radio', { name: 'Everything' }).click();
  await expect(page.getByTestId('ai-counts')).toHaveText(/^3 images to tag/, { timeout: 20_000 });
  await page.getByRole('button', { name: 'Start tagging' }).click();
  await expect(page.getByTestId('ai-progress').or(page.getByText('Tagging finished', { exact: false }))).toBeVisible({ timeout: 30_000 });
  // Leave the page and come back: the page finds the run (or its end) again.
  await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'All', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Auto Tagger', level: 1 })).toBeHidden();
  await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Auto Tagger' }).click();
  await expect(page.getByRole('tab', { name: 'Pipeline' })).toHaveAttribute('aria-selected', 'true');
  await expect.poll(async () => (await ipc<{ state: string }>(backend, 'ai_get_pipeline_progress')).state, { timeout: 120_000 }).toBe('done');
  await expect(page.getByTestId('ai-embedding-count')).toHaveText('3 images searchable by meaning.', { timeout: 60_000 });
  await shots(page, info, 'pipeline-done');
  await page.getByRole('button', { name: 'Search by meaning' }).click();
  await expect(page.getByTestId('search-overlay').getByRole('button', { name: 'Searching by meaning' })).toHaveAttribute('aria-pressed', 'true');
  // Escape steps back through the overlay's own layers before it closes.
  await expect(async () => {
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('search-overlay')).toBeHidden({ timeout: 1000 });
  }).toPass({ timeout: 15_000 });

  // Review: the deck by keys, then accept all.
  await page.getByRole('tab', { name: 'Review' }).click();
  // The three images and the folder summaries.
  await expect(page.getByTestId('ai-pending')).toHaveText(/^\d+ items awaiting review/, { timeout: 30_000 });
  const pending = Number(/^(\d+)/.exec((await page.getByTestId('ai-pending').textContent()) ?? '')![1]);
  expect(pending).toBeGreaterThanOrEqual(3);
  await shots(page, info, 'review');
  await axe(page);
  await page.getByRole('button', { name: 'Review', exact: true }).click();
  const deck = page.getByTestId('ai-review');
  await expect(deck.getByTestId('ai-current-card')).toBeVisible();
  await shots(page, info, 'deck-quick');
  await page.keyboard.press('m');
  await expect(deck.getByText('Arrow keys move · Space keeps or hides · Del removes.')).toBeVisible();
  await shots(page, info, 'deck-focus');
  await page.keyboard.press('m');
  await page.keyboard.press('Enter');
  await expect(deck.getByTestId('ai-review-counts')).toHaveText(`1 reviewed · ${pending - 1} left`);
  // A press within 75 ms of the accept is ignored by design: press until it is taken.
  await expect(async () => {
    await page.keyboard.press('Control+z');
    await expect(deck.getByTestId('ai-review-counts')).toHaveText(`0 reviewed · ${pending} left`, { timeout: 1000 });
  }).toPass({ timeout: 15_000 });
  await page.setViewportSize({ width: 800, height: 600 });
  const panel = await deck.getByTestId('ai-review-panel').boundingBox();
  const keys = await deck.getByTestId('ai-shortcuts').boundingBox();
  expect(panel && keys && (keys.y + keys.height <= panel.y || keys.x + keys.width <= panel.x)).toBe(true);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.keyboard.press('Escape');
  const ask = page.getByRole('alertdialog', { name: 'Exit review?' });
  await expect(ask).toBeVisible();
  // The question is drawn above the review's cards: what lies at its text is the question itself.
  expect(await ask.locator('p').evaluate((p) => {
    const r = p.getBoundingClientRect();
    return p.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  })).toBe(true);
  await page.keyboard.press('Enter');
  await expect(deck).toBeHidden();
  await page.getByRole('button', { name: 'Accept all' }).click();
  await expect(page.getByText(`Accepted ${pending} items`)).toBeVisible();
  expect(problems).toEqual([]);
});

test('tag rules: a blocked tag and a mapping saved, another edit discarded', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_save_tag_rules')), 'needs the tagging run issue (`ai_save_tag_rules`)');
  const problems = await open(page, backend);
  await page.getByRole('tab', { name: 'Configure' }).click();
  const field = page.getByRole('combobox', { name: 'Tag to block' });
  await field.fill('long');
  await expect(page.getByRole('option', { name: /long-hair/ })).toBeVisible();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('list', { name: 'Blocked tags' }).getByText('long-hair')).toBeVisible();
  await page.getByRole('button', { name: 'Rename hero' }).click();
  await page.getByRole('textbox', { name: 'New name' }).fill('protagonist');
  await shots(page, info, 'configure-edited');
  await axe(page);
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(page.getByText('Tag rules saved')).toBeVisible();
  expect(await ipc(backend, 'ai_get_tag_rules')).toEqual({ blacklist: ['long-hair'], mappings: [{ from: 'hero', to: 'protagonist' }] });

  await field.fill('  dark  sky ');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('list', { name: 'Blocked tags' }).getByText('dark-sky')).toBeVisible();
  await page.getByRole('button', { name: 'Discard' }).click();
  await expect(page.getByRole('list', { name: 'Blocked tags' }).getByText('dark-sky')).toBeHidden();
  expect((await ipc<{ blacklist: string[] }>(backend, 'ai_get_tag_rules')).blacklist).toEqual(['long-hair']);
  expect(problems).toEqual([]);
});

test('the stop dialog from the page\'s navigator while a run is under way', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_start_pipeline')), 'needs the tagging run issue (`ai_start_pipeline`)');
  const big = await seedWorkspace(backend, { images: 400, folders: 2, name: 'Big' });
  seeded = big;
  const problems = await open(page, backend);
  await ipc(backend, 'ai_start_pipeline', { params: {
    workspaceId: big.workspaceId, workspaceRoot: big.rootPath, dataDir: big.rootPath, experts: ['wd', 'clip'], threshold: 0.5, refreshOutdated: false, retagTagged: true,
  } });
  await page.getByRole('tab', { name: 'Pipeline' }).click();
  await expect(page.getByTestId('ai-progress')).toBeVisible({ timeout: 30_000 });
  await shots(page, info, 'pipeline-running');
  await page.getByRole('button', { name: /^Switch workspace \(/ }).click();
  await expect(page.getByRole('heading', { name: 'Stop tagging and leave?' })).toBeVisible();
  await shots(page, info, 'stop-dialog');
  await page.getByRole('button', { name: 'Keep tagging' }).click();
  await expect(page.getByTestId('ai-progress')).toBeVisible();
  // The page's own Stop.
  await page.getByTestId('ai-progress').getByRole('button', { name: 'Stop' }).click();
  await expect.poll(async () => (await ipc<{ state: string }>(backend, 'ai_get_pipeline_progress')).state, { timeout: 60_000 }).toBe('cancelled');
  await expect(page.getByRole('button', { name: 'Start tagging' })).toBeVisible({ timeout: 20_000 });
  expect(problems).toEqual([]);
});

test('a run started while indexing runs is paused until indexing ends, then finishes', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_start_pipeline')), 'needs the tagging run issue (`ai_start_pipeline`)');
  await installModels(backend);
  seeded = await seedWorkspace(backend, { images: 6, folders: 1, name: 'Busy' });
  const problems = await open(page, backend);
  await page.getByRole('tab', { name: 'Pipeline' }).click();
  await expect(page.getByTestId('ai-counts')).toHaveText(/^6 images to tag/, { timeout: 30_000 });
  // New files make the indexing run long: it scans and thumbnails them while the pass waits.
  // The pass keeps to the seeded folder, so that the new files are not its work too.
  await Promise.all(Array.from({ length: 1500 }, (_, i) => mkdir(join(seeded.rootPath, 'Incoming'), { recursive: true })
    .then(() => writeFile(join(seeded.rootPath, 'Incoming', `new-${i}.jpg`), seededJpeg(10_000 + i)))));
  const indexing = ipc(backend, 'db_index_workspace_streaming', { workspaceRoot: seeded.rootPath, workspaceId: seeded.workspaceId, userId: seeded.userId });
  await expect.poll(() => ipc<string>(backend, 'db_get_pipeline_state', { workspaceId: seeded.workspaceId }), { timeout: 60_000 }).toBe('thumbs');
  await ipc(backend, 'ai_start_pipeline', { params: {
    workspaceId: seeded.workspaceId, workspaceRoot: seeded.rootPath, dataDir: seeded.rootPath, experts: ['wd', 'clip'], threshold: 0.5, refreshOutdated: false,
    retagTagged: true, folderScopes: [{ rootId: seeded.workspaceId, path: `/${seeded.folders[0]}` }],
  } });
  await expect(page.getByTestId('ai-progress-state')).toHaveText('Paused while the workspace pipeline finishes', { timeout: 60_000 });
  await shots(page, info, 'pipeline-paused');
  // Indexing stopped: the pass takes up its work again and ends.
  await ipc(backend, 'db_cancel_pipeline', {});
  await indexing.catch(() => undefined);
  await expect.poll(async () => (await ipc<{ state: string }>(backend, 'ai_get_pipeline_progress')).state, { timeout: 120_000 }).toBe('done');
  const end = await ipc<{ processed: number; total: number }>(backend, 'ai_get_pipeline_progress');
  expect(end).toMatchObject({ processed: 3, total: 3 });
  await expect(page.getByText('Tagging finished:', { exact: false })).toBeVisible({ timeout: 30_000 });
  expect(problems).toEqual([]);
});

test('a pass that fails shows its error and keeps its counts', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_start_pipeline')), 'needs the tagging run issue (`ai_start_pipeline`)');
  // A workspace of its own: the one the test before leaves is thumbnailing 1,500 new files
  // when it opens again, which a slow back end had not finished within the open's 60 s.
  seeded = await seedWorkspace(backend, { images: 1, name: 'Failing' });
  // A failure midway cannot be caused on demand; the page's view of one is answered here.
  let state: 'running' | 'error' = 'running';
  await answer(page, 'ai_get_pipeline_progress', () => ({
    state, total: 20, processed: 7, containersProcessed: 0, containersTotal: 0, failed: 1, tagsGenerated: 31, currentName: 'red.png', etaSeconds: 12,
    experts: ['wd'], error: state === 'error' ? 'tagger-art: model file is damaged' : null,
  }));
  const problems = await open(page, backend);
  await page.getByRole('tab', { name: 'Pipeline' }).click();
  await expect(page.getByTestId('ai-progress')).toContainText('7 / 20');
  state = 'error';
  const failed = page.getByTestId('ai-failed-run');
  await expect(failed).toContainText('tagger-art: model file is damaged', { timeout: 10_000 });
  await expect(failed).toContainText('7 / 20 images · 31 tags · 1 skipped');
  await expect(page.locator('[data-sonner-toast]').filter({ hasText: 'tagger-art: model file is damaged' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Start tagging' })).toBeVisible();
  await shots(page, info, 'pipeline-failed');
  await page.unroute((u) => u.pathname === '/ipc/ai_get_pipeline_progress');
  expect(problems).toEqual([]);
});

test('keyboard: Tab reaches every control of the four tabs with a ring; axe on the deck; the focused chip shows', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_start_pipeline')), 'needs the tagging run issue (`ai_start_pipeline`)');
  await installModels(backend);
  seeded = await seedWorkspace(backend, { images: 3, name: 'Keys' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  await ipc(backend, 'ai_start_pipeline', { params: {
    workspaceId: seeded.workspaceId, workspaceRoot: seeded.rootPath, dataDir: seeded.rootPath, experts: ['wd', 'clip'], threshold: 0.5, refreshOutdated: false, retagTagged: true,
  } });
  await expect.poll(async () => (await ipc<{ state: string }>(backend, 'ai_get_pipeline_progress')).state, { timeout: 120_000 }).toBe('done');
  // axe reads the deck as it stacks with motion.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  const problems = await open(page, backend);
  for (const name of ['Setup', 'Configure', 'Pipeline', 'Review']) {
    await page.getByRole('tab', { name }).click();
    await expect(page.getByRole('tab', { name })).toHaveAttribute('aria-selected', 'true');
    if (name === 'Configure') await expect(page.getByRole('combobox', { name: 'Tag to block' })).toBeVisible();
    if (name === 'Pipeline') await expect(page.getByTestId('ai-counts')).toBeVisible({ timeout: 30_000 });
    if (name === 'Review') await expect(page.getByTestId('ai-pending')).toHaveText(/^[1-9]\d* items awaiting review/, { timeout: 30_000 });
    const { stops, missed } = await tabThrough(page, '[data-testid="ai-page"]', 200);
    expect(missed, `${name}: controls Tab never reached after ${JSON.stringify(stops)}`).toEqual([]);
    expect(stops.filter((s) => !s.ring).map((s) => s.label), `${name}: stops without a ring`).toEqual([]);
    expect(stops.length).toBeGreaterThan(4);
  }
  await page.getByRole('button', { name: 'Review', exact: true }).click();
  const deck = page.getByTestId('ai-review');
  await expect(deck.getByTestId('ai-current-card')).toBeVisible();
  await axe(page, '[data-testid="ai-review"]', { themes: ['light', 'dark'] });
  // Focus mode: the focused chip is outlined, and the arrows move it.
  await page.keyboard.press('m');
  const focused = deck.locator('.ai-rchip[data-focused="true"]');
  await expect(focused).toHaveCount(1);
  expect(await focused.evaluate((el) => getComputedStyle(el).outlineStyle)).not.toBe('none');
  const first = await focused.textContent();
  await page.keyboard.press('ArrowRight');
  await expect(focused).not.toHaveText(first ?? '');
  await shots(page, info, 'deck-focus-keys');
  // The other keys, each checked by what it shows.
  await page.keyboard.press('m');
  await expect(deck.getByText('Arm a section, then tap a letter to keep or hide a tag.')).toBeVisible();
  await page.keyboard.press('2');
  await expect(deck.locator('[data-section="hidden"]')).toHaveClass(/is-armed/);
  await page.keyboard.press('1');
  await expect(deck.locator('[data-section="kept"]')).toHaveClass(/is-armed/);
  await page.keyboard.press('Tab');
  await expect(deck.getByRole('tab', { name: 'Text' })).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('x');
  await expect(deck.getByRole('switch', { name: 'Exclude from search' })).toHaveAttribute('aria-checked', 'true');
  await page.keyboard.press('e');
  await expect(deck.getByRole('textbox', { name: 'Recognized text' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(deck.getByRole('textbox', { name: 'Recognized text' })).toBeHidden();
  await expect(page.getByRole('alertdialog', { name: 'Exit review?' })).toBeHidden();
  await page.keyboard.press('Tab');
  await expect(deck.getByRole('tab', { name: 'Tags' })).toHaveAttribute('aria-selected', 'true');
  const before = await deck.getByTestId('ai-current-card').textContent();
  // A press within 75 ms of the last move is ignored by design: press until it is taken.
  await expect(async () => {
    await page.keyboard.press('ArrowLeft');
    await expect(deck.getByTestId('ai-current-card')).not.toHaveText(before ?? '', { timeout: 1000 });
  }).toPass({ timeout: 15_000 });
  // The exit question takes focus and gives it back.
  await deck.getByRole('button', { name: 'Accept all' }).focus();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('button', { name: 'Exit', exact: true })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(deck.getByRole('button', { name: 'Accept all' })).toBeFocused();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await expect(deck).toBeHidden();
  expect(problems).toEqual([]);
});
