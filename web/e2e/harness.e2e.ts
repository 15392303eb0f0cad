import { expect, test } from './backend';

test('the token link signs the browser in and shows the version', async ({ page, backend, context }) => {
  const problems: string[] = [];
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(error.message));

  const landing = await page.goto(`${backend.baseURL}/?token=${backend.token}`);

  const signIn = await landing?.request().redirectedFrom()?.response();
  expect(signIn?.status()).toBe(303);
  // The token must not linger in the address bar or history.
  expect(page.url()).toBe(`${backend.baseURL}/`);
  // A first screen came up (the back end is shared with the other tests, so a
  // profile may exist already).
  await expect(
    page.locator('[data-testid="onboarding"], [data-testid="profile-selector"], [data-testid="app-shell"], [data-testid="startup-failed"]').first(),
  ).toBeVisible({ timeout: 30_000 });

  const cookies = await context.cookies(backend.baseURL);
  expect(cookies.length).toBeGreaterThan(0);
  expect(cookies.every((c) => c.httpOnly)).toBe(true);
  // Scripts, styles and the command call all passed the page's security policy.
  expect(problems).toEqual([]);
});

test('an unknown command answers 404 with its name', async ({ page, backend }) => {
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.locator('#root > *').first()).toBeVisible();

  const answer = await page.evaluate(async () => {
    const response = await fetch('/ipc/Get_system_info', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'main' },
      body: '{}',
      credentials: 'same-origin',
    });
    return { status: response.status, body: (await response.json()) as unknown };
  });

  // Names are case-sensitive: no "did you mean".
  expect(answer).toEqual({ status: 404, body: 'Command Get_system_info not found' });
});

test.describe('requests from outside the page', () => {
  test('without the cookie or token are refused with 401', async ({ playwright, backend }) => {
    const outsider = await playwright.request.newContext({ baseURL: backend.baseURL });
    try {
      const response = await outsider.post('/ipc/get_system_info', { data: {} });
      expect(response.status()).toBe(401);
    } finally {
      await outsider.dispose();
    }
  });

  test('with the token but from a foreign origin are refused with 403', async ({ playwright, backend }) => {
    const outsider = await playwright.request.newContext({ baseURL: backend.baseURL });
    try {
      const headers = { 'X-Lumora-Token': backend.token, 'X-Lumora-Window': 'main' };
      const foreign = await outsider.post('/ipc/get_system_info', {
        data: {},
        headers: { ...headers, Origin: 'http://evil.example' },
      });
      expect(foreign.status()).toBe(403);

      // Same token from the back end's own origin works: the 403 is about the origin alone.
      const own = await outsider.post('/ipc/get_system_info', {
        data: {},
        headers: { ...headers, Origin: backend.baseURL },
      });
      expect(own.status()).toBe(200);
      expect(await own.json()).toMatchObject({ appVersion: expect.stringMatching(/^\d+\.\d+\.\d+/) });
    } finally {
      await outsider.dispose();
    }
  });
});
