// Loading the app for the frame's tests: from LUMORA_WEB_DIST when it is set
// (the interface under test), else the copy the back end carries.
import type { Page } from '@playwright/test';
import type { Backend } from './backend';
import { serveLocalBuild } from './localBuild';

/**
 * Opens the app at `path`. With a local build the token goes in as the
 * back end's cookie, so no page of the carried copy starts first (it would
 * begin the workspace open, and answer its dialogs, before the real one).
 */
export async function loadApp(page: Page, backend: Backend, path = '/'): Promise<void> {
  if (!process.env.LUMORA_WEB_DIST) {
    await page.goto(`${backend.baseURL}${path}${path.includes('?') ? '&' : '?'}token=${backend.token}`);
    return;
  }
  await page.context().addCookies([{ name: 'lumora_token', value: backend.token, url: backend.baseURL, httpOnly: true, sameSite: 'Strict' }]);
  await serveLocalBuild(page, backend);
  await page.goto(`${backend.baseURL}${path}`);
}
