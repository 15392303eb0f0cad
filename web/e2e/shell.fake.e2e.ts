// Crash fallbacks forced by command fakes: an answer the screens cannot render.
import type { Page, Route } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { screenshots, saveShot } from './screenshots';
import { loadApp } from './shellSupport';

const shots = screenshots('shell');

/** A value JSON can carry that no `String()` can turn into text: its toString is not callable. */
const UNPRINTABLE = { toString: 0 };

/** Opens a location the way the app's own links do. */
async function go(page: Page, to: string): Promise<void> {
  await page.evaluate((url) => { history.pushState(null, '', url); dispatchEvent(new PopStateEvent('popstate')); }, to);
}

/** Answers `command` with the real answer changed by `change`, for calls `when` accepts. */
async function fake(page: Page, command: string, change: (answer: Record<string, unknown>) => unknown, when: (args: Record<string, unknown>) => boolean = () => true): Promise<() => Promise<void>> {
  const url = `**/ipc/${command}`;
  const handler = async (route: Route) => {
    if (!when((route.request().postDataJSON() ?? {}) as Record<string, unknown>)) return route.continue();
    const response = await route.fetch();
    const text = await response.text();
    const answer = (text === '' ? {} : JSON.parse(text)) as Record<string, unknown>;
    await route.fulfill({ response, json: change(answer) });
  };
  await page.route(url, handler);
  return () => page.unroute(url, handler);
}

interface Zone {
  name: string;
  label: string;
  title: string;
  text: string;
  /** The fallback's button that gets the user on once the answer is good again. */
  reset: string;
  /** false where the boundary is up before the frame (the open's own run). */
  framed: boolean;
  /** The fallback has "Try again". */
  tryAgain: boolean;
  /** Breaks the screen, opens it; resolves with the undo of the fake. */
  crash: (page: Page, backend: Backend, seeded: Seeded) => Promise<() => Promise<void>>;
  /** What the screen shows once it renders again, or that it is gone. */
  after: (page: Page) => Promise<void>;
}

const ZONES: Zone[] = [
  {
    name: 'canvas', label: 'canvas-editor', reset: 'Try again', framed: true, tryAgain: true,
    title: 'The canvas crashed',
    text: 'Your changes are autosaved. This usually happens when an image texture fails to load — reopening the canvas often fixes it.',
    crash: async (page, backend) => {
      const [canvas] = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
      const undo = await fake(page, 'db_get_one_canvas', (c) => ({ ...c, name: UNPRINTABLE }));
      await go(page, `/?path=${encodeURIComponent('/' + canvas!.name)}&id=${canvas!.id}&kind=canvas`);
      return undo;
    },
    after: (page) => expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 30_000 }),
  },
  {
    // Try again drops the page's cached record first, so it reads the good
    // answer once there is one.
    name: 'image', label: 'image-page', reset: 'Try again', framed: true, tryAgain: true,
    title: 'Failed to render image',
    text: 'The image viewer hit an error. The file itself is unchanged.',
    crash: async (page, backend, seeded) => {
      const [image] = (await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } }))
        .sort((a, b) => a.name.localeCompare(b.name));
      const undo = await fake(page, 'db_get_one_by_id', (e) => ({ ...e, thumbnailExt: UNPRINTABLE }), (a) => a.id === image!.id);
      await go(page, `/?path=${encodeURIComponent('/' + image!.name)}&id=${image!.id}&kind=file`);
      return undo;
    },
    after: async (page) => {
      await expect(page.getByTestId('crash-fallback')).toHaveCount(0);
      await expect(page.getByTestId('image-page')).toBeVisible();
    },
  },
  {
    name: 'search', label: 'search-overlay', reset: 'Close search', framed: true, tryAgain: false,
    title: 'Search crashed',
    text: 'The search UI hit an error. Closing and reopening search usually fixes it.',
    crash: async (page) => {
      await page.route('**/ipc/ai_get_status', (route) => route.fulfill({ json: { runtimeInstalled: true, components: { embeddings: true } } }));
      // Opened by its key while the pointer rests on the button: its tooltip is up.
      await page.getByRole('button', { name: 'Search (Ctrl+K)' }).hover();
      await expect(page.getByRole('tooltip', { name: 'Search (Ctrl+K)' })).toBeVisible();
      await page.keyboard.press('Control+k');
      return () => page.unroute('**/ipc/ai_get_status');
    },
    after: (page) => expect(page.getByTestId('crash-fallback')).toHaveCount(0),
  },
  (() => {
    // The open's run is held until the fallback has been dealt with, so the card stays up.
    let releaseRun = () => {};
    return {
      name: 'pipeline', label: 'pipeline-progress', reset: 'Continue anyway', framed: false, tryAgain: false,
      title: 'Pipeline UI crashed',
      text: 'The progress UI failed to render. The background indexing may still be running. You can dismiss this and keep working — reopening the workspace will resume where it left off.',
      crash: async (page: Page) => {
        // The phase names an entry every object has, so the card's title is no text.
        await page.route('**/ipc/db_get_pipeline_progress', (route) => route.fulfill({ json: { phase: '__proto__' } }));
        const held = new Promise<void>((r) => { releaseRun = r; });
        await page.route('**/ipc/db_get_pipeline_state', (route) => route.fulfill({ json: 'reconciling' }));
        await page.route('**/ipc/db_reconcile_workspace', async (route) => { await held; await route.continue(); });
        await page.reload();
        return async () => {
          await page.unroute('**/ipc/db_get_pipeline_progress');
          await page.unroute('**/ipc/db_get_pipeline_state');
        };
      },
      after: async (page: Page) => {
        await expect(page.getByTestId('pipeline-card')).toHaveCount(0);
        await expect(page.getByTestId('crash-fallback')).toHaveCount(0);
        releaseRun();
        await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
      },
    } satisfies Zone;
  })(),
];

for (const zone of ZONES) {
  test(`a render error in the ${zone.name} stays in its boundary`, async ({ page, backend }, info) => {
    // The AI answers are decoded field by field now, so a malformed status no
    // longer breaks the search overlay; it needs another answer that does.
    test.fixme(zone.name === 'search', 'no fake answer breaks the search overlay yet');
    test.setTimeout(180_000);
    const seeded = await seedWorkspace(backend, { images: 3, canvases: 1, name: 'Crash' });
    await rememberWorkspace(page, seeded);
    const errors: string[] = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await loadApp(page, backend);
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
    const undo = await zone.crash(page, backend, seeded);
    const fallback = page.getByTestId('crash-fallback');
    await expect(fallback.getByRole('heading', { name: zone.title })).toBeVisible({ timeout: 60_000 });
    await expect(fallback.getByText(zone.text)).toBeVisible();
    // No tooltip of the page beneath stays over the fallback.
    await expect(page.locator('.tooltip')).toHaveCount(0);
    // Only this area fell: the frame around it (where there is one) stays.
    if (zone.framed) await expect(page.getByTestId('app-shell')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Something went wrong' })).toHaveCount(0);
    const logged = () => errors.filter((e) => e.includes(`[ErrorBoundary:${zone.label}]`)).length;
    expect(logged()).toBeGreaterThan(0);
    await shots(page, info, `fallback-${zone.name}`);
    if (zone.tryAgain) {
      // Try again draws the area anew; with the answer still bad it falls (and logs) again.
      const before = logged();
      await fallback.getByRole('button', { name: 'Try again' }).click();
      await expect.poll(logged).toBeGreaterThan(before);
      await expect(fallback.getByRole('heading', { name: zone.title })).toBeVisible();
    }
    await undo();
    await fallback.getByRole('button', { name: zone.reset }).click();
    await zone.after(page);
  });
}

test('a render error in the pages shows the app-root fallback', async ({ page, backend }, info) => {
  test.setTimeout(120_000);
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Crash' });
  await rememberWorkspace(page, seeded);
  // The workspace list answers a name that is an object: rendering it throws.
  await page.route('**/ipc/db_get_many_workspace', async (route) => {
    const response = await route.fetch();
    const list = (await response.json()) as Array<Record<string, unknown>>;
    await route.fulfill({ response, json: list.map((w) => ({ ...w, name: { broken: true } })) });
  });
  // A build that names a feedback address offers "Report bug".
  await page.route('**/plugin/app/info', async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, json: { ...(await response.json()), feedback: true } });
  });
  const errors: string[] = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await loadApp(page, backend);
  await expect(page.getByRole('heading', { name: 'Something went wrong' })).toBeVisible({ timeout: 60_000 });
  await expect(page.getByText('lumora hit an unexpected error. Reloading usually recovers the app.')).toBeVisible();
  await page.getByText('Technical details').click();
  await expect(page.locator('.crash-details')).toContainText(/Error/);
  expect(errors.some((e) => e.includes('[ErrorBoundary:app-root]'))).toBe(true);
  for (const theme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: theme });
    for (const [w, h] of [[1280, 800], [800, 600]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await saveShot(page, info.outputPath(`shell-fallback-app-root-${theme}-${w}.png`));
    }
  }
  // "Report bug" puts the feedback form in the fallback's place, as a bug with the crash filled in; Cancel goes back.
  await page.getByRole('button', { name: 'Report bug' }).click();
  await expect(page.getByRole('heading', { name: 'Send Feedback' })).toBeVisible();
  await expect(page.getByRole('radio', { name: 'Bug Report' })).toHaveAttribute('aria-checked', 'true');
  await expect(page.getByLabel('Message*')).toHaveValue(/Auto-filled from a crash in app root/);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByRole('heading', { name: 'Something went wrong' })).toBeVisible();
  await page.unroute('**/ipc/db_get_many_workspace');
  await page.getByRole('button', { name: 'Reload app' }).click();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
});
