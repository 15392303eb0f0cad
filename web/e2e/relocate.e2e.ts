import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync } from 'node:fs';
import { appendFile, mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, start, test, type Backend } from './backend';
import { appDataDir, ipc } from './ipc';
import { screenshots } from './screenshots';
import { loadApp } from './shellSupport';
import { submitFirstWorkspace } from './onboardingSupport';

async function answerDialog(file: string, answer: unknown): Promise<void> {
  await appendFile(file, JSON.stringify(answer) + '\n');
}

const MARKER = '.lumora-relocate-inprogress';
const START_STATE_PREFIX = 'window.__lumoraStartState = ';
const APP_STORAGE = 'lumora-app-storage';

// Grows the database by about `mib` MiB, so a move of it lasts long
// enough to be watched and cancelled.
function growDatabase(db: string, mib: number): void {
  execFileSync('sqlite3', [db, `CREATE TABLE IF NOT EXISTS e2e_fill(b BLOB); INSERT INTO e2e_fill SELECT randomblob(1048576) FROM generate_series(1, ${mib});`]);
}

// What a back end that died mid-move leaves for the page to remember: the
// target folder it had set out for, in the kept interface state.
async function rememberTarget(backend: Backend, workspaceId: string, target: string): Promise<void> {
  const headers = { 'X-Lumora-Token': backend.token, 'Content-Type': 'application/json' };
  const script = await (await fetch(`${backend.baseURL}/start-state.js`, { headers })).text();
  const kept = JSON.parse(script.slice(START_STATE_PREFIX.length).replace(/;\s*$/, '')) as Record<string, string>;
  const stored = JSON.parse(kept[APP_STORAGE] ?? '{"state":{"data":{}},"version":0}') as { state: { data: Record<string, unknown> } };
  stored.state.data[`relocateTarget-${workspaceId}`] = target;
  const r = await fetch(`${backend.baseURL}/plugin/state/set_items`, { method: 'POST', headers, body: JSON.stringify({ items: { [APP_STORAGE]: JSON.stringify(stored) } }) });
  expect(r.ok).toBe(true);
}

// The "Move data folder" dialog against the real back end: away to a second
// folder, a refused target, a move cancelled mid-way, back into the content
// folder, and the next open's cleanup of a target a dead move left behind.
test('moving a workspace data folder with its dialog', async ({ browser }, testInfo) => {
  test.setTimeout(600_000);
  const { backend, stop } = await start();
  let page = await browser.newPage();
  const shots = screenshots('relocate');
  const problems: string[] = [];
  const watch = (p: Page) => p.on('pageerror', (e) => problems.push(e.message));
  watch(page);
  try {
    const art = join(backend.home, 'pictures', 'Art');
    const data = join(backend.home, 'lumora-data');
    const moved = join(backend.home, 'elsewhere', 'lumora-data');
    const foreign = join(backend.home, 'other-library');
    const third = join(backend.home, 'third');
    for (const dir of [art, data, foreign]) await mkdir(dir, { recursive: true });

    const load = (p: Page) => loadApp(p, backend);
    await load(page);
    await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
    await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
    await page.getByLabel('Username*').fill('ann');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel('Workspace name*').fill('Studio');
    await answerDialog(backend.dialogAnswers, art);
    await page.getByRole('button', { name: 'Select' }).click();
    // Each folder comes back from the back end's dialog: Continue before they have is refused.
    await expect(page.getByTestId('primary-folder')).toContainText(art);
    await page.getByText('Separate folder', { exact: true }).click();
    await answerDialog(backend.dialogAnswers, data);
    await page.getByLabel('App data folder').click();
    await expect(page.getByLabel('App data folder')).toHaveValue(data);
    await submitFirstWorkspace(page);
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
    await expect.poll(() => existsSync(join(data, 'lumora-db.sqlite')), { timeout: 30_000 }).toBe(true);

    const editDialog = (p: Page) => p.getByRole('dialog', { name: 'Edit workspace' });
    const openEdit = async (p: Page) => {
      const card = p.getByRole('option', { name: /Studio/ });
      await card.hover();
      await p.getByRole('button', { name: 'Edit workspace' }).click();
      await expect(editDialog(p)).toBeVisible();
    };
    const openMove = async (p: Page) => {
      await editDialog(p).getByRole('button', { name: 'Move', exact: true }).click();
      await expect(p.getByTestId('move-data-folder')).toBeVisible();
    };
    const pickTarget = async (p: Page, dir: string) => {
      await answerDialog(backend.dialogAnswers, dir);
      await p.getByLabel('New data folder').click();
      await expect(p.getByLabel('New data folder')).toHaveValue(dir);
    };
    const toast = (p: Page, text: string) => p.locator('[data-sonner-toast]').filter({ hasText: text });

    // Away to a second folder. The edit form is the selector's, so the
    // workspace is closed first.
    await page.getByRole('button', { name: /^Switch workspace \(/ }).click();
    await openEdit(page);
    await openMove(page);
    await pickTarget(page, moved);
    await shots(page, testInfo, 'dialog');
    await page.getByRole('button', { name: 'Move data folder' }).click();
    await expect(toast(page, 'Data folder moved')).toBeVisible({ timeout: 60_000 });
    await expect(page.getByTestId('move-data-folder')).toHaveCount(0);
    await expect(editDialog(page).getByTestId('data-folder')).toContainText(moved);
    await shots(page, testInfo, 'done');
    expect(existsSync(join(moved, 'lumora-db.sqlite'))).toBe(true);
    expect(existsSync(join(data, 'lumora-db.sqlite'))).toBe(false);
    expect(existsSync(join(moved, MARKER))).toBe(false);
    // Closing the form goes back to where it was opened: the workspaces.
    await page.keyboard.press('Escape');
    await expect(editDialog(page)).toHaveCount(0);
    await expect(page.getByRole('option', { name: /Studio/ })).toBeVisible();

    // A folder that holds another library's database is refused, nothing moved.
    await writeFile(join(foreign, 'lumora-db.sqlite'), 'someone else\n');
    await openEdit(page);
    await openMove(page);
    await pickTarget(page, foreign);
    await page.getByRole('button', { name: 'Move data folder' }).click();
    const alert = page.getByTestId('move-data-folder').getByRole('alert');
    await expect(alert).toContainText('already holds a lumora database', { timeout: 30_000 });
    await shots(page, testInfo, 'refusal');
    expect(existsSync(join(moved, 'lumora-db.sqlite'))).toBe(true);
    expect(existsSync(join(foreign, MARKER))).toBe(false);

    // Cancelled mid-way: the database copy is stopped, the target cleaned.
    growDatabase(join(moved, 'lumora-db.sqlite'), 600);
    await pickTarget(page, third);
    // A snapshot of the grown database holds the lock the move waits for,
    // so the cancel reaches the move before its copy has begun.
    const snapshot = ipc(backend, 'backup_snapshot_workspace', { workspaceRoot: moved, appDataDir: appDataDir(backend), appVersion: '1' });
    await page.getByRole('button', { name: 'Move data folder' }).click();
    // At once: the dialog keeps asking until the move reaches a point where it can stop.
    await page.getByTestId('move-data-folder').getByRole('button', { name: 'Cancel move' }).click({ timeout: 30_000 });
    const card = page.getByTestId('pipeline-card');
    await expect(toast(page, 'Move cancelled')).toBeVisible({ timeout: 60_000 });
    await snapshot;
    await expect(card).toHaveCount(0);
    await shots(page, testInfo, 'cancelled');
    expect(existsSync(join(moved, 'lumora-db.sqlite'))).toBe(true);
    expect(existsSync(join(third, 'lumora-db.sqlite'))).toBe(false);
    expect(existsSync(join(third, MARKER))).toBe(false);
    await expect(page.getByTestId('move-data-folder')).toBeVisible();

    // Back into the content folder, watched while it runs.
    await page.getByText('Same as workspace folder').click();
    // Held behind a snapshot again, so the running move can be looked at.
    const second = ipc(backend, 'backup_snapshot_workspace', { workspaceRoot: moved, appDataDir: appDataDir(backend), appVersion: '1' });
    await page.getByRole('button', { name: 'Move data folder' }).click();
    await expect(card).toBeVisible({ timeout: 30_000 });
    await expect(page.getByTestId('move-data-folder').getByRole('status')).toBeVisible();
    await shots(page, testInfo, 'progress');
    await second;
    await expect(toast(page, 'Data folder moved')).toBeVisible({ timeout: 120_000 });
    await expect(editDialog(page).getByTestId('data-folder')).toContainText('In your content folder');
    expect(existsSync(join(art, 'lumora-db.sqlite'))).toBe(true);
    expect(existsSync(join(moved, 'lumora-db.sqlite'))).toBe(false);
    expect(existsSync(join(art, MARKER))).toBe(false);
    await page.keyboard.press('Escape');

    // A move that died left its target behind; the page remembered it. The
    // next open removes our items there and keeps everything else. The dead
    // move had recorded its token in the profile and written it into the
    // marker: a marker without it is never obeyed.
    const leftBehind = join(backend.home, 'abandoned');
    await mkdir(join(leftBehind, 'lumora-thumbnails', 'ab'), { recursive: true });
    const profile = join(backend.home, 'data', 'com.lumoraapp.lumora', 'save.sqlite');
    const id = execFileSync('sqlite3', [profile, "SELECT id FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL"]).toString().trim();
    const token = randomUUID();
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', profile, 'CREATE TABLE IF NOT EXISTS relocation_moves (workspaceId TEXT PRIMARY KEY, token TEXT NOT NULL, '
      + `fromDir TEXT NOT NULL, toDir TEXT NOT NULL); INSERT OR REPLACE INTO relocation_moves VALUES ('${id}', '${token}', '${art}', '${leftBehind}');`]);
    await writeFile(join(leftBehind, MARKER), `lumora relocate in progress\nworkspace=${id}\ntoken=${token}\n`);
    await writeFile(join(leftBehind, 'lumora-db.sqlite'), 'half a copy');
    await writeFile(join(leftBehind, 'lumora-thumbnails', 'ab', 'x.webp'), 'thumb');
    await writeFile(join(leftBehind, 'notes.txt'), 'mine');
    await page.close();
    await rememberTarget(backend, id, leftBehind);
    page = await browser.newPage();
    watch(page);
    await load(page);
    const wheel = page.getByRole('option', { name: /Studio/ });
    await expect(wheel.or(page.getByTestId('app-shell'))).toBeVisible({ timeout: 30_000 });
    if (await wheel.isVisible()) await page.getByTestId('open-pill').click();
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
    await expect.poll(() => existsSync(join(leftBehind, MARKER)), { timeout: 30_000 }).toBe(false);
    expect((await readdir(leftBehind)).sort()).toEqual(['notes.txt']);
    expect(existsSync(join(art, 'lumora-db.sqlite'))).toBe(true);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
