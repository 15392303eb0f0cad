// Updates and feedback against a local HTTPS server: the harness's own
// certificate is the back end's only trust anchor (LUMORA_TEST_HTTPS_CA),
// test keys come from minisign. Every test starts its own back end, since
// the worker's shared one has none of this environment.
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { expect, start, test, type Backend } from './backend';
import { rememberWorkspace, seedWorkspace } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

const shots = screenshots('settings');
// The program under test is the running executable an installation would replace.
const program = resolve(process.cwd(), process.env.LUMORA_BIN ?? '../build/debug/lumora');
const fileFacts = async (p: string) => { const s = await stat(p); return [s.size, s.mtimeMs, s.ino]; };

function have(tool: string): boolean {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

interface Fixture {
  dir: string;
  base: string;
  /** What GET <path> answers. */
  files: Map<string, Buffer | string>;
  gets: string[];
  posts: Array<{ path: string; apikey: string | undefined; body: unknown }>;
  server: Server;
  key: string;
  /** A minisign signature (the base64 of the .minisig file) of `bytes`. */
  sign: (bytes: Buffer) => Promise<string>;
}

async function fixture(): Promise<Fixture> {
  const dir = await mkdtemp(join(tmpdir(), 'lumora-e2e-updates-'));
  execFileSync('minisign', ['-G', '-W', '-p', join(dir, 'pk'), '-s', join(dir, 'sk')], { stdio: 'ignore' });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const files = new Map<string, Buffer | string>();
  const gets: string[] = [];
  const posts: Fixture['posts'] = [];
  const server = createServer({ key: await readFile(join(dir, 'key.pem')), cert: await readFile(join(dir, 'cert.pem')) }, (req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const path = req.url ?? '/';
      if (req.method === 'POST') {
        posts.push({ path, apikey: req.headers.apikey as string | undefined, body: JSON.parse(Buffer.concat(chunks).toString('utf8')) });
        res.writeHead(201).end();
        return;
      }
      gets.push(path);
      const body = files.get(path);
      if (body === undefined) res.writeHead(404).end();
      else res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  let n = 0;
  const sign = async (bytes: Buffer) => {
    n += 1;
    const file = join(dir, `archive-${n}.zip`);
    await writeFile(file, bytes);
    execFileSync('minisign', ['-S', '-s', join(dir, 'sk'), '-m', file, '-t', 'lumora test release'], { stdio: 'ignore' });
    return (await readFile(`${file}.minisig`)).toString('base64');
  };
  return { dir, base: `https://127.0.0.1:${port}`, files, gets, posts, server, key: (await readFile(join(dir, 'pk'))).toString('base64'), sign };
}

const manifest = (f: Fixture, version: string, signature: string) =>
  JSON.stringify({ version, notes: 'Faster grid.\nFewer crashes.', pub_date: '2026-12-19T20:00:00Z',
    platforms: { [`linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch}`]: { url: `${f.base}/lumora.zip`, signature } } });

const updates = test.extend<{ feed: Fixture; own: Backend }>({
  feed: async ({}, use) => {
    test.skip(!have('minisign') || !have('openssl'), 'needs minisign and openssl');
    const f = await fixture();
    try {
      await use(f);
    } finally {
      await new Promise<void>((resolve) => f.server.close(() => resolve()));
      await rm(f.dir, { recursive: true, force: true });
    }
  },
  own: async ({ feed }, use) => {
    const { backend, stop } = await start({
      prepare: async () => ({
        LUMORA_TEST_HTTPS_CA: join(feed.dir, 'cert.pem'),
        LUMORA_TEST_UPDATE_FEED: `${feed.base}/latest.json`,
        LUMORA_TEST_UPDATE_KEY: feed.key,
        LUMORA_TEST_FEEDBACK_URL: feed.base,
        LUMORA_TEST_FEEDBACK_KEY: 'pk_test_0123456789',
      }),
    });
    try {
      await use(backend);
    } finally {
      await stop();
    }
  },
});

async function openWithCheck(page: Page, backend: Backend): Promise<unknown> {
  const checked = page.waitForResponse((r) => r.url().endsWith('/plugin/updater/check'));
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  return (await checked).json();
}

updates('an offered update opens its dialog; a bad signature fails with its text and installs nothing', async ({ page, feed, own }, info) => {
  const archive = Buffer.from('not the archive that was signed');
  feed.files.set('/lumora.zip', archive);
  feed.files.set('/latest.json', manifest(feed, '9.0.0', await feed.sign(Buffer.from('another archive'))));
  const before = await fileFacts(program);
  expect(await openWithCheck(page, own)).toMatchObject({ version: '9.0.0', currentVersion: '1.3.1' });
  const toastText = page.getByText('Update v9.0.0 available');
  await expect(toastText).toBeVisible();
  await axe(page, '.toast-host', { themes: ['light', 'dark'] });
  await shots(page, info, 'update-toast');
  await page.getByRole('button', { name: 'Update now' }).click();
  const dialog = page.getByRole('dialog', { name: 'Update v9.0.0 available' });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText('Fewer crashes.')).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'Update now' })).toBeFocused();
  await axe(page, '.overlay-card', { themes: ['light', 'dark'] });
  await shots(page, info, 'update-offer');

  // Keys only: Tab moves between the two buttons and stays inside; Escape is "Later".
  await page.keyboard.press('Tab');
  await expect(dialog.getByRole('button', { name: 'Later' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(dialog.getByRole('button', { name: 'Update now' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await expect(toastText).toBeVisible();

  await page.getByRole('button', { name: 'Update now' }).click();
  await expect(dialog.getByRole('button', { name: 'Update now' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByText("Update failed: the update's signature does not match the archive")).toBeVisible();
  expect(feed.gets).toContain('/lumora.zip');
  expect(await fileFacts(program)).toEqual(before);
});

updates('an older or the same version is not offered', async ({ page, feed, own }) => {
  const signature = await feed.sign(Buffer.from('x'));
  for (const version of ['1.0.0', '1.3.1']) {
    feed.files.set('/latest.json', manifest(feed, version, signature));
    expect(await openWithCheck(page, own)).toBeNull();
    // The answer is in: one frame later a toast would be on screen.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await expect(page.getByText(/Update v.* available/)).toHaveCount(0);
  }
  expect(feed.gets.filter((g) => g === '/latest.json')).toHaveLength(2);
  expect(feed.gets).not.toContain('/lumora.zip');
});

updates('feedback from the settings page reaches the endpoint; keys only, a bad address is refused in its field', async ({ page, feed, own }, info) => {
  const seeded = await seedWorkspace(own, { images: 1, name: 'Studio' });
  await rememberWorkspace(page, seeded);
  feed.files.set('/latest.json', manifest(feed, '1.0.0', await feed.sign(Buffer.from('x'))));
  await openApp(page, own);
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByRole('button', { name: 'Send Feedback' }).click();
  const form = page.getByRole('dialog', { name: 'Send Feedback' });
  await expect(form.getByText('Help us improve lumora.')).toBeVisible();
  await expect(form.getByRole('radio', { name: 'General' })).toHaveAttribute('aria-checked', 'true');
  const send = form.getByRole('button', { name: 'Send Feedback' });
  await expect(send).toBeDisabled();
  await axe(page, '.overlay-card:has(.feedback-form)', { themes: ['light', 'dark'] });

  // Keys only. The message has the focus; spaces alone keep sending off.
  await expect(form.getByLabel('Message*')).toBeFocused();
  await page.keyboard.type('   ');
  await expect(send).toBeDisabled();
  await page.keyboard.type('The grid  jumps after a rename. ');
  await page.keyboard.press('Tab');
  await expect(form.getByLabel('Email (optional)')).toBeFocused();
  await page.keyboard.type('ann@example.c');
  await page.keyboard.press('Tab');
  await expect(form.getByLabel('Discord (optional)')).toBeFocused();
  await page.keyboard.type('  ann_draws ');
  await page.keyboard.press('Enter');
  await expect(form.getByRole('alert')).toHaveText('Invalid email address');
  expect(feed.posts).toHaveLength(0);
  await shots(page, info, 'feedback');
  await form.getByLabel('Email (optional)').focus();
  await page.keyboard.press('End');
  await page.keyboard.type('om');
  await expect(form.getByRole('alert')).toHaveCount(0);
  // Shift+Tab from the message goes round to the categories.
  await form.getByLabel('Message*').focus();
  for (const name of ['General', 'Feature Request', 'Bug Report']) {
    await page.keyboard.press('Shift+Tab');
    await expect(form.getByRole('radio', { name })).toBeFocused();
  }
  await page.keyboard.press('Enter');
  await expect(form.getByRole('radio', { name: 'Bug Report' })).toHaveAttribute('aria-checked', 'true');
  // Tab round to "Send Feedback" and Enter.
  for (let i = 0; i < 8 && !(await send.evaluate((b) => b === document.activeElement)); i += 1) await page.keyboard.press('Tab');
  await expect(send).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByText('Thank you for your feedback!')).toBeVisible();
  await expect(form).toBeHidden();
  await expect(settings).toBeVisible();

  expect(feed.posts).toHaveLength(1);
  const post = feed.posts[0]!;
  expect(post.path).toBe('/rest/v1/feedback');
  expect(post.apikey).toBe('pk_test_0123456789');
  expect(post.body).toMatchObject({
    category: 'bug', message: 'The grid  jumps after a rename.', email: 'ann@example.com', discord: 'ann_draws',
    app_version: '1.3.1', os: 'linux', metadata: { windowSize: expect.stringMatching(/^\d+x\d+$/), screenSize: expect.stringMatching(/^\d+x\d+$/) },
  });
  // The key stays in the back end: the page never saw it.
  expect(await page.content()).not.toContain('pk_test_0123456789');

  // Escape closes the form, then the settings page.
  await settings.getByRole('button', { name: 'Send Feedback' }).click();
  await expect(form).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(form).toBeHidden();
  await expect(settings).toBeVisible();
});
