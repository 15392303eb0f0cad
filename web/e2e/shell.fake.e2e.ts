// Crash fallbacks forced by command fakes: an answer the screens cannot render.
import { expect, test } from './backend';
import { rememberWorkspace, seedWorkspace } from './ipc';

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
  const errors: string[] = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.getByRole('heading', { name: 'Something went wrong' })).toBeVisible({ timeout: 60_000 });
  await expect(page.getByText('lumora hit an unexpected error. Reloading usually recovers the app.')).toBeVisible();
  await page.getByText('Technical details').click();
  await expect(page.locator('.crash-details')).toContainText(/Error/);
  expect(errors.some((e) => e.includes('[ErrorBoundary:app-root]'))).toBe(true);
  for (const theme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: theme });
    for (const [w, h] of [[1280, 800], [800, 600]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: info.outputPath(`shell-fallback-app-root-${theme}-${w}.png`) });
    }
  }
  await page.unroute('**/ipc/db_get_many_workspace');
  await page.getByRole('button', { name: 'Reload app' }).click();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
});
