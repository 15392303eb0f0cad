import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { access, constants, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { test as base, expect } from '@playwright/test';
import { startImageServer, type ImageServer } from './imageServer';

const SERVING = /^lumora: serving (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{64})$/;
const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 15_000;

export interface Backend {
  /** e.g. http://127.0.0.1:41234 (no trailing slash) */
  baseURL: string;
  token: string;
  /** The private home folder of this run (content folders for tests go here). */
  home: string;
  /** File of canned dialog answers, one JSON line per dialog; tests append to it. */
  dialogAnswers: string;
  /** Everything the back end wrote to stderr so far, for failure messages. */
  stderr(): string;
  /** The web server behind http://images.test:<port> for dropped links (this back end only). */
  images: ImageServer;
}

const webDir = fileURLToPath(new URL('..', import.meta.url));

function binaryPath(): string {
  return resolve(webDir, process.env.LUMORA_BIN ?? '../build/debug/lumora');
}

// A fresh, private home for every run so the back end never sees (or writes to)
// the developer's own library, settings or caches.
export interface StartOptions {
  /** Changes the private home before the back end starts (e.g. to break a folder). */
  prepare?: (root: string) => Promise<NodeJS.ProcessEnv | void>;
  /** Reads the private home once the back end has exited, before it is removed. */
  afterExit?: (root: string) => Promise<void>;
}

async function makeHome(): Promise<{ root: string; env: NodeJS.ProcessEnv }> {
  const root = await mkdtemp(join(tmpdir(), 'lumora-e2e-'));
  const dirs = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    TMPDIR: join(root, 'tmp'),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { mode: 0o700 });
  const asan = process.env.ASAN_OPTIONS;
  return {
    root,
    env: {
      ...process.env,
      ...dirs,
      LUMORA_TEST_DIALOGS: join(root, 'dialogs.jsonl'),
      // the headless back end has no system clipboard: an in-process one stands in
      LUMORA_TEST_CLIPBOARD: '1',
      // drops from other programs, handed to the window through POST /test-drop
      LUMORA_TEST_DROPS: '1',
      ASAN_OPTIONS: asan ? `${asan}:detect_leaks=0` : 'detect_leaks=0',
    },
  };
}

function waitForExit(child: ChildProcessWithoutNullStreams): Promise<{ code: number | null; signal: string | null }> {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

export async function start(options: StartOptions = {}): Promise<{ backend: Backend; stop: () => Promise<void> }> {
  const bin = binaryPath();
  try {
    await access(bin, constants.X_OK);
  } catch {
    throw new Error(`no lumora back end at ${bin}: build it first, or point LUMORA_BIN at it`);
  }

  const home = await makeHome();
  const images = await startImageServer();
  // test only: the downloader resolves this one name to the image server
  home.env.LUMORA_TEST_RESOLVE = images.resolve;
  const extraEnv = options.prepare ? await options.prepare(home.root) : undefined;
  if (extraEnv) Object.assign(home.env, extraEnv);
  const child = spawn(bin, ['--serve', '--exit-on-eof'], { env: home.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => {
    stderr += chunk;
  });

  const servingLines: string[] = [];
  const spawnError = new Promise<never>((_, reject) => child.once('error', reject));
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise<RegExpMatchArray>((resolve, reject) => {
    lines.on('line', (line) => {
      const match = SERVING.exec(line);
      if (!match) return;
      servingLines.push(line);
      if (servingLines.length === 1) resolve(match);
    });
    child.once('exit', (code, signal) =>
      reject(new Error(`lumora exited (code ${code}, signal ${signal}) before serving\n${stderr}`)),
    );
  });
  let timer: NodeJS.Timeout | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`lumora did not print its serving line within ${START_TIMEOUT_MS / 1000} s\n${stderr}`)),
      START_TIMEOUT_MS,
    );
  });

  const stop = async (): Promise<void> => {
    try {
      child.stdin.end();
      const exited = waitForExit(child);
      child.kill('SIGTERM');
      let killTimer: NodeJS.Timeout | undefined;
      const result = await Promise.race([
        exited,
        new Promise<null>((resolve) => {
          killTimer = setTimeout(() => resolve(null), STOP_TIMEOUT_MS);
        }),
      ]);
      clearTimeout(killTimer);
      if (result === null) {
        child.kill('SIGKILL');
        await exited;
        throw new Error(`lumora ignored SIGTERM for ${STOP_TIMEOUT_MS / 1000} s\n${stderr}`);
      }
      expect(result, `lumora should exit cleanly\n${stderr}`).toEqual({ code: 0, signal: null });
      expect(servingLines, 'lumora should announce itself exactly once').toHaveLength(1);
    } finally {
      lines.close();
      await images.close();
      try {
        if (options.afterExit) await options.afterExit(home.root);
      } finally {
        await rm(home.root, { recursive: true, force: true });
      }
    }
  };

  try {
    const match = await Promise.race([ready, timeout, spawnError]);
    return {
      backend: { baseURL: match[1]!, token: match[2]!, home: home.root, dialogAnswers: join(home.root, 'dialogs.jsonl'), stderr: () => stderr, images },
      stop,
    };
  } catch (error) {
    // No pid: it never started, so there is nothing to wait for.
    if (child.pid !== undefined) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await waitForExit(child);
    }
    lines.close();
    await images.close();
    await rm(home.root, { recursive: true, force: true });
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export const test = base.extend<object, { backend: Backend }>({
  backend: [
    async ({}, use) => {
      const { backend, stop } = await start();
      try {
        await use(backend);
      } finally {
        await stop();
      }
    },
    { scope: 'worker', timeout: START_TIMEOUT_MS + STOP_TIMEOUT_MS + 10_000 },
  ],
  // The worker's back end outlives each test's page and keeps the interface's
  // state: every test starts without it, as a first start does.
  baseURL: async ({ backend }, use) => {
    await clearKeptState(backend);
    await use(backend.baseURL);
  },
});

const START_STATE_PREFIX = 'window.__lumoraStartState = ';

/** Removes every key the back end keeps for the interface. */
export async function clearKeptState(backend: Backend): Promise<void> {
  const headers = { 'X-Lumora-Token': backend.token, 'Content-Type': 'application/json' };
  const script = await (await fetch(`${backend.baseURL}/start-state.js`, { headers })).text();
  if (!script.startsWith(START_STATE_PREFIX)) throw new Error(`unexpected /start-state.js: ${script.slice(0, 80)}`);
  const kept = JSON.parse(script.slice(START_STATE_PREFIX.length).replace(/;\s*$/, '')) as Record<string, string>;
  const keys = Object.keys(kept);
  if (keys.length === 0) return;
  await setKeptState(backend, Object.fromEntries(keys.map((k) => [k, null])));
}

/** Sets (or, with null, removes) keys the back end keeps for the interface. */
export async function setKeptState(backend: Backend, items: Record<string, string | null>): Promise<void> {
  const headers = { 'X-Lumora-Token': backend.token, 'Content-Type': 'application/json' };
  const r = await fetch(`${backend.baseURL}/plugin/state/set_items`, { method: 'POST', headers, body: JSON.stringify({ items }) });
  if (!r.ok) throw new Error(`setting the kept interface state: ${r.status} ${await r.text()}`);
}

export { expect };
