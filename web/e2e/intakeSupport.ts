// A newcomer's first start for the intake flows: a profile and a workspace on `art`.
import { execFile } from 'node:child_process';
import { appendFile, mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import type { Browser, Page } from '@playwright/test';
import { expect, start, type Backend } from './backend';
import { serveLocalBuild } from './localBuild';
import { submitFirstWorkspace } from './onboardingSupport';

export async function firstStudio(page: Page, backend: Backend, art: string): Promise<void> {
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByText('Welcome to lumora.')).toBeVisible({ timeout: 30_000 });
  await page.getByLabel('Name*', { exact: true }).fill('Ann Example');
  await page.getByLabel('Username*').fill('ann');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByLabel('Workspace name*').fill('Studio');
  await appendFile(backend.dialogAnswers, JSON.stringify(art) + '\n');
  await page.getByRole('button', { name: 'Select' }).click();
  // The chosen folder comes back from the back end's dialog: Continue before it is refused.
  await expect(page.getByTestId('primary-folder')).toContainText(art);
  await submitFirstWorkspace(page);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
}

/** The first file of that name under `dir` (the back end's port and queue files live in its data folder). */
export async function findFile(dir: string, name: string): Promise<string | null> {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = await findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

/** One step of a drag from another program, through the back end's test drop injection. */
export async function injectDrop(backend: Backend, body: Record<string, unknown>): Promise<unknown> {
  const r = await fetch(`${backend.baseURL}/test-drop`, {
    method: 'POST',
    headers: { 'X-Lumora-Token': backend.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`test-drop ${JSON.stringify(body).slice(0, 80)}: ${r.status} ${await r.text()}`);
  return r.json();
}

/**
 * A hover from another program until the page shows its drop layer: the page
 * hears the back end's drag events only once its event stream is up, which can
 * come after the shell has shown. The hover stays; the caller ends it.
 */
export async function hoverUntilHeard(page: Page, backend: Backend): Promise<void> {
  const overlay = page.getByTestId('drop-overlay');
  await expect.poll(async () => {
    expect(await injectDrop(backend, { step: 'enter', data: { 'text/uri-list': '' } })).toEqual({ accepted: true });
    return overlay.isVisible();
  }, { timeout: 30_000 }).toBe(true);
}

export const uriList = (paths: string[]) => paths.map((p) => pathToFileURL(p).href).join('\r\n') + '\r\n';

/** Files as a browser tab's own drop or paste event gives them (no paths, only bytes). */
export async function giveFiles(page: Page, kind: 'drop' | 'paste', files: Array<{ name: string; bytes: Buffer; type?: string }>, selector?: string): Promise<void> {
  await page.evaluate(({ kind, files, selector }) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([new Uint8Array(f.data)], f.name, { type: f.type }));
    const target = selector ? document.querySelector(selector)! : document.body;
    if (kind === 'paste') target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    else {
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
    }
  }, { kind, files: files.map((f) => ({ name: f.name, data: [...f.bytes], type: f.type ?? 'image/png' })), selector });
}

/** With LUMORA_WEB_DIST (a local interface build), the page once more from its own address: a redirected load is not routed. */
export async function reloadLocalBuild(page: Page, backend: Backend): Promise<void> {
  if (!process.env.LUMORA_WEB_DIST) return;
  await page.goto(`${backend.baseURL}/`);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
}

/** The extension server's port, once it has written it beside the data. */
export async function extensionPort(backend: Backend): Promise<number> {
  let file: string | null = null;
  await expect.poll(async () => (file = await findFile(backend.home, 'server-port.txt')), { timeout: 30_000 }).not.toBeNull();
  return Number((await readFile(file!, 'utf8')).trim());
}

export interface Studio {
  backend: Backend;
  page: Page;
  /** <home>/pictures/Art, the workspace's folder. */
  art: string;
  /** <home>/Downloads, a folder outside it. */
  outside: string;
}

/**
 * A back end of its own and a 1280 × 800 page on it, the newcomer's "Studio"
 * workspace made on `art` once `before` has filled the folders; with
 * `listening` the page then hears the window's drops. The page must raise no
 * error on the way.
 */
export async function inStudio(browser: Browser, o: { listening: boolean; before?: (s: Studio) => Promise<void> },
  body: (s: Studio) => Promise<void>): Promise<void> {
  const { backend, stop } = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const s: Studio = { backend, page, art: join(backend.home, 'pictures', 'Art'), outside: join(backend.home, 'Downloads') };
    await mkdir(s.art, { recursive: true });
    await mkdir(s.outside, { recursive: true });
    await o.before?.(s);
    await serveLocalBuild(page, backend);
    await firstStudio(page, backend, s.art);
    if (o.listening) {
      await reloadLocalBuild(page, backend);
      await hoverUntilHeard(page, backend);
      await injectDrop(backend, { step: 'leave' });
    }
    await body(s);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
}

const run = promisify(execFile);
const EXTENSION_ORIGIN = 'chrome-extension://abcdefghijklmnopabcdefghijklmnop';

/** One request as the extension makes it: curl with the extension's Origin (a large body through a file, past the command line's limit). */
export async function extension(port: number, method: string, path: string, body?: unknown): Promise<{ status: number; body: string }> {
  const args = ['-s', '-o', '-', '-w', '\n%{http_code}', '-X', method, '-H', `Origin: ${EXTENSION_ORIGIN}`];
  let file: string | null = null;
  if (body !== undefined) {
    file = join(tmpdir(), `lumora-e2e-body-${process.pid}-${Date.now()}.json`);
    await writeFile(file, JSON.stringify(body));
    args.push('-H', 'Content-Type: application/json', '--data-binary', `@${file}`);
  }
  const { stdout } = await run('curl', [...args, `http://127.0.0.1:${port}${path}`], { maxBuffer: 1 << 24 })
    .finally(() => (file ? rm(file, { force: true }) : undefined));
  const at = stdout.lastIndexOf('\n');
  return { status: Number(stdout.slice(at + 1)), body: stdout.slice(0, at) };
}

/** "Auto Import to Current Folder" turned on in Settings › Import, and Settings closed. */
export async function autoImportOn(page: Page): Promise<void> {
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  const settings = page.getByTestId('settings-page');
  await settings.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Import', exact: true }).click();
  const auto = settings.getByRole('switch', { name: 'Auto Import to Current Folder' });
  await auto.click();
  await expect(auto).toHaveAttribute('aria-checked', 'true');
  await page.keyboard.press('Escape');
  await expect(settings).toHaveCount(0);
}
