// A returning user's start: with the last profile and workspace known, the
// page goes from the boot frame to the workspace, never through the selector
// nor the root's loading fallback.
import { clearKeptState, expect, test } from './backend';
import { rememberWorkspace, seedWorkspace } from './ipc';
import { openApp } from './localBuild';

test('a known last workspace opens without the selector in between', async ({ page, backend }) => {
  const seeded = await seedWorkspace(backend, { images: 3, folders: 1, name: 'Returning' });
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  // Every screen the page shows on its way, noted as it is added.
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { seenScreens: string[] }).seenScreens = seen;
    new MutationObserver(() => {
      for (const id of ['profile-selector', 'app-fallback', 'navigator']) {
        if (!seen.includes(id) && document.querySelector(`[data-testid="${id}"]`)) seen.push(id);
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await openApp(page, backend);
  expect(await page.evaluate(() => (window as unknown as { seenScreens: string[] }).seenScreens)).toEqual(['navigator']);
});
